/*
 * Builds the page data for the installed languages and handles their download, upload, removal and
 * the choice of default and notification language. The handlers first check the settings right and
 * stop if it is refused; only then do they read the request and call the catalogue or the
 * settings. Apart from the download they end in a redirect to the page's #talen section, also
 * after a failure. Texts made for one outcome are kept on the server, and the redirect carries
 * only the code under which the page finds them.
 */
#include "web/beheer/talenbeheer.h"

#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/store.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// On false the refusal has already been written to w, so a caller must return without writing
// anything more.
bool magTalenBeheren(const Server& s, const http::Request& r, http::ResponseWriter& w) {
    return magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                       i18n::foutmelding::Instellingen);
}

std::string taalVanVerzoek(const Server& s, const http::Request& r) {
    return s.taalVan(r, s.gebruikerUit(r).ID);
}

// Only the code from eenmaligBewaren goes into the address, so quotes, spaces or line breaks in a
// reason cannot disturb the redirect.
void weiger(const Server& s, const http::Request& r, http::ResponseWriter& w, std::string_view reden) {
    naar(w, r, "/instellingen?fout=taal&bericht=" + eenmaligBewaren(s, r, std::string(reden)) + "#talen");
}

// Why a file was refused: a check's findings are for the administrator to read and mend;
// any other failure is ours, logged, and told in fixed words.
std::string reden(const Server& s, const http::Request& r, const Fout& f) {
    // Returned unescaped: the page escapes the text when it writes it, and doing so here would
    // escape it twice.
    if (f.is(FoutSoort::ongeldig)) return f.tekst();
    log::Line("taalbestand: " + f.tekst());
    return i18n::VertaalFout(s.talen(), taalVanVerzoek(s, r), i18n::foutmelding::Opslaan);
}

// The file as sent; larger than kMaxTaalbestand it is no language file of ours.
Uitkomst<std::string> leesTaalbestand(const http::FormFile& f) {
    auto inhoud = f.ReadAll(kMaxTaalbestand);
    // Marked ongeldig so that reden shows this text to the administrator; with another class it
    // would be logged and replaced by the fixed words.
    if (!inhoud) return fout("het bestand kon niet gelezen worden", FoutSoort::ongeldig);
    return std::move(*inhoud);
}

}  // namespace

tmpl::Value talenData(const i18n::Catalogus& cat, store::Store& db, std::string_view taal) {
    tmpl::List lijst;
    for (const i18n::Taal& t : cat.Talen()) {
        lijst.emplace_back(tmpl::Map{{"Code", t.Code},
                                     {"Naam", t.Naam},
                                     {"Procent", t.Procent},
                                     {"Geleverd", t.Geleverd},
                                     {"Community", t.Community},
                                     {"Aanpassingen", t.Aanpassingen}});
    }
    tmpl::Map fouten;
    for (const auto& [pad, reden] : cat.Fouten()) fouten[pad] = reden;
    const std::string meldingen = db.Instelling(store::inst::MeldingTaal);
    return tmpl::Map{{"Lijst", std::move(lijst)},
                     {"Standaard", i18n::StandaardTaal(cat, db.Instelling(store::inst::Taal))},
                     {"Meldingen", meldingen.empty() ? std::string(taal) : meldingen},
                     {"Fouten", std::move(fouten)}};
}

std::string taalBestandsnaam(std::string_view code, std::string_view soort) {
    // "en" with "volledig" gives en.json, while "pt-BR" with "community" gives
    // pt-BR-community.json.
    if (soort == "volledig") return std::string(code) + ".json";
    return std::string(code) + "-" + std::string(soort) + ".json";
}

void taalDownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magTalenBeheren(s, r, w)) return;
    const std::string code(r.PathValue("code")), soort(r.PathValue("soort"));
    // The code comes from the path, so its form is checked before the catalogue looks for a file.
    // A malformed code, an unknown layer and a missing language end in the same 404.
    if (!i18n::IsTaalcode(code)) return http::NotFound(w);
    auto bestand = s.talen().Bestand(code, soort);
    if (!bestand) return http::NotFound(w);
    // Headers are set only once the content is there, so a 404 does not carry the attachment
    // headers.
    w.Header().Set("Content-Type", "application/json; charset=utf-8");
    w.Header().Set("Content-Disposition", dispositie("attachment", taalBestandsnaam(code, soort)));
    w.Write(*bestand);
}

