// Problems through the whole desk on 127.0.0.1: the list and page, saving, linking from the
// ticket page, closing the tickets and the knowledge article.
#include "web/tickets/problemen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "store/event.h"
#include "store/gebruikers.h"
#include "store/kennis.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "web/desk_testhulp.h"
#include "web/functies.h"
#include "web/nepsmtp_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::V;

// The table is compared as a whole, so a route that is added, dropped or given another guard fails
// here until this list changes too. Linking and unlinking hang under the ticket and carry the
// ticket guard; the problem routes ask only for an agent. The finer right to manage problems is
// not in this table and has its own test below.
TEST(ProblemenRoutes, Guards) {
    using enum Bewaking;
    EXPECT_EQ(test::routesVan(routesProblemen), (test::RouteLijst{
                                                    {"GET /problemen", alsAgent},
                                                    {"POST /problemen", alsAgent},
                                                    {"GET /problemen/{id}", alsAgent},
                                                    {"POST /problemen/{id}", alsAgent},
                                                    {"POST /problemen/{id}/sluiten", alsAgent},
                                                    {"POST /problemen/{id}/kennis", alsAgent},
                                                    {"POST /tickets/{nummer}/probleem", ticket},
                                                    {"POST /tickets/{nummer}/probleem/weg", ticket},
                                                }));
}

// Each filled field gives a heading, a blank line, the text and another blank line, so the result
// ends in two newlines. An empty field leaves out its heading as well. The order of sections is
// fixed: the workaround is filled in last here, yet lands between cause and solution.
TEST(ProbleemKennisTekst, SectionsOnlyForTextsThatAreThere) {
    store::Probleem p;
    p.Beschrijving = "Printer piept";
    EXPECT_EQ(probleemKennisTekst(p), "## Wat je ziet\n\nPrinter piept\n\n");
    p.Oorzaak = "Oude driver";
    p.Oplossing = "Driver bijwerken";
    EXPECT_EQ(probleemKennisTekst(p),
              "## Wat je ziet\n\nPrinter piept\n\n## Oorzaak\n\nOude driver\n\n## Oplossing\n\nDriver bijwerken\n\n");
    p.Workaround = "Herstarten";
    EXPECT_THAT(probleemKennisTekst(p),
                HasSubstr("Oude driver\n\n## Tijdelijke oplossing\n\nHerstarten\n\n## Oplossing"));
}

// The tests act as one agent who is a member of teamA_ only. A ticket in teamB_ is therefore the
// standard way here to make something the agent may not see or change.
class Problemen : public test::DeskTest {
  protected:
    // The base SetUp has to run first, because the lines after it already use db_ and open a
    // session.
    void SetUp() override {
        DeskTest::SetUp();
        teamA_ = store::StandaardTeam(*db_).value();
        teamB_ = team("Facilitair");
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {teamA_}, &agentID_);
    }

    // The team decides whether agent_ can reach the ticket, so each caller has to pass it; the
    // description may stay empty.
    store::Ticket nieuw(std::string_view onderwerp, int64_t team, std::string_view beschrijving = "") {
        store::NieuwTicket n;
        n.Onderwerp = std::string(onderwerp);
        n.Beschrijving = std::string(beschrijving);
        n.TeamID = team;
        n.MelderEmail = "mia@klant.nl";
        return ticket(n);
    }
    // A new problem is taken to start as open. For another status the helper saves it a second
    // time, and that save writes empty texts, so a test that needs a cause or solution must save
    // it again itself.
    int64_t probleem(std::string_view titel, std::string_view status = "open") {
        auto id = store::MaakProbleem(*db_, titel, "", "", "");
        EXPECT_TRUE(id.has_value());
        if (status != "open") {
            // The fields go by position: title, description, cause, workaround, solution, status.
            // They are all strings, so two swapped values would still compile.
            EXPECT_TRUE(store::BewaarProbleem(*db_, *id, {std::string(titel), "", "", "", "", std::string(status)}));
        }
        return id.value_or(0);
    }
    // Links directly in the store, past the route and its checks, which is how a ticket of teamB_
    // can be linked at all. ASSERT_TRUE leaves only this helper when it fails; the calling test
    // runs on.
    void koppel(int64_t p, const store::Ticket& t) { ASSERT_TRUE(store::KoppelProbleem(*db_, p, t.ID, 0).value()); }
    // Gives the history lines of one kind as a Dutch reader sees them, because the stored text
    // first goes through geschiedenisTekst. Tests can so compare both the wording and the number
    // of lines.
    std::vector<std::string> regels(const store::Ticket& t, std::string_view soort) {
        std::vector<std::string> uit;
        // The events get a name of their own before the loop: looping straight over value() of a
        // temporary result could leave the loop reading a destroyed list.
        const auto events = store::Events(*db_, t.ID).value();
        for (const auto& e : events)
            if (e.Soort == soort) uit.push_back(geschiedenisTekst(web_->talen(), "nl", e.Tekst));
        return uit;
    }
    // The rest is glued on unchanged, so it can be a sub-path or a query: pad(7, "/sluiten") gives
    // /problemen/7/sluiten.
    std::string pad(int64_t id, std::string_view rest = "") {
        return "/problemen/" + std::to_string(id) + std::string(rest);
    }

    int64_t teamA_ = 0, teamB_ = 0;
    std::string agent_;
    int64_t agentID_ = 0;
};

