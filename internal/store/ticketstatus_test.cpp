#include "store/ticketstatus.h"

#include <gtest/gtest.h>

#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::store {
namespace {

TEST(TicketStatusTest, EveryStatusReadsBackFromItsTextAndNothingElseReads) {
    for (TicketStatus s : AlleStatussen) EXPECT_EQ(LeesTicketStatus(StatusTekst(s)), s) << StatusTekst(s);
    for (std::string_view vreemd : {"", "open", "lopend", "Nieuw", "nieuw ", "in behandeling"})
        EXPECT_EQ(LeesTicketStatus(vreemd), std::nullopt) << vreemd;
    EXPECT_TRUE(StatusIn("wacht", OpenStatussen));
    EXPECT_FALSE(StatusIn("wacht", LopendeStatussen));
    EXPECT_FALSE(StatusIn("Wacht", OpenStatussen));
}

class TicketStatusSqlTest : public test::StoreTest {};

// One ticket in each status: the stored texts are the ones the database's check allows, and
// each group's SQL selects exactly its statuses.
TEST_F(TicketStatusSqlTest, GroupsSelectTheirStatusesFromTheDatabase) {
    for (TicketStatus s : AlleStatussen) {
        auto t = Maak(*store_, {.Onderwerp = "x", .MelderEmail = "a@klant.nl", .Kanaal = "mail"});
        ASSERT_TRUE(t.has_value()) << t.error().tekst();
        sql("UPDATE tickets SET status = '" + std::string(StatusTekst(s)) + "' WHERE id = " + std::to_string(t->ID));
    }
    const auto tel = [&](std::span<const TicketStatus> groep) {
        return store_->Schrijf([&](sqlite::Database& db) {
            return db.queryInt("SELECT count(*) FROM tickets t WHERE " + StatusInSql("t.status", groep));
        });
    };
    EXPECT_EQ(tel(AlleStatussen), 5);
    EXPECT_EQ(tel(OpenStatussen), 3);
    EXPECT_EQ(tel(LopendeStatussen), 2);
    EXPECT_EQ(tel(AfgerondeStatussen), 2);
    // Word for word the condition of the partial index on open tickets, so that queries can use it.
    EXPECT_EQ(StatusInSql("t.status", OpenStatussen), "t.status IN ('nieuw','in_behandeling','wacht')");
}

}  // namespace
}  // namespace orvanta::store
