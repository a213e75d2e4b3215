/*
 * Checks the report figures against desks whose rows are written straight into the tables, so that
 * every moment and state can be chosen. One fixture holds a small desk counted by hand; another
 * fills a larger one and recomputes each figure with plain queries on the rows. The report counts
 * in a copy of the tickets and keeps finished results, so many tests write something between two
 * reports: a change that was missed would show as an old figure. The clock `nu` decides which day
 * is today and when writes by another process are noticed. The last test reopens the database
 * without an index and expects the same figures.
 */
#include "store/rapportage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "store/lateindexen.h"
#include "store/testgegevens.h"

namespace orvanta::store::test {
namespace {

namespace chr = std::chrono;

// One back-dated ticket row; an empty text stays NULL.
struct Rij {
    // Full UTC text down to the milliseconds. The comparison queries compare moments as text, so a
    // shorter form would sort wrongly at the edges of a period. Unlike the moments further down,
    // this one is stored as it stands: left empty it becomes an empty text, not NULL.
    std::string created = {};
    std::string status = "nieuw";
    int64_t prioriteit = 2;
    std::string soort = "storing";
    // Zero stands for no team, no category and no assignee; `rij` writes it as NULL.
    int64_t team = 0, categorie = 0, agent = 0;
    std::string opgelost = {}, gesloten = {}, deadline = {}, verwijderd = {};
    // In seconds, and taken off the lead time: 3600 makes a ticket one hour shorter.
    int64_t wacht = 0;
};

// Writes tickets and comments by SQL rather than through the store's own functions for them, so
// that rows can lie in the past and hold combinations a test needs. The derived fixtures call its
// `SetUp` first and then fill their desk with these helpers.
class RapportTest : public GegevensTest {
  protected:
    int64_t rij(const Rij& r) {
        auto leeg = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
        auto nul = [](int64_t v) { return v ? std::optional<int64_t>(v) : std::nullopt; };
        // The insert and the reading of its id share one callback and so one connection, to which
        // SQLite ties the last inserted id.
        return store_->Schrijf([&](sqlite::Database& db) -> int64_t {
            // The number comes from the highest id so far plus one, T1 in an empty table, so
            // callers need not think of distinct numbers.
            auto ok = db.run(
                "INSERT INTO tickets (nummer, onderwerp, soort, team_id, categorie_id, toegewezen_id, status, "
                "prioriteit, created_at, opgelost_op, gesloten_op, oplossing_vervalt_op, wacht_seconden, "
                "verwijderd_op) "
                "VALUES ('T' || (SELECT coalesce(max(id), 0) + 1 FROM tickets), 'Onderwerp', ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?)",
                r.soort, nul(r.team), nul(r.categorie), nul(r.agent), r.status, r.prioriteit, r.created,
                leeg(r.opgelost), leeg(r.gesloten), leeg(r.deadline), r.wacht, leeg(r.verwijderd));
            // The streamed error text is evaluated only when the expectation fails; on success
            // there is no error to ask for.
            EXPECT_TRUE(ok.has_value()) << ok.error().tekst();
            return db.lastInsertId();
        });
    }
    // The user id is written as given, so 0 would be stored as 0 and not as NULL. Comments without
    // a user are therefore inserted by a statement of their own in the larger desk.
    void reactie(int64_t ticket, int64_t user, const std::string& op, bool intern = false) {
        sql("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) VALUES (" + std::to_string(ticket) +
            ", " + std::to_string(user) + ", 'x', " + (intern ? "1" : "0") + ", '" + op + "')");
    }
    // SQLite keeps the last row id per connection, so this holds only while `sql` and `tel` use
    // the same one and no other insert comes between them.
    int64_t invoeg(const std::string& tekst) {
        sql(tekst);
        return tel("SELECT last_insert_rowid()");
    }
    // A failing report is recorded as a test failure and gives an empty `Rapport`, so the caller
    // runs on and its own expectations fail too. ASSERT_TRUE cannot stand here, as it returns
    // without a value.
    Rapport rapport(RapportFilter f) {
        auto r = Rapportage(*store_, f);
        EXPECT_TRUE(r.has_value()) << r.error().tekst();
        return r.value_or(Rapport{});
    }
};

// `GroepTelling` has no comparison of its own; pairs do, and they keep the order, so comparing
// them also checks how the groups are sorted.
std::vector<std::pair<std::string, int64_t>> paren(const std::vector<GroepTelling>& g) {
    std::vector<std::pair<std::string, int64_t>> uit;
    for (const auto& x : g) uit.emplace_back(x.Naam, x.Aantal);
    return uit;
}

// The desk of the first week of February 2026, seen on 2 March 2026.
class RapportWeek : public RapportTest {
  protected:
    void SetUp() override {
        RapportTest::SetUp();
        // Lower case on purpose: by bytes "Bert" would come before "anna", so the order of the
        // per-agent table shows whether case is ignored.
        anna = gebruiker("anna", "anna@x.test");
        bert = gebruiker("Bert", "bert@x.test");
        carla = gebruiker("Carla", "carla@x.test", "beheerder");
        // Has the role of a caller, so what he writes on a ticket must not count as the desk's
        // first reply.
        const int64_t melder = gebruiker("Mel", "mel@x.test", "melder");
        werkplek = invoeg("INSERT INTO teams (naam) VALUES ('Werkplek')");
        const int64_t hardware = invoeg("INSERT INTO categories (naam) VALUES ('Hardware')");

        // Resolved exactly at its deadline after 24 hours, one of them waiting: 23 net hours.
        // The internal note does not count as a reply; the administrator's reply after 2 hours does.
        t1 = rij({.created = "2026-02-01T10:00:00.000Z",
                  .status = "opgelost",
                  .prioriteit = 1,
                  .team = werkplek,
                  .categorie = hardware,
                  .agent = anna,
                  .opgelost = "2026-02-02T10:00:00.000Z",
                  .deadline = "2026-02-02T10:00:00.000Z",
                  .wacht = 3600});
        reactie(t1, anna, "2026-02-01T10:30:00.000Z", true);
        reactie(t1, carla, "2026-02-01T12:00:00.000Z");
        // Made before the period, resolved in it after its deadline (336 hours), closed in it.
        rij({.created = "2026-01-20T00:00:00.000Z",
             .status = "gesloten",
             .agent = bert,
             .opgelost = "2026-02-03T00:00:00.000Z",
             .gesloten = "2026-02-04T00:00:00.000Z",
             .deadline = "2026-02-02T00:00:00.000Z"});
        // Open, no team, no assignee; only the caller has written.
        t3 = rij({.created = "2026-02-03T08:00:00.000Z", .soort = "vraag"});
        reactie(t3, melder, "2026-02-03T09:00:00.000Z");
        // In the trash: counts nowhere.
        rij({.created = "2026-02-05T08:00:00.000Z", .agent = anna, .verwijderd = "2026-02-05T09:00:00.000Z"});
        // Open a year, priority 2; and open since yesterday, priority 1, waiting.
        t5 = rij({.created = "2025-03-01T08:00:00.000Z", .status = "in_behandeling", .agent = bert});
        t6 = rij({.created = "2026-03-01T08:00:00.000Z",
                  .status = "wacht",
                  .prioriteit = 1,
                  .team = werkplek,
                  .agent = anna});
        // Made in the period, resolved after it; Bert's reply counts although anna holds it.
        const int64_t t7 = rij({.created = "2026-02-06T09:00:00.000Z",
                                .status = "opgelost",
                                .team = werkplek,
                                .agent = anna,
                                .opgelost = "2026-02-10T09:00:00.000Z"});
        // One hour after the ticket was made. With the two hours of t1 this gives the average of
        // 1.5 expected below.
        reactie(t7, bert, "2026-02-06T10:00:00.000Z");
    }
    RapportFilter week() const { return {.Van = "2026-02-01", .Tot = "2026-02-07"}; }

