/*
 * Shows archived tickets, restores one to the live tickets and runs the archiving on demand. A
 * handler checks its right first, then works on the store, then answers with a page or a redirect.
 * When a right or a needed read fails it just returns, because the helper that refused has already
 * written the response. The ticket page and the restore both fetch their ticket through
 * zichtbaarArchief, so they judge visibility alike. A failed restore comes back to the ticket page
 * as the query value fout.
 */
#include "web/tickets/archief.h"

#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/archief.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

using i18n::foutmelding::Archief;

// The archived ticket of the path when the user may see it; otherwise answers (404 for
// one that is missing or out of the user's teams alike) and gives nothing.
std::optional<store::ArchiefInhoud> zichtbaarArchief(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto inhoud = store::HaalArchiefTicket(s.db(), r.PathValue("nummer"));
    if (!inhoud) {
        storeFout(w, inhoud.error(), "archief", "ticket niet gevonden");
        return std::nullopt;
    }
    // Visibility is judged on the archived ticket itself, so the read has to come first.
    auto mag = s.magTicket(s.gebruikerUit(r), inhoud->ticket);
    if (!mag) {
        storeFout(w, mag.error(), "rechten");
        return std::nullopt;
    }
    if (!*mag) {
        http::NotFound(w);
        return std::nullopt;
    }
    return std::move(*inhoud);
}

tmpl::Map ticketData(const store::Ticket& t) {
    return tmpl::Map{
        {"Nummer", t.Nummer},
        {"Onderwerp", t.Onderwerp},
        {"Beschrijving", t.Beschrijving},
        {"Team", t.Team},
        {"MelderNaam", t.MelderNaam},
        {"MelderEmail", t.MelderEmail},
        {"Toegewezen", t.Toegewezen},
        {"Prioriteit", t.Prioriteit},
        {"Categorie", t.Categorie},
        {"Locatie", t.Locatie},
        {"CreatedAt", t.CreatedAt},
        {"OpgelostOp", t.OpgelostOp},
        {"GeslotenOp", t.GeslotenOp},
    };
}

}  // namespace

void archiefScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!magOfWeiger(w, store::Mag(db, "archief.bekijken", g), Archief)) return;
    const std::string zoek(text::Trim(r.query.Get("zoek")));
    auto scope = teamScope(db, g);
    if (!scope) return storeFout(w, scope.error(), "teams");
    // The scope has two layers: the outer one carries a store error, handled above; the inner one
    // may hold no list, which goes on as an empty vector.
    auto lijst = store::LijstArchief(db, zoek, scope->value_or(std::vector<int64_t>{}));
    if (!lijst) return storeFout(w, lijst.error(), "archief");
    // The count takes neither the search nor the teams, so it can exceed the rows shown: with one
    // archived ticket in each of two teams, an agent of one team sees one row and a total of 2.
    auto totaal = store::ArchiefTelling(db);
    if (!totaal) return storeFout(w, totaal.error(), "archief");
    tmpl::List tickets;
    for (const auto& t : *lijst) {
        tickets.push_back(tmpl::Map{
            {"Nummer", t.Nummer},
            {"Onderwerp", t.Onderwerp},
            {"Team", t.Team},
            {"Melder", t.Melder},
            {"GeslotenOp", t.GeslotenOp},
            {"Gearchiveerd", t.Gearchiveerd},
        });
    }
    basis(s, w, r, "archief", tmpl::Map{{"Tickets", std::move(tickets)}, {"Zoek", zoek}, {"Totaal", *totaal}});
}

