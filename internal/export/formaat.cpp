/*
 * Turns export values into text and sums the bytes. CsvVeld and JsonTekst both read characters
 * through teken, where length 0 marks bytes it rejects: CsvVeld needs just the first character,
 * JsonTekst walks the whole text. GetalTekst rearranges the digits of std::to_chars, and Sha256Som
 * keeps an OpenSSL digest open between calls.
 */
#include "export/formaat.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "crypto/crypto.h"

namespace orvanta::export_ {

namespace {

// The code point at `i` and its length, or length 0 when the bytes are not valid UTF-8.
std::pair<char32_t, std::size_t> teken(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return {0, 0};
    // Strips the length bits of the lead byte; each further byte adds six bits. For C3 A9, n is 2:
    // 0x03 shifted by six, plus 0x29, gives 0xE9.
    char32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses values written in more bytes than they need (E0 80 80 would be 0) and the surrogate
    // range, which UTF-8 may not encode.
    const bool teLang = (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (teLang || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, n};
}

bool isWit(char32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

char ScheidingsTeken(std::string_view optie) {
    if (optie == "komma") return ',';
    if (optie == "tab") return '\t';
    return ';';
}

std::string CsvVeld(std::string_view tekst, char scheiding) {
    // teken reads the byte at its index without a length check, so an empty text must leave here.
    if (tekst.empty()) return {};
    const bool quoten = tekst.find_first_of(std::string{scheiding, '"', '\r', '\n'}) != std::string_view::npos ||
                        isWit(teken(tekst, 0).first) || tekst == "\\.";
    if (!quoten) return std::string(tekst);
    std::string uit = "\"";
    for (char c : tekst) {
        if (c == '"') uit += '"';
        uit += c;
    }
    return uit + '"';
}

std::string JsonTekst(std::string_view tekst) {
    std::string uit = "\"";
    for (std::size_t i = 0; i < tekst.size();) {
        const auto [cp, n] = teken(tekst, i);
        if (n == 0) {
            uit += "\\ufffd";
            ++i;
            continue;
        }
        switch (cp) {
            case '"':
                uit += "\\\"";
                break;
            case '\\':
                uit += "\\\\";
                break;
            case '\n':
                uit += "\\n";
                break;
            case '\r':
                uit += "\\r";
                break;
            case '\t':
                uit += "\\t";
                break;
            default:
                if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
                    // The code points escaped here end at U+2029, so four hex digits suffice, and
                    // six characters plus the terminator fit.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
                    uit += buf;
                } else {
                    uit.append(tekst.substr(i, n));
                }
        }
        i += n;
    }
    return uit + '"';
}

// Takes the shortest digits in exponent form and moves the point itself. 1234.5 arrives as
// 1.2345e+03: digits 12345, four of them before the point. 1e+02 is padded with two zeros to 100,
// and 5e-02 gets one zero after "0." to become 0.05.
std::string GetalTekst(double waarde) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, waarde, std::chars_format::scientific);
    const std::string_view wet(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = wet.find('e');
    if (e == std::string_view::npos) return std::string(wet);  // inf, nan
    const int exponent = std::stoi(std::string(wet.substr(e + 1)));
    if (exponent < -4 || exponent >= 6) return std::string(wet);  // to_chars writes at least two digits
    const bool negatief = wet.front() == '-';
    std::string cijfers;
    for (char c : wet.substr(negatief ? 1 : 0, e - (negatief ? 1 : 0)))
        if (c != '.') cijfers += c;
    std::string uit = negatief ? "-" : "";
    if (exponent < 0) {
        uit += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + cijfers;
    } else {
        const std::size_t heel = static_cast<std::size_t>(exponent) + 1;
        if (cijfers.size() <= heel) {
            uit += cijfers + std::string(heel - cijfers.size(), '0');
        } else {
            uit += cijfers.substr(0, heel) + "." + cijfers.substr(heel);
        }
    }
    return uit;
}

struct Sha256Som::Staat {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Staat() { EVP_MD_CTX_free(ctx); }
};

Sha256Som::Sha256Som() : staat_(std::make_unique<Staat>()) {
    EVP_DigestInit_ex(staat_->ctx, EVP_sha256(), nullptr);
}
Sha256Som::~Sha256Som() = default;

void Sha256Som::Voeg(std::string_view data) {
    EVP_DigestUpdate(staat_->ctx, data.data(), data.size());
}

// Finalising closes the digest: add all data with Voeg first and call this once per object. A
// failed finalise gives an empty string.
std::string Sha256Som::Hex() {
    unsigned char uit[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(staat_->ctx, uit, &n) != 1) return {};
    return crypto::HexEncode(std::string_view(reinterpret_cast<const char*>(uit), n));
}

}  // namespace orvanta::export_
