#include "store/rapportage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/testgegevens.h"

namespace orvanta::store::test {
namespace {

namespace chr = std::chrono;

// One back-dated ticket row; an empty text stays NULL.
struct Rij {
    std::string created = {};
    std::string status = "nieuw";
    int64_t prioriteit = 2;
    std::string soort = "storing";
    int64_t team = 0, categorie = 0, agent = 0;
    std::string opgelost = {}, gesloten = {}, deadline = {}, verwijderd = {};
    int64_t wacht = 0;
};

class RapportTest : public GegevensTest {
  protected:
    int64_t rij(const Rij& r) {
        auto leeg = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
        auto nul = [](int64_t v) { return v ? std::optional<int64_t>(v) : std::nullopt; };
        return store_->Schrijf([&](sqlite::Database& db) -> int64_t {
            auto ok = db.run(
                "INSERT INTO tickets (nummer, onderwerp, soort, team_id, categorie_id, toegewezen_id, status, "
                "prioriteit, created_at, opgelost_op, gesloten_op, oplossing_vervalt_op, wacht_seconden, "
                "verwijderd_op) "
                "VALUES ('T' || (SELECT count(*) + 1 FROM tickets), 'Onderwerp', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                r.soort, nul(r.team), nul(r.categorie), nul(r.agent), r.status, r.prioriteit, r.created,
                leeg(r.opgelost), leeg(r.gesloten), leeg(r.deadline), r.wacht, leeg(r.verwijderd));
            EXPECT_TRUE(ok.has_value()) << ok.error().tekst();
            return db.lastInsertId();
        });
    }
    void reactie(int64_t ticket, int64_t user, const std::string& op, bool intern = false) {
        sql("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) VALUES (" + std::to_string(ticket) +
            ", " + std::to_string(user) + ", 'x', " + (intern ? "1" : "0") + ", '" + op + "')");
    }
    int64_t invoeg(const std::string& tekst) {
        sql(tekst);
        return tel("SELECT last_insert_rowid()");
    }
    Rapport rapport(RapportFilter f) {
        auto r = Rapportage(*store_, f);
        EXPECT_TRUE(r.has_value()) << r.error().tekst();
        return r.value_or(Rapport{});
    }
};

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
        anna = gebruiker("anna", "anna@x.test");
        bert = gebruiker("Bert", "bert@x.test");
        carla = gebruiker("Carla", "carla@x.test", "beheerder");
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
        reactie(t7, bert, "2026-02-06T10:00:00.000Z");
    }
    RapportFilter week() const { return {.Van = "2026-02-01", .Tot = "2026-02-07"}; }

    int64_t anna = 0, bert = 0, carla = 0, werkplek = 0, t1 = 0, t3 = 0, t5 = 0, t6 = 0;
};

TEST_F(RapportWeek, FiguresOfThePeriod) {
    const Rapport r = rapport(week());
    EXPECT_EQ(r.Van, "2026-02-01");
    EXPECT_EQ(r.Tot, "2026-02-07");
    EXPECT_EQ(r.Binnen, 3);
    EXPECT_EQ(r.Opgelost, 2);
    EXPECT_EQ(r.Gesloten, 1);
    EXPECT_EQ(r.Open, 3);
    EXPECT_DOUBLE_EQ(r.GemEersteReactie, 1.5);
    EXPECT_DOUBLE_EQ(r.GemDoorlooptijd, (23.0 + 336.0) / 2);
    EXPECT_EQ(r.MetDeadline, 2);
    EXPECT_EQ(r.BinnenDeadline, 1);

    ASSERT_EQ(r.PerDag.size(), 7u);
    std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>> dagen;
    for (const auto& d : r.PerDag) dagen.emplace_back(d.Dag, d.Binnen, d.Opgelost, d.BinnenPct);
    EXPECT_EQ(dagen, (decltype(dagen){{"2026-02-01", 1, 0, 100},
                                      {"2026-02-02", 0, 1, 0},
                                      {"2026-02-03", 1, 1, 100},
                                      {"2026-02-04", 0, 0, 0},
                                      {"2026-02-05", 0, 0, 0},
                                      {"2026-02-06", 1, 0, 100},
                                      {"2026-02-07", 0, 0, 0}}));

    using P = std::vector<std::pair<std::string, int64_t>>;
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
    EXPECT_EQ(std::tuple(a.AgentID, a.Open, a.InWacht, a.Opgelost, a.Reacties), std::tuple(anna, 0L, 1L, 1L, 2L));
    EXPECT_DOUBLE_EQ(a.OplossingUur, 23.0);
    EXPECT_DOUBLE_EQ(a.ReactieUur, 1.5);
    EXPECT_EQ(b.Naam, "Bert");
    EXPECT_EQ(std::tuple(b.AgentID, b.Open, b.InWacht, b.Opgelost, b.Reacties), std::tuple(bert, 1L, 0L, 1L, 0L));
    EXPECT_DOUBLE_EQ(b.OplossingUur, 336.0);
}

