/*
 * Exercises in-app notifications, the silence switch of a ticket, Teams chat ids and the age test
 * of an account through the store's functions. Each test starts with one user and two tickets from
 * the fixture, and the base class supplies the store, the clock and the SQL helpers. Results are
 * read back through a related store function or counted with SQL. Within a test the steps build on
 * each other, so a call added halfway can change the counts expected further down.
 */
#include <gtest/gtest.h>

#include <thread>

#include "store/meldingen.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

class MeldingenTest : public test::GegevensTest {
  protected:
    // The base set-up comes first because the user and the tickets are created on top of it.
    void SetUp() override {
        test::GegevensTest::SetUp();
        ik = gebruiker("Ik", "ik@x.nl");
        t1 = ticket("T-1");
        t2 = ticket("T-2");
    }
    int64_t ik = 0, t1 = 0, t2 = 0;
};

TEST_F(MeldingenTest, EenPerSoortPerUTCDag) {
    // 23:30 UTC, which is already the next day in local time in Amsterdam.
    nu = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{23} + std::chrono::minutes{30};
    EXPECT_EQ(store::MaakNotificatie(*store_, ik, t1, "toegewezen", "eerste"), true);
    EXPECT_EQ(store::MaakNotificatie(*store_, ik, t1, "toegewezen", "andere tekst"), false);
    EXPECT_EQ(store::MaakNotificatie(*store_, ik, t1, "nieuwe_reactie", "andere soort"), true);
    EXPECT_EQ(store::MaakNotificatie(*store_, ik, t2, "toegewezen", "ander ticket"), true);
    // The clock now stands at 23:59 UTC, still 2 March.
    nu += std::chrono::minutes{29};
    EXPECT_EQ(store::MaakNotificatie(*store_, ik, t1, "toegewezen", "nog dezelfde UTC-dag"), false);
    // One minute more makes it 00:00 UTC on 3 March, so the same kind and ticket are accepted
    // again.
    nu += std::chrono::minutes{1};
    EXPECT_EQ(store::MaakNotificatie(*store_, ik, t1, "toegewezen", "volgende UTC-dag"), true);
    // Four of the six calls returned true; the two refused ones left no row.
    EXPECT_EQ(store::TelOngelezen(*store_, ik), 4);
}

// Eight threads ask for the same user, ticket and kind. Exactly one may be told that it made the
// row, and the table must agree.
TEST_F(MeldingenTest, GelijktijdigeAanroepenSchrijvenEenRij) {
    std::atomic<int> gemaakt{0};
    std::vector<std::thread> draden;
    for (int i = 0; i < 8; ++i)
        draden.emplace_back(
            [&] { gemaakt += store::MaakNotificatie(*store_, ik, t1, "toegewezen", "x") == true ? 1 : 0; });
    // All threads must have finished before the counter and the table are read.
    for (auto& d : draden) d.join();
    EXPECT_EQ(gemaakt.load(), 1);
    EXPECT_EQ(tel("SELECT count(*) FROM notificaties"), 1);
}

TEST_F(MeldingenTest, LijstNieuwsteHonderdEnGelezen) {
    // Written with SQL because MaakNotificatie would accept only one of this kind per day. In the
    // fresh table the ids run from 1 to 150, so the text "melding 149" belongs to id 149.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
        "INSERT INTO notificaties (user_id, ticket_id, soort, tekst) SELECT " +
        std::to_string(ik) + ", " + std::to_string(t1) + ", 'soort', 'melding ' || i FROM n");
    // Makes the newest one read, so that the two lists below must start at different rows.
    sql("UPDATE notificaties SET gelezen = 1 WHERE id = 150");
    auto ongelezen = store::LijstNotificaties(*store_, ik, true);
    ASSERT_TRUE(ongelezen);
    ASSERT_EQ(ongelezen->size(), 100u);
    EXPECT_EQ(ongelezen->front().Tekst, "melding 149");
    EXPECT_EQ(ongelezen->front().Nummer, "T-1");
    EXPECT_EQ(ongelezen->front().Onderwerp, "Printer");
    auto alle = store::LijstNotificaties(*store_, ik, false);
    ASSERT_TRUE(alle);
    ASSERT_EQ(alle->size(), 100u);
    EXPECT_EQ(alle->front().Tekst, "melding 150");
    EXPECT_TRUE(alle->front().Gelezen);
    // 150 rows less the one marked read, which shows that the count ignores the limit of 100.
    EXPECT_EQ(store::TelOngelezen(*store_, ik), 149);
    ASSERT_TRUE(store::MarkeerGelezen(*store_, ik));
    EXPECT_EQ(store::TelOngelezen(*store_, ik), 0);
    EXPECT_TRUE(store::LijstNotificaties(*store_, ik, true)->empty());
}

TEST_F(MeldingenTest, StilteTeamsChatEnAccountleeftijd) {
    EXPECT_EQ(store::MeldingenUit(*store_, t1), false);
    EXPECT_EQ(store::MeldingenUit(*store_, 99999), false);
    ASSERT_TRUE(store::ZetMeldingenUit(*store_, t2, true));
    EXPECT_EQ(store::MeldingenUit(*store_, t2), true);
    EXPECT_EQ(store::TicketsZonderMeldingen(*store_), std::set<int64_t>{t2});
    ASSERT_TRUE(store::ZetMeldingenUit(*store_, t2, false));
    EXPECT_EQ(store::TicketsZonderMeldingen(*store_), std::set<int64_t>{});

    EXPECT_EQ(store::TeamsChatVan(*store_, ik), "");
    ASSERT_TRUE(store::ZetTeamsChat(*store_, ik, "19:chat@thread.v2"));
    EXPECT_EQ(store::TeamsChatVan(*store_, ik), "19:chat@thread.v2");

    // Pins the creation time, so that the comparisons below do not depend on the clock.
    sql("UPDATE users SET created_at = '2026-03-02T09:00:00.000Z' WHERE id = " + std::to_string(ik));
    EXPECT_EQ(store::AccountJongerDan(*store_, ik, "2026-03-01T09:00:00.000Z"), true);
    EXPECT_EQ(store::AccountJongerDan(*store_, ik, "2026-03-02T09:00:00.000Z"), false);
    EXPECT_EQ(store::AccountJongerDan(*store_, ik, ""), false);
    EXPECT_EQ(store::AccountJongerDan(*store_, 99999, "2000-01-01T00:00:00.000Z"), false);
}

}  // namespace
}  // namespace orvanta::store
