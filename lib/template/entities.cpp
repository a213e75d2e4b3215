/*
 * Turns HTML character references into UTF-8 text. DecodeReferences copies the stretches between
 * ampersands and hands each "&" to DecodeReference, which sends "&#" forms to numeric and looks up
 * the rest in the entity table. The byte count handed back is what moves the caller on; 0 means
 * that nothing was appended and the "&" is plain text.
 */
#include "template/entities.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "template/internal.h"

namespace orvanta::tmpl {

namespace {

struct Entity {
    std::string_view name;
    std::string_view text;
};
// Must be sorted by name in byte order for the binary search. Names leave out the "&" but include
// a closing ";".
constexpr Entity kEntities[] = {
#include "template/entities.inc"
};
constexpr std::size_t kLongestEntity = 32;

// Numeric references to 0x80-0x9F mean the windows-1252 characters there.
constexpr std::uint16_t kWindows1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                            0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    char l = static_cast<char>(c | 0x20);
    if (hex && l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
}

std::size_t numeric(std::string_view s, std::size_t i, std::string& out) {
    std::size_t k = i + 2;
    bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    const std::size_t digits = k;
    std::uint32_t cp = 0;
    // The cap, one past the last code point, keeps long digit runs from overflowing 32 bits while
    // their digits are still consumed.
    for (int d; k < s.size() && (d = digitValue(s[k], hex)) >= 0; ++k)
        cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
    // "&#;" and "&#x" have no digits and stay text.
    if (k == digits) return 0;
    if (k < s.size() && s[k] == ';') ++k;
    // "&#128;" takes entry 0 and becomes U+20AC.
    if (cp >= 0x80 && cp <= 0x9F) cp = kWindows1252[cp - 0x80];
    detail::AppendUtf8(out, cp == 0 ? 0xFFFD : cp);
    return k - i;
}

}  // namespace

// i must lie inside s, or s.size() - k wraps around.
std::size_t DecodeReference(std::string_view s, std::size_t i, bool inAttribute, std::string& out) {
    if (i + 1 < s.size() && s[i + 1] == '#') return numeric(s, i, out);
    const std::size_t k = i + 1;
    // The longest name that the text starts with.
    for (std::size_t len = std::min(kLongestEntity, s.size() - k); len > 0; --len) {
        std::string_view name = s.substr(k, len);
        auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                   [](const Entity& e, std::string_view n) { return e.name < n; });
        if (it == std::end(kEntities) || it->name != name) continue;
        std::size_t after = k + len;
        // Gives up at the longest match instead of trying shorter names.
        if (inAttribute && name.back() != ';' && after < s.size() && (isAlnum(s[after]) || s[after] == '=')) return 0;
        out += it->text;
        return 1 + len;
    }
    return 0;
}

std::string DecodeReferences(std::string_view s, bool inAttribute) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) amp = s.size();
        out.append(s.substr(i, amp - i));
        if (amp == s.size()) break;
        std::size_t n = DecodeReference(s, amp, inAttribute, out);
        // Stepping over the "&" keeps the loop moving.
        if (n == 0) {
            out += '&';
            n = 1;
        }
        i = amp + n;
    }
    return out;
}

}  // namespace orvanta::tmpl
