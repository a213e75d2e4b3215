// The queue and the dashboard: the filter read from the query, the team scope,
// the sort order kept per user, the 300-row cap and the tiles, through the
// whole desk where the rule shows in the page.
#include "web/tickets/wachtrij.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <gmock/gmock.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <span>
#include <thread>

#include "mail/intake.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/postvakken.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"
#include "web/gebieden.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using test::DeskTest;

// The table is compared as a whole, with the guard beside each path, so a route added, dropped or
// given another guard fails here. The expected list stands sorted by path, and "{$}" limits the
// first pattern to "/" itself.
TEST(WachtrijRoutes, FourAgentRoutesInTableOrder) {
    EXPECT_EQ(test::routesVan(routesWachtrij), (test::RouteLijst{{"GET /{$}", Bewaking::alsAgent},
                                                                 {"GET /dashboard/deel", Bewaking::alsAgent},
                                                                 {"GET /wachtrij", Bewaking::alsAgent},
                                                                 {"GET /wachtrij/deel", Bewaking::alsAgent}}));
}

// Amsterdam is one hour ahead of UTC in winter and two in summer, so the start and end of a day
// can need different offsets. 2026-03-29 starts at 23:00Z the evening before (+1) and ends at
// 21:59:59.999Z (+2), while 2026-03-31 has +2 at both ends.
TEST(WachtrijDag, DatesAreWholeLocalDays) {
    // The zone is named here and not read from the desk's settings, so the fixed UTC texts below
    // hold whatever the desk is set to.
    const sla::Zone zone = *sla::Zone::Zoek("Europe/Amsterdam");
    struct Geval {
        const char* datum;
        std::optional<std::string> begin, einde;
    } gevallen[] = {
        {"2026-03-31", "2026-03-30T22:00:00.000Z", "2026-03-31T21:59:59.999Z"},
        // The night the clocks go forward: a day of 23 hours.
        {"2026-03-29", "2026-03-28T23:00:00.000Z", "2026-03-29T21:59:59.999Z"},
        // The last day of the year carries into the next.
        {"2026-12-31", "2026-12-30T23:00:00.000Z", "2026-12-31T22:59:59.999Z"},
        {"2026-02-30", std::nullopt, std::nullopt},
        {"2026-3-31", std::nullopt, std::nullopt},
        {"31-03-2026", std::nullopt, std::nullopt},
        {"2026-03-31T10:00", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // Both ends are asked for in each case, so a refused text must be refused with either value of
    // totEinde. "2026-02-30" has the right form but names no day; the others after it fail on
    // their form.
    for (const auto& g : gevallen) {
        EXPECT_EQ(lokaleDag(g.datum, false, zone), g.begin) << g.datum;
        EXPECT_EQ(lokaleDag(g.datum, true, zone), g.einde) << g.datum;
    }
}

// Fixture for the tests that need a running desk. Tickets are made through the store, pages are
// fetched over HTTP with a session cookie, and small readers take subjects and tile counts out of
// the HTML, so that a test can compare plain values.
class WachtrijTest : public DeskTest {
  protected:
    // Makes a ticket in three steps: create it, change status and assignee where they differ from
    // a new ticket, then set its arrival time. The returned Ticket dates from the first step, so
    // its status, assignee and creation time may lag behind the database; use its ID and number.
    // With team 0 the ticket lands in the default team.
    store::Ticket maak(std::string onderwerp, int64_t team = 0, int64_t prioriteit = 2, std::string status = "nieuw",
                       int64_t agent = 0) {
        store::NieuwTicket n;
        n.Onderwerp = std::move(onderwerp);
        n.TeamID = team;
        n.Prioriteit = prioriteit;
        store::Ticket t = ticket(n);
        store::Wijziging w;
        // Only what differs is filled in, so a plain ticket passes an empty change through Wijzig,
        // and that has to succeed as well.
        if (status != "nieuw") w.Status = status;
        if (agent > 0) w.Toegewezen = agent;
        auto gewijzigd = store::Wijzig(*db_, t.ID, 0, w);
        EXPECT_TRUE(gewijzigd.has_value()) << gewijzigd.error().tekst();
        // One second apart, so that the order by arrival is certain.
        const std::string moment =
            store::TijdTekst(db_->NuMoment() - std::chrono::hours{1} + std::chrono::seconds{++gemaakt_});
        // The arrival time is written straight into the table, after the change. The first ticket
        // of a test lands 59 minutes and 59 seconds ago, the second 59 minutes and 58 seconds ago,
        // so the one made last is the newest, however fast the calls follow each other.
        auto gezet = db_->Schrijf([&](sqlite::Database& db) {
            return db.run("UPDATE tickets SET created_at = ? WHERE id = ?", moment, t.ID);
        });
        EXPECT_TRUE(gezet.has_value());
        return t;
    }
    // Tickets made so far in this test. GoogleTest builds a new fixture object for each test, so
    // the count starts at 0 every time.
    int gemaakt_ = 0;

    // Reads the user afresh from the database. When that fails the test is marked as failed but
    // goes on with an empty user, so later failures in the same test may only be a consequence.
    store::Gebruiker gebruiker(int64_t id) {
        auto g = store::HaalGebruiker(*db_, id);
        EXPECT_TRUE(g.has_value());
        return g.value_or(store::Gebruiker{});
    }

    // An administrator who also works tickets (without the agent role the queue sends him away).
    std::string beheerder(int64_t* id = nullptr) {
        // The session is opened first and the agent role is set afterwards, so pages asked for
        // with this cookie depend on the role being seen although it came after the login. Pass
        // `id` only when the test needs the user's number.
        int64_t nieuw = 0;
        std::string cookie = sessie("Beheer", "beheer@example.org", "beheerder", {}, &nieuw);
        EXPECT_TRUE(store::ZetRollen(*db_, nieuw, {"agent"}).has_value());
        if (id) *id = nieuw;
        return cookie;
    }

    static http::Values query(std::string_view q) { return http::ParseQuery(q); }

    // The subjects of the list rows, in order.
    static std::vector<std::string> onderwerpen(const std::string& html) {
        // The text comes back as it stands in the HTML, still escaped: a subject with "<" would
        // read "&lt;". The pattern is static because building a std::regex is costly and this runs
        // for many pages.
        static const std::regex rij(R"re(<td class="onderwerp"><a href="[^"]*">([^<]*)</a>)re");
        std::vector<std::string> uit;
        for (std::sregex_iterator it(html.begin(), html.end(), rij), eind; it != eind; ++it) uit.push_back((*it)[1]);
        return uit;
    }

    // Returns the count in a tile, or -1 when the tile is not on the page, which keeps an absent
    // tile apart from one that shows 0. `soort` goes into the pattern unescaped, so pass plain
    // words only.
    static int64_t tegel(const std::string& html, std::string_view soort) {
        const std::regex r("data-tegel=\"" + std::string(soort) + R"re("><span class="getal">(\d+)<)re");
        std::smatch m;
        if (!std::regex_search(html, m, r)) return -1;
        return std::stoll(m[1]);
    }

    // Fetches the list part and returns its subjects in page order. `q` is pasted behind the path,
    // so it must bring its own "?". A status other than 200 marks the test as failed, but the rows
    // found are still returned.
    std::vector<std::string> lijst(std::string_view q, const std::string& cookie) {
        auto a = get("/wachtrij/deel" + std::string(q), cookie);
        EXPECT_EQ(a.status, 200) << a.body;
        return onderwerpen(a.body);
    }
};

// "0" is a readable number and is raised to the lower bound 10, whereas an empty or unreadable
// text falls back to 30. The two must not be mixed up: treating 0 as "not set" would give 30.
TEST_F(WachtrijTest, RefreshIntervalStaysWithinBounds) {
    for (auto [waarde, verwacht] : {std::pair{"5", 10}, {"1000", 300}, {"", 30}, {"vaak", 30}, {"45", 45}, {"0", 10}}) {
        ASSERT_TRUE(store::test::ZetRuw(*db_, "wachtrij_interval", waarde).has_value());
        EXPECT_EQ(verversInterval(*db_), verwacht) << waarde;
    }
}

// Zero and negative hours both mean that there is nothing to average. Half an hour is written in
// minutes (0.5 x 60 = 30), 47.9 still in hours, and 50 in days: 50 / 24 = 2.08, rounded to 2.1.
// Unit and rounding are the same in both languages; only the words differ.
TEST_F(WachtrijTest, DurationTexts) {
    struct Geval {
        const char* taal;
        double uren;
        const char* tekst;
    } gevallen[] = {
        {"nl", 0, "nog geen data"}, {"nl", -2, "nog geen data"}, {"nl", 0.5, "30 min"},  {"en", 0.5, "30 min"},
        {"nl", 47.9, "47.9 uur"},   {"nl", 50, "2.1 dagen"},     {"en", 50, "2.1 days"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(duurTekst(*web_, g.taal, g.uren), g.tekst) << g.taal << " " << g.uren;
}

// Calls wachtrijFilter directly, without a page, as an administrator and as an ordinary agent. A
// parameter that is refused must leave its field at the default, so a wrong link gives a wider
// list and not an error.
TEST_F(WachtrijTest, FilterFromQuery) {
    int64_t baas = 0, agent = 0;
    // The sessions serve only to create the two users; their cookies are dropped and the IDs come
    // back through the last argument.
    sessie("Beheer", "beheer@example.org", "beheerder", {}, &baas);
    sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()}, &agent);
    const store::Gebruiker b = gebruiker(baas), a = gebruiker(agent);

    // The members after `status` have defaults equal to an untouched filter, so a case spells out
    // its values only up to the last one that matters.
    struct Geval {
        const char* q;
        bool alsBeheerder;
        std::string status;
        int64_t toegewezen = 0, prioriteit = 0, ouderDan = 0;
        bool zonder = false, telaat = false;
        std::string kanaal = "", soort = "";
    } gevallen[] = {
        {"", true, ""},
        {"filter=gesloten", true, "gesloten"},
        {"filter=open", true, "lopend"},
        {"filter=zonder", true, "open", 0, 0, 0, true},
        {"filter=telaat", true, "", 0, 0, 0, false, true},
        {"filter=oud", true, "", 0, 0, 3},
        {"filter=iets", true, ""},
        {"filter=mijn", true, "", baas},
        // "agent" replaces "mijn" only for who may choose agents.
        {"filter=mijn&agent=7", true, "", 7},
        {"filter=mijn&agent=7", false, "", agent},
        {"agent=0", true, ""},
        {"agent=7x", true, ""},
        // "prioriteit" replaces "spoed"; "stand" counts only without "prioriteit".
        {"filter=spoed", true, "", 0, 1},
        {"filter=spoed&prioriteit=2", true, "", 0, 2},
        {"stand=3", true, "", 0, 3},
        {"stand=3&prioriteit=1", true, "", 0, 1},
        {"prioriteit=hoog", true, ""},
        {"prioriteit=-1", true, ""},
        {"kanaal=teams-kanaal&soort=vraag", true, "", 0, 0, 0, false, false, "teams-kanaal", "vraag"},
        {"kanaal=fax&soort=Vraag", true, ""},
    };
    // Every field is compared in every case, not just the one the query aims at. That also catches
    // a parameter that sets something extra, such as "filter=spoed&prioriteit=2" leaving more
    // behind than priority 2.
    for (const auto& g : gevallen) {
        const store::Filter f = wachtrijFilter(*db_, query(g.q), g.alsBeheerder ? b : a);
        EXPECT_EQ(f.Status, g.status) << g.q;
        EXPECT_EQ(f.Toegewezen, g.toegewezen) << g.q;
        EXPECT_EQ(f.Prioriteit, g.prioriteit) << g.q;
        EXPECT_EQ(f.OuderDan, g.ouderDan) << g.q;
        EXPECT_EQ(f.ZonderEigenaar, g.zonder) << g.q;
        EXPECT_EQ(f.OverDeadline, g.telaat) << g.q;
        EXPECT_EQ(f.Kanaal, g.kanaal) << g.q;
        EXPECT_EQ(f.Soort, g.soort) << g.q;
        EXPECT_FALSE(f.Alles) << g.q;
    }

    // Unreadable dates are left out; readable ones become stored times.
    const store::Filter datums = wachtrijFilter(*db_, query("van=2026-02-30&tot=2026-03-31"), b);
    EXPECT_EQ(datums.Van, "");
    // The expected value is computed with the desk's own zone instead of a fixed text, so this
    // checks that the filter uses that zone and the end of the day, whatever zone is set.
    EXPECT_EQ(datums.Tot, lokaleDag("2026-03-31", true, store::Tijdzone(*db_)).value());
}

// An empty TeamIDs means no limit on teams, not "no teams". That is why an ordinary agent who asks
// for "team=alle" or for another team must keep his own list: an empty one would open the whole
// desk to him.
TEST_F(WachtrijTest, TeamScopeOfTheFilter) {
    const int64_t eerste = store::StandaardTeam(*db_).value(), tweede = team("Facilitair"), derde = team("Inkoop");
    int64_t agent = 0, verdeler = 0, baas = 0;
    sessie("Agent", "agent@example.org", "agent", {eerste}, &agent);
    sessie("Verdeler", "verdeler@example.org", "agent", {tweede}, &verdeler);
    sessie("Beheer", "beheer@example.org", "beheerder", {}, &baas);
    // These two settings on the second team are what sets `verdeler` apart from `agent`; otherwise
    // both are agents in one team. With them he may ask for all teams or for one he is not in,
    // such as `derde`.
    ASSERT_TRUE(store::ZetVerdeelt(*db_, tweede, true).has_value());
    ASSERT_TRUE(store::ZetCoordinatoren(*db_, tweede, {{verdeler, true}}).has_value());

    using Teams = std::vector<int64_t>;
    struct Geval {
        int64_t wie;
        std::string q;
        Teams teams;
    } gevallen[] = {
        {agent, "", {eerste}},
        {agent, "team=" + std::to_string(tweede), {eerste}},  // not his team: the scope stays
        {agent, "team=" + std::to_string(eerste), {eerste}},
        {agent, "team=alle", {eerste}},
        {verdeler, "", {tweede}},  // a distributor sees his own teams by default
        {verdeler, "team=alle", {}},
        {verdeler, "team=" + std::to_string(derde), {derde}},
        {baas, "", {}},
        {baas, "team=" + std::to_string(derde), {derde}},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(wachtrijFilter(*db_, query(g.q), gebruiker(g.wie)).TeamIDs, g.teams) << g.wie << " " << g.q;

    // An agent in no team gets the scope of no team at all.
    int64_t los = 0;
    sessie("Los", "los@example.org", "agent", {}, &los);
    // The list may not be empty here, because that would mean every team. The -1 keeps the limit
    // in place while matching no team.
    EXPECT_EQ(wachtrijFilter(*db_, query(""), gebruiker(los)).TeamIDs, Teams{-1});
}

// Follows the filter through to the rows. Tickets are made from "nieuw" to "van een ander team"
// and listed newest first, so the expected lists run in the opposite order.
TEST_F(WachtrijTest, ListShowsWhatTheFilterAndScopeAllow) {
    const int64_t eigen = store::StandaardTeam(*db_).value(), ander = team("Facilitair");
    int64_t agent = 0;
    const std::string cookie = sessie("Agent", "agent@example.org", "agent", {eigen}, &agent);
    const std::string beheer = beheerder();
    maak("nieuw", eigen);
    maak("bezig", eigen, 2, "in_behandeling", agent);
    maak("wacht", eigen, 2, "wacht");
    maak("opgelost", eigen, 2, "opgelost");
    maak("gesloten", eigen, 2, "gesloten");
    maak("van een ander team", ander);

    using L = std::vector<std::string>;
    // Without a filter, solved tickets stay on the list and closed ones do not. The ticket of the
    // other team is left out by the agent's scope, although it is the newest of all.
    EXPECT_EQ(lijst("", cookie), (L{"opgelost", "wacht", "bezig", "nieuw"}));
    EXPECT_EQ(lijst("?filter=open", cookie), (L{"bezig", "nieuw"}));
    // This filter asks for status "open", where "filter=open" asks for "lopend". So the waiting
    // ticket without an assignee counts here and is missing one line up; the solved one has no
    // assignee either but is left out.
    EXPECT_EQ(lijst("?filter=zonder", cookie), (L{"wacht", "nieuw"}));
    EXPECT_EQ(lijst("?filter=mijn", cookie), (L{"bezig"}));
    EXPECT_EQ(lijst("?filter=gesloten", cookie), (L{"gesloten"}));
    // Asking for a team that is not his gives the agent his usual list, neither an error nor an
    // empty page. The administrator gets that team's ticket for the same query.
    EXPECT_EQ(lijst("?team=" + std::to_string(ander), cookie), (L{"opgelost", "wacht", "bezig", "nieuw"}));
    EXPECT_EQ(lijst("?team=" + std::to_string(ander), beheer), (L{"van een ander team"}));
    EXPECT_EQ(lijst("?filter=open&agent=" + std::to_string(agent), beheer), (L{"bezig"}));
}

// Puts one ticket on the first millisecond of a local day, one on its last, and one on the first
// of the next day. "laatste" and "volgende" are one millisecond apart, so an end bound that is off
// by the smallest step shows up.
TEST_F(WachtrijTest, TotIncludesTheWholeLocalDay) {
    const std::string cookie = beheerder();
    const std::string begin = lokaleDag("2026-03-31", false, store::Tijdzone(*db_)).value();
    const std::string laatst = lokaleDag("2026-03-31", true, store::Tijdzone(*db_)).value();
    const std::string volgende = lokaleDag("2026-04-01", false, store::Tijdzone(*db_)).value();
    // The arrival time that maak() gave is overwritten here, so the order in the lists follows
    // these three moments and not the order of making.
    for (auto [onderwerp, moment] : {std::pair{"eerste", begin}, {"laatste", laatst}, {"volgende", volgende}}) {
        const store::Ticket t = maak(onderwerp);
        ASSERT_TRUE(db_->Schrijf([&](sqlite::Database& db) {
                           return db.run("UPDATE tickets SET created_at = ? WHERE id = ?", moment, t.ID);
                       })
                        .has_value());
    }
    using L = std::vector<std::string>;
    // "van" and "tot" both include their day, so the same date twice means one whole day. Each
    // bound also works alone, and the day before gives an empty list.
    EXPECT_EQ(lijst("?van=2026-03-31&tot=2026-03-31", cookie), (L{"laatste", "eerste"}));
    EXPECT_EQ(lijst("?van=2026-04-01", cookie), (L{"volgende"}));
    EXPECT_EQ(lijst("?tot=2026-03-30", cookie), (L{}));
}

TEST_F(WachtrijTest, SortOrderIsKeptPerUserAndNeverCarried) {
    int64_t id = 0;
    const std::string cookie = sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()}, &id);
    const std::string ander = sessie("Ander", "ander@example.org", "agent", {store::StandaardTeam(*db_).value()});
    // Made in this order so that newest first (Accu, Cijferslot, Beamer) differs from the subjects
    // both upwards (Accu, Beamer, Cijferslot) and downwards (Cijferslot, Beamer, Accu). Each
    // expected list can then come from one sort order only.
    maak("Beamer");
    maak("Cijferslot");
    maak("Accu");
    using L = std::vector<std::string>;
    const L nieuwste{"Accu", "Cijferslot", "Beamer"};

    EXPECT_EQ(lijst("", cookie), nieuwste);
    auto pagina = get("/?filter=open&volgorde=onderwerp:op", cookie);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_EQ(onderwerpen(pagina.body), (L{"Accu", "Beamer", "Cijferslot"}));
    // The order is kept as a setting whose name ends in the user's ID; that is what keeps it from
    // leaking to `ander` further down.
    EXPECT_EQ(db_->Instelling("wachtrij_volgorde_" + std::to_string(id)), "onderwerp:op");
    // The header of the current key shows its arrow and offers the other direction; the
    // others keep the filter but not the order.
    EXPECT_NE(pagina.body.find(R"(href="/?filter=open&amp;volgorde=onderwerp%3Aaf" data-sleutel="onderwerp">)"),
              std::string::npos);
    EXPECT_NE(pagina.body.find("▲"), std::string::npos);
    EXPECT_NE(pagina.body.find(R"(href="/?filter=open&amp;volgorde=binnen%3Aaf")"), std::string::npos);
    // The address the page polls carries the filter but no order. The list part takes the order
    // from the stored setting, so a refresh keeps the sorting without naming it.
    EXPECT_NE(pagina.body.find(R"(hx-get="/wachtrij/deel?filter=open")"), std::string::npos);

    // Kept for this user only; an invalid order changes nothing.
    EXPECT_EQ(lijst("", cookie), (L{"Accu", "Beamer", "Cijferslot"}));
    EXPECT_EQ(lijst("", ander), nieuwste);
    // Each value breaks one rule: an unknown direction, an unknown key, no direction at all, and a
    // capital in the key. All four must leave both the list and the stored setting as they were,
    // and not reset them to "binnen:af".
    for (const char* fout : {"onderwerp:neer", "grootte:op", "onderwerp", "Onderwerp:op"}) {
        EXPECT_EQ(lijst(std::string("?volgorde=") + fout, cookie), (L{"Accu", "Beamer", "Cijferslot"})) << fout;
        EXPECT_EQ(db_->Instelling("wachtrij_volgorde_" + std::to_string(id)), "onderwerp:op") << fout;
    }
    auto af = get("/wachtrij/deel?volgorde=onderwerp:af", cookie);
    EXPECT_EQ(onderwerpen(af.body), (L{"Cijferslot", "Beamer", "Accu"}));
    EXPECT_NE(af.body.find("▼"), std::string::npos);
}

// The desk holds 304 tickets against a cap of 300 rows, chosen so that exactly one ticket without
// an assignee falls inside the cut.
TEST_F(WachtrijTest, ListIsCutAt300AndTheTilesCountTheCutList) {
    const std::string cookie = beheerder();
    const int64_t team = store::StandaardTeam(*db_).value();
    int64_t agent = 0;
    sessie("Agent", "agent@example.org", "agent", {team}, &agent);
    // 299 urgent tickets with an owner, then 5 without owner at low priority.
    ASSERT_TRUE(db_->Transactie([&](sqlite::Database& db) -> Leeg {
                       return db.run(
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
                           "INSERT INTO tickets (nummer, onderwerp, team_id, prioriteit, toegewezen_id) "
                           "SELECT 'SPOED-' || i, 'spoed ' || i, ?, 1, ? FROM n",
                           team, agent);
                   })
                    .has_value());
    // Priority 3 sorts behind the 299 urgent rows, so in priority order these five take places 300
    // to 304.
    for (int i = 0; i < 5; ++i) maak("zonder eigenaar " + std::to_string(i), team, 3);

    auto alles = get("/wachtrij/deel", cookie);
    EXPECT_EQ(onderwerpen(alles.body).size(), 300u);
    EXPECT_NE(alles.body.find("class=\"melding info afgekapt\""), std::string::npos);
    // 299 matches stay under the cap, so the notice that the list was cut must be gone. It belongs
    // to the rows found, not to the size of the desk.
    auto minder = get("/wachtrij/deel?prioriteit=1", cookie);
    EXPECT_EQ(onderwerpen(minder.body).size(), 299u);
    EXPECT_EQ(minder.body.find("afgekapt"), std::string::npos);

    // 304 open tickets: the first 300 in priority order hold one without owner.
    auto tegels = get("/dashboard/deel", cookie);
    ASSERT_EQ(tegels.status, 200);
    // The first tile counts all 304 tickets, while "zonder" is counted over the 300 rows that were
    // read: 299 with an assignee and 1 without. Five exist, so the two tiles do not add up on a
    // desk this full.
    EXPECT_EQ(tegel(tegels.body, "nieuw"), 304);
    EXPECT_EQ(tegel(tegels.body, "zonder"), 1);
    EXPECT_EQ(tegel(tegels.body, "telaat"), 0);
}

// Two rules about the tiles: the count of tickets without an assignee appears only for those who
// manage, and a warning appears once 90 percent of a number series is used.
TEST_F(WachtrijTest, TilesForManagersAndTheNumberWarning) {
    const std::string beheer = beheerder();
    const std::string agent = sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()});
    maak("één");
    maak("twee", 0, 2, "wacht");

    auto tegels = get("/dashboard/deel", agent);
    EXPECT_EQ(tegel(tegels.body, "nieuw"), 1);
    EXPECT_EQ(tegel(tegels.body, "wacht"), 1);
    EXPECT_EQ(tegel(tegels.body, "opgelost"), 0);
    EXPECT_EQ(tegel(tegels.body, "zonder"), -1);  // only for those who manage
    // Both tickets count here, the waiting one too, although the "nieuw" tile shows only 1.
    EXPECT_EQ(tegel(get("/dashboard/deel", beheer).body, "zonder"), 2);
    EXPECT_EQ(tegels.body.find("/instellingen#nummer"), std::string::npos);

    // Three digits and 900 numbers of this series used: 900 x 100 >= 1000 x 90.
    ASSERT_TRUE(db_->ZetInstelling("nummer_lengte", "3").has_value());
    // The inserted numbers must begin with this text to belong to the series that is being
    // counted. Behind it come 101 to 997, always three digits, to match the length set above.
    const std::string vast = store::HaalNummerFormaat(*db_).VastDeel(db_->NuMoment());
    ASSERT_TRUE(db_->Transactie([&](sqlite::Database& db) -> Leeg {
                       return db.run(
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 897) "
                           "INSERT INTO tickets (nummer, onderwerp, status) SELECT ? || (100 + i), 'oud', 'gesloten' "
                           "FROM n",
                           vast);
                   })
                    .has_value());
    // The 897 rows and the two tickets made earlier give 899: 899 x 100 = 89900, just under 1000 x
    // 90 = 90000. "drie" makes it 900 and reaches the limit exactly, so the comparison includes
    // equality. The inserted rows are closed, which shows that used numbers count whatever the
    // status.
    auto bijna = get("/dashboard/deel", agent);
    EXPECT_EQ(bijna.body.find("/instellingen#nummer"), std::string::npos);  // 899 used
    maak("drie");
    bijna = get("/dashboard/deel", agent);
    EXPECT_NE(bijna.body.find("/instellingen#nummer"), std::string::npos);
    EXPECT_NE(bijna.body.find("900"), std::string::npos);
}

