/*
 * Renders printf-style patterns, with Go's verbs and flags, over a list of typed arguments.
 * Printer::run walks the pattern: it copies plain text, parses flags, argument index, width and
 * precision into f_, then hands an argument to printArg, which picks a formatting method by the
 * stored type. Those methods build the body and pad it according to the same f_, so the flags have
 * to be set before a verb is printed and cleared between verbs. Floats pass through floatBody,
 * which takes digits from std::to_chars and lays them out in Go's form. A bad pattern or argument
 * is reported inside the text, with a mark that starts with %!.
 */
#include "text/format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "text/text.h"

namespace orvanta::text {

// The case numbers are positions in the argument's variant, so reordering its alternatives would
// silently change these names. Index 0 is the empty argument, which the printer writes as <nil>
// without asking for a name.
std::string_view Arg::typeName() const {
    switch (v_.index()) {
        case 1:
            return "int";
        case 2:
            return "uint";
        case 3:
            return "float64";
        case 4:
            return "bool";
        case 5:
            return "string";
        default:
            return "";
    }
}

namespace {

// Index 16 holds the letter of the 0x prefix, so passing one of these tables selects the case of
// both the digits and the prefix.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

// Widths and precisions above this are treated as garbage, as a guard
// against patterns that would ask for gigabytes of padding.
constexpr int kTooLarge = 1000000;

// State of one verb, reset by run at each '%'. The two present flags are kept apart from the
// numbers because a precision of 0 differs from none: "%.0f" rounds to whole numbers, "%f" gives
// six decimals.
struct Flags {
    bool plus = false, minus = false, sharp = false, space = false, zero = false;
    bool plusV = false, sharpV = false;
    bool widPresent = false, precPresent = false;
    int wid = 0, prec = 0;
};

// Decimal digits of a finite non-negative double: "d1 d2 ... dn" times
// 10^(dp - n), without trailing zeros (nd may be 0 for zero).
struct Digits {
    // dp is the place of the decimal point counted from the start of d. 1234 is d="1234", dp=4;
    // 0.05 is d="5", dp=-1; zero is an empty d with dp=0.
    std::string d;
    int dp = 0;
};

// std::to_chars into a buffer large enough for the form and precision asked
// (precision < 0: the shortest form that reads back as the same double).
std::string toChars(double v, std::chars_format form, int precision) {
    // The longest finite double has 309 digits before the point, so precision + 400 also covers
    // the fixed form with its point. Should the buffer still be too small, to_chars reports an
    // error and the loop doubles it.
    std::size_t size = precision < 0 ? 64 : static_cast<std::size_t>(precision) + 400;
    std::string buf(size, '\0');
    for (;;) {
        char* first = buf.data();
        char* last = first + buf.size();
        std::to_chars_result r =
            precision < 0 ? std::to_chars(first, last, v, form) : std::to_chars(first, last, v, form, precision);
        if (r.ec == std::errc()) {
            buf.resize(static_cast<std::size_t>(r.ptr - first));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// precision < 0: the shortest digits that read back as the same double;
// otherwise rounded to `precision` significant digits.
Digits digitsOf(double v, int precision) {
    // The scientific form counts its precision after the point, while the caller counts
    // significant digits, hence the minus one.
    std::string s = toChars(v, std::chars_format::scientific, precision < 0 ? -1 : std::max(precision - 1, 0));
    Digits out;
    std::size_t e = s.find('e');
    for (char c : std::string_view(s).substr(0, e)) {
        if (c >= '0' && c <= '9') out.d.push_back(c);
    }
    int exp = 0;
    if (e != std::string::npos) {
        std::string_view es = std::string_view(s).substr(e + 1);
        // std::from_chars takes a minus sign but not a plus, so "+03" would otherwise leave exp at
        // 0.
        if (!es.empty() && es[0] == '+') es.remove_prefix(1);
        std::from_chars(es.data(), es.data() + es.size(), exp);
    }
    // Scientific form has one digit before the point: 1234 arrives as "1.234e+03", so exp is 3 and
    // dp becomes 4.
    out.dp = exp + 1;
    while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
    // Zero arrives as a lone '0', which the stripping above removes. Fixing dp at 0 gives zero a
    // single representation that the layout functions can recognise.
    if (out.d.empty()) out.dp = 0;
    return out;
}

// Reads '0' outside the stored digits on either side. The layouts rely on this to bring back
// stripped trailing zeros and to write the zeros between the point and the first digit of a small
// number.
char digitAt(const Digits& g, int i) {
    return i >= 0 && i < static_cast<int>(g.d.size()) ? g.d[static_cast<std::size_t>(i)] : '0';
}

// %e: d.ddddde±dd with `prec` digits after the point.
void layoutE(std::string& out, const Digits& g, int prec, char e) {
    out.push_back(g.d.empty() ? '0' : g.d[0]);
    if (prec > 0) {
        out.push_back('.');
        for (int i = 1; i <= prec; ++i) out.push_back(digitAt(g, i));
    }
    out.push_back(e);
    // d[0] stands before the point, so the printed exponent is one less than dp. Zero has no
    // digits and would give -1, so it is set to 0.
    int exp = g.d.empty() ? 0 : g.dp - 1;
    out.push_back(exp < 0 ? '-' : '+');
    if (exp < 0) exp = -exp;
    // The exponent has at least two digits: 3 is written as "+03", 120 as "+120".
    if (exp < 10) out.push_back('0');
    out += std::to_string(exp);
}

// %f: dddd.ddd with `prec` digits after the point.
void layoutF(std::string& out, const Digits& g, int prec) {
    if (g.dp > 0) {
        for (int i = 0; i < g.dp; ++i) out.push_back(digitAt(g, i));
    } else {
        out.push_back('0');
    }
    if (prec > 0) {
        out.push_back('.');
        // For 0.05 with prec 2, dp is -1: index -1 gives '0' and index 0 gives '5', which makes
        // "0.05".
        for (int i = 0; i < prec; ++i) out.push_back(digitAt(g, g.dp + i));
    }
}

// The body of a float without sign, in the forms of the %e, %f, %g and %b verbs.
std::string floatBody(double v, char verb, int prec) {
    std::string out;
    switch (verb) {
        case 'e':
        case 'E': {
            if (prec < 0) {
                Digits g = digitsOf(v, -1);
                layoutE(out, g, g.d.empty() ? 0 : static_cast<int>(g.d.size()) - 1, verb);
            } else {
                out = toChars(v, std::chars_format::scientific, prec);
                if (verb == 'E') {
                    for (char& c : out) c = c == 'e' ? 'E' : c;
                }
            }
            return out;
        }
        case 'f':
        case 'F': {
            if (prec < 0) {
                Digits g = digitsOf(v, -1);
                layoutF(out, g, std::max(static_cast<int>(g.d.size()) - g.dp, 0));
            } else {
                out = toChars(v, std::chars_format::fixed, prec);
            }
            return out;
        }
        case 'g':
        case 'G': {
            bool shortest = prec < 0;
            // Precision counts significant digits here, and there is at least one, so "%.0g" acts
            // as "%.1g".
            if (prec == 0) prec = 1;
            Digits g = digitsOf(v, shortest ? -1 : prec);
            int nd = static_cast<int>(g.d.size());
            if (shortest) prec = nd;
            int eprec = prec;
            if (eprec > nd && nd >= g.dp) eprec = nd;
            // The shortest form switches to an exponent from 1e+06 on.
            if (shortest) eprec = 6;
            // The decimal exponent chooses the layout. 1234.5 with "%.3g" has digits "123", dp 4
            // and exp 3; since 3 >= 3 it becomes "1.23e+03". 0.5 has exp -1 and stays in fixed
            // form.
            int exp = g.dp - 1;
            if (nd == 0) exp = 0;
            if (exp < -4 || exp >= eprec) {
                // Stripped zeros are not brought back: with "%.6g", 1e10 has one digit, so prec
                // falls to 1 and the result is "1e+10".
                if (prec > nd) prec = nd;
                layoutE(out, g, std::max(prec - 1, 0), verb == 'g' ? 'e' : 'E');
                return out;
            }
            // Also drops trailing zeros: 2.5 with "%.6g" has nd=2 and dp=1, so one decimal is
            // left. For 100, nd - dp is negative and the max keeps it at no decimals.
            if (prec > g.dp) prec = nd;
            layoutF(out, g, std::max(prec - g.dp, 0));
            return out;
        }
        case 'b': {
            // mantissa "p" binary exponent, from the bits as they are stored.
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
            int exp = static_cast<int>((bits >> 52) & 0x7ff);
            // An exponent field of 0 marks zero and subnormal numbers, which have no implicit
            // leading 1 bit and share the scale of field value 1. Other finite numbers get bit 52
            // added.
            if (exp == 0) {
                exp = 1;
            } else {
                mant |= std::uint64_t{1} << 52;
            }
            // 1075 is the exponent bias 1023 plus the 52 fraction bits, because the mantissa is
            // printed as a whole number: 1.0 gives "4503599627370496p-52".
            exp -= 1075;
            out = std::to_string(mant) + "p" + (exp >= 0 ? "+" : "-") + std::to_string(exp < 0 ? -exp : exp);
            return out;
        }
        case 'x':
        case 'X': {
            // std::to_chars writes neither the 0x prefix nor a padded exponent. 1.0 arrives as
            // "1p+0" and leaves as "0x1p+00".
            const std::string hs = toChars(v, std::chars_format::hex, prec);
            std::string_view h = hs;
            std::size_t p = h.find('p');
            out = "0x";
            out += h.substr(0, p);
            out += 'p';
            std::string_view e = h.substr(p + 1);
            out.push_back(e[0]);
            e.remove_prefix(1);
            if (e.size() < 2) out.push_back('0');
            out += e;
            if (verb == 'X') {
                for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            }
            return out;
        }
        default:
            return out;
    }
}

// Go's quoting: printable characters kept, the quote and backslash escaped,
// the rest as \a \b \f \n \r \t \v, \xhh, \uhhhh or \Uhhhhhhhh; invalid bytes as \xhh.
std::string quoteWith(std::string_view s, char quote, bool asciiOnly) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back(quote);
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        char32_t r = DecodeAt(s, pos);
        // U+FFFD that consumed a single byte means an invalid byte. A genuine U+FFFD in the text
        // takes three bytes and goes on to the printable check below.
        if (r == 0xFFFD && pos - start == 1) {
            auto b = static_cast<unsigned char>(s[start]);
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xf]);
            continue;
        }
        // Only the quote in use is escaped, so an apostrophe inside a double-quoted text stays as
        // it is.
        if (r == static_cast<unsigned char>(quote) || r == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(r));
            continue;
        }
        if (asciiOnly ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
            out.append(s.substr(start, pos - start));
            continue;
        }
        switch (r) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                // ASCII control characters take the two-digit form; other unprintable characters
                // get four hex digits up to U+FFFF and eight above that.
                if (r < ' ' || r == 0x7f) {
                    out += "\\x";
                    out.push_back(hex[(r >> 4) & 0xf]);
                    out.push_back(hex[r & 0xf]);
                } else {
                    int n = r < 0x10000 ? 4 : 8;
                    out += n == 4 ? "\\u" : "\\U";
                    for (int k = n - 1; k >= 0; --k) out.push_back(hex[(r >> (4 * k)) & 0xf]);
                }
                break;
        }
    }
    out.push_back(quote);
    return out;
}