void archiefTicket(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!magOfWeiger(w, store::Mag(db, "archief.bekijken", g), Archief)) return;
    auto inhoud = zichtbaarArchief(s, r, w);
    if (!inhoud) return;
    // Only a hint for the button: the restore asks again.
    auto terugzetten = store::MagInTeam(db, "prullenbak.herstellen", inhoud->ticket.TeamID, g);
    // A failed look-up of the right doesn't cost the visitor the page: it is logged, and
    // value_or(false) below leaves the button out.
    store::LogBijFout(terugzetten, "recht om terug te zetten");
    tmpl::List reacties;
    for (const auto& c : inhoud->reacties) {
        reacties.push_back(
            tmpl::Map{{"Auteur", c.Auteur}, {"Tekst", c.Tekst}, {"Intern", c.Intern}, {"CreatedAt", c.CreatedAt}});
    }
    tmpl::List events;
    // Events are put into the viewer's language while the page is built; the reactions above go
    // out as they were written.
    const std::string taal = s.taalVan(r, g.ID);
    for (const auto& e : inhoud->events)
        events.push_back(tmpl::Map{
            {"Soort", e.Soort}, {"Tekst", geschiedenisTekst(s.talen(), taal, e.Tekst)}, {"CreatedAt", e.CreatedAt}});
    basis(s, w, r, "archief_ticket",
          tmpl::Map{
              {"Ticket", ticketData(inhoud->ticket)},
              {"Reacties", std::move(reacties)},
              {"Events", std::move(events)},
              {"Fout", r.query.Get("fout")},
              {"MagTerugzetten", terugzetten.value_or(false)},
          });
}

void archiefTerugzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!magOfWeiger(w, store::Mag(db, "archief.bekijken", g), Archief)) return;
    // Visibility comes before the right to restore, so a ticket outside the user's teams gives 404
    // here, not a 403 that would confirm it exists.
    auto inhoud = zichtbaarArchief(s, r, w);
    if (!inhoud) return;
    // Looking is not enough: bringing a ticket back puts it into the team's queue.
    if (!magOfWeiger(w, store::MagInTeam(db, "prullenbak.herstellen", inhoud->ticket.TeamID, g),
                     i18n::foutmelding::PrullenbakHerstellen))
        return;
    const std::string oud = inhoud->ticket.Nummer;
    // The result is the number the ticket now lives under, which differs from the old one when a
    // live ticket has taken that number meanwhile. The redirect therefore uses the new number.
    auto nieuw = store::HerstelUitArchief(db, oud);
    if (!nieuw) {
        log::Line("ticket " + oud + " uit het archief terugzetten: " + nieuw.error().tekst());
        return naar(w, r, "/archief/" + http::PathEscape(oud) + "?fout=terugzetten");
    }
    // Reached only after a successful restore. The object id is 0; the details identify the
    // ticket, as old number, arrow, new number.
    s.audit(r, "archief.teruggezet", "ticket", 0, oud + " -> " + *nieuw);
    naar(w, r, "/tickets/" + http::PathEscape(*nieuw) + "?melding=teruggezet");
}

void archiefUitvoeren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    if (!magOfWeiger(w, store::Mag(db, "instellingen.beheren", s.gebruikerUit(r)), i18n::foutmelding::AlleenBeheerder))
        return;
    // A failed run is shown on the settings page through its status record; the answer is the same.
    auto run = store::ArchiveerEnBewaar(db);
    // Only a run that succeeded gets an audit entry; a failure goes to the log.
    if (run)
        s.audit(r, "archief.uitgevoerd", "archief", 0, store::ArchiefTekst(*run));
    else
        log::Line("archief uitvoeren: " + run.error().tekst());
    naar(w, r, "/instellingen?melding=archief#archief");
}

void routesArchief(Server& s) {
    moet(s.route("GET /archief", Bewaking::alsAgent, Baan::verzoek, op(s, archiefScherm)));
    moet(s.route("GET /archief/{nummer}", Bewaking::alsAgent, Baan::verzoek, op(s, archiefTicket)));
    // The door can't check the right to restore: it depends on the ticket's team, known only once
    // the handler has read the ticket.
    moet(s.route("POST /archief/{nummer}/terugzetten", Bewaking::alsAgent, Baan::verzoek, op(s, archiefTerugzetten)));
    // Unlike the routes above, this one runs in the maintenance lane and names its right at the
    // door; the handler checks the same right again.
    moet(s.route("POST /instellingen/archief/uitvoeren", Bewaking::agent, Baan::onderhoud,
                 DeurRecht{"instellingen.beheren"}, op(s, archiefUitvoeren)));
}

}  // namespace orvanta::web
