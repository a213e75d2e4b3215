// Problems: list, page, save with the staff notice, closing the tickets, the knowledge
// article, and the links from the ticket page.
#include "web/tickets/problemen.h"

#include "log/log.h"
#include "mail/store_omgeving.h"
#include "store/event.h"
#include "store/meldingen.h"
#include "store/postrij.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Handles the web requests around problems: a handler checks what it needs, calls the store and
// ends in a page, a redirect or an error answer. When magProblemen, probleemID or leesFormulier
// comes back empty-handed, the handler returns at once without writing anything more. A save goes
// through probleemOpslaan, which stores the texts and, on a change to known or solved, has
// probleemMelding make the in-app notices and hand back the mails to queue with that save. The
// problem page later finds those mails under the same key from probleemMailSleutel.
constexpr std::string_view kGeenProbleemRecht = "Je mag problemen niet beheren.";

// Returns a copy that owns its text. Input of nothing but white space becomes empty, which is what
// lets koppelProbleem fall back to the ticket's subject.
std::string trim(std::string_view s) {
    return std::string(text::TrimUnicode(s));
}

// The right to record, save and close problems; answers 403 itself when it is missing.
bool magProblemen(const Server& s, const http::Request& r, http::ResponseWriter& w) {
    // The lookup result is passed on unopened, so magOfWeiger deals with a failed lookup as well
    // as with a plain "no".
    return magOfWeiger(w, store::Mag(s.db(), "problemen.beheren", s.gebruikerUit(r)), kGeenProbleemRecht);
}

// The problem id of the path; a value that is no number answers 404.
std::optional<int64_t> probleemID(const http::Request& r, http::ResponseWriter& w) {
    // Only tests that the value is a number; whether such a problem exists is left to the store
    // call that follows.
    auto id = atoi(r.PathValue("id"));
    if (!id) {
        http::NotFound(w);
        return std::nullopt;
    }
    return *id;
}

// Whether the user may see the ticket; a view that cannot be read counts as "no".
bool zichtbaar(const Server& s, const store::Gebruiker& g, const store::Ticket& t) {
    auto mag = s.magTicket(g, t);
    if (!mag) log::Line("probleem: zicht op ticket " + std::to_string(t.ID) + " lezen: " + mag.error().tekst());
    // Both tests are needed: the first says only that the read worked, and would also hold for a
    // ticket the user may not see.
    return mag && *mag;
}

// Built from a number, so nothing needs escaping. It carries no query, because callers add their
// own "?melding=" to it.
std::string probleemPad(int64_t id) {
    return "/problemen/" + std::to_string(id);
}

}  // namespace

// The first heading is written even when the description is empty. With the description "Printer
// offline" and only a workaround "Herstart", the text has two sections: "Wat je ziet" and
// "Tijdelijke oplossing".
std::string probleemKennisTekst(const store::Probleem& p) {
    std::string tekst = "## Wat je ziet\n\n" + p.Beschrijving + "\n\n";
    // The order of this table is the order of the sections in the article. The pointers refer to
    // fields of p and are used only within this call, so no text is copied for them.
    const std::pair<std::string_view, const std::string*> delen[] = {{"## Oorzaak\n\n", &p.Oorzaak},
                                                                     {"## Tijdelijke oplossing\n\n", &p.Workaround},
                                                                     {"## Oplossing\n\n", &p.Oplossing}};
    for (const auto& [kop, deel] : delen)
        if (!deel->empty()) tekst += std::string(kop) + *deel + "\n\n";
    return tekst;
}

// Problem 12 gives "probleem:12". Saving and showing must use the same key, or the page would not
// find the mails its save queued.
std::string probleemMailSleutel(int64_t probleemID) {
    return "probleem:" + std::to_string(probleemID);
}