// Whether the text can stand between backquotes unchanged.
bool canBackquote(std::string_view s) {
    // Control characters other than tab rule the text out, line breaks included, and so does the
    // backquote itself, since nothing can be escaped between backquotes.
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t start = pos;
        char32_t r = DecodeAt(s, pos);
        if (pos - start > 1) {
            if (r == 0xFEFF) return false;  // invisible
            continue;
        }
        if (r == 0xFFFD) return false;  // an invalid byte
        if ((r < ' ' && r != '\t') || r == '`' || r == 0x7f) return false;
    }
    return true;
}

// Appends to the caller's string and never clears it. f_ belongs to the verb being printed, and
// arg_ remembers the latest argument so that badVerb can show its type and value.
class Printer {
  public:
    explicit Printer(std::string& out) : out_(out) {}

    void run(std::string_view format, std::span<const Arg> a);

  private:
    void writePadding(int n) {
        if (n <= 0) return;
        // Zeros are used only on the left; on the right they would change how a number reads.
        out_.append(static_cast<std::size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
    }
    // Pads to the width in characters, to the left or (with "-") to the right.
    void pad(std::string_view s) {
        if (!f_.widPresent || f_.wid == 0) {
            out_ += s;
            return;
        }
        // Length counts characters rather than bytes, so accented text lines up. A text wider than
        // the field gives a negative count, which writePadding ignores: a width never cuts.
        int width = f_.wid - static_cast<int>(Length(s));
        if (!f_.minus) {
            writePadding(width);
            out_ += s;
        } else {
            out_ += s;
            writePadding(width);
        }
    }
    void padNoZero(std::string_view s) {
        // For results that zeros would spoil or that already hold them. The flag is put back
        // afterwards, so the change does not outlast this call.
        bool z = f_.zero;
        f_.zero = false;
        pad(s);
        f_.zero = z;
    }
    // Precision counts characters, and the cut falls where DecodeAt stops, so it does not split a
    // multi-byte character. The result is a view into s and must not outlive it.
    std::string_view truncated(std::string_view s) const {
        if (!f_.precPresent) return s;
        std::size_t pos = 0;
        for (int i = 0; i < f_.prec && pos < s.size(); ++i) DecodeAt(s, pos);
        return s.substr(0, pos);
    }

    void printArg(const Arg& a, char32_t verb);
    void badVerb(char32_t verb);
    void fmtBool(bool b, char32_t verb);
    void fmtInteger(std::uint64_t u, bool isSigned, char32_t verb);
    void fmtIntegerBase(std::uint64_t u, int base, bool isSigned, char32_t verb, std::string_view digits);
    void fmtFloat(double v, char32_t verb);
    void fmtFloatAs(double v, char verb, int prec);
    void fmtString(const std::string& s, char32_t verb);
    void fmtHexBytes(std::string_view s, std::string_view digits);

    void writeRune(char32_t r) { out_ += Encode(r); }

    std::string& out_;
    Flags f_;
    const Arg* arg_ = nullptr;
};

// Writes marks such as "%!d(string=abc)". The value is printed with 'v', which every argument type
// accepts, so this cannot call itself again without end. The flags of the failed verb still apply
// to that value.
void Printer::badVerb(char32_t verb) {
    out_ += "%!";
    writeRune(verb);
    out_ += '(';
    if (arg_ != nullptr && arg_->value().index() != 0) {
        out_ += arg_->typeName();
        out_ += '=';
        printArg(*arg_, 'v');
    } else {
        out_ += "<nil>";
    }
    out_ += ')';
}

// Sets arg_ before anything else, because each formatting method may fall back to badVerb. The
// empty argument and %T are settled here, so the visit below only has to deal with real values.
void Printer::printArg(const Arg& a, char32_t verb) {
    arg_ = &a;
    if (a.value().index() == 0) {
        if (verb == 'T' || verb == 'v') {
            pad("<nil>");
        } else {
            badVerb(verb);
        }
        return;
    }
    if (verb == 'T') {
        pad(truncated(a.typeName()));
        return;
    }
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                fmtBool(v, verb);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // The bits are passed on unchanged together with a signed mark; fmtIntegerBase
                // recovers the sign from them.
                fmtInteger(static_cast<std::uint64_t>(v), true, verb);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                fmtInteger(v, false, verb);
            } else if constexpr (std::is_same_v<T, double>) {
                fmtFloat(v, verb);
            } else if constexpr (std::is_same_v<T, std::string>) {
                fmtString(v, verb);
            }
        },
        a.value());
}

