#include "net/lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "net/outside.h"
#include "testhulp/stil.h"

namespace orvanta::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

addrinfo tcpHints() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

// A name is a wait the mark refuses; an address literal asks no resolver and passes.
TEST(LookUp, AMarkedThreadLooksUpNoNameButReadsAnAddress) {
    RefuseMarkedOutsideCalls(true);
    {
        NoOutsideCalls mark;
        auto naam = LookUp("localhost", "80", tcpHints(), Clock::now() + 10s);
        ASSERT_FALSE(naam);
        EXPECT_TRUE(naam.error().is(FoutSoort::geweigerd));
        EXPECT_EQ(naam.error().tekst(),
                  "naam opzoeken: localhost vanaf een verzoekdraad: deze route heeft geen eigen baan");
        auto adres = LookUp("127.0.0.1", "80", tcpHints(), Clock::now() + 10s);
        ASSERT_TRUE(adres) << adres.error().tekst();
        EXPECT_EQ((*adres)->ai_family, AF_INET);
    }
    auto naam = LookUp("localhost", "80", tcpHints(), Clock::now() + 10s);
    EXPECT_TRUE(naam) << naam.error().tekst();
    RefuseMarkedOutsideCalls(false);
}

// A look-up waits until its deadline, and a stop of the thread's outside calls leaves it at
// once: the caller goes on while the resolver runs out its time on its own thread.
TEST(LookUp, ALookUpOnSilentNameServersIsLeftAtAStopOrItsDeadline) {
    testhulp::StilleUdp een, twee;
    ASSERT_TRUE(een.ok() && twee.ok());
    auto vraag = [p1 = een.port(), p2 = twee.port()] { testhulp::vraagAanStilleServers(p1, p2); };

    std::stop_source stop;
    auto wacht = std::async(std::launch::async, [&] {
        StopOutsideCalls scope(stop.get_token());
        return RunLeavable(vraag, Clock::now() + 60s, "desk.voorbeeld.test opzoeken");
    });
    EXPECT_EQ(wacht.wait_for(300ms), std::future_status::timeout) << "the name servers never answer";
    stop.request_stop();
    ASSERT_EQ(wacht.wait_for(5s), std::future_status::ready);
    const Leeg gestopt = wacht.get();
    ASSERT_FALSE(gestopt);
    EXPECT_TRUE(gestopt.error().is(FoutSoort::tijdslimiet));
    EXPECT_EQ(gestopt.error().tekst(), "desk.voorbeeld.test opzoeken: gestopt");

    const Leeg verlopen = RunLeavable(vraag, Clock::now() + 200ms, "desk.voorbeeld.test opzoeken");
    ASSERT_FALSE(verlopen);
    EXPECT_EQ(verlopen.error().tekst(), "desk.voorbeeld.test opzoeken: time-out");

    // Asked to stop before it begins, nothing is started.
    StopOutsideCalls scope(stop.get_token());
    auto gestart = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(RunLeavable([gestart] { *gestart = true; }, Clock::now() + 60s, "x"));
    EXPECT_FALSE(*gestart);
}

// The program's stop ends the calls of every scope, those begun after it too, until a desk
// started anew in the process lets them call out again.
TEST(LookUp, TheProgramsStopLeavesTheLookUpsOfEveryScope) {
    testhulp::StilleUdp een, twee;
    ASSERT_TRUE(een.ok() && twee.ok());
    auto wacht = std::async(std::launch::async, [p1 = een.port(), p2 = twee.port()] {
        StopOutsideCalls scope{std::stop_token()};
        return RunLeavable([p1, p2] { testhulp::vraagAanStilleServers(p1, p2); }, Clock::now() + 60s, "opzoeken");
    });
    EXPECT_EQ(wacht.wait_for(300ms), std::future_status::timeout);
    StopAllOutsideCalls();
    ASSERT_EQ(wacht.wait_for(5s), std::future_status::ready);
    const Leeg gestopt = wacht.get();
    ASSERT_FALSE(gestopt);
    EXPECT_EQ(gestopt.error().tekst(), "opzoeken: gestopt");
    {
        StopOutsideCalls later{std::stop_token()};
        EXPECT_TRUE(OutsideCallStop().stop_requested());
    }
    ResumeOutsideCalls();
    StopOutsideCalls weer{std::stop_token()};
    EXPECT_FALSE(OutsideCallStop().stop_requested());
}

}  // namespace
}  // namespace orvanta::net