// Walks the start and end day around today and checks the text, the active flag and the code
// together.
TEST_F(WachtrijTest, AnnouncementDaysAreIncluded) {
    const store::Moment nu = db_->NuMoment();
    // Days of the desk's calendar, not of the process's zone.
    auto dag = [&](store::Moment t) { return store::InvoerTijd(t, store::Tijdzone(*db_)).substr(0, 10); };
    const std::string vandaag = dag(nu), morgen = dag(nu + std::chrono::hours{24}),
                      gisteren = dag(nu - std::chrono::hours{24});
    // An ASSERT inside a lambda leaves only the lambda, so after a setting that could not be
    // stored the test carries on with the old values.
    auto zet = [&](const char* tekst, const std::string& start, const std::string& eind) {
        ASSERT_TRUE(db_->ZetInstelling("mededeling_tekst", tekst).has_value());
        ASSERT_TRUE(db_->ZetInstelling("mededeling_start", start).has_value());
        ASSERT_TRUE(db_->ZetInstelling("mededeling_eind", eind).has_value());
    };

    // A text of blanks only counts as no announcement, even though empty start and end days set no
    // limit.
    zet("  ", "", "");
    EXPECT_FALSE(mededeling(*db_, nu).actief);
    zet(" Storing mail ", morgen, "");
    // The text is trimmed and handed over even before the start day, so a caller has to look at
    // `actief` and not at whether there is text. The code stays empty until the announcement is
    // active.
    EXPECT_EQ(mededeling(*db_, nu).tekst, "Storing mail");
    EXPECT_FALSE(mededeling(*db_, nu).actief);
    EXPECT_EQ(mededeling(*db_, nu).code, "");
    zet("Storing mail", gisteren, vandaag);
    const Mededeling m = mededeling(*db_, nu);
    EXPECT_TRUE(m.actief);
    EXPECT_EQ(m.code.size(), 12u);
    zet("Storing mail", gisteren, gisteren);
    EXPECT_FALSE(mededeling(*db_, nu).actief);
    // A changed end day gives a new code, so the pop-up shows again.
    zet("Storing mail", gisteren, morgen);
    EXPECT_TRUE(mededeling(*db_, nu).actief);
    EXPECT_NE(mededeling(*db_, nu).code, m.code);

    const std::string cookie = sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()});
    auto pagina = get("/", cookie);
    EXPECT_NE(pagina.body.find("data-code=\"" + mededeling(*db_, nu).code + "\""), std::string::npos);
}

