// The public report form and the follow link of a ticket.
#include "web/portaal/portaal.h"

#include <filesystem>

#include "crypto/crypto.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "mail/adres.h"
#include "store/adressen.h"
#include "store/bijlagen.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/tekstbewerking.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/teveel.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

using tmpl::List;
using tmpl::Map;

constexpr uint64_t kFotoCap = 12ull << 20;
constexpr size_t kMaxReactie = 5000;

std::string organisatie(const Server& s) {
    return s.db().InstellingOf(store::inst::OrganisatieNaam, "Orvanta");
}

// The pages that show a caller's ticket pass no address on and stay out of search engines.
void volgKoppen(http::ResponseWriter& w) {
    w.Header().Set("Referrer-Policy", "no-referrer");
    w.Header().Set("X-Robots-Tag", "noindex");
}

// The one answer to every follow link that does not lead to a ticket: it does not tell why.
void onbekend(const Server& s, const http::Request& r, http::ResponseWriter& w) {
    volgKoppen(w);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(404);
    render(s, w, "volg",
           Map{{"Onbekend", true}, {"Prive", true}, {"Taal", s.taalVan(r, 0)}, {"Organisatie", organisatie(s)}});
}

// The ticket of a follow link, or nothing after answering with the unknown page. A trashed
// ticket is unknown here: the trash is the desk's way of saying it no longer exists.
std::optional<store::Ticket> volgTicket(const Server& s, const http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto t = store::Haal(db, r.PathValue("nummer"));
    if (!t && !t.error().is(FoutSoort::geenRijen)) {
        storeFout(w, t.error(), "ticket");
        return std::nullopt;
    }
    bool gevonden = t && t->Verwijderd.empty() && store::VolgpaginaAan(db);
    if (gevonden) {
        auto sleutel = store::VolgSleutel(db, t->Nummer);
        if (!sleutel) {
            storeFout(w, sleutel.error(), "volgsleutel");
            return std::nullopt;
        }
        gevonden = zelfdeSleutel(*sleutel, r.PathValue("sleutel"));
    }
    if (!gevonden) {
        onbekend(s, r, w);
        return std::nullopt;
    }
    return std::move(*t);
}

Map bijlageMap(const store::VolgBijlage& b) {
    return Map{{"ID", b.ID}, {"Bestandsnaam", b.Bestandsnaam}, {"Grootte", b.Grootte}, {"CreatedAt", b.CreatedAt}};
}

// Stores the form's file "foto" with the new ticket. A file that cannot be stored is logged
// and left out: the ticket stands, and the caller is not told.
void bewaarPortaalFoto(const Server& s, const http::Form& form, const store::Ticket& t) {
    const auto gekozen = gekozenBestanden(form, "foto");
    if (gekozen.empty()) return;
    const http::FormFile* foto = gekozen.front();
    const std::string naam = uploadNaam(foto->fileName);
    namespace fs = std::filesystem;
    // The number names the folder; one that is no plain folder name would lead elsewhere.
    auto map = store::UploadMap(s.db(), t.Nummer);
    if (!map) {
        log::Line("portaal: foto bij " + t.Nummer + " niet bewaard: " + map.error().tekst());
        return;
    }
    auto opgeslagen = bewaarUpload(foto->Open(), *map, naam, kFotoCap);
    if (!opgeslagen) {
        log::Line("portaal: foto bij " + t.Nummer + " niet bewaard: " + opgeslagen.error().tekst());
        return;
    }
    const std::string relatief = "uploads/" + t.Nummer + "/" + fs::path(opgeslagen->pad).filename().string();
    auto rij = store::VoegTicketBijlage(s.db(), t.ID, naam, relatief, foto->contentType,
                                        static_cast<int64_t>(opgeslagen->bytes));
    if (!rij) {
        log::Line("portaal: foto bij " + t.Nummer + " niet vastgelegd: " + rij.error().tekst());
        std::error_code ec;
        fs::remove(opgeslagen->pad, ec);
    }
}

// Who hears that the caller reopened `t`: its assignee, else the team by the rule for a new
// reply; nobody while the ticket's notifications are off.
Uitkomst<std::vector<int64_t>> heropendOntvangers(store::Store& db, const store::Ticket& t) {
    if (PROBEER(store::MeldingenUit(db, t.ID))) return std::vector<int64_t>{};
    if (t.ToegewezenID > 0) return std::vector<int64_t>{t.ToegewezenID};
    const store::Meldingsregel regel = PROBEER(store::Regel(db, "nieuwe_reactie"));
    std::vector<int64_t> ids;
    const auto gebruikers = PROBEER(store::Ontvangers(db, regel, t.TeamID, 0));
    for (const auto& g : gebruikers) ids.push_back(g.ID);
    return ids;
}

