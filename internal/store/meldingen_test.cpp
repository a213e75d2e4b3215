#include <gtest/gtest.h>

#include <thread>

#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

class MeldingenTest : public test::GegevensTest {
  protected:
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
    EXPECT_TRUE(store_->MaakNotificatie(ik, t1, "toegewezen", "eerste"));
    EXPECT_FALSE(store_->MaakNotificatie(ik, t1, "toegewezen", "andere tekst"));
    EXPECT_TRUE(store_->MaakNotificatie(ik, t1, "nieuwe_reactie", "andere soort"));
    EXPECT_TRUE(store_->MaakNotificatie(ik, t2, "toegewezen", "ander ticket"));
    nu += std::chrono::minutes{29};
    EXPECT_FALSE(store_->MaakNotificatie(ik, t1, "toegewezen", "nog dezelfde UTC-dag"));
    nu += std::chrono::minutes{1};
    EXPECT_TRUE(store_->MaakNotificatie(ik, t1, "toegewezen", "volgende UTC-dag"));
    EXPECT_EQ(store_->TelOngelezen(ik), 4);
}

TEST_F(MeldingenTest, GelijktijdigeAanroepenSchrijvenEenRij) {
    std::atomic<int> gemaakt{0};
    std::vector<std::thread> draden;
    for (int i = 0; i < 8; ++i)
        draden.emplace_back([&] { gemaakt += store_->MaakNotificatie(ik, t1, "toegewezen", "x") ? 1 : 0; });
    for (auto& d : draden) d.join();
    EXPECT_EQ(gemaakt.load(), 1);
    EXPECT_EQ(tel("SELECT count(*) FROM notificaties"), 1);
}

TEST_F(MeldingenTest, LijstNieuwsteHonderdEnGelezen) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
        "INSERT INTO notificaties (user_id, ticket_id, soort, tekst) SELECT " +
        std::to_string(ik) + ", " + std::to_string(t1) + ", 'soort', 'melding ' || i FROM n");
    sql("UPDATE notificaties SET gelezen = 1 WHERE id = 150");
    auto ongelezen = store_->LijstNotificaties(ik, true);
    ASSERT_TRUE(ongelezen);
    ASSERT_EQ(ongelezen->size(), 100u);
    EXPECT_EQ(ongelezen->front().Tekst, "melding 149");
    EXPECT_EQ(ongelezen->front().Nummer, "T-1");
    EXPECT_EQ(ongelezen->front().Onderwerp, "Printer");
    auto alle = store_->LijstNotificaties(ik, false);
    ASSERT_TRUE(alle);
    ASSERT_EQ(alle->size(), 100u);
    EXPECT_EQ(alle->front().Tekst, "melding 150");
    EXPECT_TRUE(alle->front().Gelezen);
    EXPECT_EQ(store_->TelOngelezen(ik), 149);
    store_->MarkeerGelezen(ik);
    EXPECT_EQ(store_->TelOngelezen(ik), 0);
    EXPECT_TRUE(store_->LijstNotificaties(ik, true)->empty());
}

TEST_F(MeldingenTest, StilteTeamsChatEnAccountleeftijd) {
    EXPECT_FALSE(store_->MeldingenUit(t1));
    EXPECT_FALSE(store_->MeldingenUit(99999));
    ASSERT_TRUE(store_->ZetMeldingenUit(t2, true));
    EXPECT_TRUE(store_->MeldingenUit(t2));
    EXPECT_EQ(store_->TicketsZonderMeldingen(), std::set<int64_t>{t2});
    ASSERT_TRUE(store_->ZetMeldingenUit(t2, false));
    EXPECT_TRUE(store_->TicketsZonderMeldingen().empty());

    EXPECT_EQ(store_->TeamsChatVan(ik), "");
    ASSERT_TRUE(store_->ZetTeamsChat(ik, "19:chat@thread.v2"));
    EXPECT_EQ(store_->TeamsChatVan(ik), "19:chat@thread.v2");

    sql("UPDATE users SET created_at = '2026-03-02T09:00:00.000Z' WHERE id = " + std::to_string(ik));
    EXPECT_TRUE(store_->AccountJongerDan(ik, "2026-03-01T09:00:00.000Z"));
    EXPECT_FALSE(store_->AccountJongerDan(ik, "2026-03-02T09:00:00.000Z"));
    EXPECT_FALSE(store_->AccountJongerDan(ik, ""));
    EXPECT_FALSE(store_->AccountJongerDan(99999, "2000-01-01T00:00:00.000Z"));
}

}  // namespace
}  // namespace orvanta::store
