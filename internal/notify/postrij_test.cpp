#include "notify/postrij.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/outside.h"
#include "store/postrij.h"
#include "store/testhulp.h"
#include "store/toestand.h"

namespace orvanta::notify {
namespace {

using ::testing::ElementsAre;

// A stand-in for the mail route: records each mail and fails as a listed outcome says.
class Route {
  public:
    Verzender verzender() {
        return [this](store::Store&, std::string_view aan, std::string_view, std::string_view tekst) -> Leeg {
            std::lock_guard slot(mu_);
            gezien_.emplace_back(aan);
            teksten_.emplace_back(tekst);
            if (!uitkomsten_.empty()) {
                auto u = uitkomsten_.front();
                uitkomsten_.erase(uitkomsten_.begin());
                return u;
            }
            return {};
        };
    }
    void uitkomsten(std::vector<Leeg> u) {
        std::lock_guard slot(mu_);
        uitkomsten_ = std::move(u);
    }
    std::vector<std::string> gezien() {
        std::lock_guard slot(mu_);
        return gezien_;
    }
    std::vector<std::string> teksten() {
        std::lock_guard slot(mu_);
        return teksten_;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> gezien_, teksten_;  // guarded by mu_
    std::vector<Leeg> uitkomsten_;               // guarded by mu_
};

class PostrijTest : public store::test::StoreTest {
  protected:
    // A mail server is set up (the route itself is the test's stand-in).
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(store_->ZetInstelling("smtp_host", "127.0.0.1"));
        ASSERT_TRUE(store_->ZetInstelling("smtp_van", "desk@x.nl"));
    }
    int64_t zet(std::string_view sleutel, std::vector<std::string> aan, std::string_view tekst = "Je code is 123456") {
        std::vector<store::NieuweMail> mails;
        for (auto& a : aan) mails.push_back({a, "Onderwerp", std::string(tekst)});
        auto partij = store::ZetMailsInRij(*store_, "code", sleutel, mails);
        EXPECT_TRUE(partij.has_value()) << partij.error().tekst();
        return partij.value_or(0);
    }
    store::MailStand stand(std::string_view sleutel) { return store::MailStandVan(*store_, sleutel).value(); }
    // Waits until the batch under `sleutel` has no mail waiting (never on real time alone).
    void wachtTotKlaar(std::string_view sleutel) {
        for (int i = 0; i < 2000 && stand(sleutel).Wacht > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(stand(sleutel).Wacht, 0);
    }
    int64_t tel(std::string_view sql) {
        return store_->Lees([&](sqlite::Database& db) { return db.queryInt(sql); }).value();
    }
};

// A queued mail is delivered by the worker; a failure a later try may mend is tried again
// and then delivered; one that no try mends gives up at once; the outcome stays readable per
// batch, and the text (a sign-in code) is kept sealed and emptied once it is done with.
TEST_F(PostrijTest, DeliversRetriesAndGivesUpAsTheFailureSays) {
    Route route;
    route.uitkomsten({std::unexpected(Fout("mailserver niet bereikbaar", FoutSoort::verbinding))});
    zet("code:1", {"a@x.nl"});
    EXPECT_EQ(tel("SELECT count(*) FROM mail_rij WHERE tekst LIKE '%123456%'"), 0);
    Postrij rij(*store_, {.stuur = route.verzender(), .wachtNaFout = std::chrono::seconds(0)});
    wachtTotKlaar("code:1");
    EXPECT_THAT(route.gezien(), ElementsAre("a@x.nl", "a@x.nl"));
    EXPECT_THAT(route.teksten(), ElementsAre("Je code is 123456", "Je code is 123456"));
    EXPECT_EQ(stand("code:1").Verzonden, 1);
    EXPECT_EQ(tel("SELECT count(*) FROM mail_rij WHERE tekst <> ''"), 0);

    // Refused for what it is: once, then given up, with its class for the page.
    route.uitkomsten({std::unexpected(Fout("ongeldig e-mailadres", FoutSoort::ongeldig))});
    zet("code:2", {"b@x.nl"});
    wachtTotKlaar("code:2");
    EXPECT_EQ(route.gezien().size(), 3u);
    const store::MailStand mislukt = stand("code:2");
    EXPECT_EQ(mislukt.Mislukt, 1);
    EXPECT_EQ(mislukt.Fout, "toestand.fout_ongeldig");
    // The failure stands in the delivery record for the administrator's notice.
    auto t = store::HaalToestand(*store_, store::toestand::Verzenden);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Soort, store::ToestandSoort::fout);
    EXPECT_EQ(store::LeesWaarden(t->Waarde)["mail"], "code");