    int64_t anna = 0, bert = 0, carla = 0, werkplek = 0, t1 = 0, t3 = 0, t5 = 0, t6 = 0;
};

TEST_F(RapportWeek, FiguresOfThePeriod) {
    const Rapport r = rapport(week());
    EXPECT_EQ(r.Van, "2026-02-01");
    EXPECT_EQ(r.Tot, "2026-02-07");
    // t1, the question without a team, and the ticket of 6 February. The one in the trash was also
    // created in this week and must stay out; Bert's closed ticket dates from January.
    EXPECT_EQ(r.Binnen, 3);
    // t1 and Bert's January ticket, which count by the day they were resolved. The ticket of 6
    // February was resolved on the 10th, after the period.
    EXPECT_EQ(r.Opgelost, 2);
    EXPECT_EQ(r.Gesloten, 1);
    // Open now, whatever the period: t3, t5 and t6. Two of them were created outside the week.
    EXPECT_EQ(r.Open, 3);
    // (2 + 1) / 2, over the tickets that have a reply. The question answered only by its caller is
    // left out of the average instead of counting as zero hours.
    EXPECT_DOUBLE_EQ(r.GemEersteReactie, 1.5);
    EXPECT_DOUBLE_EQ(r.GemDoorlooptijd, (23.0 + 336.0) / 2);
    EXPECT_EQ(r.MetDeadline, 2);
    // Resolved at the very moment of the deadline is in time, so t1 counts. Bert's ticket had a
    // deadline too but came a day late.
    EXPECT_EQ(r.BinnenDeadline, 1);

    ASSERT_EQ(r.PerDag.size(), 7u);
    std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>> dagen;
    // The busiest value in this week is 1, so a day with one new ticket is already 100 percent.
    for (const auto& d : r.PerDag) dagen.emplace_back(d.Dag, d.Binnen, d.Opgelost, d.BinnenPct);
    EXPECT_EQ(dagen, (decltype(dagen){{"2026-02-01", 1, 0, 100},
                                      {"2026-02-02", 0, 1, 0},
                                      {"2026-02-03", 1, 1, 100},
                                      {"2026-02-04", 0, 0, 0},
                                      {"2026-02-05", 0, 0, 0},
                                      {"2026-02-06", 1, 0, 100},
                                      {"2026-02-07", 0, 0, 0}}));

    using P = std::vector<std::pair<std::string, int64_t>>;
    // Larger counts come first. The label for "none" gets no special place: it is last here and
    // first among the categories, where two tickets have none.
    EXPECT_EQ(paren(r.PerTeam), (P{{"Werkplek", 2}, {"geen team", 1}}));
    EXPECT_EQ(paren(r.PerAgent), (P{{"anna", 2}, {"niemand", 1}}));
    EXPECT_EQ(paren(r.PerCategorie), (P{{"geen categorie", 2}, {"Hardware", 1}}));
    EXPECT_EQ(paren(r.PerPrioriteit), (P{{"2", 2}, {"1", 1}}));
    EXPECT_EQ(paren(r.PerSoort), (P{{"storing", 2}, {"vraag", 1}}));

    // Priority first, then the oldest: yesterday's priority 1 before last year's priority 2.
    std::vector<int64_t> oudste;
    for (const auto& t : r.Oudste) oudste.push_back(t.ID);
    EXPECT_EQ(oudste, (std::vector<int64_t>{t6, t5, t3}));

    ASSERT_EQ(r.TijdenAgent.size(), 2u);
    const AgentTijd& a = r.TijdenAgent[0];
    const AgentTijd& b = r.TijdenAgent[1];
    EXPECT_EQ(a.Naam, "anna");  // before "Bert": compared in lower case
    // The two replies are the tickets assigned to anna that got a first reply, whoever wrote it:
    // carla answered one and Bert the other. That is why Bert, who did write a reply, has 0 in his
    // own row.
    EXPECT_EQ(std::tuple(a.AgentID, a.Open, a.InWacht, a.Opgelost, a.Reacties), std::tuple(anna, 0L, 1L, 1L, 2L));
    EXPECT_DOUBLE_EQ(a.OplossingUur, 23.0);
    EXPECT_DOUBLE_EQ(a.ReactieUur, 1.5);
    EXPECT_EQ(b.Naam, "Bert");
    // His open ticket is t5, and the resolved one ran from 20 January to 3 February: 14 days, or
    // 336 hours, with no waiting to take off.
    EXPECT_EQ(std::tuple(b.AgentID, b.Open, b.InWacht, b.Opgelost, b.Reacties), std::tuple(bert, 1L, 0L, 1L, 0L));
    EXPECT_DOUBLE_EQ(b.OplossingUur, 336.0);
}

TEST_F(RapportWeek, NarrowedToTeamOrAgent) {
    RapportFilter team = week();
    team.TeamIDs = {werkplek};
    const Rapport r = rapport(team);
    // In this team t1 and the ticket of 6 February came in, t1 was resolved within the week, and
    // t6 is open.
    EXPECT_EQ(std::tuple(r.Binnen, r.Opgelost, r.Open), std::tuple(2L, 1L, 1L));
    ASSERT_EQ(r.Oudste.size(), 1u);
    EXPECT_EQ(r.Oudste[0].ID, t6);

    RapportFilter agent = week();
    agent.AgentID = bert;
    const Rapport b = rapport(agent);
    EXPECT_EQ(std::tuple(b.Binnen, b.Opgelost, b.Gesloten, b.Open), std::tuple(0L, 1L, 1L, 1L));
    // This grouping counts tickets created in the period, and Bert got none in this week, although
    // he did resolve and close one.
    EXPECT_TRUE(b.PerAgent.empty());
    ASSERT_EQ(b.Oudste.size(), 1u);
    EXPECT_EQ(b.Oudste[0].ID, t5);
    ASSERT_EQ(b.TijdenAgent.size(), 1u);
    EXPECT_EQ(b.TijdenAgent[0].AgentID, bert);

    // A user in no team has the scope {-1}: nothing of the period, nothing open.
    RapportFilter geen = week();
    // An empty list would mean every team, so a scope without teams needs an id that no ticket
    // carries.
    geen.TeamIDs = {-1};
    const Rapport g = rapport(geen);
    EXPECT_EQ(std::tuple(g.Binnen, g.Opgelost, g.Open), std::tuple(0L, 0L, 0L));
    EXPECT_TRUE(g.Oudste.empty() && g.TijdenAgent.empty() && g.PerTeam.empty());
}

TEST_F(RapportWeek, LastDayBeforeFirstGivesAnEmptyPeriodButOpenWork) {
    const Rapport r = rapport({.Van = "2026-02-07", .Tot = "2026-02-01"});
    EXPECT_EQ(std::tuple(r.Binnen, r.Opgelost, r.Gesloten, r.MetDeadline), std::tuple(0L, 0L, 0L, 0L));
    // With nothing resolved there is nothing to divide by, and the average must come out as 0.
    EXPECT_EQ(r.GemDoorlooptijd, 0.0);
    EXPECT_TRUE(r.PerDag.empty() && r.PerTeam.empty() && r.PerSoort.empty());
    EXPECT_EQ(r.Open, 3);
    EXPECT_EQ(r.Oudste.size(), 3u);
    // Open and waiting work does not depend on the period, so both agents keep their row while
    // their resolved count drops to 0.
    ASSERT_EQ(r.TijdenAgent.size(), 2u);
    EXPECT_EQ(std::tuple(r.TijdenAgent[0].InWacht, r.TijdenAgent[0].Opgelost), std::tuple(1L, 0L));

    // One day as both first and last covers that whole day: t3 was created at 08:00, and Bert's
    // ticket was resolved at 00:00 exactly, on the lower edge.
    const Rapport een = rapport({.Van = "2026-02-03", .Tot = "2026-02-03"});
    ASSERT_EQ(een.PerDag.size(), 1u);
    EXPECT_EQ(std::tuple(een.PerDag[0].Binnen, een.PerDag[0].Opgelost), std::tuple(1L, 1L));
}

TEST_F(RapportTest, DefaultDaysAreTheLast31LocalDays) {
    // 23:30 UTC on 2 March is already 3 March in Amsterdam.
    nu = chr::sys_days{chr::year{2026} / 3 / 2} + chr::hours{23} + chr::minutes{30};
    const Rapport r = rapport({});
    // Today and the 30 days before it, both ends included. Counted from 3 March 2026 that reaches
    // back to 1 February; a today taken in UTC would shift both ends a day earlier.
    ASSERT_EQ(r.PerDag.size(), 31u);
    EXPECT_EQ(r.PerDag.front().Dag, "2026-02-01");
    EXPECT_EQ(r.PerDag.back().Dag, "2026-03-03");
    EXPECT_EQ(std::tuple(r.Van, r.Tot), std::tuple(std::string("2026-02-01"), std::string("2026-03-03")));
}

TEST_F(RapportTest, BusiestDayScalesTheSeries) {
    for (int i = 0; i < 7; ++i) rij({.created = "2026-02-02T08:00:00.000Z"});
    // Created in January, outside the period, so they add to the resolved side of 3 February and
    // leave the incoming side alone.
    for (int i = 0; i < 3; ++i)
        rij({.created = "2026-01-01T08:00:00.000Z", .status = "opgelost", .opgelost = "2026-02-03T08:00:00.000Z"});
    const Rapport r = rapport({.Van = "2026-02-01", .Tot = "2026-02-03"});
    ASSERT_EQ(r.PerDag.size(), 3u);
    EXPECT_EQ(r.PerDag[1].BinnenPct, 100);
    // Both columns share one scale, the highest value of either: the 3 resolved are measured
    // against the 7 that came in, and 3 * 100 / 7 gives 42 in whole numbers.
    EXPECT_EQ(r.PerDag[2].OpgelostPct, 42);  // 3 of 7, the remainder dropped
    EXPECT_EQ(r.PerDag[0].BinnenPct, 0);

    // Nothing at all: the scale is at least 1, every percentage 0.
    const Rapport leeg = rapport({.Van = "2025-06-01", .Tot = "2025-06-02"});
    for (const auto& d : leeg.PerDag) EXPECT_EQ(d.BinnenPct + d.OpgelostPct, 0);
}

TEST_F(RapportTest, DaysAreCheckedAndThePeriodBounded) {
    struct Geval {
        std::string van, tot;
        std::string fout;  // empty: accepted
    };
    // A day that does not exist, valid days with text behind them, and a day without dashes are
    // each refused, with the text repeated unchanged in the error. The last two cases sit on the
    // limit of 1096 days: from 2 March 2023 the last day lies 1096 days on and is refused, from 3
    // March it lies 1095 days on and the series has exactly 1096 points.
    const std::vector<Geval> gevallen = {
        {"2026-02-30", "2026-03-01", "ongeldige datum: 2026-02-30"},
        {"2026-02-01\";x", "2026-02-02", "ongeldige datum: 2026-02-01\";x"},
        {"2026-02-01", "2026-02-02\r\nX: y", "ongeldige datum: 2026-02-02\r\nX: y"},
        {"20260201", "", "ongeldige datum: 20260201"},
        {"0001-01-01", "9999-12-31", "de periode is langer dan drie jaar"},
        {"2023-03-02", "2026-03-02", "de periode is langer dan drie jaar"},
        {"2023-03-03", "2026-03-02", ""},  // exactly the longest period
    };
    for (const auto& g : gevallen) {
        auto r = Rapportage(*store_, {.Van = g.van, .Tot = g.tot});
        if (g.fout.empty()) {
            // The assertion ends the test on a refusal, so the pointer access on the next line is
            // never reached without a report.
            ASSERT_TRUE(r.has_value()) << g.van << ": " << r.error().tekst();
            EXPECT_EQ(r->PerDag.size(), static_cast<size_t>(MaxRapportDagen)) << g.van;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << g.van;
        EXPECT_TRUE(r.error().is(FoutSoort::ongeldig));
        EXPECT_EQ(r.error().tekst(), g.fout);
        // The per-agent table called on its own must refuse the same days as the full report.
        EXPECT_FALSE(TijdenPerAgent(*store_, {.Van = g.van, .Tot = g.tot}).has_value());
    }
}

TEST_F(RapportTest, NamesAlikeKeepTheOrderFirstMet) {
    // "kees" has open work (met by the first query), "Kees" only a resolved ticket (the second).
    const int64_t groot = gebruiker("Kees", "kees1@x.test");
    // Has the higher id of the two, so the expected order, "kees" before "Kees", cannot come from
    // sorting by id.
    const int64_t klein = gebruiker("kees", "kees2@x.test");
    const int64_t ander = gebruiker("Albert", "albert@x.test");
    rij({.created = "2026-02-01T08:00:00.000Z",
         .status = "opgelost",
         .agent = groot,
         .opgelost = "2026-02-02T08:00:00.000Z"});
    rij({.created = "2026-02-01T08:00:00.000Z", .agent = klein});
    rij({.created = "2026-02-01T08:00:00.000Z", .agent = ander});
    rij({.created = "2026-02-01T08:00:00.000Z"});  // unassigned: no row
    auto rijen = TijdenPerAgent(*store_, {.Van = "2026-02-01", .Tot = "2026-02-07"});
    ASSERT_TRUE(rijen.has_value()) << rijen.error().tekst();
    std::vector<int64_t> ids;
    for (const auto& a : *rijen) ids.push_back(a.AgentID);
    // Albert is first by name although he was met last among those with open work. The other two
    // are equal in lower case, and the stable sort leaves them as they were met.
    EXPECT_EQ(ids, (std::vector<int64_t>{ander, klein, groot}));
}

// Equal to what the report shows: the reports' copy keeps each ticket's hours to
// seven digits, where a query sums them in full.
void verwachtUren(double uit, double verwacht, const std::string& wat) {
    // The margin grows with the value above one hour and is fixed below it: 336 hours may differ
    // by 0.000336, an expected 0 by 0.000001.
    EXPECT_NEAR(uit, verwacht, 1e-6 * std::max(1.0, std::abs(verwacht))) << wat;
}

// The figures as one query per figure computes them, straight from the rows: the
// report, which counts in the reports' copy of the tickets, must give the same.
struct Vroeger {
    // `vroeger` fills this from the rows, and `vergelijkMetRijen` sets it beside a `Rapport`. The
    // lists have a fixed layout that both sides must follow.
    int64_t binnen, opgelost, gesloten, open, metDeadline, binnenDeadline;
    double eersteReactie, doorlooptijd;
    // Packing works while fewer than 1000 tickets are resolved on a day: 3 created and 2 resolved
    // become 3002. The desk has about 90 tickets.
    std::vector<std::pair<std::string, int64_t>> perDag;  // day, created * 1000 + resolved
    // In this order: team, assignee, category, priority, kind. The comparison builds its own list
    // the same way.
    std::vector<std::vector<std::pair<std::string, int64_t>>> groepen;
    // User id, open, waiting, resolved, replied, then the average hours to resolve and to first
    // reply.
    std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, double, double>> agenten;
};

class RapportVergelijk : public RapportTest {
  protected:
    // A desk with the cases where counting could differ from row-by-row counting:
    // waiting longer than the lead time, tickets reopened after their resolution,
    // deadlines met exactly, missed, absent or empty, replies by callers, notes and
    // users gone, assignees who are callers, tickets in the trash, days without tickets.
    void SetUp() override {
        RapportTest::SetUp();
        const int64_t anna = gebruiker("anna", "anna@x.test");
        const int64_t bert = gebruiker("Bert", "bert@x.test");
        const int64_t baas = gebruiker("Baas", "baas@x.test", "beheerder");
        const int64_t mel = gebruiker("Mel", "mel@x.test", "melder");
        const int64_t weg = gebruiker("Weg", "weg@x.test");
        const int64_t werkplek = invoeg("INSERT INTO teams (naam) VALUES ('Werkplek')");
        const int64_t netwerk = invoeg("INSERT INTO teams (naam) VALUES ('Netwerk')");
        const int64_t dubbel = invoeg("INSERT INTO teams (naam) VALUES ('Werkplek')");  // the same name
        const int64_t hardware = invoeg("INSERT INTO categories (naam) VALUES ('Hardware')");
        // Filters and write steps refer to these lists by place. `teams[0]` and `teams[2]` carry
        // the same name, `agenten[3]` is the caller, and `agenten[4]` is deleted at the end of
        // this set-up while his id stays in the list.
        teams = {werkplek, netwerk, dubbel};
        agenten = {anna, bert, baas, mel, weg};
        const std::vector<std::string> statussen = {"nieuw", "in_behandeling", "wacht", "opgelost", "gesloten"};
        const std::vector<std::string> soorten = {"storing", "aanvraag", "vraag", "wijziging"};
        // Counts days from 1 January 2026 as day 0, so 31 is 1 February and -1 is 31 December
        // 2025. Going through `sys_days` carries the count across months and years.
        auto dag = [](int d, int uur) {
            char buf[32];
            const chr::year_month_day ymd{chr::sys_days{chr::year{2026} / 1 / 1} + chr::days{d}};
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:15:00.000Z", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), uur);
            return std::string(buf);
        };
        // A small generator with a fixed start instead of a random one: every run builds the same
        // desk, so a difference can be reproduced.
        uint32_t toeval = 7;
        auto kies = [&](uint32_t n) {
            // Unsigned arithmetic wraps around by definition. The result is taken from the upper
            // half because the low bits of such a generator repeat after a short cycle.
            toeval = toeval * 1103515245u + 12345u;
            return (toeval >> 16) % n;
        };
        for (int i = 0; i < 90; ++i) {
            // Days 0 to 59 only on even days: odd days have no tickets.
            const int gemaakt = static_cast<int>(kies(30)) * 2;
            // Values in braces are evaluated from left to right, so the draws come in a fixed
            // order. One more or one fewer call to `kies` changes every ticket after it.
            Rij r{.created = dag(gemaakt, static_cast<int>(kies(24))),
                  .status = statussen[kies(5)],
                  .prioriteit = 1 + static_cast<int64_t>(kies(3)),
                  .soort = soorten[kies(4)]};
            // About a quarter of the tickets get no team, and below about a third get no assignee.
            if (kies(4) > 0) r.team = teams[kies(3)];
            if (kies(3) > 0) r.agent = agenten[kies(5)];
            if (kies(2)) r.categorie = hardware;
            // A resolution is always at 12:15 and may fall on the day of creation, so it can even
            // lie before a ticket made that afternoon. The lead time must then be cut off at zero.
            const bool afgerond = r.status == "opgelost" || r.status == "gesloten";
            // Reopened: open again, with the moments of its earlier resolution kept.
            if (afgerond || kies(5) == 0) r.opgelost = dag(gemaakt + static_cast<int>(kies(20)), 12);
            // Resolutions fall at most 19 days after creation, so closing on day 21 always comes
            // later. Half of the reopened tickets keep a closing moment too.
            if (r.status == "gesloten" || (!afgerond && !r.opgelost.empty() && kies(2)))
                r.gesloten = dag(gemaakt + 21, 9);
            // Two of the five outcomes leave the ticket without a deadline. The early one, at
            // 00:15 the day after creation, is met only by a resolution on the first day; the late
            // one allows up to fifteen days.
            switch (kies(5)) {
                case 0:
                    r.deadline = r.opgelost.empty() ? dag(gemaakt + 3, 12) : r.opgelost;
                    break;  // exactly met
                case 1:
                    r.deadline = dag(gemaakt + 1, 0);
                    break;
                case 2:
                    r.deadline = dag(gemaakt + 15, 23);
                    break;
                default:
                    break;
            }
            // Waiting from nothing to far longer than the ticket ever ran.
            r.wacht = static_cast<int64_t>(kies(4)) * 200000;
            if (kies(15) == 0) r.verwijderd = dag(gemaakt + 1, 8);
            const int64_t id = rij(r);
            // `rij` turns an empty deadline into NULL, so a third of the tickets without one get
            // an empty text afterwards. Both must count as having no deadline.
            if (!r.deadline.empty() || kies(3)) continue;
            sql("UPDATE tickets SET oplossing_vervalt_op = '' WHERE id = " + std::to_string(id));
        }
        // Replies: agents, the administrator, callers, notes and comments without a user,
        // some before the ticket was made (imported), some at the same moment.
        for (int i = 0; i < 200; ++i) {
            // The tickets above are the first in the table, so their ids are 1 to 90 and each draw
            // names an existing one, possibly one in the trash.
            const int64_t ticket = 1 + kies(90);
            // The 0 becomes NULL in the insert below: a comment without a user, which must not
            // count as a reply.
            const std::vector<int64_t> door = {anna, bert, baas, mel, 0};
            const int64_t user = door[kies(5)];
            const std::string op = dag(static_cast<int>(kies(62)) - 1, static_cast<int>(kies(24)));
            sql("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) VALUES (" +
                std::to_string(ticket) + ", " + (user ? std::to_string(user) : "NULL") + ", 'x', " +
                (kies(4) == 0 ? "1" : "0") + ", '" + op + "')");
        }
        // A user gone since: his tickets lose their assignee, his replies their author.
        sql("DELETE FROM users WHERE id = " + std::to_string(weg));
    }

    // One query per figure, on the rows themselves.
    Vroeger vroeger(const RapportFilter& f) {
        // Shared by every query of this method, and the alias t must therefore name the tickets
        // table in each of them.
        std::string waar = "t.verwijderd_op IS NULL";
        if (!f.TeamIDs.empty()) {
            waar += " AND t.team_id IN (";
            for (size_t i = 0; i < f.TeamIDs.size(); ++i) waar += (i ? ", " : "") + std::to_string(f.TeamIDs[i]);
            waar += ")";
        }
        if (f.AgentID > 0) waar += " AND t.toegewezen_id = " + std::to_string(f.AgentID);
        // Compared as text. The upper bound is the last millisecond of the last day, so that day
        // counts in full; with the last day before the first, nothing can match.
        const std::string periode = " BETWEEN '" + f.Van + "T00:00:00.000Z' AND '" + f.Tot + "T23:59:59.999Z'";
        // The earliest public comment whose author is an agent or administrator now. The join
        // drops comments without an existing user, and a ticket without such a reply gives NULL.
        const std::string eerste =
            "(SELECT min(c.created_at) FROM comments c JOIN users u2 ON u2.id = c.user_id WHERE c.ticket_id = t.id "
            "AND c.intern = 0 AND u2.rol IN ('agent','beheerder'))";
        // Julian days times 24 give hours, less the waiting seconds as hours. Waiting longer than
        // the whole run gives 0, not a negative time.
        const std::string netto =
            "max(0.0, (julianday(t.opgelost_op) - julianday(t.created_at)) * 24.0 - coalesce(t.wacht_seconden, 0) / "
            "3600.0)";
        const std::string deadline = "coalesce(t.oplossing_vervalt_op, '') <> ''";
        Vroeger v{};
        // A failing query gives -1, a value no count can have, so it shows up as a difference
        // instead of passing for zero.
        auto getal = [&](const std::string& vraag) {
            return store_->Lees([&](sqlite::Database& db) { return db.queryInt(vraag); }).value_or(-1);
        };
        auto uren = [&](const std::string& vraag) {
            return store_
                ->Lees([&](sqlite::Database& db) -> Uitkomst<double> {
                    auto st = PROBEER(db.query(vraag));
                    PROBEER(st.step());
                    return st.columnDouble(0);
                })
                .value_or(-1);
        };
        // Passes each row to the callback and reports a failed query with its text, since a list
        // left empty by an error could otherwise equal an empty report.
        auto rijen = [&](const std::string& vraag, auto&& elk) {
            auto ok = store_->Lees([&](sqlite::Database& db) -> Leeg {
                auto st = PROBEER(db.query(vraag));
                return st.each(elk);
            });
            EXPECT_TRUE(ok.has_value()) << vraag;
        };
        const std::string gemaakt = " FROM tickets t WHERE " + waar + " AND t.created_at" + periode;
        const std::string opgelost = " FROM tickets t WHERE " + waar + " AND t.opgelost_op" + periode;
        v.binnen = getal("SELECT count(*)" + gemaakt);
        v.opgelost = getal("SELECT count(*)" + opgelost);
        v.gesloten = getal("SELECT count(*) FROM tickets t WHERE " + waar + " AND t.gesloten_op" + periode);
        v.open = getal("SELECT count(*) FROM tickets t WHERE " + waar +
                       " AND t.status IN ('nieuw','in_behandeling','wacht')");
        v.metDeadline = getal("SELECT count(*)" + opgelost + " AND " + deadline);
        v.binnenDeadline =
            getal("SELECT count(*)" + opgelost + " AND " + deadline + " AND t.opgelost_op <= t.oplossing_vervalt_op");
        // SQL's avg skips NULL, which leaves out tickets without a reply; the surrounding coalesce
        // turns an average over nothing into 0, as in the report.
        v.eersteReactie =
            uren("SELECT coalesce(avg((julianday(e) - julianday(c)) * 24.0), 0) FROM (SELECT t.created_at c, " +
                 eerste + " e" + gemaakt + ")");
        v.doorlooptijd = uren("SELECT coalesce(avg(" + netto + "), 0)" + opgelost);
        // A ticket created and resolved in the period gives two rows, one for each day. The first
        // ten characters of a moment are its UTC day, and a day with neither kind gives no row at
        // all.
        rijen("SELECT d, sum(b) * 1000 + sum(o) FROM (SELECT substr(t.created_at, 1, 10) d, 1 b, 0 o" + gemaakt +
                  " UNION ALL SELECT substr(t.opgelost_op, 1, 10), 0, 1" + opgelost + ") GROUP BY d ORDER BY d",
              [&](const sqlite::Statement& r) { v.perDag.emplace_back(r.columnText(0), r.columnInt(1)); });
        // The sequence of these labels fixes the places in `groepen`. Grouping goes by name, so
        // the two teams called Werkplek become one group, just as in the report.
        for (const auto& [label, join] : std::vector<std::pair<std::string, std::string>>{
                 {"coalesce(tm.naam, 'geen team')", "LEFT JOIN teams tm ON tm.id = t.team_id"},
                 {"coalesce(u.naam, 'niemand')", "LEFT JOIN users u ON u.id = t.toegewezen_id"},
                 {"coalesce(c.naam, 'geen categorie')", "LEFT JOIN categories c ON c.id = t.categorie_id"},
                 {"CAST(t.prioriteit AS TEXT)", ""},
                 {"t.soort", ""}}) {
            auto& groep = v.groepen.emplace_back();
            rijen("SELECT " + label + " AS naam, count(*) AS n FROM tickets t " + join + " WHERE " + waar +
                      " AND t.created_at" + periode + " GROUP BY naam ORDER BY n DESC, naam LIMIT 20",
                  [&](const sqlite::Statement& r) { groep.emplace_back(r.columnText(0), r.columnInt(1)); });
        }
        // Per existing user: open, waiting, resolved, replied, and the two averages.
        rijen(
            "SELECT u.id, "
            "(SELECT count(*) FROM tickets t WHERE " +
                waar +
                " AND t.toegewezen_id = u.id AND t.status IN ('nieuw','in_behandeling')), "
                "(SELECT count(*) FROM tickets t WHERE " +
                waar +
                " AND t.toegewezen_id = u.id AND t.status = 'wacht'), "
                "(SELECT count(*)" +
                opgelost +
                " AND t.toegewezen_id = u.id), "
                "(SELECT count(e) FROM (SELECT " +
                eerste + " e" + gemaakt +
                " AND t.toegewezen_id = u.id)), "
                "(SELECT coalesce(avg(" +
                netto + "), 0)" + opgelost +
                " AND t.toegewezen_id = u.id), "
                "(SELECT coalesce(avg((julianday(e) - julianday(c)) * 24.0), 0) FROM (SELECT t.created_at c, " +
                eerste + " e" + gemaakt + " AND t.toegewezen_id = u.id)) FROM users u ORDER BY u.id",
            [&](const sqlite::Statement& r) {
                // The report has no row for a user without any figure, so none is kept here; the
                // sizes are compared before the rows.
                if (r.columnInt(1) + r.columnInt(2) + r.columnInt(3) + r.columnInt(4) == 0) return;
                v.agenten.emplace_back(r.columnInt(0), r.columnInt(1), r.columnInt(2), r.columnInt(3), r.columnInt(4),
                                       r.columnDouble(5), r.columnDouble(6));
            });
        return v;
    }

    // Every figure of the report under each filter against row-by-row counting.
    void vergelijkMetRijen(const std::string& stap) {
        // Wide and narrow periods, two teams of one name, an agent, a caller as assignee, a team
        // and an agent together, and a last day before the first. Every step of the write test is
        // compared under each of these.
        const std::vector<RapportFilter> filters = {
            {.Van = "2025-12-01", .Tot = "2026-04-01"},
            {.Van = "2026-01-11", .Tot = "2026-01-17"},
            {.Van = "2026-01-03", .Tot = "2026-01-03"},  // a day without tickets
            {.Van = "2026-01-01", .Tot = "2026-03-01", .TeamIDs = {teams[0], teams[2]}},
            {.Van = "2026-01-01", .Tot = "2026-03-01", .AgentID = agenten[0]},
            {.Van = "2026-01-01", .Tot = "2026-03-01", .AgentID = agenten[3]},  // a caller holds tickets
            {.Van = "2026-01-01", .Tot = "2026-03-01", .TeamIDs = {teams[1]}, .AgentID = agenten[1]},
            {.Van = "2026-03-01", .Tot = "2026-01-01"},
        };
        for (const RapportFilter& f : filters) {
            const std::string wat = stap + ": " + f.Van + " " + f.Tot + " agent " + std::to_string(f.AgentID);
            const Rapport r = rapport(f);
            const Vroeger v = vroeger(f);
            EXPECT_EQ(std::tuple(r.Binnen, r.Opgelost, r.Gesloten, r.Open, r.MetDeadline, r.BinnenDeadline),
                      std::tuple(v.binnen, v.opgelost, v.gesloten, v.open, v.metDeadline, v.binnenDeadline))
                << wat;
            verwachtUren(r.GemEersteReactie, v.eersteReactie, wat);
            verwachtUren(r.GemDoorlooptijd, v.doorlooptijd, wat);

            std::vector<std::pair<std::string, int64_t>> dagen;
            // The report has a point for every day, the queries only for days with tickets; empty
            // days are dropped before comparing.
            for (const DagPunt& d : r.PerDag)
                if (d.Binnen + d.Opgelost > 0) dagen.emplace_back(d.Dag, d.Binnen * 1000 + d.Opgelost);
            EXPECT_EQ(dagen, v.perDag) << wat;
            EXPECT_EQ((std::vector{paren(r.PerTeam), paren(r.PerAgent), paren(r.PerCategorie), paren(r.PerPrioriteit),
                                   paren(r.PerSoort)}),
                      v.groepen)
                << wat;

            // Must end the comparison when the sizes differ, because the loop below indexes both
            // lists with the same number.
            ASSERT_EQ(r.TijdenAgent.size(), v.agenten.size()) << wat;
            // A copy put in order of id, the order of the queries; the report itself sorts by
            // name.
            std::vector<AgentTijd> tijden = r.TijdenAgent;
            std::sort(tijden.begin(), tijden.end(),
                      [](const AgentTijd& x, const AgentTijd& y) { return x.AgentID < y.AgentID; });
            for (size_t i = 0; i < tijden.size(); ++i) {
                const AgentTijd& a = tijden[i];
                const auto& [id, open, wacht, opgelost, reacties, oplossingUur, reactieUur] = v.agenten[i];
                EXPECT_EQ(std::tuple(a.AgentID, a.Open, a.InWacht, a.Opgelost, a.Reacties),
                          std::tuple(id, open, wacht, opgelost, reacties))
                    << wat;
                verwachtUren(a.OplossingUur, oplossingUur, wat);
                verwachtUren(a.ReactieUur, reactieUur, wat);
            }
        }
    }

    std::vector<int64_t> teams, agenten;
};

TEST_F(RapportVergelijk, TheFiguresAreThoseCountedRowByRow) {
    vergelijkMetRijen("as filled");
}

// The reports' copy of the tickets follows every kind of write: each step is counted
// after the one before, so the copy is brought up to date, never read whole, except
// where the store cannot name what changed.
TEST_F(RapportVergelijk, TheCopyFollowsEveryKindOfWrite) {
    // The first reports read the tickets into the copy. From here on each step tests whether that
    // copy is brought up to date.
    vergelijkMetRijen("as filled");
    const std::string anna = std::to_string(agenten[0]), bert = std::to_string(agenten[1]),
                      baas = std::to_string(agenten[2]);
    // The steps build on one another and nothing is reset in between, so their order matters:
    // Bert, for example, still exists when a new ticket is assigned to him and is deleted a few
    // steps later.
    const std::vector<std::pair<std::string, std::function<void()>>> stappen = {
        {"many tickets in one write",
         [&] {
             // Changes team, assignee, priority and kind of every third ticket at once, so several
             // groupings move together.
             sql("UPDATE tickets SET team_id = " + std::to_string(teams[1]) + ", toegewezen_id = " + anna +
                 ", prioriteit = 3, soort = 'wijziging' WHERE id % 3 = 0");
         }},
        {"resolved with its deadline",
         [&] {
             sql("UPDATE tickets SET status = 'opgelost', opgelost_op = '2026-01-20T10:00:00.000Z', "
                 "oplossing_vervalt_op = '2026-01-21T00:00:00.000Z', wacht_seconden = 7200 WHERE id = 5");
         }},
        {"reopened", [&] { sql("UPDATE tickets SET status = 'nieuw', opgelost_op = NULL WHERE id = 7"); }},
        {"into and out of the trash",
         [&] {
             // A CASE without ELSE gives NULL, so tickets in the trash come out while the others
             // go in, in the same statement.
             sql("UPDATE tickets SET verwijderd_op = CASE WHEN verwijderd_op IS NULL THEN "
                 "'2026-02-01T00:00:00.000Z' END WHERE id IN (8, 9, 10, 11, 12)");
         }},
        {"removed", [&] { sql("DELETE FROM tickets WHERE id IN (14, 15)"); }},
        {"a new ticket with a reply",
         [&] {
             // Assigned to Bert but answered by anna after an hour and a half, so the reply time
             // belongs to Bert's row.
             const int64_t id = rij({.created = "2026-01-12T08:00:00.000Z", .team = teams[2], .agent = agenten[1]});
             reactie(id, agenten[0], "2026-01-12T09:30:00.000Z");
         }},
        {"a note made public and a reply made a note",
         [&] { sql("UPDATE comments SET intern = 1 - intern WHERE ticket_id IN (16, 17, 18)"); }},
        {"replies moved to another ticket", [&] { sql("UPDATE comments SET ticket_id = 19 WHERE ticket_id = 20"); }},
        {"a reply removed", [&] { sql("DELETE FROM comments WHERE id = (SELECT min(id) FROM comments)"); }},
        {"an administrator made a caller", [&] { sql("UPDATE users SET rol = 'melder' WHERE id = " + baas); }},
        {"a user renamed and an agent removed",
         [&] {
             // The rename leaves ids and counts alone and shows only in the names, while the
             // deletion takes an assignee and an author of replies away.
             sql("UPDATE users SET naam = 'Anna' WHERE id = " + anna);
             sql("DELETE FROM users WHERE id = " + bert);
         }},
        {"a team removed", [&] { sql("DELETE FROM teams WHERE id = " + std::to_string(teams[1])); }},
        {"a write that fails half-way",
         [&] {
             // The first update is valid and the second is refused for its unknown status. The
             // transaction as a whole must be undone, and the report must not show ticket 21
             // without its team.
             auto fout = store_->Transactie([&](sqlite::Database& db) -> Leeg {
                 PROBEER(db.run("UPDATE tickets SET team_id = NULL WHERE id = 21"));
                 return db.run("UPDATE tickets SET status = 'kwijt' WHERE id = 22");
             });
             EXPECT_FALSE(fout.has_value());
         }},
        {"another process",
         [&] {
             // A connection of its own, so the write does not pass through the store. The store
             // can find it only by looking at the database again.
             auto ander = sqlite::Database::Open((map_.pad() / store::kDatabaseBestand).string());
             ASSERT_TRUE(ander.has_value());
             ASSERT_TRUE(
                 ander->exec("UPDATE tickets SET toegewezen_id = NULL, created_at = "
                             "'2026-01-11T07:00:00.000Z' WHERE id IN (23, 24)"));
             nu += chr::minutes{2};  // the store looks at most once a minute
         }},
    };
    // Comparing after every single step ties a difference to the write that caused it; the step's
    // name is part of the failure text.
    for (const auto& [stap, doe] : stappen) {
        doe();
        vergelijkMetRijen(stap);
    }
}

// Thousands of tickets in id order over four months: a count passes over the rows of
// other days, and still finds an old ticket resolved or reopened today.
TEST_F(RapportTest, OldTicketsChangedLaterAreCountedInTheirNewDays) {
    // Forty tickets a day in order of id, from 1 November 2025 for 125 days. Every third is
    // resolved two days after it was made. The moments are midnight exactly, so they also test the
    // lower edge of a period.
    sql("WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i < 4999) "
        "INSERT INTO tickets (nummer, onderwerp, status, created_at, opgelost_op) "
        "SELECT 'B' || i, 'x', CASE WHEN i % 3 = 0 THEN 'opgelost' ELSE 'nieuw' END, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2025-11-01', '+' || (i / 40) || ' days'), "
        "CASE WHEN i % 3 = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', '2025-11-01', '+' || (i / 40 + 2) || ' days') END "
        "FROM r");
    // A stretch at the start, one in the middle, one near the end and nearly the whole range, so
    // rows to be skipped lie after, around and before the period.
    const std::vector<RapportFilter> filters = {{.Van = "2025-11-01", .Tot = "2025-11-05"},
                                                {.Van = "2025-12-10", .Tot = "2026-01-10"},
                                                {.Van = "2026-03-01", .Tot = "2026-03-02"},
                                                {.Van = "2025-10-01", .Tot = "2026-03-02"}};
    auto vergelijk = [&](const std::string& stap) {
        for (const RapportFilter& f : filters) {
            const std::string periode = " BETWEEN '" + f.Van + "T00:00:00.000Z' AND '" + f.Tot + "T23:59:59.999Z'";
            const Rapport r = rapport(f);
            // No condition on the trash is needed in these queries, since no ticket of this desk
            // is put there.
            EXPECT_EQ(
                std::tuple(r.Binnen, r.Opgelost, r.Gesloten, r.Open),
                std::tuple(tel("SELECT count(*) FROM tickets WHERE created_at" + periode),
                           tel("SELECT count(*) FROM tickets WHERE opgelost_op" + periode),
                           tel("SELECT count(*) FROM tickets WHERE gesloten_op" + periode),
                           tel("SELECT count(*) FROM tickets WHERE status IN ('nieuw','in_behandeling','wacht')")))
                << stap << ": " << f.Van << " " << f.Tot;
        }
    };
    vergelijk("as filled");
    // Both were open. B1 is among the oldest rows and B2500 dates from 2 January, yet both must
    // now be counted as resolved on 1 March and closed on 2 March.
    sql("UPDATE tickets SET status = 'gesloten', opgelost_op = '2026-03-01T10:00:00.000Z', "
        "gesloten_op = '2026-03-02T10:00:00.000Z' WHERE nummer IN ('B1', 'B2500')");
    vergelijk("resolved months later");
    // Both were resolved on 3 November, so the first filter loses two resolved tickets and every
    // filter gains two open ones.
    sql("UPDATE tickets SET status = 'nieuw', opgelost_op = NULL WHERE nummer IN ('B0', 'B3')");
    vergelijk("reopened");
}

// A report is kept while nothing it reads changes, and made anew after any change of
// a ticket, a comment or a name it shows.
TEST_F(RapportWeek, AKeptReportFollowsEveryChange) {
    auto eersteReactie = [&] { return rapport(week()).GemEersteReactie; };
    EXPECT_NEAR(eersteReactie(), 1.5, 1e-6);
    // The same question with nothing changed in between may be answered from the kept report, and
    // must give the same figure.
    EXPECT_NEAR(eersteReactie(), 1.5, 1e-6);

    // The administrator becomes a caller: her reply no longer counts, only Bert's.
    sql("UPDATE users SET rol = 'melder' WHERE id = " + std::to_string(carla));
    // t1 has no counting reply left and drops out of the average, which leaves the one hour of
    // Bert's reply.
    EXPECT_NEAR(eersteReactie(), 1.0, 1e-6);
    // A reply by an agent, with no change of the ticket row.
    reactie(t1, anna, "2026-02-01T10:30:00.000Z");
    // The new reply came half an hour after t1 was made. No ticket row changed, so a kept report
    // that watched tickets alone would still say 1.0.
    EXPECT_NEAR(eersteReactie(), (0.5 + 1.0) / 2, 1e-6);
    // Takes away both public replies of t1, carla's and the new one; the internal note stays and
    // still does not count.
    sql("DELETE FROM comments WHERE ticket_id = " + std::to_string(t1) + " AND intern = 0");
    EXPECT_NEAR(eersteReactie(), 1.0, 1e-6);

    sql("UPDATE tickets SET status = 'gesloten', gesloten_op = '2026-02-05T00:00:00.000Z' WHERE id = " +
        std::to_string(t1));
    // Bert's ticket was closed in this week already, and t1 is now the second.
    EXPECT_EQ(rapport(week()).Gesloten, 2);
    sql("UPDATE teams SET naam = 'Balie' WHERE id = " + std::to_string(werkplek));
    // A rename changes no count, but the kept report holds the name and has to be made anew. This
    // team comes first with its two tickets.
    EXPECT_EQ(rapport(week()).PerTeam.front().Naam, "Balie");

    // The longest open tickets are read anew every time.
    sql("UPDATE tickets SET prioriteit = 3 WHERE id = " + std::to_string(t6));
    const Rapport laatst = rapport(week());
    ASSERT_FALSE(laatst.Oudste.empty());
    // t6 led with priority 1. At priority 3 it falls behind, and t5 is the older of the two with
    // priority 2.
    EXPECT_EQ(laatst.Oudste.front().ID, t5);
}

// Every figure of a report, the longest open tickets included, as one text to compare.
std::string alleCijfers(const Rapport& r) {
    // A stream prints floating-point numbers with six significant digits by default, so tiny
    // differences in the hours do not make two texts unequal.
    std::ostringstream s;
    s << r.Van << ' ' << r.Tot << ' ' << r.Binnen << ' ' << r.Opgelost << ' ' << r.Gesloten << ' ' << r.Open << ' '
      << r.GemEersteReactie << ' ' << r.GemDoorlooptijd << ' ' << r.BinnenDeadline << '/' << r.MetDeadline;
    for (const DagPunt& d : r.PerDag)
        s << "|" << d.Dag << ' ' << d.Binnen << ' ' << d.Opgelost << ' ' << d.BinnenPct << ' ' << d.OpgelostPct;
    for (const auto* groep : {&r.PerTeam, &r.PerAgent, &r.PerCategorie, &r.PerPrioriteit, &r.PerSoort}) {
        s << '\n';
        for (const GroepTelling& g : *groep) s << '|' << g.Naam << '=' << g.Aantal;
    }
    for (const AgentTijd& a : r.TijdenAgent)
        s << "|" << a.AgentID << ' ' << a.Naam << ' ' << a.Open << ' ' << a.InWacht << ' ' << a.Opgelost << ' '
          << a.ReactieUur << ' ' << a.OplossingUur << ' ' << a.Reacties;
    // The ids in their order are enough to see whether the same open tickets are listed in the
    // same sequence.
    for (const Ticket& t : r.Oudste) s << "|#" << t.ID;
    return s.str();
}

// A desk from before opens without the reports' old indexes on tickets and builds the
// first-reply index after ready; meanwhile every report gives the same figures.
TEST_F(RapportWeek, TheLateIndexIsBuiltAfterOpenAndChangesNoFigure) {
    const std::vector<std::string> oud = {"idx_tickets_rapport_gemaakt", "idx_tickets_rapport_opgelost",
                                          "idx_tickets_rapport_gesloten", "idx_tickets_rapport_open"};
    const std::vector<RapportFilter> filters = {
        week(),
        {.Van = "2026-02-01", .Tot = "2026-02-07", .AgentID = anna},
        {.Van = "2026-02-01", .Tot = "2026-02-07", .TeamIDs = {werkplek}},
        {.Van = "2026-01-15", .Tot = "2026-03-02"},
    };
    // One text per filter, so that two moments in the life of the database can be compared in a
    // single expectation.
    auto cijfers = [&] {
        std::vector<std::string> uit;
        for (const RapportFilter& f : filters) uit.push_back(alleCijfers(rapport(f)));
        return uit;
    };
    // A read on a store opened anew, so that neither a kept report nor the copy answers.
    auto heropen = [&] {
        // The old store is closed and destroyed before the same file is opened again, so the new
        // one starts with its own empty memory. The assertions return from this lambda alone, not
        // from the test.
        ASSERT_TRUE(store_->Close());
        store_.reset();
        auto s = Store::Open((map_.pad() / store::kDatabaseBestand).string());
        ASSERT_TRUE(s.has_value()) << s.error().tekst();
        store_ = std::move(*s);
        // The clock belongs to the store object and must be set again. It reads `nu` at each call,
        // so later changes to that field are seen.
        store_->ZetKlok([this] { return nu; });
    };

    // A new database has it at once.
    EXPECT_EQ(OntbrekendeLateIndexen(*store_), std::vector<std::string>{});
    // The figures with the index in place, against which both later states are measured.
    const std::vector<std::string> met = cijfers();

    auto wissen = [&] {
        // Asked on the writing side, because SQLite holds this setting per connection and writes
        // are what it governs.
        return store_->Schrijf([](sqlite::Database& db) { return db.queryInt("PRAGMA secure_delete"); });
    };
    const int64_t wissenVoor = wissen().value();
    sql("DROP INDEX idx_comments_reactie");
    // Makes the database look like one from before. All four stand on the same column here, since
    // the test asks only whether these names are gone after opening.
    for (const std::string& naam : oud) sql("CREATE INDEX " + naam + " ON tickets(created_at)");
    heropen();
    for (const std::string& naam : oud)
        EXPECT_EQ(tel("SELECT count(*) FROM sqlite_master WHERE name = '" + naam + "'"), 0);
    // They went without their pages overwritten; what the store frees later is overwritten again.
    EXPECT_EQ(wissen().value(), wissenVoor);
    // Opening must not build the index itself: it is reported as missing, and the reports below
    // have to do without it.
    EXPECT_EQ(OntbrekendeLateIndexen(*store_), std::vector<std::string>{"idx_comments_reactie"});
    EXPECT_EQ(cijfers(), met);

    // A stop asked for beforehand must leave the index unbuilt. The next call, without a stop,
    // still has it to build and names it.
    std::stop_source gestopt;
    gestopt.request_stop();
    EXPECT_TRUE(BouwLateIndexen(*store_, gestopt.get_token()).empty());
    EXPECT_EQ(BouwLateIndexen(*store_), std::vector<std::string>{"idx_comments_reactie"});
    EXPECT_EQ(OntbrekendeLateIndexen(*store_), std::vector<std::string>{});
    // With nothing missing, a further call builds nothing, so it can be repeated.
    EXPECT_TRUE(BouwLateIndexen(*store_).empty());

    // Opened again so that the figures are counted anew with the index, not taken from the report
    // kept while it was missing.
    heropen();
    EXPECT_EQ(cijfers(), met);
}

}  // namespace
}  // namespace orvanta::store::test