// The expected order is bekend, open, opgelost, the alphabetical order of the status words. The
// titles are chosen to rule out other orders: by title Beta would come before Zulu, and by
// creation Alpha would come first.
TEST_F(Problemen, ListOrdersByStatusTextAndCountsEveryLinkedTicket) {
    const int64_t open = probleem("Alpha open");
    const int64_t bekend = probleem("Zulu <b>bekend</b>", "bekend");
    const int64_t opgelost = probleem("Beta opgelost", "opgelost");
    auto dicht = nieuw("Al dicht", teamB_);
    // Saving Alpha once more makes it the latest change, so a list sorted on last change would put
    // it first and fail below.
    ASSERT_TRUE(store::BewaarProbleem(*db_, open, {"Alpha open", "", "", "", "", "open"}));
    koppel(bekend, dicht);
    koppel(bekend, nieuw("Nog open", teamA_));
    store::Wijziging w;
    // One of the two linked tickets is closed and also sits in the other team. The count of 2
    // further on thus proves that neither status nor team is filtered out of it.
    w.Status = "gesloten";
    ASSERT_TRUE(store::Wijzig(*db_, dicht.ID, 0, w));

    const auto lijst = store::LijstProblemen(*db_).value();
    // This must be an ASSERT, since the next lines index into the list.
    ASSERT_EQ(lijst.size(), 3u);
    EXPECT_EQ(lijst[0].ID, bekend);
    EXPECT_EQ(lijst[0].Tickets, 2);
    EXPECT_EQ(lijst[1].ID, open);
    EXPECT_EQ(lijst[2].ID, opgelost);

    auto a = get("/problemen", agent_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("Zulu &lt;b&gt;bekend&lt;/b&gt;"));
    EXPECT_THAT(a.body, HasSubstr(web_->talen().T("nl", "problemen.aantal_tickets", {{"n", int64_t{2}}})));
    EXPECT_LT(a.body.find("Zulu"), a.body.find("Alpha open"));
}

// One ticket of each team is linked to the same problem. The agent gets number and subject of the
// own one, while the other appears only as a count and its number must be nowhere in the page.
TEST_F(Problemen, PageShowsTheVisibleTeamsTicketsAndCountsTheRest) {
    const int64_t p = probleem("Netwerk");
    auto eigen = nieuw("Geen wifi op de <i>gang</i>", teamA_);
    auto ander = nieuw("Geheim van Facilitair", teamB_);
    koppel(p, eigen);
    koppel(p, ander);

    auto a = get(pad(p), agent_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr(eigen.Nummer));
    EXPECT_THAT(a.body, HasSubstr("Geen wifi op de &lt;i&gt;gang&lt;/i&gt;"));
    EXPECT_THAT(a.body, Not(HasSubstr(ander.Nummer)));
    EXPECT_THAT(a.body, HasSubstr("En 1 ticket van een ander team."));
    // The impact counts both tickets, seen or not.
    EXPECT_THAT(a.body, HasSubstr("<dd>2</dd>"));
}