void taalUpload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magTalenBeheren(s, r, w)) return;
    auto form = r.ParseForm();
    // A form that cannot be parsed and a form without a file both give null here and get the same
    // message. Past that check the form is known to have parsed, so the later uses of *form need
    // no test.
    const http::FormFile* bestand = form ? (*form)->File("bestand") : nullptr;
    const std::string taal = taalVanVerzoek(s, r);
    if (!bestand) return weiger(s, r, w, i18n::ZegIn(s.talen(), taal, i18n::tekst::KiesEenBestand));
    // Spaces around the code are dropped, so " pt-BR " is stored as pt-BR.
    const std::string code(text::Trim((*form)->values.Get("code")));
    // Anything other than "aanpassingen" counts as community, also an absent field, so the
    // catalogue and the audit line only see one of these two names.
    const std::string laag = (*form)->values.Get("soort") == "aanpassingen" ? "aanpassingen" : "community";
    auto inhoud = leesTaalbestand(*bestand);
    if (!inhoud) return weiger(s, r, w, reden(s, r, inhoud.error()));
    const i18n::BewaarUitkomst uit = s.talen().Bewaar(code, laag, *inhoud);
    if (!uit.gelukt) return weiger(s, r, w, reden(s, r, uit.gelukt.error()));
    // Aantal includes the unknown keys, so they are subtracted for the message: a file with three
    // texts of which one is unknown reports 3 - 1 = 2 texts stored.
    const int onbekend = static_cast<int>(uit.uitslag.Onbekend.size());
    const std::string uitslag = i18n::ZegfIn(
        s.talen(), taal, i18n::tekst::TaalBewaardUitslag,
        {code, laag, uit.uitslag.Aantal - onbekend, static_cast<int>(uit.uitslag.Ontbreekt.size()), onbekend});
    s.audit(r, "taal.upload", "instellingen", 0, code + " " + laag);
    naar(w, r, "/instellingen?melding=taal&bericht=" + eenmaligBewaren(s, r, uitslag) + "#talen");
}

void taalVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magTalenBeheren(s, r, w)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const std::string code(r.PathValue("code")), laag(form->values.Get("soort"));
    // Unlike the upload, the layer is passed on as sent, and the catalogue decides: "geleverd"
    // comes back as a refusal. The audit line is written only after a successful removal.
    if (auto weg = s.talen().Verwijder(code, laag); !weg) return weiger(s, r, w, reden(s, r, weg.error()));
    s.audit(r, "taal.verwijderd", "instellingen", 0, code + " " + laag);
    naar(w, r, "/instellingen?melding=taalweg#talen");
}

void taalStandaard(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magTalenBeheren(s, r, w)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const std::string taal(form->values.Get("taal"));
    // A language that is not installed changes nothing and gives no message; the redirect is the
    // same either way. A failed write is logged only.
    if (s.talen().Bestaat(taal)) store::LogBijFout(s.db().ZetInstelling(store::inst::Taal, taal), "standaardtaal");
    naar(w, r, "/instellingen#talen");
}

void taalMeldingen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magTalenBeheren(s, r, w)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const std::string taal(form->values.Get("taal"));
    if (s.talen().Bestaat(taal)) {
        // The result is kept because it is needed twice: a failure is logged, and only a stored
        // choice gets an audit line.
        auto gezet = s.db().ZetInstelling(store::inst::MeldingTaal, taal);
        store::LogBijFout(gezet, "taal van de meldingen");
        if (gezet) s.audit(r, "taal.meldingen", "instellingen", 0, taal);
    }
    naar(w, r, "/instellingen#talen");
}

void routesTalenbeheer(Server& s) {
    // The download takes its layer from the path, as a plain link sends no form; upload and
    // removal read it from the form. The agent guard covers only the sign-in, and the handlers
    // check the settings right themselves.
    moet(s.route("GET /instellingen/talen/{code}/{soort}", Bewaking::agent, Baan::verzoek, op(s, taalDownload)));
    moet(s.route("POST /instellingen/talen/upload", Bewaking::agent, Baan::verzoek, op(s, taalUpload)));
    moet(
        s.route("POST /instellingen/talen/{code}/verwijderen", Bewaking::agent, Baan::verzoek, op(s, taalVerwijderen)));
    moet(s.route("POST /instellingen/talen/standaard", Bewaking::agent, Baan::verzoek, op(s, taalStandaard)));
    moet(s.route("POST /instellingen/talen/meldingen", Bewaking::agent, Baan::verzoek, op(s, taalMeldingen)));
}

}  // namespace orvanta::web