// After a caller's reply: a ticket that waited for him goes back to work, with its deadlines
// moved on by the wait; a resolved one is reopened, with a history line and a notice to the
// assignee (else the team), so the reply is not missed before the ticket closes. Any other
// ticket only gets its update time. Failures are logged: the reply itself is stored.
void naReactie(const Server& s, const store::Ticket& t) {
    store::Store& db = s.db();
    if (t.Status != store::TicketStatus::wacht && t.Status != store::TicketStatus::opgelost) {
        if (auto e = store::RaakTicketAan(db, t.ID); !e)
            log::Line("volglink: " + t.Nummer + " bijwerken: " + e.error().tekst());
        return;
    }
    store::Wijziging weer;
    weer.Status = "in_behandeling";
    if (auto e = store::Wijzig(db, t.ID, t.MelderID, weer); !e) {
        log::Line("volglink: " + t.Nummer + " weer in behandeling zetten: " + e.error().tekst());
        return;
    }
    if (t.Status != store::TicketStatus::opgelost) return;
    store::LogGebeurtenis(db, t.ID, "heropend", store::CodeRegel({"heropend_volglink", {}}));
    auto ontvangers = heropendOntvangers(db, t);
    if (!ontvangers) {
        log::Line("volglink: ontvangers van heropend " + t.Nummer + " lezen: " + ontvangers.error().tekst());
        return;
    }
    // Kept as a code: each reader sees the notice in his own language.
    const std::string tekst = store::CodeRegel({"heropend", {{"nummer", t.Nummer}, {"onderwerp", t.Onderwerp}}});
    for (int64_t id : *ontvangers) {
        auto gemaakt = store::MaakNotificatie(db, id, t.ID, "heropend", tekst);
        if (!gemaakt)
            log::Line("notificatie heropend voor " + std::to_string(id) + ": " + gemaakt.error().tekst());
        else if (!*gemaakt)
            log::Line("notificatie heropend voor " + std::to_string(id) + " niet gemaakt");
    }
}

}  // namespace

// ---- rules -----------------------------------------------------------------------------------

bool zelfdeSleutel(std::string_view verwacht, std::string_view gegeven) {
    return !verwacht.empty() && !gegeven.empty() && crypto::ConstantTimeEqual(verwacht, gegeven);
}

bool vanMelder(const store::Comment& c, const store::Ticket& t) {
    if (c.UserID > 0 && c.UserID == t.MelderID) return true;
    return !c.Auteur.empty() && text::ToLower(c.Auteur) == text::ToLower(t.MelderNaam);
}

std::string portaalSoort(std::string_view soort) {
    const auto s = store::LeesTicketSoort(soort);
    if (s == store::TicketSoort::aanvraag || s == store::TicketSoort::vraag) return std::string(store::SoortTekst(*s));
    return std::string(store::SoortTekst(store::StandaardSoort));
}

std::string bevestigingBelofte(store::Store& db, std::string_view nummer) {
    if (!magMelderMelden(db, "nieuw")) return "geen";
    // The confirmation carries the follow link only when the page is on and the desk knows its address.
    auto link = store::VolgLink(db, nummer);
    return link && !link->empty() ? "met_link" : "zonder_link";
}

std::string volgUitleg(std::string_view status) {
    for (std::string_view bekend : {"nieuw", "in_behandeling", "wacht", "opgelost"})
        if (status == bekend) return "volg.uitleg." + std::string(status);
    return "volg.uitleg.gesloten";
}

bool geldigeReactie(std::string_view tekst) {
    const size_t n = text::Length(tekst);
    return n >= 1 && n <= kMaxReactie;
}

// ---- the report form ------------------------------------------------------------------------

namespace {

// The report form; `invoer` holds what the visitor typed when it comes back with an error.
void toonPortaal(const Server& s, const http::Request& r, http::ResponseWriter& w, std::string_view fout,
                 Map invoer = {}, int status = 200) {
    store::Store& db = s.db();
    auto alleCategorieen = store::LijstCategorieen(db);
    if (!alleCategorieen) return storeFout(w, alleCategorieen.error(), "categorieën");
    auto alleLocaties = store::LijstLocaties(db);
    if (!alleLocaties) return storeFout(w, alleLocaties.error(), "locaties");
    List categorieen, locaties;
    for (const auto& c : *alleCategorieen) categorieen.push_back(Map{{"ID", c.ID}, {"Naam", c.Naam}});
    for (const auto& l : *alleLocaties) locaties.push_back(Map{{"ID", l.ID}, {"Naam", l.Naam}});
    render(s, w, "portaal",
           Map{{"Taal", s.taalVan(r, 0)},
               {"Organisatie", organisatie(s)},
               {"Categorieen", std::move(categorieen)},
               {"Locaties", std::move(locaties)},
               {"Fout", std::string(fout)},
               {"Invoer", std::move(invoer)},
               {"Bevestiging", magMelderMelden(db, "nieuw")},
               {"PrivacyTekst", db.Instelling(store::inst::PrivacyTekst)},
               {"PrivacyURL", db.Instelling(store::inst::PrivacyURL)}},
           status);
}

}  // namespace

void portaalScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    toonPortaal(s, r, w, r.query.Get("fout"));
}

void portaalMelden(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto soort = http::ParseMediaType(r.headers.Get("Content-Type"));
    if (!soort || soort->type != "multipart/form-data") return naar(w, r, "/meld?fout=groot");
    // The security layer has read the form already; this only picks it up.
    auto form = r.ParseForm();
    if (!form) return http::Error(w, i18n::foutmelding::OngeldigFormulier, 400);
    const http::Values& v = (*form)->values;

    const std::string onderwerp(text::TrimUnicode(v.Get("onderwerp")));
    const std::string beschrijving(text::TrimUnicode(v.Get("beschrijving")));
    const std::string naam(text::TrimUnicode(v.Get("naam")));
    const std::string email(text::TrimUnicode(v.Get("email")));
    // A refused form comes back with everything typed but the file, which a browser cannot be given again.
    auto opnieuw = [&](std::string_view fout, int status = 422) {
        Map invoer;
        for (const char* veld : {"onderwerp", "beschrijving", "naam", "email", "soort", "categorie", "locatie"})
            invoer[veld] = std::string(v.Get(veld));
        toonPortaal(s, r, w, fout, std::move(invoer), status);
    };
    if (onderwerp.empty()) return opnieuw("1");
    // Filled in by robots only: answered like a fresh form, nothing made.
    if (store::nietLeeg(v.Get("website"))) return naar(w, r, "/meld");
    if (email.empty() || !mail::GeldigAdres(email)) return opnieuw("email");

    store::Store& db = s.db();
    auto melder = store::ZoekOfMaakMelder(db, naam, email);
    if (!melder) log::Line("portaal: melder " + email + ": " + melder.error().tekst());

    store::NieuwTicket n;
    n.Soort = portaalSoort(v.Get("soort"));
    n.Onderwerp = onderwerp;
    n.Beschrijving = beschrijving;
    n.MelderID = melder.value_or(0);
    n.MelderNaam = naam;
    n.MelderEmail = email;  // as typed; the caller himself is matched in lower case
    n.CategorieID = atoi(v.Get("categorie")).value_or(0);
    n.LocatieID = atoi(v.Get("locatie")).value_or(0);
    n.TeamID = 0;
    n.Prioriteit = 2;
    n.Kanaal = "portaal";
    auto t = store::Maak(db, n);
    if (!t) {
        log::Line("portaal: ticket maken: " + t.error().tekst());
        return opnieuw("opslag", 500);
    }
    bewaarPortaalFoto(s, **form, *t);
    melderMelding(s, "nieuw", beschrijving, *t);
    // The report is stored: a key that cannot be made only leaves the follow link off the
    // confirmation page.
    auto sleutel = store::VolgSleutel(db, t->Nummer);
    store::LogBijFout(sleutel, "portaal: volgsleutel van " + t->Nummer);
    naar(w, r, "/meld/klaar/" + http::PathEscape(t->Nummer) + "?k=" + http::QueryEscape(sleutel.value_or("")));
}

void portaalTeVeel(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto form = r.ParseForm();
    Map invoer;
    if (form)
        for (const char* veld : {"onderwerp", "beschrijving", "naam", "email", "soort", "categorie", "locatie"})
            invoer[veld] = std::string((*form)->values.Get(veld));
    toonPortaal(s, r, w, "teveel", std::move(invoer), 429);
}

void portaalKlaar(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const std::string nummer(r.PathValue("nummer"));
    auto sleutel = store::VolgSleutel(db, nummer);
    if (!sleutel) return storeFout(w, sleutel.error(), "volgsleutel");
    std::string volgPad;
    if (zelfdeSleutel(*sleutel, r.query.Get("k"))) {
        auto pad = store::VolgPad(db, nummer);
        if (!pad) return storeFout(w, pad.error(), "volgsleutel");
        volgPad = std::move(*pad);
    }
    w.Header().Set("Referrer-Policy", "no-referrer");
    render(s, w, "portaal_klaar",
           Map{{"Prive", true},
               {"Taal", s.taalVan(r, 0)},
               {"Organisatie", organisatie(s)},
               {"Nummer", nummer},
               {"VolgPad", volgPad},
               {"Bevestiging", bevestigingBelofte(db, nummer)}});
}