TEST_F(Problemen, WithoutTheRightTheAgentViewsAndLinksButChangesNothing) {
    // The right is taken from the whole agent role, so the session still passes the route guard
    // and any refusal has to come from the handlers.
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "problemen.beheren", false));
    const int64_t p = probleem("Printer");
    auto t = nieuw("Printer kapot", teamA_);
    koppel(p, t);

    auto pagina = get(pad(p), agent_);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, Not(HasSubstr("action=\"/problemen/" + std::to_string(p) + "/sluiten\"")));
    EXPECT_THAT(pagina.body, Not(HasSubstr("action=\"/problemen/" + std::to_string(p) + "/kennis\"")));
    EXPECT_THAT(pagina.body, Not(HasSubstr("type=\"submit\" class=\"knop\">Opslaan")));

    // The posted title and status are valid, so the 403 can only be about the right. The same
    // fields go to all four routes, and the checks after the loop show that problem and ticket
    // kept their status.
    for (const std::string& route : {std::string("/problemen"), pad(p), pad(p, "/sluiten"), pad(p, "/kennis")}) {
        auto a = post(route, V({{"titel", "x"}, {"status", "bekend"}}), agent_);
        EXPECT_EQ(a.status, 403) << route;
        EXPECT_THAT(a.body, HasSubstr("Je mag problemen niet beheren.")) << route;
    }
    EXPECT_EQ(store::ProbleemVan(*db_, p)->Status, "open");
    EXPECT_EQ(store::HaalID(*db_, t.ID)->Status, store::TicketStatus::nieuw);

    // The ticket was linked above, so unlinking comes first and linking it again afterwards proves
    // a real change. Both work without the right to manage problems.
    auto weg = post("/tickets/" + t.Nummer + "/probleem/weg", {}, agent_);
    EXPECT_EQ(weg.status, 303);
    EXPECT_FALSE(store::ProbleemVanTicket(*db_, t.ID).value().has_value());
    auto terug = post("/tickets/" + t.Nummer + "/probleem", V({{"probleem_id", std::to_string(p)}}), agent_);
    // Without a "terug" field the answer leads to the problem, not back to the ticket.
    EXPECT_EQ(terug.headers.Get("Location"), pad(p));
    EXPECT_EQ(store::ProbleemVanTicket(*db_, t.ID).value()->ID, p);
}

TEST_F(Problemen, NewAndSavedTextsAreTrimmedAndABadStatusChangesNothing) {
    auto nieuw = post("/problemen", V({{"titel", "  VPN valt weg  "}, {"beschrijving", " elke ochtend "}}), agent_);
    ASSERT_EQ(nieuw.status, 303);
    // The database holds just this one problem, so the first entry of the list is the new one.
    const int64_t id = store::LijstProblemen(*db_).value().at(0).ID;
    EXPECT_EQ(nieuw.headers.Get("Location"), pad(id));
    EXPECT_EQ(store::ProbleemVan(*db_, id)->Titel, "VPN valt weg");
    EXPECT_EQ(store::ProbleemVan(*db_, id)->Beschrijving, "elke ochtend");

    // The title is valid and only the status is wrong. That the old title survives shows the save
    // is all or nothing, and the empty Bijgewerkt that no write took place.
    auto fout = post(pad(id), V({{"titel", "Anders"}, {"status", "kapot"}}), agent_);
    // A status the database refuses is bad input, told without the database's words.
    EXPECT_EQ(fout.status, 400);
    EXPECT_EQ(fout.body, "ongeldige invoer\n");
    const store::Probleem na = store::ProbleemVan(*db_, id).value();
    EXPECT_EQ(na.Titel, "VPN valt weg");
    EXPECT_EQ(na.Bijgewerkt, "");

    auto goed = post(pad(id), V({{"titel", " VPN "}, {"workaround", " 4G "}, {"status", "bekend"}}), agent_);
    EXPECT_EQ(goed.headers.Get("Location"), pad(id, "?melding=opgeslagen"));
    EXPECT_EQ(store::ProbleemVan(*db_, id)->Workaround, "4G");
    EXPECT_THAT(get("/problemen?melding=fout", agent_).body,
                HasSubstr(web_->talen().T("nl", "problemen.vastleggen_mislukt")));
    // An unknown number and a path part that is no number get the same 404.
    EXPECT_EQ(get(pad(9999), agent_).status, 404);
    EXPECT_EQ(get("/problemen/abc", agent_).status, 404);
}