    // Out of reach three times: given up after the last try.
    route.uitkomsten({std::unexpected(Fout("x", FoutSoort::verbinding)),
                      std::unexpected(Fout("x", FoutSoort::verbinding)),
                      std::unexpected(Fout("x", FoutSoort::verbinding))});
    zet("code:3", {"c@x.nl"});
    wachtTotKlaar("code:3");
    EXPECT_EQ(route.gezien().size(), 6u);
    EXPECT_EQ(stand("code:3").Mislukt, 1);
    EXPECT_EQ(stand("code:3").Fout, "toestand.fout_verbinding");
    // Only the last batch under a key counts.
    zet("code:3", {"c@x.nl"});
    wachtTotKlaar("code:3");
    EXPECT_EQ(stand("code:3").Verzonden, 1);
    EXPECT_EQ(stand("code:3").Mislukt, 0);
}

// A stop that comes while a mail is in hand lets that one finish and keeps the rest in the
// table; the worker of the next start delivers them: none is lost.
TEST_F(PostrijTest, AStopAndARestartLoseNone) {
    std::unique_ptr<Postrij> rij;
    std::vector<std::string> eerste;  // written by the worker's thread only, read after it ended
    rij = std::make_unique<Postrij>(*store_, Postrij::Opties{.stuur = [&](store::Store&, std::string_view aan,
                                                                          std::string_view, std::string_view) -> Leeg {
        eerste.emplace_back(aan);
        rij->Stop();  // from the worker's own thread: asks it to end, does not wait for itself
        return {};
    }});
    zet("rapport:1", {"a@x.nl", "b@x.nl", "c@x.nl", "d@x.nl"});
    for (int i = 0; i < 2000 && stand("rapport:1").Verzonden == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rij.reset();
    EXPECT_THAT(eerste, ElementsAre("a@x.nl"));
    EXPECT_EQ(stand("rapport:1").Verzonden, 1);
    EXPECT_EQ(stand("rapport:1").Wacht, 3);

    Route route;
    Postrij opnieuw(*store_, {.stuur = route.verzender()});
    wachtTotKlaar("rapport:1");
    EXPECT_EQ(stand("rapport:1").Verzonden, 4);
    EXPECT_THAT(route.gezien(), ElementsAre("b@x.nl", "c@x.nl", "d@x.nl"));
}

// A send that waits on a silent mail server ends at the stop, not after its time-out, and
// counts as no failure: the mail waits for the next start.
TEST_F(PostrijTest, AStopEndsAHangingSendAndTheMailWaits) {
    std::atomic<bool> begonnen = false;
    auto rij = std::make_unique<Postrij>(
        *store_, Postrij::Opties{.stuur = [&](store::Store&, std::string_view, std::string_view,
                                              std::string_view) -> Leeg {
            begonnen = true;
            std::mutex mu;
            std::condition_variable_any cv;
            std::unique_lock slot(mu);
            // As the mail route waits on its connection: until its time-out or the call's stop.
            cv.wait_for(slot, net::OutsideCallStop(), std::chrono::seconds(60), [] { return false; });
            return fout("gestopt", FoutSoort::tijdslimiet);
        }});
    zet("rapport:2", {"a@x.nl"});
    for (int i = 0; i < 2000 && !begonnen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(begonnen);
    const auto begin = std::chrono::steady_clock::now();
    rij.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(stand("rapport:2").Wacht, 1);
    EXPECT_EQ(stand("rapport:2").Mislukt, 0);
}

}  // namespace
}  // namespace orvanta::notify
