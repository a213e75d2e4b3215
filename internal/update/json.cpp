/*
 * Reads JSON text into a tree of Waarde nodes and writes such a tree back as compact text without
 * spaces. LeesEerste runs a recursive-descent reader over the text; its one position moves through
 * every parse method, and the first error ends the read. Canoniek walks a tree and appends to one
 * string. Numbers stay text in both directions, so their digits survive a round trip unchanged,
 * while whitespace and the spelling of escapes do not.
 */
#include "update/json.h"

#include <cstdint>

namespace orvanta::update {
namespace {

// Bounds the recursion, so deeply nested input ends in an error and not in an exhausted stack. The
// outermost value has depth 0: 65 nested brackets are still read, the 66th is refused.
constexpr int kMaxDiepte = 64;

// Holds a view, not a copy: the text must outlive the reader. Each parse method starts with p_ on
// the first character of its construct and, on success, leaves it just after the last one.
class Lezer {
  public:
    explicit Lezer(std::string_view t) : t_(t) {}

    // Chooses the parser by the first character after whitespace. Anything unrecognised goes to
    // getal(), which turns it into "ongeldig teken", so a stray "]" or "x" needs no case here.
    Uitkomst<Waarde> waarde(int diepte) {
        if (diepte > kMaxDiepte) return fout("te diep genest");
        spatie();
        if (p_ >= t_.size()) return fout("onverwacht einde");
        switch (t_[p_]) {
            case '{':
                return object(diepte);
            case '[':
                return lijst(diepte);
            case '"': {
                Waarde w{.soort = Waarde::Soort::tekst};
                w.tekst = PROBEER(string());
                return w;
            }
            case 't':
                return woord("true", Waarde::Soort::waar);
            case 'f':
                return woord("false", Waarde::Soort::onwaar);
            case 'n':
                return woord("null", Waarde::Soort::niets);
            default:
                return getal();
        }
    }

    void spatie() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }
    std::size_t plek() const { return p_; }

  private:
    // Compares only the length of the word itself: of "truex" it takes "true" and leaves p_ at the
    // "x". The enclosing object or list then refuses that rest; at the top level it is left for
    // the caller of LeesEerste.
    Uitkomst<Waarde> woord(std::string_view w, Waarde::Soort s) {
        if (t_.substr(p_, w.size()) != w) return fout(foutOp("ongeldig teken"));
        p_ += w.size();
        return Waarde{.soort = s};
    }

    Uitkomst<Waarde> object(int diepte) {
        Waarde w{.soort = Waarde::Soort::object};
        ++p_;
        spatie();
        // The empty object is handled before the loop, because the loop demands a key. That also
        // makes a trailing comma, as in {"a":1,}, an error.
        if (p_ < t_.size() && t_[p_] == '}') {
            ++p_;
            return w;
        }
        for (;;) {
            spatie();
            if (p_ >= t_.size() || t_[p_] != '"') return fout(foutOp("sleutel verwacht"));
            std::string sleutel = PROBEER(string());
            spatie();
            if (p_ >= t_.size() || t_[p_] != ':') return fout(foutOp("\":\" verwacht"));
            ++p_;
            // A repeated key overwrites the earlier one: {"a":1,"a":2} keeps 2.
            w.leden.insert_or_assign(std::move(sleutel), PROBEER(waarde(diepte + 1)));
            spatie();
            if (p_ < t_.size() && t_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < t_.size() && t_[p_] == '}') {
                ++p_;
                return w;
            }
            return fout(foutOp("\",\" of \"}\" verwacht"));
        }
    }

    Uitkomst<Waarde> lijst(int diepte) {
        Waarde w{.soort = Waarde::Soort::lijst};
        ++p_;
        spatie();
        // Only here may "]" come without an element before it. After a comma the loop reads a
        // value first, so [1,] fails in getal().
        if (p_ < t_.size() && t_[p_] == ']') {
            ++p_;
            return w;
        }
        for (;;) {
            w.elementen.push_back(PROBEER(waarde(diepte + 1)));
            spatie();
            if (p_ < t_.size() && t_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < t_.size() && t_[p_] == ']') {
                ++p_;
                return w;
            }
            return fout(foutOp("\",\" of \"]\" verwacht"));
        }
    }