// Linking writes its history line only when a link was made: not for an unknown problem,
// not a second time for the same pair.
TEST_F(Problemen, LinkingLogsOnlyAMadeLink) {
    auto t = nieuw("Scherm flikkert", teamA_, "Sinds de update");
    const std::string route = "/tickets/" + t.Nummer + "/probleem";

    // An unknown problem is no error for the user: the answer simply goes back to the ticket, with
    // no history line and no problem made on the way.
    auto onbekend = post(route, V({{"probleem_id", "424242"}, {"terug", "ticket"}}), agent_);
    EXPECT_EQ(onbekend.headers.Get("Location"), "/tickets/" + t.Nummer);
    EXPECT_TRUE(regels(t, "probleem").empty());
    EXPECT_TRUE(store::LijstProblemen(*db_).value().empty());

    // A blank new title names the problem after the ticket and takes its description.
    auto blanco = post(route, V({{"probleem_id", "0"}, {"nieuw", "   "}, {"terug", "ticket"}}), agent_);
    EXPECT_EQ(blanco.headers.Get("Location"), "/tickets/" + t.Nummer);
    const store::Probleem p = store::ProbleemVanTicket(*db_, t.ID).value().value();
    EXPECT_EQ(p.Titel, "Scherm flikkert");
    EXPECT_EQ(p.Beschrijving, "Sinds de update");
    EXPECT_EQ(regels(t, "probleem"), std::vector<std::string>{"gekoppeld aan een probleem"});

    // Linking the same pair again is answered like a first link, but the history still holds one
    // line. This post leaves out "terug", hence the other address.
    auto nogEens = post(route, V({{"probleem_id", std::to_string(p.ID)}}), agent_);
    EXPECT_EQ(nogEens.headers.Get("Location"), pad(p.ID));
    EXPECT_EQ(regels(t, "probleem").size(), 1u);

    // A ticket of another team is out of reach: 404 and no link.
    auto ander = nieuw("Elders", teamB_);
    EXPECT_EQ(post("/tickets/" + ander.Nummer + "/probleem", V({{"probleem_id", std::to_string(p.ID)}}), agent_).status,
              404);
    EXPECT_FALSE(store::ProbleemVanTicket(*db_, ander.ID).value().has_value());
}

// Three tickets hang under the problem and the agent sees two, so the answer reports aantal=2 and
// the third keeps status nieuw.
TEST_F(Problemen, ClosingResolvesOnlyTheVisibleOpenTickets) {
    const int64_t p = probleem("Mailserver");
    auto a = nieuw("Geen mail", teamA_), b = nieuw("Ook geen mail", teamA_), c = nieuw("Elders", teamB_);
    for (const auto& t : {a, b, c}) koppel(p, t);

    auto zonder = post(pad(p, "/sluiten"), {}, agent_);
    EXPECT_EQ(zonder.headers.Get("Location"), pad(p, "?melding=gesloten&aantal=2"));
    for (const auto& t : {a, b}) {
        EXPECT_EQ(store::HaalID(*db_, t.ID)->Status, store::TicketStatus::opgelost);
        EXPECT_TRUE(store::Comments(*db_, t.ID).value().empty()) << "no solution text, no comment";
    }
    EXPECT_EQ(store::HaalID(*db_, c.ID)->Status, store::TicketStatus::nieuw);
    // The number in the message comes from the address, so the page can be asked for directly with
    // the same query.
    auto pagina = get(pad(p, "?melding=gesloten&aantal=2"), agent_);
    EXPECT_THAT(pagina.body, HasSubstr(web_->talen().T("nl", "probleem.gesloten", {{"n", int64_t{2}}})));

    // With a solution text each resolved ticket gets it as a reply.
    auto d = nieuw("Nog een", teamA_);
    koppel(p, d);
    // The solution is read from the saved problem and the post itself carries no text, so it must
    // be stored before closing.
    ASSERT_TRUE(store::BewaarProbleem(*db_, p, {"Mailserver", "", "", "", "Server herstart", "opgelost"}));
    post(pad(p, "/sluiten"), {}, agent_);
    const auto comments = store::Comments(*db_, d.ID).value();
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].Tekst, "Server herstart");
}