// ---- the follow page ------------------------------------------------------------------------

void volgScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = volgTicket(s, r, w);
    if (!t) return;
    store::Store& db = s.db();
    auto reacties = store::Comments(db, t->ID);
    if (!reacties) return storeFout(w, reacties.error(), "reacties van " + t->Nummer);
    auto bijlagen = store::BijlagenBijReacties(db, t->ID);
    if (!bijlagen) return storeFout(w, bijlagen.error(), "bijlagen van " + t->Nummer);
    List gesprek;
    for (const auto& c : *reacties) {
        if (c.Intern) continue;
        List eigen;
        if (auto it = bijlagen->find(c.ID); it != bijlagen->end())
            for (const auto& b : it->second) eigen.push_back(bijlageMap(b));
        gesprek.push_back(Map{{"Van", c.Auteur},
                              {"VanDesk", !vanMelder(c, *t)},
                              {"Tekst", c.Tekst},
                              {"CreatedAt", c.CreatedAt},
                              {"Bijlagen", std::move(eigen)}});
    }
    volgKoppen(w);
    render(s, w, "volg",
           Map{{"Prive", true},
               {"Taal", s.taalVan(r, 0)},
               {"Organisatie", organisatie(s)},
               {"Ticket", Map{{"Nummer", t->Nummer},
                              {"Onderwerp", t->Onderwerp},
                              {"Beschrijving", t->Beschrijving},
                              {"Status", store::StatusTekst(t->Status)},
                              {"CreatedAt", t->CreatedAt}}},
               {"StatusTekst", "status." + std::string(store::StatusTekst(t->Status))},
               {"Uitleg", volgUitleg(store::StatusTekst(t->Status))},
               {"Gesprek", std::move(gesprek)},
               {"Pad", r.rawPath},
               {"Gesloten", t->Status == store::TicketStatus::gesloten},
               {"Melding", std::string(r.query.Get("melding"))},
               {"Fout", std::string(r.query.Get("fout"))}});
}

void volgReactie(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = volgTicket(s, r, w);
    if (!t) return;
    const std::string terug = "/volg/" + http::PathEscape(t->Nummer) + "/" + std::string(r.PathValue("sleutel"));
    // An automated post and a reply to a closed ticket go back without a word.
    if (store::nietLeeg(r.FormValue("website")) || t->Status == store::TicketStatus::gesloten) return naar(w, r, terug);
    const std::string tekst(text::TrimUnicode(r.FormValue("tekst")));
    if (!geldigeReactie(tekst)) return naar(w, r, terug + "?fout=tekst");
    const std::string auteur = store::nietLeeg(t->MelderNaam) ? t->MelderNaam : t->MelderEmail;
    if (auto c = store::VoegComment(s.db(), t->ID, t->MelderID, auteur, tekst, false); !c) {
        log::Line("volglink: reactie op " + t->Nummer + ": " + c.error().tekst());
        return naar(w, r, terug + "?fout=tekst");
    }
    naReactie(s, *t);
    naar(w, r, terug + "?melding=verstuurd");
}

void volgBijlage(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = volgTicket(s, r, w);
    if (!t) return;
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    auto bijlage = store::PubliekeBijlage(s.db(), t->ID, *id);
    if (!bijlage) return storeFout(w, bijlage.error(), "bijlage");
    namespace fs = std::filesystem;
    const std::string pad = (fs::path(s.dataMap()) / bijlage->second).string();
    if (!binnenMap(pad, (fs::path(s.dataMap()) / "uploads").string())) return http::NotFound(w);
    w.Header().Set("Referrer-Policy", "no-referrer");
    serveerBestand(w, r, pad, bijlage->first, false);
}

// ---- routes ---------------------------------------------------------------------------------

void gebiedPortaal(Server& s) {
    moet(s.route("GET /meld", Bewaking::open, Baan::verzoek, op(s, portaalScherm)));
    moet(s.route("POST /meld", Bewaking::open, Baan::mail, op(s, portaalMelden)));
    teVeelPagina(s, "/meld", [&s](http::Request& r, http::ResponseWriter& w) { portaalTeVeel(s, r, w); });
    moet(s.route("GET /meld/klaar/{nummer}", Bewaking::open, Baan::verzoek, op(s, portaalKlaar)));
    moet(s.route("GET /volg/{nummer}/{sleutel}", Bewaking::open, Baan::verzoek, op(s, volgScherm)));
    moet(s.route("POST /volg/{nummer}/{sleutel}", Bewaking::open, Baan::verzoek, op(s, volgReactie)));
    moet(s.route("GET /volg/{nummer}/{sleutel}/bijlage/{id}", Bewaking::open, Baan::verzoek, op(s, volgBijlage)));
}

}  // namespace orvanta::web