// The checklist needs two things at once: the stored mark at "1" and a user who manages the
// settings. Each is taken away in turn, first by asking as an agent, then by setting the mark to
// "0".
TEST_F(WachtrijTest, FirstRunChecklistOnlyForWhoManagesSettings) {
    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "startlijst", "1").has_value());
    const std::string beheer = beheerder();
    const std::string agent = sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()});
    const std::string formulier = R"(action="/instellingen/startlijst/weg")";
    EXPECT_NE(get("/", beheer).body.find(formulier), std::string::npos);
    EXPECT_EQ(get("/", agent).body.find(formulier), std::string::npos);
    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "startlijst", "0").has_value());
    EXPECT_EQ(get("/", beheer).body.find(formulier), std::string::npos);
}

TEST_F(WachtrijTest, PageAndPartsOfTheQueue) {
    int64_t id = 0;
    const std::string cookie = sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()}, &id);
    maak("<script>alert(1)</script>");
    // All three addresses must give the whole page, tiles and list included. The subject is a
    // piece of script, so each of them is also checked for escaping it.
    for (const char* pad : {"/", "/wachtrij", "/wachtrij?ingebed=1"}) {
        auto a = get(pad, cookie);
        EXPECT_EQ(a.status, 200) << pad;
        EXPECT_NE(a.body.find("id=\"dashboard-deel\""), std::string::npos) << pad;
        EXPECT_NE(a.body.find("id=\"wachtrij-lijst\""), std::string::npos) << pad;
        EXPECT_EQ(a.body.find("<script>alert(1)"), std::string::npos) << pad;
        EXPECT_NE(a.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << pad;
        // The empty form whose token the edits in a row send along.
        EXPECT_NE(
            a.body.find(
                R"(<form method="post" action="/wachtrij" id="snel-token" hidden><input type="hidden" name="_csrf")"),
            std::string::npos)
            << pad;
    }
    auto deel = get("/wachtrij/deel", cookie);
    EXPECT_EQ(deel.status, 200);
    // The part is fetched again and again from the same address; a stored copy would keep showing
    // an old queue.
    EXPECT_EQ(deel.headers.Get("Cache-Control"), "no-store");
    EXPECT_EQ(deel.body.find("<html"), std::string::npos);
    // The answer opens with the element that has the list's own id and brings no page around it,
    // so it can take the place of that element in the page.
    EXPECT_TRUE(deel.body.starts_with("<div id=\"wachtrij-lijst\""));
    EXPECT_FALSE(store::bekekenOp(*db_, id, "tickets").value().empty());
}