// The article is built from the saved texts, so the save after creation decides what ends up in
// it. The empty workaround gives no section, as in the test of probleemKennisTekst.
TEST_F(Problemen, NaarKennisMakesOnePublishedArticleEachTime) {
    const int64_t p = probleem("  Toner op  ");
    ASSERT_TRUE(store::BewaarProbleem(*db_, p, {"Toner op", "Streep op papier", "Leeg", "", "Vervangen", "opgelost"}));
    auto a = post(pad(p, "/kennis"), {}, agent_);
    ASSERT_EQ(a.status, 303);
    const std::string plek(a.headers.Get("Location"));
    ASSERT_TRUE(plek.starts_with("/kennis/")) << plek;
    // "/kennis/" is 8 characters long, so substr(8) leaves the article number. The check on the
    // prefix has to come first, because std::stoll throws on text that does not start with a
    // number.
    const int64_t artikel = std::stoll(plek.substr(8));
    const store::Kennisartikel k = store::HaalKennis(*db_, artikel).value();
    EXPECT_EQ(k.Titel, "Toner op");
    EXPECT_TRUE(k.Gepubliceerd);
    EXPECT_EQ(k.Inhoud, "## Wat je ziet\n\nStreep op papier\n\n## Oorzaak\n\nLeeg\n\n## Oplossing\n\nVervangen\n\n");
    // The problem remembers its article, and the page then shows a link in place of the button.
    EXPECT_EQ(store::ProbleemVan(*db_, p)->KennisID, artikel);
    auto pagina = get(pad(p), agent_);
    EXPECT_THAT(pagina.body, HasSubstr("href=\"/kennis/" + std::to_string(artikel) + "\""));
    EXPECT_THAT(pagina.body, Not(HasSubstr("action=\"/problemen/" + std::to_string(p) + "/kennis\"")));

    // The button is gone from the page but the route still answers, and a second post makes a new
    // article with another address instead of returning the first.
    auto tweede = post(pad(p, "/kennis"), {}, agent_);
    EXPECT_NE(tweede.headers.Get("Location"), plek);
}

// The ticket page offers the problem picker until a problem is linked, then the problem with
// its workaround and the unlink button.
TEST_F(Problemen, TheTicketPageLinksAndUnlinks) {
    // The same page is fetched before and after linking, so each form is seen both present and
    // absent.
    auto t = nieuw("Wifi weg", teamA_);
    const std::string pagina = "/tickets/" + t.Nummer;
    auto voor = get(pagina, agent_);
    ASSERT_EQ(voor.status, 200);
    EXPECT_THAT(voor.body, HasSubstr("action=\"/tickets/" + t.Nummer + "/probleem\""));
    EXPECT_THAT(voor.body, HasSubstr("data-kiezer=\"problemen\""));
    EXPECT_THAT(voor.body, HasSubstr("action=\"/tickets/" + t.Nummer + "/asset\""));

    // Title and workaround both carry markup, as each is printed separately and each has to come
    // out escaped.
    const int64_t p = probleem("Access point <b>kapot</b>");
    ASSERT_TRUE(
        store::BewaarProbleem(*db_, p, {"Access point <b>kapot</b>", "", "", "Kabel <i>erin</i>", "", "bekend"}));
    koppel(p, t);
    auto na = get(pagina, agent_);
    EXPECT_THAT(na.body,
                HasSubstr("href=\"/problemen/" + std::to_string(p) + "\">Access point &lt;b&gt;kapot&lt;/b&gt;"));
    EXPECT_THAT(na.body, HasSubstr("Kabel &lt;i&gt;erin&lt;/i&gt;"));
    EXPECT_THAT(na.body, HasSubstr("action=\"/tickets/" + t.Nummer + "/probleem/weg\""));
    EXPECT_THAT(na.body, Not(HasSubstr("data-kiezer=\"problemen\"")));
}