void Printer::fmtBool(bool b, char32_t verb) {
    if (verb == 't' || verb == 'v') {
        pad(b ? "true" : "false");
    } else {
        badVerb(verb);
    }
}

void Printer::fmtInteger(std::uint64_t u, bool isSigned, char32_t verb) {
    switch (verb) {
        case 'v':
            // "%#v" writes an unsigned number in hex with its prefix, 255 as "0xff". run has moved
            // '#' into sharpV, so sharp is switched on just for this call.
            if (f_.sharpV && !isSigned) {
                bool sharp = f_.sharp;
                f_.sharp = true;
                fmtIntegerBase(u, 16, false, 'v', kLowerDigits);
                f_.sharp = sharp;
            } else {
                fmtIntegerBase(u, 10, isSigned, verb, kLowerDigits);
            }
            return;
        case 'd':
            return fmtIntegerBase(u, 10, isSigned, verb, kLowerDigits);
        case 'b':
            return fmtIntegerBase(u, 2, isSigned, verb, kLowerDigits);
        case 'o':
        case 'O':
            return fmtIntegerBase(u, 8, isSigned, verb, kLowerDigits);
        case 'x':
            return fmtIntegerBase(u, 16, isSigned, verb, kLowerDigits);
        case 'X':
            return fmtIntegerBase(u, 16, isSigned, verb, kUpperDigits);
        case 'c': {
            // A negative signed value arrives here as a huge unsigned one, so it too becomes
            // U+FFFD.
            char32_t r = u > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(u);
            return pad(Encode(r));
        }
        case 'q': {
            char32_t r = u > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(u);
            return pad(quoteWith(Encode(r), '\'', f_.plus));
        }
        case 'U': {
            std::string s = "U+";
            std::string hex;
            // Zero yields no digits at all; the minimum of four below turns it into "U+0000". With
            // '#', 65 becomes "U+0041 'A'".
            for (std::uint64_t x = u; x != 0; x >>= 4) hex.insert(hex.begin(), kUpperDigits[x & 0xf]);
            int prec = f_.precPresent && f_.prec > 4 ? f_.prec : 4;
            if (static_cast<int>(hex.size()) < prec) s.append(static_cast<std::size_t>(prec) - hex.size(), '0');
            s += hex;
            if (f_.sharp && u <= 0x10FFFF && IsPrint(static_cast<char32_t>(u))) {
                s += " '";
                s += Encode(static_cast<char32_t>(u));
                s += "'";
            }
            return padNoZero(s);
        }
        default:
            return badVerb(verb);
    }
}