// The header's averages stand for a minute by the desk's clock; after that the next page still
// shows them while they are read anew behind it, and a later page shows the new figures.
TEST_F(WachtrijTest, AveragesAreReadAnewBehindThePagesAfterAMinute) {
    // Atomic because the desk's threads read the clock while the test changes it, and shared
    // because the clock function keeps its own reference, which stays valid after the test body
    // has ended.
    auto seconden = std::make_shared<std::atomic<int>>(0);
    const store::Moment begin = db_->NuMoment();
    db_->ZetKlok([begin, seconden] { return begin + std::chrono::seconds{seconden->load()}; });
    const std::string cookie = beheerder();
    // Loads the whole page and cuts out the average. If the line is missing, the returned text
    // equals none of the expected values, so the comparison fails with a readable reason.
    auto oplostijd = [&] {
        static const std::regex r("gemiddelde oplostijd ([^<]*)</p>");
        const std::string html = get("/", cookie).body;
        std::smatch m;
        return std::regex_search(html, m, r) ? m[1].str() : "(niet op de pagina)";
    };
    EXPECT_EQ(oplostijd(), "nog geen data");

    const store::Ticket t = maak("opgelost", 0, 2, "opgelost");
    // Overwrites the times that maak() set: created five hours before it was solved, with no
    // waiting time to subtract. As the only solved ticket it makes the average exactly 5.0 hours.
    auto gezet = db_->Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE tickets SET created_at = ?, opgelost_op = ?, wacht_seconden = 0 WHERE id = ?",
                      store::TijdTekst(begin - std::chrono::hours{5}), store::TijdTekst(begin), t.ID);
    });
    ASSERT_TRUE(gezet.has_value());
    EXPECT_EQ(oplostijd(), "nog geen data");  // within the minute
    seconden->store(61);
    EXPECT_EQ(oplostijd(), "nog geen data");  // the page that sets off the reading anew
    std::string gelezen;
    // At most 100 rounds of 50 ms, so about five seconds plus the requests. The loop ends at the
    // first page with the new figure; after the last round the check below reports what was read
    // instead.
    for (int i = 0; i < 100 && gelezen != "5.0 uur"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
        gelezen = oplostijd();
    }
    EXPECT_EQ(gelezen, "5.0 uur");
    // The dashboard part has no header and leaves the averages out.
    EXPECT_EQ(get("/dashboard/deel", cookie).body.find("gemiddelde"), std::string::npos);
}