TEST_F(RapportWeek, NarrowedToTeamOrAgent) {
    RapportFilter team = week();
    team.TeamIDs = {werkplek};
    const Rapport r = rapport(team);
    EXPECT_EQ(std::tuple(r.Binnen, r.Opgelost, r.Open), std::tuple(2L, 1L, 1L));
    ASSERT_EQ(r.Oudste.size(), 1u);
    EXPECT_EQ(r.Oudste[0].ID, t6);

    RapportFilter agent = week();
    agent.AgentID = bert;
    const Rapport b = rapport(agent);
    EXPECT_EQ(std::tuple(b.Binnen, b.Opgelost, b.Gesloten, b.Open), std::tuple(0L, 1L, 1L, 1L));
    EXPECT_TRUE(b.PerAgent.empty());
    ASSERT_EQ(b.Oudste.size(), 1u);
    EXPECT_EQ(b.Oudste[0].ID, t5);
    ASSERT_EQ(b.TijdenAgent.size(), 1u);
    EXPECT_EQ(b.TijdenAgent[0].AgentID, bert);

    // A user in no team has the scope {-1}: nothing of the period, nothing open.
    RapportFilter geen = week();
    geen.TeamIDs = {-1};
    const Rapport g = rapport(geen);
    EXPECT_EQ(std::tuple(g.Binnen, g.Opgelost, g.Open), std::tuple(0L, 0L, 0L));
    EXPECT_TRUE(g.Oudste.empty() && g.TijdenAgent.empty() && g.PerTeam.empty());
}

TEST_F(RapportWeek, LastDayBeforeFirstGivesAnEmptyPeriodButOpenWork) {
    const Rapport r = rapport({.Van = "2026-02-07", .Tot = "2026-02-01"});
    EXPECT_EQ(std::tuple(r.Binnen, r.Opgelost, r.Gesloten, r.MetDeadline), std::tuple(0L, 0L, 0L, 0L));
    EXPECT_EQ(r.GemDoorlooptijd, 0.0);
    EXPECT_TRUE(r.PerDag.empty() && r.PerTeam.empty() && r.PerSoort.empty());
    EXPECT_EQ(r.Open, 3);
    EXPECT_EQ(r.Oudste.size(), 3u);
    ASSERT_EQ(r.TijdenAgent.size(), 2u);
    EXPECT_EQ(std::tuple(r.TijdenAgent[0].InWacht, r.TijdenAgent[0].Opgelost), std::tuple(1L, 0L));

    const Rapport een = rapport({.Van = "2026-02-03", .Tot = "2026-02-03"});
    ASSERT_EQ(een.PerDag.size(), 1u);
    EXPECT_EQ(std::tuple(een.PerDag[0].Binnen, een.PerDag[0].Opgelost), std::tuple(1L, 1L));
}

TEST_F(RapportTest, DefaultDaysAreTheLast31LocalDays) {
    // 23:30 UTC on 2 March is already 3 March in Amsterdam.
    nu = chr::sys_days{chr::year{2026} / 3 / 2} + chr::hours{23} + chr::minutes{30};
    const Rapport r = rapport({});
    ASSERT_EQ(r.PerDag.size(), 31u);
    EXPECT_EQ(r.PerDag.front().Dag, "2026-02-01");
    EXPECT_EQ(r.PerDag.back().Dag, "2026-03-03");
    EXPECT_EQ(std::tuple(r.Van, r.Tot), std::tuple(std::string("2026-02-01"), std::string("2026-03-03")));
}

TEST_F(RapportTest, BusiestDayScalesTheSeries) {
    for (int i = 0; i < 7; ++i) rij({.created = "2026-02-02T08:00:00.000Z"});
    for (int i = 0; i < 3; ++i)
        rij({.created = "2026-01-01T08:00:00.000Z", .status = "opgelost", .opgelost = "2026-02-03T08:00:00.000Z"});
    const Rapport r = rapport({.Van = "2026-02-01", .Tot = "2026-02-03"});
    ASSERT_EQ(r.PerDag.size(), 3u);
    EXPECT_EQ(r.PerDag[1].BinnenPct, 100);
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
            ASSERT_TRUE(r.has_value()) << g.van << ": " << r.error().tekst();
            EXPECT_EQ(r->PerDag.size(), static_cast<size_t>(MaxRapportDagen)) << g.van;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << g.van;
        EXPECT_TRUE(r.error().is(FoutSoort::ongeldig));
        EXPECT_EQ(r.error().tekst(), g.fout);
        EXPECT_FALSE(TijdenPerAgent(*store_, {.Van = g.van, .Tot = g.tot}).has_value());
    }
}

TEST_F(RapportTest, NamesAlikeKeepTheOrderFirstMet) {
    // "kees" has open work (met by the first query), "Kees" only a resolved ticket (the second).
    const int64_t groot = gebruiker("Kees", "kees1@x.test");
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
    EXPECT_EQ(ids, (std::vector<int64_t>{ander, klein, groot}));
}

}  // namespace
}  // namespace orvanta::store::test