void Printer::fmtIntegerBase(std::uint64_t u, int base, bool isSigned, char32_t verb, std::string_view digits) {
    bool negative = isSigned && static_cast<std::int64_t>(u) < 0;
    // Two's complement negation in unsigned arithmetic, which also holds for the smallest int64,
    // whose magnitude does not fit a signed number.
    if (negative) u = ~u + 1;
    int prec = 0;
    if (f_.precPresent) {
        prec = f_.prec;
        // Precision 0 and value 0 print nothing but the padding.
        if (prec == 0 && u == 0) {
            bool z = f_.zero;
            f_.zero = false;
            writePadding(f_.wid);
            f_.zero = z;
            return;
        }
    } else if (f_.zero && !f_.minus && f_.widPresent) {
        // Zero padding is done as a minimum digit count, so that the sign lands before the zeros:
        // -42 with "%05d" gives prec 4, then "0042", then "-0042". An explicit precision takes
        // priority, and the width is then filled with spaces.
        prec = f_.wid;
        if (negative || f_.plus || f_.space) --prec;  // room for the sign
    }
    // The number is built back to front, least significant digit first, and reversed at the end.
    // Prefixes are therefore added reversed too: "b0" becomes "0b".
    std::string num;
    do {
        num.push_back(digits[u % static_cast<unsigned>(base)]);
        u /= static_cast<unsigned>(base);
    } while (u != 0);
    while (static_cast<int>(num.size()) < prec) num.push_back('0');
    if (f_.sharp) {
        switch (base) {
            case 2:
                num += "b0";
                break;
            case 8:
                // Octal needs only one leading zero, so zero itself and numbers already padded by
                // precision get no other.
                if (num.back() != '0') num.push_back('0');
                break;
            case 16:
                num.push_back(digits[16]);
                num.push_back('0');
                break;
            default:
                break;
        }
    }
    if (verb == 'O') num += "o0";
    if (negative) {
        num.push_back('-');
    } else if (f_.plus) {
        num.push_back('+');
    } else if (f_.space) {
        num.push_back(' ');
    }
    std::string s(num.rbegin(), num.rend());
    // Zeros, if wanted, are already among the digits, so what remains of the width is filled with
    // spaces.
    padNoZero(s);
}