// A row's cells in the visitor's language: kind, status, the priority's name (the shipped one
// translated, an empty one as "Normaal") and the check box that names the ticket; a status the
// desk does not know shows as stored.
TEST_F(WachtrijTest, RowCellsInTheVisitorsLanguage) {
    int64_t id = 0;
    const std::string cookie = sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()}, &id);
    // "Spoed" is a name the desk has a translation for, so the English page must say "Urgent". The
    // empty name of priority 3 must become "Normaal" or "Normal", not an empty cell.
    ASSERT_TRUE(db_->ZetInstelling("prioriteit_1", "Spoed").has_value());
    ASSERT_TRUE(db_->ZetInstelling("prioriteit_3", "").has_value());
    const std::string team = " · " + store::TeamNaam(*db_, store::StandaardTeam(*db_).value()).value();
    const store::Ticket eerste = maak("eerste", 0, 1, "in_behandeling");
    const store::Ticket tweede = maak("tweede", 0, 3);
    // Finds the class text, moves to the end of that tag and takes everything up to the next tag.
    // The class may be given as a beginning only: "celknop prio-" matches whichever priority
    // follows. A class that is absent gives an empty text.
    auto cel = [](std::string_view rij, std::string_view klasse) {
        const auto begin = rij.find(klasse);
        if (begin == std::string_view::npos) return std::string();
        const auto open = rij.find('>', begin) + 1;
        return std::string(rij.substr(open, rij.find('<', open) - open));
    };
    struct Geval {
        const char* taal;
        std::string eerste, tweede;
    };
    const Geval gevallen[] = {
        {"nl", "Storing" + team + "|Spoed|In behandeling|Ticket " + eerste.Nummer + " kiezen",
         "Storing" + team + "|Normaal|Nieuw|Ticket " + tweede.Nummer + " kiezen"},
        {"en", "Incident" + team + "|Urgent|In progress|Select ticket " + eerste.Nummer,
         "Incident" + team + "|Normal|New|Select ticket " + tweede.Nummer},
    };
    for (const Geval& g : gevallen) {
        ASSERT_TRUE(store::ZetTaal(*db_, id, g.taal).has_value());
        // Sorted by number upwards, so `eerste` is the first row in both languages and the two
        // rows can be compared as a list.
        const std::string html = get("/wachtrij/deel?volgorde=nummer:op", cookie).body;
        std::vector<std::string> rijen;
        // The search text leaves out the closing quote of the class, so rows with further classes
        // are found too.
        for (auto p = html.find("<tr class=\"rij"); p != std::string::npos; p = html.find("<tr class=\"rij", p + 1)) {
            const std::string_view rij(html.data() + p, html.find("</tr>", p) - p);
            // 12 is the length of aria-label=" including the quote, so `label` points at the first
            // character of the text. It is the first such attribute in the row that counts, here
            // the one of the check box.
            const auto label = rij.find("aria-label=\"") + 12;
            rijen.push_back(cel(rij, "class=\"details\"") + "|" + cel(rij, "celknop prio-") + "|" +
                            cel(rij, "celknop status-") + "|" +
                            std::string(rij.substr(label, rij.find('"', label) - label)));
        }
        EXPECT_EQ(rijen, (std::vector<std::string>{g.eerste, g.tweede})) << g.taal;
    }
    // The unknown value goes into `soort` with plain SQL. The cell must then show the stored word
    // itself instead of a translation or a blank.
    ASSERT_TRUE(db_->Schrijf([&](sqlite::Database& db) {
                       return db.run("UPDATE tickets SET soort = 'onbekend' WHERE id = ?", tweede.ID);
                   })
                    .has_value());
    EXPECT_NE(get("/wachtrij/deel", cookie).body.find("<div class=\"details\">onbekend"), std::string::npos);
}