// The in-app side of the staff notice; the mail side is tested against real mail servers.
TEST_F(Problemen, ANewKnownStatusNotifiesTheStaffOfOpenTickets) {
    const auto regel = store::Regel(*db_, "probleem_bekend").value();
    // Compared with the mail test below, the two flags after the 0 are swapped: here the in-app
    // notice is on and mail is off, so no mail server is needed.
    ASSERT_TRUE(store::ZetMeldingsregel(*db_, regel.ID, true, 0, true, false, false, {"agent"}));
    ASSERT_TRUE(store::ZetMeldingsregelsGebruiker(*db_, agentID_, {regel.ID}));
    const int64_t p = probleem("Koffie");
    auto t = nieuw("Automaat leeg", teamA_);
    // The link must exist before the status changes, because the notice goes out for the tickets
    // under the problem at that moment.
    koppel(p, t);
    post(pad(p), V({{"titel", "Koffie"}, {"workaround", "Thee"}, {"status", "bekend"}}), agent_);
    const auto meldingen = store::LijstNotificaties(*db_, agentID_, false).value();
    ASSERT_EQ(meldingen.size(), 1u);
    EXPECT_EQ(meldingen[0].Soort, "probleem");
    // The store keeps a code with its values, not a finished sentence, which is what lets the same
    // notice be read in another language later.
    EXPECT_EQ(meldingen[0].Tekst,
              store::CodeRegel(
                  {"probleem_bekend_workaround", {{"titel", "Koffie"}, {"nummer", t.Nummer}, {"workaround", "Thee"}}}));
    // Read in the reader's language; a notice stored before as plain text shows as stored.
    ASSERT_TRUE(store::MaakNotificatie(*db_, agentID_, t.ID, "oud", "Oude melding"));
    ASSERT_TRUE(store::ZetTaal(*db_, agentID_, "en"));
    const std::string lijst = get("/notificaties", agent_).body;
    EXPECT_THAT(lijst, HasSubstr("Problem Koffie is a known problem: " + t.Nummer + " — workaround: Thee"));
    EXPECT_THAT(lijst, HasSubstr("Oude melding"));
}

// The mail worker of these tests tries a failed mail again at once.
class ProbleemMail : public Problemen {
  protected:
    void SetUp() override {
        // The option must be set before the base SetUp, which starts the desk with it. Without the
        // zero wait the test could run out of time before the retry.
        opties_.mailOpnieuw = std::chrono::seconds(0);
        Problemen::SetUp();
    }
};

// A known problem behind six open tickets: the save answers while the mail server hangs,
// the staff's six mails wait in the desk's queue, and the worker delivers them once a server
// takes mail; the problem page says how they fared.
TEST_F(ProbleemMail, ANoticeWaitsInTheQueueWhileTheServerHangs) {
    const auto regel = store::Regel(*db_, "probleem_bekend").value();
    ASSERT_TRUE(store::ZetMeldingsregel(*db_, regel.ID, true, 0, false, true, false, {"agent"}));
    ASSERT_TRUE(store::ZetMeldingsregelsGebruiker(*db_, agentID_, {regel.ID}));
    // Held by pointer so that the test can stop this server halfway, while the desk keeps running.
    auto hangt = std::make_unique<test::NepSmtp>(test::NepSmtp::Gedrag::hangen);
    // The first pair is written out to give the list its element type; the other two are converted
    // to it.
    for (auto [k, v] : {std::pair{store::inst::SmtpHost, std::string("127.0.0.1")},
                        {store::inst::SmtpPoort, std::to_string(hangt->poort)},
                        {store::inst::SmtpVan, std::string("desk@desk.nl")}})
        ASSERT_TRUE(db_->ZetInstelling(k, v));
    const int64_t p = probleem("Switch kapot");
    // Each ticket gives its own mail to the one agent, so six tickets mean six mails to the same
    // address.
    for (int i = 0; i < 6; ++i) koppel(p, nieuw("Geen netwerk " + std::to_string(i), teamA_));

    auto a = post(pad(p), V({{"titel", "Switch kapot"}, {"status", "bekend"}}), agent_);
    ASSERT_EQ(a.status, 303) << a.body;
    // A mail that the hanging server holds up still counts as under way, not as failed.
    EXPECT_THAT(get(pad(p), agent_).body, HasSubstr("Mail aan de medewerkers: 0 verzonden, 6 onderweg, 0 mislukt"));

    test::NepSmtp smtp;
    // The new port is stored before the hanging server stops. Stopping it breaks off the stuck
    // attempt, and the immediate retry must then find the working server rather than a closed
    // port.
    ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpPoort, std::to_string(smtp.poort)));
    hangt.reset();
    // Waits at most 4000 times 5 ms, about 20 seconds, and stops as soon as six recipients are in.
    for (int i = 0; i < 4000 && smtp.ontvangers().size() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(smtp.ontvangers(), std::vector<std::string>(6, "anna@desk.nl"));
    std::string pagina;
    // The server knows a recipient before the desk has recorded the mail as sent, so the page can
    // lag behind and is fetched again until it shows six.
    for (int i = 0; i < 400 && pagina.find("6 verzonden") == std::string::npos; ++i) {
        pagina = get(pad(p), agent_).body;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_THAT(pagina, HasSubstr("Mail aan de medewerkers: 6 verzonden, 0 onderweg, 0 mislukt"));
}

}  // namespace
}  // namespace orvanta::web