// Works ticket by ticket, because the recipients depend on the ticket's team and assignee. Someone
// who is a recipient for two open tickets gets a notice for each, with that ticket's number.
std::vector<store::NieuweMail> probleemMelding(const Server& s, const store::Probleem& p) {
    store::Store& db = s.db();
    std::vector<store::NieuweMail> mails;
    auto regel = store::Regel(db, "probleem_bekend");
    // A failed read gives an empty list and not an error, so the save that called this still goes
    // through, without mails.
    if (!regel) {
        log::Line("probleemmelding: regel lezen: " + regel.error().tekst());
        return mails;
    }
    // With the rule switched off the tickets are not even read, and the caller gets an empty list.
    if (!regel->Actief) return mails;
    auto tickets = store::OpenTicketsVanProbleem(db, p.ID);
    if (!tickets) {
        log::Line("probleemmelding: tickets lezen: " + tickets.error().tekst());
        return mails;
    }
    // The mail speaks the language of messages; the in-app notice is kept as a code, so that
    // each reader sees it in his own language. Both say the same sentence.
    const std::string mailTaal = store::MeldingTaal(db);
    // The subject does not depend on the ticket, so it is looked up once for all mails.
    const std::string onderwerp = s.talen().T(mailTaal, "notificatie.probleem_onderwerp");
    for (const store::Ticket& t : *tickets) {
        // When the recipients of one ticket cannot be read, only that ticket is skipped; the
        // others still get their notices.
        auto ontvangers = store::Ontvangers(db, *regel, t.TeamID, t.ToegewezenID);
        if (!ontvangers) {
            log::Line("probleemmelding " + t.Nummer + ": ontvangers lezen: " + ontvangers.error().tekst());
            continue;
        }
        // Status "opgelost" gives "probleem_opgelost", and "probleem_opgelost_workaround" when
        // there is a workaround. A status other than the two named here falls back to
        // "probleem_open".
        const std::string code =
            "probleem_" + std::string(p.Status == "bekend" || p.Status == "opgelost" ? p.Status : "open");
        // The workaround has its own code because its sentence takes one more value; without a
        // workaround that value is left out altogether.
        const std::string app =
            p.Workaround.empty()
                ? store::CodeRegel({code, {{"titel", p.Titel}, {"nummer", t.Nummer}}})
                : store::CodeRegel(
                      {code + "_workaround", {{"titel", p.Titel}, {"nummer", t.Nummer}, {"workaround", p.Workaround}}});
        const std::string tekst = codeTekst(s.talen(), mailTaal, "notificatie.app.", app);
        for (const store::Gebruiker& g : *ontvangers) {
            // The in-app notice is made right here, while the mails are only collected. A notice
            // that fails is logged and stops neither this user's mail nor the other recipients.
            if (regel->App)
                store::LogBijFout(store::MaakNotificatie(db, g.ID, t.ID, "probleem", app),
                                  "probleemmelding voor gebruiker " + std::to_string(g.ID));
            // A user without a mail address is passed over for mail only; the in-app notice above
            // does not depend on it.
            if (regel->Mail && !g.Email.empty()) mails.push_back({g.Email, onderwerp, tekst});
        }
    }
    return mails;
}

void problemenLijst(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto lijst = store::LijstProblemen(s.db());
    if (!lijst) {
        return storeFout(w, lijst.error(), "problemen lezen");
    }
    tmpl::List problemen;
    for (const auto& p : *lijst)
        problemen.push_back(tmpl::Map{{"ID", p.ID},
                                      {"Titel", p.Titel},
                                      {"Status", p.Status},
                                      {"Oorzaak", p.Oorzaak},
                                      {"Oplossing", p.Oplossing},
                                      {"Tickets", p.Tickets}});
    // Melding is the short code that a redirect put in the query, such as "fout" from
    // probleemNieuw.
    basis(s, w, r, "problemen",
          tmpl::Map{{"Problemen", std::move(problemen)}, {"Melding", std::string(r.query.Get("melding"))}});
}

