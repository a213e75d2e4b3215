/*
 * Checks when a scheduled run is due and how the worker paces its checks, on a clock the tests
 * move themselves. One test rewrites the stored moment of the last success and asks magDraaien.
 * The other gives the worker a wait function that advances the clock instead of sleeping, joins
 * the run just started and notes its minute.
 */
#include "inventaris/inventaris.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/testhulp.h"
#include "store/tijd.h"
#include "store/toestand.h"

namespace orvanta::inventaris {
namespace {

using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

class InventarisWerker : public store::test::StoreTest {
  protected:
    // A run's task holds a reference to the store, so it must be joined before the base class does
    // its own teardown.
    void TearDown() override {
        Stop();
        StoreTest::TearDown();
    }
    void zet(const store::InstellingDef& def, const std::string& w) {
        ASSERT_TRUE(store::test::ZetRuw(*store_, def.sleutel, w).has_value());
    }
    std::string terug(std::chrono::minutes m) { return store::TijdTekst(nu - m); }
};

// Exactly 24 hours counts as due, 23 does not. The interval of 1 << 60 hours lies above kMaxUren
// (876000), so magDraaien refuses it before the hour arithmetic could overflow.
TEST_F(InventarisWerker, WhenARunIsDue) {
    struct Geval {
        const char* naam;
        int64_t uren;
        std::string laatst;
        bool due;
    } gevallen[] = {
        {"never ran", 24, "", true},
        {"unreadable last run", 24, "gisteren", true},
        {"an hour short", 24, terug(23h), false},
        {"a full interval", 24, terug(24h), true},
        {"a huge interval never comes", int64_t{1} << 60, terug(24h * 365 * 50), false},
    };
    for (const auto& g : gevallen) {
        ASSERT_TRUE(store::WisToestand(*store_, store::toestand::Inventaris));
        if (!g.laatst.empty()) {
            ASSERT_TRUE(
                store::ZetToestand(*store_, store::toestand::Inventaris, store::ToestandSoort::ok, ToestandKlaar));
            sql("UPDATE toestand SET gelukt_op = '" + g.laatst + "' WHERE onderwerp = 'inventaris'");
        }
        EXPECT_EQ(magDraaien(*store_, g.uren), g.due) << g.naam;
    }
}

// The worker on the store's clock: the first check 3 minutes after start, then every 10
// minutes. Without chosen groups every run fails and leaves no success's moment, so the
// worker tries again at each check; interval 0 runs nothing by schedule.
TEST_F(InventarisWerker, WorkerChecksAfterThreeMinutesThenEveryTen) {
    struct Geval {
        const char* interval;
        std::vector<int> runs;  // minutes after start
    } gevallen[] = {
        {"", {3, 13, 23, 33}},
        {"abc", {3, 13, 23, 33}},
        {"0", {}},
        {"-2", {}},
    };
    for (const auto& g : gevallen) {
        zet(store::inst::InventarisIntervalUren, g.interval);
        const store::Moment begin = nu;
        std::vector<int> runs;
        int wachten = 0;
        {
            auto w = StartWorker(*store_, [&](std::stop_token, std::chrono::seconds duur) {
                // Joined before the clock moves, so the failure is on record and nu is still the
                // minute the run began.
                WachtOpRun();
                if (const std::string f = store::ToestandFoutCode(*store_, store::toestand::Inventaris); !f.empty()) {
                    EXPECT_EQ(f, FoutGeenGroepen);
                    runs.push_back(
                        static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(nu - begin).count()));
                    // Cleared so that the next wait does not count the same failure again.
                    EXPECT_TRUE(store::WisToestand(*store_, store::toestand::Inventaris));
                }
                nu += duur;
                // The count ends the waiting, not the stop token: four waits return true and give
                // four rounds, and the fifth collects the last run.
                return ++wachten <= 4;
            });
        }
        EXPECT_THAT(runs, ElementsAreArray(g.runs)) << "interval " << g.interval;
        EXPECT_FALSE(store::HaalToestand(*store_, store::toestand::Inventaris));
        EXPECT_EQ(HuidigeStap(), "");
    }
}

}  // namespace
}  // namespace orvanta::inventaris
