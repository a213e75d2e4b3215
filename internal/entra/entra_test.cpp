#include "entra/entra.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/testhulp.h"
#include "store/tijd.h"
#include "store/toestand.h"

namespace orvanta::entra {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class Schema : public store::test::StoreTest {
  protected:
    void zet(const store::InstellingDef& def, const std::string& w) {
        ASSERT_TRUE(store::test::ZetRuw(*store_, def.sleutel, w).has_value());
    }
    std::string terug(std::chrono::minutes m) { return store::TijdTekst(nu - m); }
    // The moment of the last good import as its status record keeps it; empty: none.
    void zetLaatst(const std::string& moment) {
        ASSERT_TRUE(store::WisToestand(*store_, store::toestand::EntraSync));
        if (!moment.empty())
            sql("INSERT INTO toestand (onderwerp, soort, op, gelukt_op) VALUES ('" +
                std::string(store::toestand::EntraSync) + "', 'ok', '" + moment + "', '" + moment + "')");
    }
    store::Toestand laatste() {
        return store::HaalToestand(*store_, store::toestand::EntraSync).value_or(store::Toestand{});
    }
};

TEST_F(Schema, WhenAnImportIsDue) {
    struct Geval {
        const char* naam;
        std::string interval, start, laatst;
        bool due;
    } gevallen[] = {
        {"no interval", "", "", "", false},
        {"interval 0", "0", "", "", false},
        {"negative", "-4", "", "", false},
        {"unreadable", "twee", "", "", false},
        {"never ran, no start", "24", "", "", true},
        {"start an hour ago", "24", terug(60min), "", false},
        {"start a day ago", "24", terug(24h), "", true},
        {"start in the future beats an old last run", "1", terug(-60min), terug(48h), false},
        {"last run an hour ago", "2", "", terug(60min), false},
        {"last run two hours ago", "2", terug(72h), terug(120min), true},
        {"unreadable last run", "2", "", "gisteren", true},
    };
    for (const auto& g : gevallen) {
        zet(store::inst::EntraIntervalUren, g.interval);
        zet(store::inst::EntraStart, g.start);
        zetLaatst(g.laatst);
        EXPECT_EQ(magDraaien(*store_), g.due) << g.naam;
    }
}

// The worker's rhythm on the store's clock: the first check 2 minutes after start, then
// every 5 minutes; a failed run does not move the last good one, so it comes back each check.
TEST_F(Schema, WorkerChecksAfterTwoMinutesThenEveryFive) {
    const store::Moment begin = nu;
    zet(store::inst::EntraIntervalUren, "1");
    zet(store::inst::EntraStart, store::TijdTekst(begin + 4min));
    std::vector<int> runs;  // minutes after start
    int fouten = 2;         // the first two runs fail
    int wachten = 0;
    {
        Werker w(
            [&] {
                if (!magDraaien(*store_)) return;
                runs.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(nu - begin).count()));
                if (fouten-- > 0) return;
                ASSERT_TRUE(store::ZetToestand(*store_, store::toestand::EntraSync, store::ToestandSoort::ok, ""));
            },
            [&](std::stop_token, std::chrono::seconds duur) {
                nu += duur;
                return ++wachten <= 30;
            });
    }
    // Start at +4 min: not due before +64 (one interval after the start); fails at 67 and 72,
    // succeeds at 77; the next one an hour later.
    EXPECT_THAT(runs, ElementsAre(67, 72, 77, 137));
}

TEST_F(Schema, FailedGatheringIsRecordedAndLeavesTheLastRun) {
    zetLaatst("2026-01-01T00:00:00.000Z");
    store::SyncResultaat r;
    auto gedaan = VoerUit(*store_, {}, r);
    ASSERT_FALSE(gedaan.has_value());
    EXPECT_EQ(laatste().Detail, "er zijn nog geen importregels; voeg eerst een groep of afdeling toe");
    EXPECT_EQ(laatste().Code, "import.fout_geen_regels");
    EXPECT_EQ(laatste().GeluktOp, "2026-01-01T00:00:00.000Z");
}

TEST_F(Schema, ResultText) {
    store::SyncResultaat r;
    r.Gevonden = 9;
    r.Nieuw = 3;
    r.Bijgewerkt = 2;
    r.Overgeslagen = 1;
    r.Uitgezet = 4;
    EXPECT_EQ(resultaatTekst(r, {.Uitgezet = 2, .Verwijderd = 5}),
              "9 gevonden, 3 nieuw, 2 bijgewerkt, 1 overgeslagen, 6 uitgezet, 5 verwijderd");
}

TEST_F(Schema, PhotosOffOrWithoutDataFolderAskNothing) {
    zet(store::inst::EntraFotos, "1");
    auto n = HaalFotos(*store_, "");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0);
}

}  // namespace
}  // namespace orvanta::entra
