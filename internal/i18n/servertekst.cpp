/*
 * Chooses a language code by trying candidates in a fixed order, ending at "nl", and turns Dutch
 * server texts into that language in two steps: the text gives a table key, then key and language
 * give the catalogue's text. The screen-text functions share one lookup that reports a missing
 * translation, so that they can fall back to the Dutch text. The error-text function returns the
 * catalogue's answer as it comes.
 */
#include "i18n/servertekst.h"

#include "i18n/schermteksten.h"
#include "text/text.h"

namespace orvanta::i18n {

namespace {

// The translation of a table row, or nothing when the language has none (the
// catalogue then answers the key itself).
std::optional<std::string> vertaling(const Catalogus& cat, std::string_view taal, std::string_view sleutel) {
    std::string t = cat.T(taal, sleutel);
    // A row whose text equals its own key also counts as missing, so callers show the Dutch text
    // and not a raw key.
    if (t.empty() || t == sleutel) return std::nullopt;
    return t;
}

}  // namespace

std::string StandaardTaal(const Catalogus& cat, std::string_view instellingTaal) {
    if (!instellingTaal.empty() && cat.Bestaat(instellingTaal)) return std::string(instellingTaal);
    return "nl";
}

std::string TaalVan(const Catalogus& cat, std::string_view opgeslagenTaal, std::string_view acceptLanguage,
                    std::string_view instellingTaal) {
    if (!opgeslagenTaal.empty() && cat.Bestaat(opgeslagenTaal)) return std::string(opgeslagenTaal);
    if (std::string gekozen = cat.Kies(acceptLanguage); !gekozen.empty()) return gekozen;
    return StandaardTaal(cat, instellingTaal);
}

std::string TaalVanGebruiker(const Catalogus& cat, std::string_view opgeslagenTaal, std::string_view instellingTaal) {
    if (!opgeslagenTaal.empty() && cat.Bestaat(opgeslagenTaal)) return std::string(opgeslagenTaal);
    return StandaardTaal(cat, instellingTaal);
}

std::string ZegIn(const Catalogus& cat, std::string_view taal, std::string_view nl) {
    // The whole text is tried first, so a row that itself contains ": " is not split.
    if (auto sleutel = SchermTekstSleutel(nl)) return vertaling(cat, taal, *sleutel).value_or(std::string(nl));
    // Only the first ": " splits: "A: b: c" looks up "A: %s" and fills it with "b: c". The rest
    // goes in as an argument, so a "%s" inside it is printed as it stands.
    size_t scheiding = nl.find(": ");
    if (scheiding != std::string_view::npos) {
        std::string formaat = std::string(nl.substr(0, scheiding)) + ": %s";
        if (auto sleutel = SchermTekstSleutel(formaat)) {
            std::string vertaald = vertaling(cat, taal, *sleutel).value_or(formaat);
            return text::Format(vertaald, {nl.substr(scheiding + 2)});
        }
    }
    return std::string(nl);
}

std::string ZegfIn(const Catalogus& cat, std::string_view taal, std::string_view nlFormaat,
                   std::span<const text::Arg> args) {
    std::optional<std::string> vertaald;
    if (auto sleutel = SchermTekstSleutel(nlFormaat)) vertaald = vertaling(cat, taal, *sleutel);
    // The view points into `vertaald`, which has to stay alive until Format returns.
    return text::Format(vertaald ? std::string_view(*vertaald) : nlFormaat, args);
}

std::string VertaalFout(const Catalogus& cat, std::string_view taal, std::string_view tekst) {
    std::string_view t = text::Trim(tekst);
    if (auto sleutel = FoutTekstSleutel(t)) return cat.T(taal, *sleutel);
    size_t scheiding = t.find(": ");
    if (scheiding != std::string_view::npos) {
        if (auto sleutel = FoutTekstSleutel(t.substr(0, scheiding)))
            return cat.T(taal, *sleutel) + " (" + std::string(text::Trim(t.substr(scheiding + 2))) + ")";
    }
    return std::string(t);
}

}  // namespace orvanta::i18n
