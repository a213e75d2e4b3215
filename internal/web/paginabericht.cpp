/*
 * Turns codes, status records and one-time references into the text a page shows. Codes go through
 * the language catalogue in the language of the request's user; free text stays in the server's
 * one-time store, and the address carries only its reference. That store gets the user's ID both
 * when keeping and when reading, so both requests must come from the same user.
 */
#include "web/paginabericht.h"

#include "i18n/catalogus.h"
#include "log/log.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/eenmalig.h"
#include "web/web.h"

namespace orvanta::web {

// The key is looked up in the source bundle first, so a made-up code from an address gives an
// empty text.
std::string codeTekst(const Server& s, const http::Request& r, std::string_view voorvoegsel, std::string_view code) {
    if (code.empty()) return {};
    const std::string sleutel = std::string(voorvoegsel) + std::string(code);
    const auto bron = s.talen().BronBundel();
    if (!bron || !bron->contains(sleutel)) return {};
    return s.talen().T(s.taalVan(r, s.gebruikerUit(r).ID), sleutel);
}

// Unlike codeTekst this does not check that the key exists, so `code` should come from the desk's
// own records.
std::string codeMetWaarden(const Server& s, const http::Request& r, std::string_view code,
                           const store::ToestandWaarden& waarden) {
    if (code.empty()) return {};
    std::vector<i18n::Paar> paren;
    for (const auto& [naam, waarde] : waarden) {
        // A count "n" picks the text's one or other form, so it goes as a number.
        const auto getal = naam == "n" ? text::ParseInt(waarde) : std::nullopt;
        // With n = "3" the number 3 goes in; an "n" that does not parse stays text, as does a
        // value under another name.
        if (getal)
            paren.push_back({naam, *getal});
        else
            paren.push_back({naam, waarde});
    }
    return s.talen().T(s.taalVan(r, s.gebruikerUit(r).ID), code, paren);
}

std::string toestandTekst(const Server& s, const http::Request& r, const store::Toestand& t) {
    return codeMetWaarden(s, r, t.Code, store::LeesWaarden(t.Waarde));
}

std::string eenmaligBewaren(const Server& s, const http::Request& r, std::string tekst) {
    auto referentie = s.eenmalig().Bewaar(s.gebruikerUit(r).ID, std::move(tekst), s.db().NuMoment());
    if (!referentie) {
        log::Line("bericht voor de volgende pagina: " + referentie.error().tekst());
        return {};
    }
    return std::move(*referentie);
}

// A missing parameter and a failed lookup both end as an empty text, so the caller cannot tell
// them apart.
std::string eenmaligNemen(const Server& s, const http::Request& r, std::string_view naam) {
    const std::string_view referentie = r.query.Get(naam);
    if (referentie.empty()) return {};
    return s.eenmalig().Neem(referentie, s.gebruikerUit(r).ID, s.db().NuMoment()).value_or("");
}

std::string eenmaligLezen(const Server& s, const http::Request& r, std::string_view naam) {
    const std::string_view referentie = r.query.Get(naam);
    if (referentie.empty()) return {};
    return s.eenmalig().Lees(referentie, s.gebruikerUit(r).ID, s.db().NuMoment()).value_or("");
}

// The prefix is empty because the stored code is already the whole catalogue key.
std::string toestandFoutTekst(const Server& s, const http::Request& r, std::string_view onderwerp) {
    return codeTekst(s, r, "", store::ToestandFoutCode(s.db(), onderwerp));
}

}  // namespace orvanta::web
