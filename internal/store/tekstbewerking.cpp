/*
 * Trims, folds, checks and splits text; adresVorm and nietLeeg both build on trimSpatie, so they
 * agree on what counts as white space.
 */
#include "store/tekstbewerking.h"

#include "text/text.h"

namespace orvanta::store {

std::string trimSpatie(std::string_view s) {
    return std::string(text::TrimUnicode(s));
}

std::string adresVorm(std::string_view adres) {
    return text::ToLower(trimSpatie(adres));
}

Leeg geldigeTeksten(std::initializer_list<std::string_view> teksten) {
    for (std::string_view t : teksten)
        if (!text::ValidUtf8(t)) return fout("de tekst bevat ongeldige tekens", FoutSoort::ongeldig);
    return {};
}

bool nietLeeg(std::string_view s) {
    return !trimSpatie(s).empty();
}

// The words are views into s, so the text behind it must outlive the result.
std::vector<std::string_view> woordenVan(std::string_view s) {
    std::vector<std::string_view> woorden;
    std::size_t pos = 0;
    std::size_t begin = std::string_view::npos;
    while (pos < s.size()) {
        // DecodeAt moves pos past the character; start keeps its first byte, where a word begins
        // or ends.
        std::size_t start = pos;
        bool spatie = text::IsSpace(text::DecodeAt(s, pos));
        if (spatie && begin != std::string_view::npos) {
            woorden.push_back(s.substr(begin, start - begin));
            begin = std::string_view::npos;
        } else if (!spatie && begin == std::string_view::npos) {
            begin = start;
        }
    }
    // A word that runs to the end is still open: "a bc" leaves begin at 2.
    if (begin != std::string_view::npos) woorden.push_back(s.substr(begin));
    return woorden;
}

}  // namespace orvanta::store
