/*
 * Tests that wrapped errors keep their kind, status and text order, and that the PROBEER macros
 * return early or yield a value. The helpers form a call chain, keten over controleer and
 * verdubbel over leesGetal, in which a flag makes a chosen step fail.
 */
#include "fout/fout.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

Uitkomst<int> leesGetal(bool lukt) {
    if (!lukt) return fout("geen rijen", FoutSoort::geenRijen);
    return 7;
}

Uitkomst<int> verdubbel(bool lukt) {
    int n = PROBEER_WIKKEL(leesGetal(lukt), "getal lezen");
    return n * 2;
}

Leeg controleer(bool lukt) {
    if (!lukt) return fout("kapot");
    return {};
}

Uitkomst<std::string> keten(bool eerste, bool tweede) {
    // Yields nothing for a Leeg; only the early return matters here.
    PROBEER(controleer(eerste));
    int n = PROBEER(verdubbel(tweede));
    return std::to_string(n);
}

TEST(Fout, WrappingKeepsKindAndChainsText) {
    Fout f = wikkel(wikkel(Fout("no such table", FoutSoort::nietGevonden), "schema lezen"), "database openen");
    EXPECT_EQ(f.tekst(), "database openen: schema lezen: no such table");
    EXPECT_TRUE(f.is(FoutSoort::nietGevonden));
    EXPECT_EQ(f.kern(), "no such table");
    ASSERT_NE(f.oorzaak(), nullptr);
    EXPECT_EQ(f.oorzaak()->tekst(), "schema lezen: no such table");
}

TEST(Fout, WrappingKeepsTheServicesStatus) {
    Fout f = wikkel(Fout("Graph geeft 403", FoutSoort::extern_, 403), "rechten lezen");
    EXPECT_EQ(f.status(), 403);
    EXPECT_TRUE(f.is(FoutSoort::extern_));
    EXPECT_EQ(Fout("kapot").status(), 0);
}

TEST(Fout, ProbeerPropagatesOrYields) {
    // leesGetal gives 7, verdubbel makes it 14.
    EXPECT_EQ(*keten(true, true), "14");

    auto eersteFaalt = keten(false, true);
    ASSERT_FALSE(eersteFaalt);
    EXPECT_EQ(eersteFaalt.error().tekst(), "kapot");

    auto tweedeFaalt = keten(true, false);
    ASSERT_FALSE(tweedeFaalt);
    // The context comes from verdubbel's PROBEER_WIKKEL; the plain PROBEER in keten passes the
    // error on without adding text.
    EXPECT_EQ(tweedeFaalt.error().tekst(), "getal lezen: geen rijen");
    EXPECT_TRUE(tweedeFaalt.error().is(FoutSoort::geenRijen));
}

}  // namespace
}  // namespace orvanta