void Printer::fmtFloat(double v, char32_t verb) {
    switch (verb) {
        case 'v':
            // -1 asks for the shortest digits, the default for the general, hex and binary verbs;
            // the fixed and exponent verbs default to six decimals. A precision in the pattern
            // overrides either.
            return fmtFloatAs(v, 'g', -1);
        case 'b':
        case 'g':
        case 'G':
        case 'x':
        case 'X':
            return fmtFloatAs(v, static_cast<char>(verb), -1);
        case 'f':
        case 'e':
        case 'E':
        case 'F':
            return fmtFloatAs(v, static_cast<char>(verb), 6);
        default:
            return badVerb(verb);
    }
}

void Printer::fmtFloatAs(double v, char verb, int prec) {
    if (f_.precPresent) prec = f_.prec;
    std::string num;
    if (std::isnan(v)) {
        num = "+NaN";
    } else if (std::isinf(v)) {
        num = v < 0 ? "-Inf" : "+Inf";
    } else {
        // num starts with a sign in every case, which the checks on num[0] and num[1] below depend
        // on. signbit rather than v < 0 keeps the minus of -0.0.
        num = std::signbit(v) ? "-" : "+";
        num += floatBody(std::fabs(v), verb, prec);
    }
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    // Infinities and NaN are never padded with zeros.
    if (num[1] == 'I' || num[1] == 'N') {
        std::string_view s = num;
        // NaN loses its sign unless one was asked for, while positive infinity keeps its plus.
        if (num[1] == 'N' && !f_.space && !f_.plus) s.remove_prefix(1);
        padNoZero(s);
        return;
    }
    if (f_.plus || num[0] != '+') {
        // With zero padding the sign goes before the zeros.
        if (f_.zero && !f_.minus && f_.widPresent && f_.wid > static_cast<int>(num.size())) {
            // -2.5 with "%06.1f" is four characters long, so the sign is followed by two zeros and
            // then the rest: "-002.5".
            out_ += num[0];
            writePadding(f_.wid - static_cast<int>(num.size()));
            out_.append(num, 1);
            return;
        }
        pad(num);
        return;
    }
    // A positive number without a sign flag drops the plus, and ordinary zero padding then
    // suffices.
    pad(std::string_view(num).substr(1));
}

