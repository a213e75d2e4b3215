// New tickets and similar items, caller messages and caller templates.
#include "web/tickets/nieuw.h"

#include <chrono>

#include "log/log.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/kennis.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/kennis.h"
#include "web/tickets/ticket_logica.h"
#include "web/tickets/tickets_intern.h"
#include "web/tickets/ticketscherm.h"
#include "web/tickets/wachtrij.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

using tmpl::Value;

// Answers 303, so the browser fetches the ticket with GET and a reload does not post the form
// again. The query is added as it stands and must bring its own "?".
void naarTicket(http::ResponseWriter& w, const http::Request& r, std::string_view nummer, std::string_view vraag = {}) {
    http::Redirect(w, r, ticketPad(nummer) + std::string(vraag), 303);
}

// One shape for tickets, problems and articles alike. The keys are the names the template reads,
// so a rename has to be made on both sides.
Value trefferWaarde(const store::Treffer& t) {
    return tmpl::Map{{"ID", t.ID},         {"Nummer", t.Nummer}, {"Titel", t.Titel},      {"Status", t.Status},
                     {"Melder", t.Melder}, {"Datum", t.Datum},   {"Fragment", t.Fragment}};
}

// Converts in the given order and checks no rights. Tickets therefore do not pass through here:
// nieuwVergelijkbaar tests them one by one and calls trefferWaarde itself.
tmpl::List treffers(const std::vector<store::Treffer>& lijst) {
    tmpl::List uit;
    for (const auto& t : lijst) uit.push_back(trefferWaarde(t));
    return uit;
}

// The report added to an existing ticket as a public comment; false when that cannot be done
// (no such ticket, not visible to the user, or the comment fails), so a new ticket is made.
bool voegSamen(const Server& s, const store::Gebruiker& g, std::string_view nummer, const http::Values& v,
               int64_t melderID, const std::string& melderNaam, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto doel = store::Haal(db, nummer);
    if (!doel) return false;
    // An unknown ticket and one outside the user's sight both end in false, so the answer does not
    // tell the agent that a hidden ticket exists.
    auto mag = s.magTicket(g, *doel);
    store::LogBijFout(mag, "samenvoegen met " + std::string(nummer) + ": rechten");
    // A failed read of the rights was logged just above and counts here as no access.
    if (!mag.value_or(false)) return false;
    // Subject and description become one text, for example "Printer weer stuk", an empty line,
    // then "Papier loopt vast".
    const std::string tekst = samenvoegTekst(v.Get("onderwerp"), v.Get("beschrijving"));
    // Without a caller name the signed-in agent is the author. A failure returns before any
    // history line or answer is written, so the caller can still make a new ticket.
    if (!store::VoegComment(db, doel->ID, melderID, melderNaam.empty() ? g.Naam : melderNaam, tekst, false))
        return false;
    // Written after the comment is stored, so the history does not mention a merge that failed. A
    // code with the name is kept, which geschiedenisTekst words in a chosen language.
    store::LogGebeurtenis(db, doel->ID, "samengevoegd", store::CodeRegel({"samengevoegd", {{"naam", g.Naam}}}));
    s.hub().stuur(doel->TeamID);
    // The answer is written here; on true the calling handler must return without writing another.
    naarTicket(w, r, doel->Nummer);
    return true;
}

// The caller of the new ticket (kiesMelder); a new caller account is made by hand.
MelderKeuze nieuweMelder(store::Store& db, const http::Values& v) {
    // Hands kiesMelder the means to make an account. A failed creation comes back as no id, so the
    // request goes on without one. The lambda holds db by reference and is used within this call.
    const MelderBron bron =
        melderBron(db, [&](std::string_view naam, std::string_view email) -> std::optional<int64_t> {
            if (auto id = store::MaakMelderMetHand(db, naam, email)) return *id;
            return std::nullopt;
        });
    // An id that is empty or not a number, such as "x", becomes 0, which stands for no chosen
    // account; the typed name and address then decide.
    return kiesMelder({atoi(v.Get("melder_id")).value_or(0), std::string(text::Trim(v.Get("melder_naam"))),
                       std::string(text::Trim(v.Get("melder_email")))},
                      bron);
}

