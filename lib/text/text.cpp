/*
 * Handles UTF-8 text by code point: decoding, case mapping, classification, trimming and
 * conversion, plus strict integer parsing and path splitting. The character loops share DecodeAt,
 * which always advances the position, so they end even on malformed input. An undecodable byte
 * comes back as U+FFFD after a step of one byte, while a real U+FFFD takes three; mapChars and
 * ValidUtf8 rely on that difference. Character data comes from utf8proc, and no state is kept
 * between calls.
 */
#include "text/text.h"
#include "text/codepage.h"

#include <utf8proc.h>

namespace orvanta::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

utf8proc_category_t category(char32_t c) {
    // Checked before the cast, since a large char32_t would turn negative as a signed value.
    if (c > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Surrogates (0xD800 to 0xDFFF) are excluded because they have no UTF-8 form.
bool validRune(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Applies `map` to every valid character; invalid bytes are copied as they are.
template <class Map>
std::string mapChars(std::string_view s, Map map, std::size_t limit = std::string_view::npos) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0, done = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        char32_t c = DecodeAt(s, pos);
        // The counter goes up for invalid bytes too, so with limit 1 a bad first byte uses up the
        // limit and the rest is copied unchanged.
        if (done++ < limit &&
            !(c == kReplacement && pos - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80)) {
            out += Encode(map(c));
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace

// Requires pos < s.size(): at the end nothing decodes, yet pos would still move on.
char32_t DecodeAt(std::string_view s, std::size_t& pos) {
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                              static_cast<utf8proc_ssize_t>(s.size() - pos), &c);
    if (n <= 0 || c < 0) {
        // Stepping a single byte lets decoding pick up again at the next good character: E2 82 41
        // gives U+FFFD twice, then 'A'.
        ++pos;
        return kReplacement;
    }
    pos += static_cast<std::size_t>(n);
    return static_cast<char32_t>(c);
}

std::string WithoutBidiControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t begin = pos;
        const char32_t c = DecodeAt(s, pos);
        const bool control = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                             (c >= 0x2066 && c <= 0x2069);
        // The source bytes are copied rather than encoded again, so invalid bytes survive
        // unchanged.
        if (!control) out.append(s.substr(begin, pos - begin));
    }
    return out;
}

std::string Encode(char32_t c) {
    if (!validRune(c)) c = kReplacement;
    // Four bytes is the longest UTF-8 form of a code point.
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Maps one code point to one code point without context, so Σ becomes σ even at the end of a word.
// The byte length can change, so offsets into s may not fit the result.
std::string ToLower(std::string_view s) {
    return mapChars(
        s, [](char32_t c) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); });
}

// Unicode's simple upper-case mapping. The library maps ß to the capital
// ẞ, which the simple mapping does not: ß stays ß, as in most standard
// libraries, so texts upper-cased here match those upper-cased elsewhere.
static char32_t upper(char32_t c) {
    if (c == 0xDF) return c;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

std::string ToUpper(std::string_view s) {
    return mapChars(s, upper);
}

// Only the first character is considered: "été" becomes "Été", but "1abc" stays as it is.
std::string UpperFirst(std::string_view s) {
    return mapChars(s, upper, 1);
}

bool IsLetter(char32_t c) {
    // Setting bit 0x20 folds upper case onto lower; '@' becomes 0x60 and '[' 0x7B, both just
    // outside a to z.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    switch (category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
            return true;
        default:
            return false;
    }
}

// Accepts decimal digits of other scripts, such as U+0663, which ParseInt rejects.
bool IsDigit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return category(c) == UTF8PROC_CATEGORY_ND;
}

