#include "web/vertraging.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "store/tickets.h"
#include "store/tickettest.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;

TEST(VertragingUit, Setting) {
    struct Geval {
        std::string_view waarde;
        int64_t seconden;
    } gevallen[] = {
        {"", 60},       {"60", 60},      {"0", 0},
        {"15", 15},     {"+7", 7},       {"-5", 60},
        {"abc", 60},    {"1.5", 60},     {" 5", 60},
        {"3600", 3600}, {"99999", 3600}, {"99999999999999999999999", 60},  // not a number this system can hold
    };
    for (const auto& g : gevallen) EXPECT_EQ(vertragingUit(g.waarde).count(), g.seconden) << g.waarde;
}

// Records the work that ran, in order, and lets a test wait for it.
class Logboek {
  public:
    Vertrager::Werk werk(std::string naam) {
        return [this, naam](const store::Ticket& t) {
            std::lock_guard lock(mu_);
            regels_.push_back(naam + "@" + std::to_string(t.ID));
            cv_.notify_all();
        };
    }
    bool wachtOp(size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 5s, [&] { return regels_.size() >= n; });
    }
    std::vector<std::string> regels() {
        std::lock_guard lock(mu_);
        return regels_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> regels_;
};

const Vertrager::Test altijd = [](const store::Ticket&) { return true; };

class VertragingTest : public store::test::TicketTest {
  protected:
    // One second of the setting lasts a millisecond here.
    VertragingOpties snel{.seconde = 1ms};
    Logboek log;
};

TEST_F(VertragingTest, ReplacementRunsOnlyTheLastAction) {
    Vertrager v(*store_, snel);
    auto a = maak(), b = maak();
    // The replaced action would fire long after the test ends: had it stayed, it would still wait.
    zet("actie_vertraging", "3600");
    v.naVertraging(a.ID, "status", altijd, log.werk("opgelost"));
    zet("actie_vertraging", "30");
    v.naVertraging(a.ID, "status", altijd, log.werk("gesloten"));
    v.naVertraging(a.ID, "anders", altijd, log.werk("ander soort"));
    EXPECT_EQ(v.wachtend(), 2u);
    // A later ticket, due last: once it ran, everything before it has had its turn.
    zet("actie_vertraging", "60");
    v.naVertraging(b.ID, "status", altijd, log.werk("laatste"));
    ASSERT_TRUE(log.wachtOp(3));
    EXPECT_EQ(log.regels(),
              (std::vector<std::string>{"gesloten@" + std::to_string(a.ID), "ander soort@" + std::to_string(a.ID),
                                        "laatste@" + std::to_string(b.ID)}));
    EXPECT_EQ(v.wachtend(), 0u);
}

TEST_F(VertragingTest, TestAndTrashAtFiringTime) {
    zet("actie_vertraging", "300");
    Vertrager v(*store_, snel);
    auto heropend = maak(), prullenbak = maak(), weg = maak(), marker = maak();
    zetKolom(heropend.ID, "status = 'opgelost'");
    v.naVertraging(
        heropend.ID, "status", [](const store::Ticket& t) { return t.Status == store::TicketStatus::opgelost; },
        log.werk("heropend"));
    v.naVertraging(prullenbak.ID, "status", altijd, log.werk("prullenbak"));
    v.naVertraging(weg.ID, "status", altijd, log.werk("weg"));
    // Changed after scheduling: the test and the trash check see the ticket as it then stands.
    zetKolom(heropend.ID, "status = 'in_behandeling'");
    ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, prullenbak.ID, 0));
    sql("DELETE FROM tickets WHERE id = " + std::to_string(weg.ID));
    zet("actie_vertraging", "400");
    v.naVertraging(marker.ID, "status", altijd, log.werk("marker"));
    ASSERT_TRUE(log.wachtOp(1));
    EXPECT_EQ(log.regels(), std::vector<std::string>{"marker@" + std::to_string(marker.ID)});
}

TEST_F(VertragingTest, DelayZeroRunsAtOnceAndLeavesPendingInPlace) {
    zet("actie_vertraging", "3600");
    Vertrager v(*store_, snel);
    auto t = maak();
    v.naVertraging(t.ID, "status", altijd, log.werk("later"));
    zet("actie_vertraging", "0");
    v.naVertraging(t.ID, "status", altijd, log.werk("nu"));
    // Ran in this thread, before the call returned.
    EXPECT_EQ(log.regels(), std::vector<std::string>{"nu@" + std::to_string(t.ID)});
    EXPECT_EQ(v.wachtend(), 1u);
}

TEST_F(VertragingTest, StopCarriesOutPendingActions) {
    zet("actie_vertraging", "3600");
    auto v = std::make_unique<Vertrager>(*store_, snel);
    auto a = maak(), b = maak(), c = maak();
    v->naVertraging(a.ID, "status", altijd, log.werk("eerst"));
    v->naVertraging(a.ID, "status", altijd, log.werk("vervangen"));
    v->naVertraging(b.ID, "status", altijd, log.werk("prullenbak"));
    v->naVertraging(
        c.ID, "status", [](const store::Ticket&) { return false; }, log.werk("geldt niet"));
    ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, b.ID, 0));
    v->stop();
    // Every pending action had its turn before stop returned, by the same rules as a firing.
    EXPECT_EQ(log.regels(), std::vector<std::string>{"vervangen@" + std::to_string(a.ID)});
    EXPECT_EQ(v->wachtend(), 0u);
    // After the stop nothing waits any more: a new action runs at once.
    v->naVertraging(c.ID, "status", altijd, log.werk("na stop"));
    EXPECT_EQ(log.regels().size(), 2u);
    v->stop();
    v.reset();  // the destructor's stop runs nothing twice
    EXPECT_EQ(log.regels().size(), 2u);

    // The destructor alone also carries out what is pending.
    {
        Vertrager w(*store_, snel);
        w.naVertraging(a.ID, "status", altijd, log.werk("bij afbreken"));
    }
    EXPECT_EQ(log.regels().back(), "bij afbreken@" + std::to_string(a.ID));
}

}  // namespace
}  // namespace orvanta::web