// The chosen location, or a new one typed beside it.
int64_t nieuweLocatie(store::Store& db, const http::Values& v) {
    int64_t locatie = atoi(v.Get("locatie")).value_or(0);
    // The typed name wins over the chosen location, but only when the store returns a usable id.
    // Otherwise the choice from the list stays.
    if (const auto naam = text::Trim(v.Get("nieuwe_locatie")); !naam.empty()) {
        if (auto id = store::MaakLocatie(db, naam); id && *id > 0) locatie = *id;
    }
    return locatie;
}

// Copies the form without judging it: numbers that cannot be read become 0, and the store applies
// its own rules. The tests show "klacht" stored as "storing" and priority 7 as 2.
store::NieuwTicket nieuwTicketUit(const http::Values& v, const MelderKeuze& melder, int64_t locatie) {
    store::NieuwTicket n;
    n.Soort = v.Get("soort");
    n.Onderwerp = v.Get("onderwerp");
    n.Beschrijving = v.Get("beschrijving");
    n.MelderID = melder.id;
    n.MelderNaam = melder.naam;
    n.MelderEmail = melder.email;
    n.CategorieID = atoi(v.Get("categorie")).value_or(0);
    n.LocatieID = locatie;
    n.Prioriteit = atoi(v.Get("prioriteit")).value_or(0);
    n.Kanaal = "portaal";
    return n;
}

// The agent and the problem chosen on the form, once the ticket exists.
void naMaken(store::Store& db, const store::Gebruiker& g, const http::Values& v, const store::Ticket& t) {
    if (const int64_t agent = atoi(v.Get("agent")).value_or(0); agent > 0) {
        // Checked against the team of the finished ticket, which is why this runs after
        // store::Maak. Where vraagtToewijsRecht asks for no right, as when agents assign to
        // themselves, the answer is a plain true.
        auto mag = vraagtToewijsRecht(agent, g.ID) ? store::MagInTeam(db, "ticket.toewijzen", t.TeamID, g)
                                                   : Uitkomst<bool>(true);
        // Rights that cannot be read are logged and count as refused. The ticket exists by now, so
        // it stays unassigned and the request still succeeds.
        if (!mag) log::Line("nieuw ticket " + t.Nummer + " toewijzen: rechten lezen: " + mag.error().tekst());
        if (mag.value_or(false)) {
            store::Wijziging wz;
            wz.Toegewezen = agent;
            if (auto z = store::Wijzig(db, t.ID, g.ID, wz); !z)
                log::Line("nieuw ticket " + t.Nummer + " toewijzen: " + z.error().tekst());
        }
    }
    // The history names a problem link only when one was made.
    if (const int64_t probleem = atoi(v.Get("probleem_id")).value_or(0); probleem > 0) {
        // The store answers false when no link was made, for example for an unknown problem or one
        // already linked, and then no history line is written.
        if (auto gekoppeld = store::KoppelProbleemAanTicket(db, probleem, t.ID); gekoppeld && *gekoppeld)
            store::LogGebeurtenis(db, t.ID, "probleem", store::CodeRegel({"probleem", {}}));
    }
}

}  // namespace

// ---- the page ------------------------------------------------------------------------------

void nieuwScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    // The three lists are read before any output, so a failed read can still be answered with an
    // error page instead of half a form.
    auto alleCategorieen = store::LijstCategorieen(db);
    if (!alleCategorieen) return storeFout(w, alleCategorieen.error(), "categorieën");
    auto alleLocaties = store::LijstLocaties(db);
    if (!alleLocaties) return storeFout(w, alleLocaties.error(), "locaties");
    auto alleAgenten = store::LijstAgents(db);
    if (!alleAgenten) return storeFout(w, alleAgenten.error(), "agents");
    tmpl::List categorieen, locaties, agenten;
    for (const auto& c : *alleCategorieen) categorieen.push_back(tmpl::Map{{"ID", c.ID}, {"Naam", c.Naam}});
    for (const auto& l : *alleLocaties) locaties.push_back(tmpl::Map{{"ID", l.ID}, {"Naam", l.Naam}});
    for (const auto& a : *alleAgenten) agenten.push_back(tmpl::Map{{"ID", a.ID}, {"Naam", a.Naam}});
    // The priority names depend on the user's language, the other lists are shown as stored.
    basis(s, w, r, "nieuw",
          tmpl::Map{{"Categorieen", std::move(categorieen)},
                    {"Locaties", std::move(locaties)},
                    {"Agenten", std::move(agenten)},
                    {"Prioriteiten", prioriteiten(db, s.talen(), s.taalVan(r, s.gebruikerUit(r).ID))},
                    {"NummerVoorbeeld", store::HaalNummerFormaat(db).Voorbeeld(db.NuMoment())}});
}

void nieuw(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    // A null form ends the request at once, with nothing more written here.
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;

    // Worked out before the merge, because the comment needs its author. A merge can therefore
    // also create a caller account.
    const MelderKeuze melder = nieuweMelder(db, v);
    if (const auto samen = text::Trim(v.Get("samenvoegen_met")); !samen.empty()) {
        // False means nothing was answered yet, and the report goes on as a new ticket.
        if (voegSamen(s, g, samen, v, melder.id, melder.naam, r, w)) return;
    }
    // The location is made here and not earlier, so a successful merge leaves no new location
    // behind.
    auto t = store::Maak(db, nieuwTicketUit(v, melder, nieuweLocatie(db, v)));
    if (!t) {
        storeFout(w, t.error(), "ticket aanmaken");
        return;
    }
    // Assignment and problem link need the ticket's id and team, so they follow its creation;
    // neither can undo it.
    naMaken(db, g, v, *t);

    bool teGroot = false;
    // One file that is too large does not stop the rest: the others are still stored, and the flag
    // puts "?fout=te_groot" on the redirect.
    for (const http::FormFile* f : gekozenBestanden(*form, "bijlagen")) {
        auto b = bewaarBijlage(s, *f, 0, *t);
        if (!b && isTeGroot(b.error())) teGroot = true;
    }
    // Sent last, when assignment, problem link and files have been dealt with.
    s.hub().stuur(t->TeamID);
    naarTicket(w, r, t->Nummer, teGroot ? "?fout=te_groot" : "");
}

// ---- similar items and previews ------------------------------------------------------------

void nieuwVergelijkbaar(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    const std::string zoek = std::string(r.query.Get("onderwerp")) + " " + std::string(r.query.Get("beschrijving"));
    // Eight are asked for and at most five shown, which leaves three spare for tickets this user
    // may not see.
    auto gevonden = store::VergelijkbareTickets(db, zoek, 8);
    if (!gevonden) return storeFout(w, gevonden.error(), "vergelijkbare tickets");
    auto problemen = store::VergelijkbareProblemen(db, zoek, 5);
    if (!problemen) return storeFout(w, problemen.error(), "vergelijkbare problemen");
    auto kennis = store::VergelijkbareKennis(db, zoek, 5);
    if (!kennis) return storeFout(w, kennis.error(), "vergelijkbare kennis");
    tmpl::List tickets;
    for (const auto& treffer : *gevonden) {
        auto t = store::HaalID(db, treffer.ID);
        // A hit that can no longer be read is passed over; it does not spoil the rest of the list.
        if (!t) continue;
        auto mag = s.magTicket(g, *t);
        // Unlike in voegSamen, a failed rights read stops the whole answer here, because there is
        // no other path to fall back on.
        if (!mag) return storeFout(w, mag.error(), "rechten");
        if (!*mag) continue;
        tickets.push_back(trefferWaarde(treffer));
        if (tickets.size() == 5) break;
    }
    // Gezocht tells "nothing found" from "type more". The length includes the space between the
    // fields: "ab" alone gives 3 and counts as no search, "ab" with "cd" gives 5 and does.
    renderDeel(s, w, "nieuw_vergelijkbaar",
               tmpl::Map{{"Taal", s.taalVan(r, g.ID)},
                         {"Tickets", std::move(tickets)},
                         {"Problemen", treffers(*problemen)},
                         {"Kennis", treffers(*kennis)},
                         {"Gezocht", zoek.size() >= 4}});
}