// A read that fails is a logged 500 with what was being read, never an empty queue or
// tiles at zero; the page works again once the database does.
// A mailbox in memory for the intake: each pass offers the messages not yet taken.
class Postvak : public mail::Lezer {
  public:
    // A message's number is its place in `berichten` plus one, so the first gets 1. Messages whose
    // number is in `genomen` are skipped, which lets a second pass offer only what is new. The
    // account and the other arguments play no part.
    Uitkomst<mail::Ophaling> Haal(store::Store&, const store::MailAccount&, const std::string&,
                                  store::Moment) const override {
        std::vector<mail::RuwBericht> nu;
        for (std::uint32_t i = 0; i < berichten.size(); ++i)
            if (!genomen.contains(i + 1)) nu.push_back({i + 1, berichten[i]});
        // The Ophaling carries two functions along with the messages: the first marks the numbers
        // in its first list as taken, the second does nothing. The first one holds `this`, so the
        // mailbox has to outlive every Ophaling it gives out.
        return mail::Ophaling(
            std::move(nu),
            [this](std::span<const std::uint32_t> klaar, std::span<const std::uint32_t>) -> Leeg {
                genomen.insert(klaar.begin(), klaar.end());
                return {};
            },
            [] {});
    }
    // Append only: the numbers follow from the positions, so inserting or removing a message would
    // shift those already taken.
    std::vector<std::string> berichten;
    // Mutable because Haal is const, and the function it hands out still has to record what was
    // taken.
    mutable std::set<std::uint32_t> genomen;
};

