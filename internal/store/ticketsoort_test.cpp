/*
 * Sends every kind in TicketSoorten to its text and back, and checks that foreign texts fall back
 * to the default.
 */
#include "store/ticketsoort.h"

#include <gtest/gtest.h>

namespace orvanta::store {
namespace {

TEST(TicketSoortTest, EveryKindReadsBackFromItsTextAndAnyOtherTextIsTheDefault) {
    for (TicketSoort s : TicketSoorten) {
        EXPECT_EQ(LeesTicketSoort(SoortTekst(s)), s) << SoortTekst(s);
        EXPECT_EQ(SoortTekstOfStandaard(SoortTekst(s)), SoortTekst(s));
    }
    // A capital, a trailing space and a longer word: only an exact match counts.
    for (std::string_view vreemd : {"", "Vraag", "vraag ", "incident", "storingen"}) {
        EXPECT_FALSE(IsTicketSoort(vreemd)) << vreemd;
        EXPECT_EQ(SoortTekstOfStandaard(vreemd), "storing") << vreemd;
    }
}

}  // namespace
}  // namespace orvanta::store