    bool cijfer() const { return p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9'; }

    // Checks the JSON number grammar and keeps the characters as they are, without converting: no
    // rounding or overflow, but 1, 1.0 and 1e0 remain different texts.
    Uitkomst<Waarde> getal() {
        const std::size_t begin = p_;
        if (p_ < t_.size() && t_[p_] == '-') ++p_;
        if (!cijfer()) return fout(foutOp("ongeldig teken"));
        // A leading zero stands alone: of "012" only the "0" is taken, and "12" is left for
        // whoever reads on.
        if (t_[p_] == '0') {
            ++p_;
        } else {
            while (cijfer()) ++p_;
        }
        if (p_ < t_.size() && t_[p_] == '.') {
            ++p_;
            if (!cijfer()) return fout(foutOp("cijfer verwacht"));
            while (cijfer()) ++p_;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            if (!cijfer()) return fout(foutOp("cijfer verwacht"));
            while (cijfer()) ++p_;
        }
        return Waarde{.soort = Waarde::Soort::getal, .tekst = std::string(t_.substr(begin, p_ - begin))};
    }

    // Appends a code point as one to four UTF-8 bytes. U+20AC, for example, falls in the
    // three-byte range and becomes E2 82 AC.
    static void utf8(std::string& uit, uint32_t c) {
        if (c < 0x80) {
            uit += char(c);
        } else if (c < 0x800) {
            uit += char(0xC0 | (c >> 6));
            uit += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            uit += char(0xE0 | (c >> 12));
            uit += char(0x80 | ((c >> 6) & 0x3F));
            uit += char(0x80 | (c & 0x3F));
        } else {
            uit += char(0xF0 | (c >> 18));
            uit += char(0x80 | ((c >> 12) & 0x3F));
            uit += char(0x80 | ((c >> 6) & 0x3F));
            uit += char(0x80 | (c & 0x3F));
        }
    }

    // Builds the value four bits per digit, in either case: "00e9" gives 0xE9. On a wrong digit p_
    // has already moved, so the caller must report an error or put p_ back.
    bool hex4(uint32_t& c) {
        if (p_ + 4 > t_.size()) return false;
        c = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = t_[p_++];
            c <<= 4;
            if (h >= '0' && h <= '9')
                c |= uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                c |= uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                c |= uint32_t(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // One UTF-8 character at p_, copied; false when the bytes are no valid UTF-8.
    bool kopieerTeken(std::string& uit) {
        const auto b = static_cast<unsigned char>(t_[p_]);
        // The high bits of the first byte give the length; 0 means it can't start a character,
        // such as a lone continuation byte.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || p_ + n > t_.size()) return false;
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t i = 1; i < n; ++i) {
            const auto v = static_cast<unsigned char>(t_[p_ + i]);
            if ((v & 0xC0) != 0x80) return false;
            c = (c << 6) | (v & 0x3F);
        }
        // The smallest code point that needs n bytes, indexed by n. It refuses overlong forms: C0
        // AF decodes to 0x2F, which is below 0x80. The same test refuses surrogates and values
        // above U+10FFFF.
        const uint32_t kleinste[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kleinste[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        uit.append(t_.substr(p_, n));
        // Moves only after every check, so the error position points at the first byte of a bad
        // character.
        p_ += n;
        return true;
    }

    Uitkomst<std::string> string() {
        ++p_;  // the opening quote
        std::string uit;
        for (;;) {
            if (p_ >= t_.size()) return fout("onverwacht einde in een tekst");
            const char c = t_[p_];
            if (c == '"') {
                ++p_;
                return uit;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fout(foutOp("stuurteken in een tekst"));
            if (c != '\\') {
                if (!kopieerTeken(uit)) return fout(foutOp("ongeldige UTF-8"));
                continue;
            }
            if (++p_ >= t_.size()) return fout("onverwacht einde in een tekst");
            const char e = t_[p_++];
            switch (e) {
                case '"':
                    uit += '"';
                    break;
                case '\\':
                    uit += '\\';
                    break;
                case '/':
                    uit += '/';
                    break;
                case 'b':
                    uit += '\b';
                    break;
                case 'f':
                    uit += '\f';
                    break;
                case 'n':
                    uit += '\n';
                    break;
                case 'r':
                    uit += '\r';
                    break;
                case 't':
                    uit += '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return fout(foutOp("ongeldige \\u"));
                    if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(p_, 2) == "\\u") {
                        const std::size_t terug = p_;
                        p_ += 2;
                        uint32_t laag = 0;
                        if (hex4(laag) && laag >= 0xDC00 && laag <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (laag - 0xDC00);
                        } else {
                            p_ = terug;
                        }
                    }
                    // A lone surrogate stands for no character.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    utf8(uit, cp);
                    break;
                }
                default:
                    return fout(foutOp("ongeldige escape"));
            }
        }
    }

    // The position counts bytes from 0, not characters.
    std::string foutOp(std::string_view wat) const { return std::string(wat) + " op positie " + std::to_string(p_); }

    std::string_view t_;
    // Never passes t_.size(); methods test it before reading a character.
    std::size_t p_ = 0;
};

// Escapes quotes, backslashes and control characters; other bytes go out unchanged, without a
// UTF-8 check. In the switch, "continue" goes to the next byte, while "break" falls through to the
// tests below it.
void schrijfTekst(std::string& uit, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    uit += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                uit += "\\\"";
                continue;
            case '\\':
                uit += "\\\\";
                continue;
            case '\b':
                uit += "\\b";
                continue;
            case '\f':
                uit += "\\f";
                continue;
            case '\n':
                uit += "\\n";
                continue;
            case '\r':
                uit += "\\r";
                continue;
            case '\t':
                uit += "\\t";
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            uit += "\\u00";
            uit += kHex[c >> 4];
            uit += kHex[c & 0xF];
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. The whole character is
            // replaced by its escape, so the two remaining bytes are skipped.
            uit += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            uit += char(c);
        }
    }
    uit += '"';
}

// Recursive without a depth limit of its own. Members come out in the iteration order of w.leden,
// so the text does not show the order in which the input had them.
void schrijf(std::string& uit, const Waarde& w) {
    switch (w.soort) {
        case Waarde::Soort::object: {
            uit += '{';
            bool eerste = true;
            for (const auto& [sleutel, lid] : w.leden) {
                if (!eerste) uit += ',';
                eerste = false;
                schrijfTekst(uit, sleutel);
                uit += ':';
                schrijf(uit, lid);
            }
            uit += '}';
            return;
        }
        case Waarde::Soort::lijst: {
            uit += '[';
            for (std::size_t i = 0; i < w.elementen.size(); ++i) {
                if (i) uit += ',';
                schrijf(uit, w.elementen[i]);
            }
            uit += ']';
            return;
        }
        case Waarde::Soort::tekst:
            schrijfTekst(uit, w.tekst);
            return;
        case Waarde::Soort::getal:
            uit += w.tekst;
            return;
        case Waarde::Soort::waar:
            uit += "true";
            return;
        case Waarde::Soort::onwaar:
            uit += "false";
            return;
        case Waarde::Soort::niets:
            uit += "null";
            return;
    }
}

}  // namespace

// Text after the first value is no error: einde is the offset just past that value, and the caller
// decides about the rest. For " {} x" it is 3. Empty or blank text is an error.
Uitkomst<Gelezen> LeesEerste(std::string_view tekst) {
    Lezer l(tekst);
    Gelezen g;
    g.waarde = PROBEER(l.waarde(0));
    g.einde = l.plek();
    return g;
}

std::string Canoniek(const Waarde& w) {
    std::string uit;
    schrijf(uit, w);
    return uit;
}

}  // namespace orvanta::update