// The queue keeps its list and its counts between requests until a ticket changes: a
// change made in any way that shows in the queue is on the very next page. Each case reads
// the page first (so that it is kept), checks that it does not yet show the change, makes
// the change and reads again.
TEST_F(WachtrijTest, EveryWayOfChangingATicketShowsOnTheNextPage) {
    int64_t beheerID = 0;
    const std::string cookie = beheerder(&beheerID);
    int64_t collegaID = 0;
    sessie("Carla Collega", "carla@example.org", "agent", {store::StandaardTeam(*db_).value()}, &collegaID);
    auto postvak = std::make_shared<Postvak>();
    mail::ZetLezer("imap", postvak);
    // Takes the mailbox out again when the test ends, also when an ASSERT leaves it early. Without
    // this, later tests in the same process would still read from this one's mailbox.
    struct LezerTerug {
        ~LezerTerug() { mail::ZetLezer("imap", nullptr); }
    } terug;
    store::PostbusVelden postbus{"servicedesk@desk.nl", "imap", "localhost", 993, true, false, "servicedesk"};
    ASSERT_TRUE(store::VoegPostbusToe(*db_, postbus, "geheim").has_value());
    const std::string token = store::MaakAPIToken(*db_, "koppeling", "beheerder", 0).value();
    // Changes the database without going through the store's ticket functions. A kept list must
    // notice these changes as well.
    auto sqlRun = [&](const std::string& sql) {
        auto r = db_->Schrijf([&](sqlite::Database& db) { return db.exec(sql); });
        ASSERT_TRUE(r.has_value()) << r.error().tekst();
    };
    // The row of a ticket on the list, from its opening tag up to its end; empty when it is not there.
    auto rijVan = [](const std::string& html, const std::string& nummer) {
        const auto begin = html.find("data-nummer=\"" + nummer + "\"");
        if (begin == std::string::npos) return std::string();
        return html.substr(begin, html.find("</tr>", begin) - begin);
    };
    auto mailDatum = [] {
        const std::time_t nu = std::time(nullptr);
        std::tm tijd{};
        gmtime_r(&nu, &tijd);
        char tekst[64];
        std::strftime(tekst, sizeof tekst, "%a, %d %b %Y %H:%M:%S +0000", &tijd);
        return std::string(tekst);
    };
    auto nieuwTicket = [&](const std::string& onderwerp) {
        store::NieuwTicket n;
        n.Onderwerp = onderwerp;
        return ticket(n);
    };

    // Filled in by the `maak` of the wipe case and read by its `wijzig`. The functions hold it by
    // reference, so it has to be declared before the table and live as long.
    int64_t jan = 0;  // the caller the wipe erases
    // One way of changing a ticket. `getoond` is used in both directions: it must be false before
    // `wijzig` and true on the first page after it, so it has to look for something that only the
    // change can bring about.
    struct Geval {
        std::string naam;
        std::string query;                  // of the list part
        std::function<std::string()> maak;  // makes the ticket the case changes; returns its number
        std::function<void(const std::string& nummer)> wijzig;
        std::function<bool(const std::string& lijst, const std::string& nummer)> getoond;  // the change shows
    };
    const std::vector<Geval> gevallen = {
        {"reply", "", [&] { return nieuwTicket("Scherm flikkert").Nummer; },
         [&](const std::string& n) {
             // An agent's reply on a ticket without assignee makes him its assignee.
             auto a = post("/tickets/" + n + "/reactie",
                           test::V({{"tekst", "Ik kijk ernaar"}, {"bestemming", "intern"}}), cookie);
             EXPECT_EQ(a.status, 303) << a.body;
         },
         [&](const std::string& lijst, const std::string& n) {
             return rijVan(lijst, n).find("data-agent=\"" + std::to_string(beheerID) + "\"") != std::string::npos;
         }},
        {"status", "", [&] { return nieuwTicket("Muis kapot").Nummer; },
         [&](const std::string& n) {
             auto a = post("/tickets/" + n + "/wijzig", test::V({{"actie", "status"}, {"status", "wacht"}}), cookie);
             EXPECT_EQ(a.status, 303) << a.body;
         },
         [&](const std::string& lijst, const std::string& n) {
             return rijVan(lijst, n).find("data-status=\"wacht\"") != std::string::npos;
         }},
        {"assignment", "", [&] { return nieuwTicket("Toetsenbord plakt").Nummer; },
         [&](const std::string& n) {
             auto a = post("/tickets/" + n + "/wijzig",
                           test::V({{"actie", "toewijzen"}, {"agent", std::to_string(collegaID)}}), cookie);
             EXPECT_EQ(a.status, 303) << a.body;
         },
         [&](const std::string& lijst, const std::string& n) {
             return rijVan(lijst, n).find("Carla Collega") != std::string::npos;
         }},
        {"mail in", "", [&] { return std::string(); },
         [&](const std::string&) {
             postvak->berichten.push_back(
                 "From: Piet <piet@klant.nl>\r\nTo: servicedesk@desk.nl\r\nSubject: Beamer zaal 4\r\n"
                 "Message-ID: <beamer4@klant.nl>\r\nDate: " +
                 mailDatum() + "\r\n\r\nGeen beeld.\r\n");
             EXPECT_TRUE(mail::Ronde(*db_));
         },
         [&](const std::string& lijst, const std::string&) {
             return lijst.find(">Beamer zaal 4</a>") != std::string::npos;
         }},
        {"API", "", [&] { return nieuwTicket("Wifi traag").Nummer; },
         [&](const std::string& n) {
             http::ClientRequest v;
             v.method = "PATCH";
             v.url = basisAdres() + "/api/v1/tickets/" + n;
             v.headers.Set("Authorization", "Bearer " + token);
             v.headers.Set("Content-Type", "application/json");
             v.body = R"({"onderwerp":"Wifi traag op de tweede verdieping"})";
             auto a = http::Send(v);
             ASSERT_TRUE(a.has_value());
             EXPECT_EQ(a->status, 200) << a->body;
         },
         [&](const std::string& lijst, const std::string& n) {
             // The new subject begins with the old one, so the check looks for the longer text;
             // "Wifi traag" alone would already be there before the change.
             return rijVan(lijst, n).find("Wifi traag op de tweede verdieping") != std::string::npos;
         }},
        {"bulk", "", [&] { return nieuwTicket("Licentie verlopen").Nummer; },
         [&](const std::string& n) {
             // The bulk form names tickets by their ID, where the other addresses use the number.
             const int64_t id = store::Haal(*db_, n).value().ID;
             auto a = post("/wachtrij/bulk",
                           test::V({{"actie", "wacht"}, {"bereik", "selectie"}, {"ids", std::to_string(id)}}), cookie);
             EXPECT_EQ(a.status, 303) << a.body;
         },
         [&](const std::string& lijst, const std::string& n) {
             return rijVan(lijst, n).find("data-status=\"wacht\"") != std::string::npos;
         }},
        {"team's name", "", [&] { return nieuwTicket("Kabel los").Nummer; },
         [&](const std::string&) {
             // No ticket row is touched here, yet the queue shows the team's name in each row. A
             // kept list that watched the tickets table alone would go on showing the old name.
             sqlRun("UPDATE teams SET naam = 'Helpdesk Noord' WHERE id = " +
                    std::to_string(store::StandaardTeam(*db_).value()));
         },
         [&](const std::string& lijst, const std::string& n) {
             return rijVan(lijst, n).find("Helpdesk Noord") != std::string::npos;
         }},
        {"archive", "?filter=gesloten",
         [&] {
             // Closed in 2019, so it is old enough for the archive run. The case reads the list
             // with "filter=gesloten", because the plain queue leaves closed tickets out and the
             // row would seem gone from the start.
             const std::string n = nieuwTicket("Oude lekkage").Nummer;
             sqlRun(
                 "UPDATE tickets SET status = 'gesloten', gesloten_op = '2019-05-01T10:00:00.000Z' WHERE nummer = '" +
                 n + "'");
             return n;
         },
         [&](const std::string&) {
             auto a = post("/instellingen/archief/uitvoeren", {}, cookie);
             EXPECT_EQ(a.status, 303) << a.body;
         },
         [&](const std::string& lijst, const std::string& n) { return rijVan(lijst, n).empty(); }},
        {"wipe", "",
         [&] {
             jan = store::MaakGebruiker(*db_, "Jan Doe", "jan@klant.nl", "melder", "").value();
             store::NieuwTicket n;
             n.Onderwerp = "Jan Doe kan niet printen";
             n.MelderID = jan;
             n.MelderNaam = "Jan Doe";
             n.MelderEmail = "jan@klant.nl";
             return ticket(n).Nummer;
         },
         [&](const std::string&) {
             auto a =
                 post("/gebruikers/" + std::to_string(jan) + "/wissen", test::V({{"bevestiging", "Jan Doe"}}), cookie);
             EXPECT_EQ(a.status, 303) << a.body;
         },
         [&](const std::string& lijst, const std::string& n) {
             const std::string rij = rijVan(lijst, n);
             // The row must still be there: an erased caller loses his name on the ticket, also
             // inside the subject, but the ticket stays. Without the first half, a vanished ticket
             // would pass as well.
             return !rij.empty() && rij.find("Jan Doe") == std::string::npos;
         }},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const std::string nummer = g.maak();
        const std::string pad = "/wachtrij/deel" + g.query;
        // Read twice, so that the second answer can come from the kept list. Both must lack the
        // change; otherwise the check after `wijzig` would prove nothing.
        for (int keer = 0; keer < 2; ++keer) {
            auto voor = get(pad, cookie);
            ASSERT_EQ(voor.status, 200);
            ASSERT_FALSE(g.getoond(voor.body, nummer));
        }
        // Nothing waits between the change and the next read: the very next page has to be right.
        // The cases share one desk, so what an earlier one did, such as the team's new name, is
        // still there in the later ones.
        g.wijzig(nummer);
        auto na = get(pad, cookie);
        ASSERT_EQ(na.status, 200);
        EXPECT_TRUE(g.getoond(na.body, nummer));
    }
}