void nieuwBekijk(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const std::string_view soort = r.PathValue("soort");
    const auto id = atoi(r.PathValue("id"));
    if (!id) {
        http::NotFound(w);
        return;
    }
    // Makes one named block of the preview. An article has a single block without a name, a
    // problem has four.
    auto deel = [](std::string_view naam, std::string_view tekst) {
        return Value(tmpl::Map{{"Naam", naam}, {"Tekst", tekst}});
    };
    tmpl::Map data{{"Taal", s.taalVan(r, s.gebruikerUit(r).ID)}, {"Soort", soort}, {"ID", *id}};
    // Unpublished articles are shown too, as the preview is for agents; kennisTekst below does
    // refuse them.
    if (soort == "kennis") {
        auto k = store::HaalKennis(db, *id);
        if (!k) return storeFout(w, k.error(), "kennisartikel");
        data["Titel"] = k->Titel;
        data["Delen"] = tmpl::List{deel("", k->Inhoud)};
    } else if (soort == "probleem") {
        auto p = store::ProbleemVan(db, *id);
        if (!p) return storeFout(w, p.error(), "probleem");
        data["Titel"] = p->Titel;
        data["Status"] = p->Status;
        data["Delen"] = tmpl::List{deel("beschrijving", p->Beschrijving), deel("oorzaak", p->Oorzaak),
                                   deel("workaround", p->Workaround), deel("oplossing", p->Oplossing)};
    } else {
        http::NotFound(w);
        return;
    }
    renderDeel(s, w, "nieuw_bekijk", std::move(data));
}

void kennisTekst(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    auto k = store::HaalKennis(s.db(), *id);
    if (!k) return storeFout(w, k.error(), "kennisartikel");
    // A draft gets the same 404 as an article that does not exist, so unfinished text cannot end
    // up in a reply.
    if (!k->Gepubliceerd) return http::NotFound(w);
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    // Keeps the browser from storing the text, so a later request fetches the article as it is
    // then.
    w.Header().Set("Cache-Control", "no-store");
    // The text goes into a reply mail to the caller: Markdown's marks would arrive as typed.
    w.Write(kennisPlat(k->Inhoud));
}

void routesNieuw(Server& s) {
    moet(s.route("POST /instellingen/melder-sjabloon", Bewaking::agent, Baan::verzoek, op(s, melderSjabloonOpslaan)));
    moet(s.route("POST /instellingen/melder-sjabloon/verwijderen", Bewaking::agent, Baan::verzoek,
                 op(s, melderSjabloonVerwijderen)));
    // Differs from the routes around it: it runs on Baan::mail and also demands the right
    // "instellingen.beheren" at the door.
    moet(s.route("POST /instellingen/melder-sjabloon/test", Bewaking::agent, Baan::mail,
                 DeurRecht{"instellingen.beheren"}, op(s, melderSjabloonTest)));
    // From here on the guard is alsAgent. An administrator without the agent role is redirected,
    // which the page test checks for "/nieuw" and the caller search.
    moet(s.route("GET /nieuw", Bewaking::alsAgent, Baan::verzoek, op(s, nieuwScherm)));
    moet(s.route("POST /nieuw", Bewaking::alsAgent, Baan::verzoek, op(s, nieuw)));
    moet(s.route("GET /nieuw/vergelijkbaar", Bewaking::alsAgent, Baan::verzoek, op(s, nieuwVergelijkbaar)));
    moet(s.route("GET /nieuw/melders", Bewaking::alsAgent, Baan::verzoek, op(s, melderZoek)));
    moet(s.route("GET /nieuw/bekijk/{soort}/{id}", Bewaking::alsAgent, Baan::verzoek, op(s, nieuwBekijk)));
    moet(s.route("GET /kennis/tekst/{id}", Bewaking::alsAgent, Baan::verzoek, op(s, kennisTekst)));
}

}  // namespace orvanta::web