void probleemNieuw(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The right is tested before the form is read, so a refused user causes no write.
    if (!magProblemen(s, r, w)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    // No workaround is taken here; that text is entered later, through probleemOpslaan.
    auto id = store::MaakProbleem(s.db(), trim(v.Get("titel")), trim(v.Get("beschrijving")), trim(v.Get("oorzaak")),
                                  trim(v.Get("oplossing")));
    // A failed insert sends the user back to the list with a message code instead of an error
    // page, since there is no problem page to go to yet.
    if (!id) {
        log::Line("probleem vastleggen: " + id.error().tekst());
        return naar(w, r, "/problemen?melding=fout");
    }
    naar(w, r, probleemPad(*id));
}

void probleemScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const auto id = probleemID(r, w);
    if (!id) return;
    auto p = store::ProbleemVan(s.db(), *id);
    if (!p) return storeFout(w, p.error(), "probleem");
    const store::Gebruiker g = s.gebruikerUit(r);

    auto gekoppeld = store::TicketsVanProbleem(s.db(), *id);
    if (!gekoppeld) return storeFout(w, gekoppeld.error(), "tickets van probleem");
    tmpl::List tickets;
    // Linked tickets the viewer may not see are counted, not named. With five linked and two
    // hidden, the page gets three rows and AndereTickets is 2.
    int64_t andere = 0;
    for (const store::Ticket& t : *gekoppeld) {
        if (!zichtbaar(s, g, t)) {
            ++andere;
            continue;
        }
        tickets.push_back(
            tmpl::Map{{"Nummer", t.Nummer}, {"Onderwerp", t.Onderwerp}, {"Status", store::StatusTekst(t.Status)}});
    }
    // Asked for by problem id alone, without the viewer, so the filter of the loop above plays no
    // part in these figures.
    auto impact = store::ProbleemImpact(s.db(), *id);
    if (!impact) return storeFout(w, impact.error(), "impact van probleem");
    // Here the right only steers what the page offers: without it the page is still shown, with
    // MagBeheren false. A lookup that fails does stop the page.
    auto mag = store::Mag(s.db(), "problemen.beheren", g);
    if (!mag) return storeFout(w, mag.error(), "rechten");

    // What became of the staff's mails of the last change.
    auto mails = store::MailStandVan(s.db(), probleemMailSleutel(p->ID));
    store::LogBijFout(mails, "probleemmails lezen");
    // A mail state that could not be read becomes a default one, so the problem itself stays
    // viewable.
    const store::MailStand stand = mails.value_or(store::MailStand{});

    // Melding and Aantal come from the redirect that led here: after closing three tickets the
    // query is "melding=gesloten&aantal=3". A missing or non-numeric aantal becomes 0.
    basis(s, w, r, "probleem",
          tmpl::Map{{"MailGestuurd", !stand.Leeg()},
                    {"MailWacht", stand.Wacht},
                    {"MailVerzonden", stand.Verzonden},
                    {"MailMislukt", stand.Mislukt},
                    {"MailFout", stand.Fout},
                    {"Probleem", tmpl::Map{{"ID", p->ID},
                                           {"Titel", p->Titel},
                                           {"Beschrijving", p->Beschrijving},
                                           {"Oorzaak", p->Oorzaak},
                                           {"Workaround", p->Workaround},
                                           {"Oplossing", p->Oplossing},
                                           {"Status", p->Status},
                                           {"KennisID", p->KennisID},
                                           {"CreatedAt", p->CreatedAt},
                                           {"Bijgewerkt", p->Bijgewerkt}}},
                    {"StatusTekst", std::string(store::ProbleemStatusTekst(p->Status))},
                    {"Impact", tmpl::Map{{"Tickets", impact->Tickets},
                                         {"Open", impact->Open},
                                         {"Eerste", impact->Eerste},
                                         {"Laatste", impact->Laatste}}},
                    {"Tickets", std::move(tickets)},
                    {"AndereTickets", andere},
                    {"MagBeheren", *mag},
                    {"Melding", std::string(r.query.Get("melding"))},
                    {"Aantal", atoi(r.query.Get("aantal")).value_or(0)}});
}

void probleemOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magProblemen(s, r, w)) return;
    const auto id = probleemID(r, w);
    if (!id) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;

    // Must be read before the save, because afterwards the store holds the new status and the
    // change could no longer be seen.
    auto oud = store::ProbleemVan(s.db(), *id);
    // Going from open to "bekend" notifies, and so does "bekend" to "opgelost"; editing texts
    // while the status stays "bekend" does not. If the old problem cannot be read, the old status
    // is empty and therefore differs from both.
    const std::string oudeStatus = oud ? oud->Status : std::string();
    // The values are matched by position, so their order must follow the fields of
    // ProbleemTeksten.
    const store::ProbleemTeksten nieuw{trim(v.Get("titel")),     trim(v.Get("beschrijving")),
                                       trim(v.Get("oorzaak")),   trim(v.Get("workaround")),
                                       trim(v.Get("oplossing")), std::string(v.Get("status"))};
    // The save and the staff's mails go together: a mail that cannot be queued saves nothing.
    auto opgeslagen = store::SchrijfMetMails(
        s.db(), "probleem", probleemMailSleutel(*id), [&]() -> Uitkomst<std::vector<store::NieuweMail>> {
            // An error leaves the lambda here, before any notice is made, and comes out as the
            // error of the whole write. The problem is then read again, so that the notices use
            // what was stored.
            PROBEER(store::BewaarProbleem(s.db(), *id, nieuw));
            // Staff hear of a problem once per change to known or solved, never on a plain save.
            if (auto p = store::ProbleemVan(s.db(), *id);
                p && p->Status != oudeStatus && (p->Status == "bekend" || p->Status == "opgelost"))
                return probleemMelding(s, *p);
            // An empty list is a success with nothing to queue, so the save still counts.
            return std::vector<store::NieuweMail>{};
        });
    if (!opgeslagen) return storeFout(w, opgeslagen.error(), "probleem " + std::to_string(*id) + " opslaan");
    naar(w, r, probleemPad(*id) + "?melding=opgeslagen");
}

void probleemSluitTickets(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magProblemen(s, r, w)) return;
    const auto id = probleemID(r, w);
    if (!id) return;
    // No field of the form is used, but a form that cannot be read still stops the closing.
    if (!leesFormulier(r, w)) return;
    // Read first because the solution goes along to the tickets and the title into the audit
    // entry.
    auto p = store::ProbleemVan(s.db(), *id);
    if (!p) return storeFout(w, p.error(), "probleem");
    const store::Gebruiker g = s.gebruikerUit(r);
    // The store gets the same view test as the problem page, so a ticket counted there as hidden
    // is refused here too, including one whose view could not be read.
    auto aantal = store::SluitProbleemTickets(s.db(), *id, g.ID, g.Naam, p->Oplossing,
                                              [&](const store::Ticket& t) { return zichtbaar(s, g, t); });
    if (!aantal) return storeFout(w, aantal.error(), "tickets van probleem");
    // Reached only after the closing succeeded, so a failed attempt leaves no audit entry here.
    s.audit(r, "probleem.tickets_gesloten", "probleem", *id, p->Titel);
    naar(w, r, probleemPad(*id) + "?melding=gesloten&aantal=" + std::to_string(*aantal));
}

void probleemNaarKennis(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magProblemen(s, r, w)) return;
    const auto id = probleemID(r, w);
    if (!id) return;
    auto p = store::ProbleemVan(s.db(), *id);
    if (!p) return storeFout(w, p.error(), "probleem");
    // The article is made from the problem as stored; the form is not read, so edits not yet saved
    // on the page are not in it.
    auto artikel = store::BewaarKennis(s.db(), 0, p->Titel, probleemKennisTekst(*p), 0, true);
    if (!artikel) {
        return storeFout(w, artikel.error(), "probleem " + std::to_string(*id) + " naar kennis");
    }
    // By now the article exists, so a link that fails is only logged and the user is still sent to
    // the article.
    store::LogBijFout(store::ZetProbleemKennis(s.db(), *id, *artikel),
                      "kennisartikel aan probleem " + std::to_string(*id) + " koppelen");
    s.audit(r, "probleem.naar_kennis", "probleem", *id, p->Titel);
    naar(w, r, "/kennis/" + std::to_string(*artikel));
}