TEST_F(WachtrijTest, AFailedReadIsAnErrorNotAnEmptyQueue) {
    const std::string cookie = sessie("Agent", "agent@example.org", "agent", {store::StandaardTeam(*db_).value()});
    maak("Printer kapot");
    struct Geval {
        const char* tabel;  // made unreadable by a new name
        const char* pad;
    };
    const Geval gevallen[] = {
        // First: the averages (the whole page's header), once read, are kept for a minute.
        {"comments", "/"},      {"ticket_gezien", "/wachtrij/deel"}, {"ticket_gezien", "/wachtrij/deel?zoek=printer"},
        {"ticket_gezien", "/"}, {"problems", "/menu/tellers"},
    };
    // The names are pasted into the statement because SQL does not accept bound parameters for
    // table names. Only fixed names from this test go in.
    auto hernoem = [&](const std::string& van, const std::string& naar) {
        ASSERT_TRUE(
            db_->Schrijf([&](sqlite::Database& db) { return db.run("ALTER TABLE " + van + " RENAME TO " + naar); })
                .has_value());
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(std::string(g.tabel) + " " + g.pad);
        // The table gets its old name back before the next case, and the same address must then
        // answer 200. That shows that the failure was not kept as if it were a result. The error
        // text is the same short line for every page and says nothing of the cause.
        hernoem(g.tabel, "weg");
        auto a = get(g.pad, cookie);
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(a.body, "er ging iets mis\n");
        hernoem("weg", g.tabel);
        EXPECT_EQ(get(g.pad, cookie).status, 200);
    }
}

}  // namespace
}  // namespace orvanta::web