// Wider than IsDigit: superscripts, fractions and Roman numeral characters count too.
bool IsNumber(char32_t c) {
    auto cat = category(c);
    return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

// Title-case letters such as U+01C5 are neither upper nor lower here, though IsLetter accepts
// them.
bool IsUpper(char32_t c) {
    return category(c) == UTF8PROC_CATEGORY_LU;
}
bool IsLower(char32_t c) {
    return category(c) == UTF8PROC_CATEGORY_LL;
}

bool IsSpace(char32_t c) {
    // Tab, the line breaks and 0x85 have the control category, so the separator test below would
    // miss them.
    switch (c) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
            return true;
        default:
            break;
    }
    if (c < 0x100) return false;
    auto cat = category(c);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool IsPunct(char32_t c) {
    auto cat = category(c);
    // Relies on utf8proc numbering its punctuation categories consecutively. Symbols such as '+'
    // and '$' lie outside the range.
    return cat >= UTF8PROC_CATEGORY_PC && cat <= UTF8PROC_CATEGORY_PO;
}

bool IsPrint(char32_t c) {
    if (c == ' ') return true;
    auto cat = category(c);
    // The range runs from letters through symbols, leaving out separators, controls and unassigned
    // values; hence the plain space is handled above and U+00A0 is not printable.
    return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

bool ValidUtf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        if (DecodeAt(s, pos) == kReplacement && pos - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string FromWindows1252(std::string_view bytes) {
    // Bytes 0x80-0x9F; the rest of the upper half is Latin-1.
    static constexpr char32_t kUpperC1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    // The unsigned type keeps bytes from 0x80 up positive, so 0x85 gives table index 5 and becomes
    // U+2026.
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out.push_back(static_cast<char>(b));
        else if (b < 0xA0)
            out += Encode(kUpperC1[b - 0x80]);
        else
            out += Encode(b);
    }
    return out;
}

// The choice covers the whole text: one invalid byte makes valid sequences be read as Windows-1252
// too, so C3 A9 FF becomes "Ã©ÿ".
std::string AsUtf8(std::string_view bytes) {
    if (ValidUtf8(bytes)) return std::string(bytes);
    return FromWindows1252(bytes);
}

// Counts code points, so a combining accent counts separately and each undecodable byte counts as
// one.
std::size_t Length(std::string_view s) {
    std::size_t pos = 0, n = 0;
    while (pos < s.size()) {
        DecodeAt(s, pos);
        ++n;
    }
    return n;
}

std::string Truncate(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    // Whole characters are stepped over, so the cut never splits one: two characters of "Ærø" are
    // three bytes.
    for (std::size_t i = 0; i < n && pos < s.size(); ++i) DecodeAt(s, pos);
    return std::string(s.substr(0, pos));
}

std::u32string CodePoints(std::string_view s) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(DecodeAt(s, pos));
    return out;
}

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Working by bytes cannot damage UTF-8, whose multi-byte characters contain no ASCII bytes. The
// result points into the caller's text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimUnicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t pos = begin;
        // A separate position is used so that begin stays at the start of the first kept
        // character.
        if (!IsSpace(DecodeAt(s, pos))) break;
        begin = pos;
    }
    // An ASCII byte is a whole character of its own, never part of another: when
    // the last byte is one and not white space, nothing is cut at the end.
    const auto last = static_cast<unsigned char>(s.empty() ? ' ' : s.back());
    if (begin < s.size() && last < 0x80 && !IsSpace(last)) return s.substr(begin);
    // Forward again from the first kept character: the end is after the last
    // character that is not white space (an invalid byte counts as kept).
    std::size_t end = begin;
    // For "a" followed by U+00A0, end stops at 1 because the space never moves it. A text of white
    // space alone leaves end equal to begin, giving an empty view.
    for (std::size_t pos = begin; pos < s.size();)
        if (!IsSpace(DecodeAt(s, pos))) end = pos;
    return s.substr(begin, end - begin);
}

std::optional<std::int64_t> ParseInt(std::string_view s, Sign sign) {
    bool negative = false;
    if (sign == Sign::optional && !s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Catches a lone sign as well as an empty text.
    if (s.empty()) return std::nullopt;
    // Accumulated as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // "12" goes 0, -1, -12; a value that no longer fits gives nullopt instead of wrapping.
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value) ||
            __builtin_sub_overflow(value, std::int64_t{c - '0'}, &value))
            return std::nullopt;
    }
    if (negative) return value;
    // 9223372036854775808 without a minus gets this far, but its positive form does not fit.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

// Both kinds of slash separate on any platform; a path that ends in one gives an empty name.
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace orvanta::text