void Printer::fmtHexBytes(std::string_view s, std::string_view digits) {
    // The cap keeps the width sums below within an int: at most four characters per byte plus the
    // separators. Precision counts bytes here, not characters.
    int length = static_cast<int>(
        std::min<std::size_t>(s.size(), static_cast<std::size_t>(std::numeric_limits<int>::max() / 8)));
    if (f_.precPresent && f_.prec < length) length = f_.prec;
    int width = 2 * length;
    if (width > 0) {
        if (f_.space) {
            // Works out the exact output size for left padding. Two bytes "ab" with "% #x" take
            // 2*2*2 + 1 = 9 characters, "0x61 0x62"; with '#' alone they take 4 + 2 = 6, "0x6162".
            if (f_.sharp) width *= 2;
            width += length - 1;
        } else if (f_.sharp) {
            width += 2;
        }
    } else {
        // Nothing to show gives only padding, without a 0x prefix.
        if (f_.widPresent) writePadding(f_.wid);
        return;
    }
    if (f_.widPresent && f_.wid > width && !f_.minus) writePadding(f_.wid - width);
    if (f_.sharp) {
        out_ += '0';
        out_ += digits[16];
    }
    for (int i = 0; i < length; ++i) {
        if (f_.space && i > 0) {
            out_ += ' ';
            if (f_.sharp) {
                out_ += '0';
                out_ += digits[16];
            }
        }
        auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
        out_ += digits[c >> 4];
        out_ += digits[c & 0xf];
    }
    if (f_.widPresent && f_.wid > width && f_.minus) writePadding(f_.wid - width);
}

void Printer::fmtString(const std::string& s, char32_t verb) {
    switch (verb) {
        case 'v':
            if (f_.sharpV) return pad(Quote(truncated(s)));
            return pad(truncated(s));
        case 's':
            return pad(truncated(s));
        case 'x':
            // The text goes in whole, because fmtHexBytes applies the precision itself, in bytes.
            return fmtHexBytes(s, kLowerDigits);
        case 'X':
            return fmtHexBytes(s, kUpperDigits);
        case 'q': {
            // Cut before quoting, so the precision counts characters of the text and the closing
            // quote is always there: "%.1q" of ab gives "a" in quotes.
            std::string_view t = truncated(s);
            if (f_.sharp && canBackquote(t)) return pad("`" + std::string(t) + "`");
            return pad(Quote(t, f_.plus));
        }
        default:
            return badVerb(verb);
    }
}

