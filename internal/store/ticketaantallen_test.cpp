/*
 * Seeds one ticket in each of five statuses and checks both counts: 5 for the whole table, 3 for
 * nieuw, in_behandeling and wacht, so opgelost and gesloten are left out.
 */
#include <gtest/gtest.h>

#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::store {
namespace {

class TicketAantallenTest : public test::StoreTest {};

TEST_F(TicketAantallenTest, OpenCountsNewInProgressAndWaitingOnly) {
    sql("INSERT INTO tickets (nummer, onderwerp, status) VALUES ('T-1', 'a', 'nieuw'), ('T-2', 'b', 'in_behandeling'), "
        "('T-3', 'c', 'wacht'), ('T-4', 'd', 'opgelost'), ('T-5', 'e', 'gesloten')");
    auto n = TelTicketsEnOpen(*store_);
    ASSERT_TRUE(n.has_value()) << n.error().tekst();
    EXPECT_EQ(n->Alle, 5);
    EXPECT_EQ(n->Open, 3);
}

}  // namespace
}  // namespace orvanta::store