void koppelProbleem(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (!t) return storeFout(w, t.error(), "ticket");
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    // A missing, non-numeric or zero probleem_id all end as 0, which means that a new problem is
    // made from this ticket.
    int64_t id = atoi(v.Get("probleem_id")).value_or(0);
    if (id == 0) {
        std::string titel = trim(v.Get("nieuw"));
        if (titel.empty()) titel = t->Onderwerp;
        // The ticket's description becomes that of the problem; cause and solution start empty, to
        // be filled in on the problem page.
        auto nieuw = store::MaakProbleem(s.db(), titel, t->Beschrijving, "", "");
        if (!nieuw) {
            return storeFout(w, nieuw.error(), "probleem uit " + t->Nummer);
        }
        // From here on a new and a chosen problem are handled alike, by id.
        id = *nieuw;
    }
    // A link that cannot be made (an unknown problem) leaves the ticket and its history as they were.
    store::LogBijFout(store::KoppelProbleem(s.db(), id, t->ID, s.gebruikerUit(r).ID),
                      "probleem " + std::to_string(id) + " aan " + t->Nummer + " koppelen");
    // The form decides where the user lands: back on the ticket with terug=ticket, otherwise on
    // the problem. The ticket number is text and is therefore escaped for the path, unlike the
    // numeric id.
    if (v.Get("terug") == "ticket") return naar(w, r, "/tickets/" + http::PathEscape(t->Nummer));
    naar(w, r, probleemPad(id));
}

void probleemOntkoppelen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (!t) return storeFout(w, t.error(), "ticket");
    // Only the ticket is passed, not a problem id, so the request need not say which problem to
    // unlink. A failure is logged and the user returns to the ticket all the same.
    store::LogBijFout(store::OntkoppelProbleem(s.db(), t->ID), "problemen van " + t->Nummer + " ontkoppelen");
    naar(w, r, "/tickets/" + http::PathEscape(t->Nummer));
}

// The names in braces must match what the handlers ask of PathValue: "id" for problems, "nummer"
// for tickets.
void routesProblemen(Server& s) {
    moet(s.route("GET /problemen", Bewaking::alsAgent, Baan::verzoek, op(s, problemenLijst)));
    moet(s.route("POST /problemen", Bewaking::alsAgent, Baan::verzoek, op(s, probleemNieuw)));
    moet(s.route("GET /problemen/{id}", Bewaking::alsAgent, Baan::verzoek, op(s, probleemScherm)));
    // The one route here on the mail lane, as its handler can queue mails. Its right is also
    // tested at the door, besides the check inside probleemOpslaan.
    moet(s.route("POST /problemen/{id}", Bewaking::alsAgent, Baan::mail, DeurRecht{"problemen.beheren"},
                 op(s, probleemOpslaan)));
    moet(s.route("POST /problemen/{id}/sluiten", Bewaking::alsAgent, Baan::verzoek, op(s, probleemSluitTickets)));
    moet(s.route("POST /problemen/{id}/kennis", Bewaking::alsAgent, Baan::verzoek, op(s, probleemNaarKennis)));
    // The two link routes are addressed by ticket and use the ticket guard; their handlers ask for
    // no right on problems.
    moet(s.route("POST /tickets/{nummer}/probleem", Bewaking::ticket, Baan::verzoek, op(s, koppelProbleem)));
    moet(s.route("POST /tickets/{nummer}/probleem/weg", Bewaking::ticket, Baan::verzoek, op(s, probleemOntkoppelen)));
}

}  // namespace orvanta::web