// Reads a decimal number from s[start, end): value, whether there was one, and
// the index after it. A number that grows too large counts as none and
// consumes the rest of the pattern, which then ends without a verb.
struct Num {
    int num = 0;
    bool isNum = false;
    std::size_t next = 0;
};
Num parseNum(std::string_view s, std::size_t start, std::size_t end) {
    Num n;
    n.next = start;
    if (start >= end) {
        n.next = end;
        return n;
    }
    for (; n.next < end && s[n.next] >= '0' && s[n.next] <= '9'; ++n.next) {
        // Checked before the next digit is added, so num is at most 1000000 when multiplied and
        // cannot overflow an int.
        if (n.num > kTooLarge) return Num{0, false, end};
        n.num = n.num * 10 + (s[n.next] - '0');
        n.isNum = true;
    }
    return n;
}

// argNum is the next argument to use and moves on with each verb and each '*'. goodArgNum starts
// afresh at every '%', while reordered stays set for the rest of the pattern once an index is
// seen.
void Printer::run(std::string_view format, std::span<const Arg> a) {
    const std::size_t end = format.size();
    const int numArgs = static_cast<int>(a.size());
    int argNum = 0;
    bool reordered = false;
    bool goodArgNum = true;
    bool afterIndex = false;

    // "[n]": an explicit argument number (from 1).
    auto argNumber = [&](std::size_t i) -> std::size_t {
        // Returns the position after the index, or i itself when there is none. A faulty index
        // clears goodArgNum but parsing goes on, so the verb is still found and named in the
        // BADINDEX mark. An out-of-range index leaves argNum as it was.
        afterIndex = false;
        if (i >= end || format[i] != '[') return i;
        reordered = true;
        std::string_view rest = format.substr(i);
        if (rest.size() < 3) {
            // Too short to hold "[n]"; only the bracket is skipped.
            goodArgNum = false;
            return i + 1;
        }
        for (std::size_t j = 1; j < rest.size(); ++j) {
            if (rest[j] == ']') {
                Num n = parseNum(rest, 1, j);
                // Rejects "[]" and anything but digits: parseNum has to stop exactly at the
                // closing bracket.
                if (!n.isNum || n.next != j) {
                    goodArgNum = false;
                    return i + j + 1;
                }
                int index = n.num - 1;
                afterIndex = true;
                if (index >= 0 && index < numArgs) {
                    argNum = index;
                } else {
                    goodArgNum = false;
                }
                return i + j + 1;
            }
        }
        goodArgNum = false;
        return i + 1;
    };
    // A width or precision taken from the arguments ("*").
    auto intFromArg = [&](int& value) -> bool {
        // Accepts either integer type if it fits an int. An argument of another type is still
        // consumed, so the verb takes the one after it; with no argument left, value is 0 and
        // nothing is consumed.
        bool isInt = false;
        value = 0;
        if (argNum < numArgs) {
            const auto& v = a[static_cast<std::size_t>(argNum)].value();
            if (const auto* i = std::get_if<std::int64_t>(&v)) {
                if (*i >= std::numeric_limits<int>::min() && *i <= std::numeric_limits<int>::max()) {
                    value = static_cast<int>(*i);
                    isInt = true;
                }
            } else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
                if (*u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                    value = static_cast<int>(*u);
                    isInt = true;
                }
            }
            ++argNum;
            if (value > kTooLarge || value < -kTooLarge) {
                value = 0;
                isInt = false;
            }
        }
        return isInt;
    };

    std::size_t i = 0;
    while (i < end) {
        goodArgNum = true;
        std::size_t lasti = i;
        while (i < end && format[i] != '%') ++i;
        if (i > lasti) out_.append(format.substr(lasti, i - lasti));
        if (i >= end) break;
        ++i;  // the '%'

        // Without this reset the flags of the previous verb would leak into this one.
        f_ = Flags{};
        for (; i < end; ++i) {
            char c = format[i];
            if (c == '#') {
                f_.sharp = true;
            } else if (c == '0') {
                // Together with the '-' case this makes the order of the flags irrelevant: "%-05d"
                // and "%0-5d" both pad with spaces on the right.
                f_.zero = !f_.minus;  // zeros pad only on the left
            } else if (c == '+') {
                f_.plus = true;
            } else if (c == '-') {
                f_.minus = true;
                f_.zero = false;
            } else if (c == ' ') {
                f_.space = true;
            } else {
                break;
            }
        }

        i = argNumber(i);

        // Width.
        if (i < end && format[i] == '*') {
            ++i;
            f_.widPresent = intFromArg(f_.wid);
            if (!f_.widPresent) out_ += "%!(BADWIDTH)";
            // A negative width from an argument means left-aligned: -5 acts as "%-5d". intFromArg
            // limits the size, so negating it cannot overflow.
            if (f_.wid < 0) {
                f_.wid = -f_.wid;
                f_.minus = true;
                f_.zero = false;
            }
            // The index was spent on the width, so the verb may have its own. "%[1]*d" with 5 and
            // 42 takes width 5 from the first argument and then prints 42 from the second.
            afterIndex = false;
        } else {
            Num n = parseNum(format, i, end);
            f_.wid = n.num;
            f_.widPresent = n.isNum;
            i = n.next;
            if (afterIndex && f_.widPresent) goodArgNum = false;  // "%[3]2d"
        }

        // Precision.
        if (i + 1 < end && format[i] == '.') {
            ++i;
            if (afterIndex) goodArgNum = false;  // "%[3].2d"
            i = argNumber(i);
            if (i < end && format[i] == '*') {
                ++i;
                f_.precPresent = intFromArg(f_.prec);
                // A negative precision from an argument counts as none and is also marked BADPREC.
                if (f_.prec < 0) {
                    f_.prec = 0;
                    f_.precPresent = false;
                }
                if (!f_.precPresent) out_ += "%!(BADPREC)";
                afterIndex = false;
            } else {
                Num n = parseNum(format, i, end);
                f_.prec = n.num;
                f_.precPresent = true;  // "%.d" means precision 0
                i = n.next;
            }
        }

        // If afterIndex is still set, the index read earlier belongs to the verb. Otherwise one
        // may follow the width or precision, as in "%5[2]d".
        if (!afterIndex) i = argNumber(i);

        if (i >= end) {
            out_ += "%!(NOVERB)";
            break;
        }
        // Decoded as a whole character, so an unknown non-ASCII verb is repeated intact in the
        // error mark.
        char32_t verb = DecodeAt(format, i);

        if (verb == '%') {
            out_ += '%';  // takes no argument; width and flags do not apply
        } else if (!goodArgNum) {
            out_ += "%!";
            writeRune(verb);
            out_ += "(BADINDEX)";
        } else if (argNum >= numArgs) {
            // "%d %d" with the single argument 1 gives "1 %!d(MISSING)".
            out_ += "%!";
            writeRune(verb);
            out_ += "(MISSING)";
        } else {
            if (verb == 'v' || verb == 'w') {
                // For %v, '#' and '+' must not act as on other verbs: "%+v" of 3 prints "3", and
                // "%#v" of a text quotes it through sharpV. %w is handled as %v.
                f_.sharpV = f_.sharp;
                f_.sharp = false;
                f_.plusV = f_.plus;
                f_.plus = false;
                verb = 'v';
            }
            printArg(a[static_cast<std::size_t>(argNum)], verb);
            ++argNum;
        }
    }

    // Skipped once the pattern has used an index, since argNum then no longer tells which
    // arguments were used. "%d" with 1 and the text x gives "1%!(EXTRA string=x)".
    if (!reordered && argNum < numArgs) {
        // Keeps the width and precision of the last verb from shaping the leftover values.
        f_ = Flags{};
        out_ += "%!(EXTRA ";
        for (int k = argNum; k < numArgs; ++k) {
            if (k > argNum) out_ += ", ";
            const Arg& extra = a[static_cast<std::size_t>(k)];
            if (extra.value().index() == 0) {
                out_ += "<nil>";
            } else {
                out_ += extra.typeName();
                out_ += '=';
                printArg(extra, 'v');
            }
        }
        out_ += ')';
    }
}

}  // namespace

// Appends to out and keeps what is there. pattern must not be a view into out, because growing the
// string may move its buffer.
void FormatTo(std::string& out, std::string_view pattern, std::span<const Arg> args) {
    Printer(out).run(pattern, args);
}

std::string Format(std::string_view pattern, std::span<const Arg> args) {
    std::string out;
    // A guess of 16 characters per argument to save reallocations; longer results simply grow the
    // string.
    out.reserve(pattern.size() + 16 * args.size());
    FormatTo(out, pattern, args);
    return out;
}

// Quotes the whole text without regard to any width or precision; fmtString cuts and pads around
// it.
std::string Quote(std::string_view s, bool asciiOnly) {
    return quoteWith(s, '"', asciiOnly);
}

}  // namespace orvanta::text
