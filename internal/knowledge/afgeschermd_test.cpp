/*
 * Runs small pieces of work in the isolated child and checks what reaches the caller: a result or
 * error handed over by the work, a text cut at the byte cap, or one of the two fixed errors for a
 * child that runs out of time or dies. Each case passes its work as a lambda. Where a limit
 * matters it overrides one field of the limits, so the others keep their defaults.
 */
#include "knowledge/afgeschermd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace orvanta::knowledge {
namespace {

using namespace std::chrono_literals;

TEST(Afgeschermd, TextAndErrorsComeBackAsTheWorkGaveThem) {
    auto tekst = Afgeschermd([] { return Uitkomst<std::string>("Hallo\nwereld"); });
    ASSERT_TRUE(tekst) << tekst.error().tekst();
    EXPECT_EQ(*tekst, "Hallo\nwereld");

    // An empty text is a success with an empty value, not a failure.
    auto leeg = Afgeschermd([] { return Uitkomst<std::string>(""); });
    ASSERT_TRUE(leeg) << leeg.error().tekst();
    EXPECT_EQ(*leeg, "");

    auto fout = Afgeschermd([]() -> Uitkomst<std::string> {
        return std::unexpected(wikkel(Fout("kapot\nstuk", FoutSoort::ongeldig), "geen geldige pdf"));
    });
    ASSERT_FALSE(fout);
    EXPECT_EQ(fout.error().tekst(), "geen geldige pdf: kapot stuk");
    EXPECT_EQ(fout.error().kern(), "kapot stuk");
    EXPECT_TRUE(fout.error().is(FoutSoort::ongeldig));
}

TEST(Afgeschermd, TextPastTheCapIsCutAtACharacter) {
    // The é fills bytes 2 and 3, so a cap of 3 falls inside it and the cut moves back to 2 bytes.
    // The literal is split because the hex escape would otherwise take in the c and d that follow.
    auto t = Afgeschermd([] { return Uitkomst<std::string>("ab\xC3\xA9" "cd"); }, {.maxUit = 3});
    ASSERT_TRUE(t) << t.error().tekst();
    EXPECT_EQ(*t, "ab");
}

// What a hostile document can make a parser do, and what reaches the caller.
TEST(Afgeschermd, AChildThatLoopsCrashesOrSwellsCostsOnlyItself) {
    const auto begin = std::chrono::steady_clock::now();
    auto lus = Afgeschermd(
        []() -> Uitkomst<std::string> {
            // The empty asm counts as a side effect, so the compiler may not drop the endless
            // loop.
            for (;;) __asm__ volatile("" ::: "memory");
        },
        {.tijd = 300ms});
    ASSERT_FALSE(lus);
    EXPECT_EQ(lus.error().tekst(), "het lezen duurde te lang");
    EXPECT_TRUE(lus.error().is(FoutSoort::tijdslimiet));
    // The bound lies under the default of 20 s, so it also shows that the 300 ms was used.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);

    auto crash = Afgeschermd([]() -> Uitkomst<std::string> {
        std::raise(SIGSEGV);
        return std::string("nooit");
    });
    ASSERT_FALSE(crash);
    EXPECT_EQ(crash.error().tekst(), "het document kon niet veilig worden gelezen");
}

TEST(Afgeschermd, AChildThatSwellsPastItsMemoryFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's reservations leave no address space limit to set";
#endif
    auto hap = Afgeschermd(
        []() -> Uitkomst<std::string> {
            std::vector<std::vector<char>> blokken;
            // 64 blocks of 64 MiB make 4 GiB against the 256 MiB allowed, so an allocation fails
            // long before the loop ends.
            for (int i = 0; i < 64; ++i) {
                blokken.emplace_back(std::size_t(64) << 20);
                std::memset(blokken.back().data(), 1, blokken.back().size());
            }
            return std::string("4 GiB gehaald");
        },
        {.geheugen = std::size_t(256) << 20});
    ASSERT_FALSE(hap);
    EXPECT_EQ(hap.error().tekst(), "het document kon niet veilig worden gelezen");
}

}  // namespace
}  // namespace orvanta::knowledge
