/*
 * Drives Voorsteller one pass at a time against a test store and a local HTTP server playing the
 * model. The outcome is read from ai_drafts and ai_draft_pogingen and from the requests that
 * server received. Two clocks are moved by hand: nu dates the tickets, klok_ decides whether the
 * pause is over. The fixture starts with every condition for a draft met, so each test spoils one
 * condition and sees what a pass still does.
 */
#include "ai/voorstelwerker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>

#include "http/test_support.h"
#include "knowledge/testsite.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::ai {
namespace {

using knowledge::test::antwoord;
using knowledge::test::TestSite;
using knowledge::test::Vraag;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Voorstellen : public store::test::StoreTest {
  protected:
    // The base SetUp comes first because store_ is used from here on. The start moment is the
    // current store time, and ticket() moves the time on before it creates, so tickets qualify
    // unless a test turns nu back.
    void SetUp() override {
        StoreTest::SetUp();
        // The refused answer mentions this name; the refusal test depends on the user existing.
        ASSERT_TRUE(store::MaakGebruiker(*store_, "Ans", "ans@x.nl", "agent", ""));
        zet(store::inst::AiProvider.sleutel, "ollama");
        zet(store::inst::AiEndpoint.sleutel, "http://127.0.0.1:" + std::to_string(model_.poort()));
        zet(store::inst::AiModel.sleutel, "klein:1b");
        zet(store::inst::AiVoorstel.sleutel, "1");
        zet(store::inst::AiVoorstelVanaf.sleutel, store_->Nu());
    }
    void zet(std::string_view sleutel, std::string_view waarde) {
        ASSERT_TRUE(store_->ZetInstelling(sleutel, waarde));
    }
    // A new ticket one minute after the previous one.
    int64_t ticket(std::string onderwerp, std::string email = "klant@x.nl") {
        // Distinct times give "oldest first" a definite order.
        nu += std::chrono::minutes(1);
        store::NieuwTicket n;
        n.Soort = "vraag";
        n.Onderwerp = std::move(onderwerp);
        n.Beschrijving = "Graag hulp.";
        n.MelderNaam = "Klant";
        n.MelderEmail = std::move(email);
        auto t = store::Maak(*store_, n);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; a failed creation yields id 0.
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        return t ? t->ID : 0;
    }
    // First column of the row for this ticket, or "(geen)" when there is none.
    std::string rij(std::string_view sql, int64_t id) {
        return store_
            ->Lees([&](sqlite::Database& db) { return db.queryText(sql, id); })
            .value_or("(geen)");
    }
    std::string conceptVan(int64_t id) {
        return rij("SELECT tekst || '|' || automatisch FROM ai_drafts WHERE ticket_id = ?", id);
    }
    int pass() { return voorsteller_.VerwerkVoorstellen(*store_); }

    // Atomic because the model's handler may read it on another thread. Declared before model_, so
    // it outlives the handler.
    std::atomic<bool> weigeren_{false};
    TestSite model_{[this](const Vraag&) {
        const std::string tekst = weigeren_ ? "Vraag het aan Ans." : "Herstart de printer.";
        return antwoord(200, "application/json",
                        nlohmann::json{{"message", {{"content", tekst}}}, {"done_reason", "stop"}}.dump());
    }};
    // Stands still unless a test moves it. Declared before voorsteller_, whose clock reads it.
    std::chrono::steady_clock::time_point klok_{};
    Voorsteller voorsteller_{[this] { return klok_; }};
};

TEST_F(Voorstellen, TwoOldestQualifyingTicketsPerPass) {
    const int64_t oud = ticket("Oud");
    const int64_t beantwoord = ticket("Met notitie");
    ASSERT_TRUE(store::VoegComment(*store_, beantwoord, 0, "Ans", "intern", true));
    // Capitals differ from the user's address below on purpose: the match must ignore case.
    const int64_t systeem = ticket("Monitor", "Monitor@Desk.nl");
    ASSERT_TRUE(store::MaakGebruiker(*store_, "Monitor", "monitor@desk.nl", "melder", ""));
    sql("UPDATE users SET systeemadres = 1 WHERE email = 'monitor@desk.nl'");
    const int64_t midden = ticket("Midden");
    const int64_t nieuw = ticket("Nieuw");
    // Five tickets have put nu at start + 5 minutes; an hour back and the minute added by ticket()
    // date this one 54 minutes before the start.
    nu -= std::chrono::hours(1);
    const int64_t teVroeg = ticket("Voor de start");
    nu += std::chrono::hours(2);

    EXPECT_EQ(pass(), 2);
    EXPECT_EQ(conceptVan(oud), "Herstart de printer.|1");
    EXPECT_EQ(conceptVan(midden), "Herstart de printer.|1");
    EXPECT_EQ(conceptVan(nieuw), "(geen)");
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(conceptVan(nieuw), "Herstart de printer.|1");
    EXPECT_EQ(pass(), 0);
    for (int64_t id : {beantwoord, systeem, teVroeg}) EXPECT_EQ(conceptVan(id), "(geen)") << id;
    // One request for each draft: skipped tickets never reach the model.
    EXPECT_EQ(model_.vragen().size(), 3u);

    // A discarded prepared draft is made again on the next pass.
    sql("DELETE FROM ai_drafts WHERE ticket_id = " + std::to_string(oud));
    EXPECT_EQ(pass(), 1);
}

TEST_F(Voorstellen, ARefusedDraftIsRecordedAndNotTriedAgain) {
    const int64_t id = ticket("Printer");
    weigeren_ = true;
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(rij("SELECT pogingen || '|' || laatste_fout FROM ai_draft_pogingen WHERE ticket_id = ?", id),
              "1|het concept is tegengehouden: het antwoord noemt de naam van iemand anders. Probeer het opnieuw "
              "of schrijf zelf.");
    // The model would now give an acceptable answer, so only the recorded attempt can keep the
    // ticket out.
    weigeren_ = false;
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(model_.vragen().size(), 1u);
}

TEST_F(Voorstellen, AFailingModelPausesFiveMinutes) {
    const int64_t id = ticket("Printer");
    // Nothing is expected to listen on port 1, so the call fails without an answer.
    zet(store::inst::AiEndpoint.sleutel, "http://127.0.0.1:1");
    EXPECT_EQ(pass(), 0);
    zet(store::inst::AiEndpoint.sleutel, "http://127.0.0.1:" + std::to_string(model_.poort()));
    // The endpoint works again, so at 299 of the 300 seconds only the pause can hold back a
    // request.
    klok_ += std::chrono::seconds(299);
    EXPECT_EQ(pass(), 0);
    EXPECT_THAT(model_.vragen(), IsEmpty());
    EXPECT_EQ(rij("SELECT count(*) FROM ai_draft_pogingen WHERE ticket_id = ?", id), "0");
    // 299 + 2 = 301 seconds, just past the pause. The draft that follows also shows that the
    // failure was not held against the ticket.
    klok_ += std::chrono::seconds(2);
    EXPECT_EQ(pass(), 1);
}

TEST_F(Voorstellen, AStopEndsARunningModelCallAtOnce) {
    const int64_t id = ticket("Printer");
    // A model server that takes the connection and never answers: the call would wait for ai_timeout.
    http::testing::BusyPort stil;
    zet(store::inst::AiEndpoint.sleutel, stil.Address());
    std::stop_source stop;
    auto loopt =
        std::async(std::launch::async, [&] { return voorsteller_.VerwerkVoorstellen(*store_, stop.get_token()); });
    // Still running after half a second: the pass is waiting for the model, so the stop below
    // interrupts a call.
    EXPECT_EQ(loopt.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    const auto begin = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_EQ(loopt.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    // An ended call is no verdict on the model: no pause and no refused attempt.
    EXPECT_EQ(rij("SELECT count(*) FROM ai_draft_pogingen WHERE ticket_id = ?", id), "0");
    zet(store::inst::AiEndpoint.sleutel, "http://127.0.0.1:" + std::to_string(model_.poort()));
    // klok_ has not moved, so a pause set by the stopped call would make this 0.
    EXPECT_EQ(pass(), 1);
}

TEST_F(Voorstellen, NothingWithAnExternalModelOrWhenOff) {
    ticket("Printer");
    struct Geval {
        std::string sleutel, waarde;
    } gevallen[] = {
        {std::string(store::inst::AiProvider.sleutel), "openai"},
        {std::string(store::inst::AiVoorstel.sleutel), "0"},
        {std::string(store::inst::AiVoorstelVanaf.sleutel), ""},
    };
    // Each case spoils one setting and restores it, so the cases stay independent while the same
    // ticket keeps qualifying. An empty start moment counts as off.
    for (const auto& g : gevallen) {
        const std::string was = store_->Instelling(g.sleutel);
        zet(g.sleutel, g.waarde);
        EXPECT_EQ(pass(), 0) << g.sleutel;
        zet(g.sleutel, was);
    }
    EXPECT_THAT(model_.vragen(), IsEmpty());
}

}  // namespace
}  // namespace orvanta::ai
