#include "store/woordzoek.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "sqlite/woorden.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

constexpr std::size_t kMaxWoorden = 16;

bool isAsciiLetterOfCijfer(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char kleinLetter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `tekst` with its capitals lower-cased into `uit`, eight bytes at a time;
// false (and `uit` unfinished) when the text holds a byte outside ASCII.
bool kleinAscii(std::string_view tekst, std::string& uit) {
    constexpr std::uint64_t hoog = 0x8080808080808080ULL, een = 0x0101010101010101ULL;
    uit.resize(tekst.size());
    std::size_t i = 0;
    for (; i + 8 <= tekst.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, tekst.data() + i, 8);
        if (x & hoog) return false;
        // Per byte: the high bit of vanafA is set from 'A' on, that of naZ after 'Z'.
        const std::uint64_t vanafA = (x | hoog) - een * 'A';
        const std::uint64_t naZ = (x | hoog) - een * ('Z' + 1);
        x |= (vanafA & ~naZ & hoog) >> 2;  // 0x80 >> 2 is the case bit 0x20
        std::memcpy(uit.data() + i, &x, 8);
    }
    for (; i < tekst.size(); ++i) {
        if (static_cast<unsigned char>(tekst[i]) >= 0x80) return false;
        uit[i] = kleinLetter(tekst[i]);
    }
    return true;
}

// The words still looked for in one candidate.
struct OpenWoorden {
    std::array<std::string_view, kMaxWoorden> woord;
    std::size_t n = 0;

    explicit OpenWoorden(std::string_view woorden) {
        for (std::size_t begin = 0; begin < woorden.size() && n < woord.size();) {
            const std::size_t eind = std::min(woorden.find(' ', begin), woorden.size());
            if (eind > begin) woord[n++] = woorden.substr(begin, eind - begin);
            begin = eind + 1;
        }
    }

    // Strikes off every word that begins `token`; `gelijk(w, t)` compares a byte of
    // a word with one of the token.
    template <class Gelijk>
    void streepAf(std::string_view token, Gelijk gelijk) {
        for (std::size_t i = 0; i < n;) {
            const std::string_view w = woord[i];
            if (w.size() <= token.size() && std::equal(w.begin(), w.end(), token.begin(), gelijk)) {
                woord[i] = woord[--n];
            } else {
                ++i;
            }
        }
    }
};

// Strikes off the words found in `tekst` when it is ASCII only (false otherwise),
// taking the text as the tokenizer cuts it: runs of letters and digits, compared
// lower-cased (whether the tokenizer does so is checked when the function is
// defined, see asciiZoalsTokenizer). A word begins a token where the
// lower-cased text holds it after a character that is no letter or digit.
bool streepAfInAscii(std::string_view tekst, OpenWoorden& open) {
    thread_local std::string klein;
    if (!kleinAscii(tekst, klein)) return false;
    const std::string_view k(klein);
    for (std::size_t i = 0; i < open.n;) {
        bool begint = false;
        for (std::size_t p = k.find(open.woord[i]); p != std::string_view::npos && !begint;
             p = k.find(open.woord[i], p + 1))
            begint = p == 0 || !isAsciiLetterOfCijfer(k[p - 1]);
        if (begint) {
            open.woord[i] = open.woord[--open.n];
        } else {
            ++i;
        }
    }
    return true;
}

// Whether the tokenizer makes of every ASCII character what streepAfInAscii
// assumes: a letter or digit joins a token (a capital lower-cased), anything
// else separates two.
bool asciiZoalsTokenizer(const sqlite::Tokenizer& tokenizer) {
    for (int c = 1; c < 0x80; ++c) {
        const std::string proef = std::string("x") + static_cast<char>(c) + "y";
        std::vector<std::string> tokens;
        auto gedeeld = tokenizer.Tokenize(proef, [&](std::string_view t) {
            tokens.emplace_back(t);
            return true;
        });
        const std::vector<std::string> verwacht =
            isAsciiLetterOfCijfer(static_cast<char>(c))
                ? std::vector<std::string>{std::string("x") + kleinLetter(static_cast<char>(c)) + "y"}
                : std::vector<std::string>{"x", "y"};
        if (!gedeeld || tokens != verwacht) return false;
    }
    return true;
}

struct Woordtoets {
    sqlite::Tokenizer tokenizer;
    bool asciiZelf = false;

    Uitkomst<bool> beginnen(std::string_view woorden, std::span<const std::string_view> teksten) const {
        OpenWoorden open(woorden);
        for (std::string_view tekst : teksten) {
            if (open.n == 0) break;
            if (asciiZelf && streepAfInAscii(tekst, open)) continue;
            PROBEER(tokenizer.Tokenize(tekst, [&](std::string_view token) {
                open.streepAf(token, std::equal_to<char>{});
                return open.n > 0;
            }));
        }
        return open.n == 0;
    }
};

}  // namespace

std::string eenvoudigeZoekwoorden(std::string_view zoek) {
    const std::vector<std::string_view> woorden = woordenVan(zoek);
    if (woorden.empty() || woorden.size() > kMaxWoorden) return {};
    std::string uit;
    for (std::string_view w : woorden) {
        if (!std::all_of(w.begin(), w.end(), isAsciiLetterOfCijfer)) return {};
        if (!uit.empty()) uit += ' ';
        for (char c : w) uit += kleinLetter(c);
    }
    return uit;
}

bool bevatKlein(std::string_view tekst, std::string_view deel) {
    // An ASCII text (most names and every address) is lowered as it is compared, without
    // a copy; others through the Unicode tables.
    if (std::all_of(tekst.begin(), tekst.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::search(tekst.begin(), tekst.end(), deel.begin(), deel.end(),
                           [](char t, char d) { return kleinLetter(t) == d; }) != tekst.end();
    return text::ToLower(tekst).find(deel) != std::string::npos;
}

Leeg registreerZoekfuncties(sqlite::Database& db) {
    auto toets = std::make_shared<Woordtoets>(Woordtoets{PROBEER(sqlite::Tokenizer::Of(db))});
    toets->asciiZelf = asciiZoalsTokenizer(toets->tokenizer);
    PROBEER(
        sqlite::DefinePredicate(db, "woordbegin", 4, [toets](std::span<const std::string_view> a) -> Uitkomst<bool> {
            return toets->beginnen(a[0], a.subspan(1));
        }));
    return sqlite::DefinePredicate(db, "bevat_klein", 2, [](std::span<const std::string_view> a) -> Uitkomst<bool> {
        return bevatKlein(a[0], a[1]);
    });
}

}  // namespace orvanta::store
