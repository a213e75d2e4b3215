// The AI card of "/koppelingen": the form's save rules and the card on the page.
#include "web/koppelingen/ai.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/config.h"
#include "store/gebruikers.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the card against a clock and a name lookup that the test controls, so that moments can be
// compared exactly and host names do not depend on the network.
class AIKaart : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // An ASSERT that fails inside the base SetUp leaves that function alone; this check keeps
        // the lines below from using a database that may not be there.
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@desk.nl", "beheerder");
        // The clock reads `nu` on each call, so a test moves time by changing that member.
        db_->ZetKlok([this] { return nu; });
        ai::test::ZetOpzoeker([](const std::string&, std::chrono::milliseconds) { return std::vector<std::string>{}; });
    }
    void TearDown() override {
        // The lookup is not part of the fixture object and would otherwise outlive this test.
        ai::test::ZetOpzoeker(nullptr);
        DeskTest::TearDown();
    }
    // Add keeps earlier values of the same name, which `server_agent` needs because it may occur
    // several times.
    static http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
        http::Values v;
        for (const auto& [k, w] : paren) v.Add(k, w);
        return v;
    }
    void bewaar(const http::Values& v) { ASSERT_TRUE(aiBewaren(*db_, v).has_value()); }
    std::string beheer_;
    store::Moment nu = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{9};
};

TEST_F(AIKaart, SaveRules) {
    // These values are stored first so that "not overwritten" can be told apart from "reset to a
    // default" after the bad input below.
    ASSERT_TRUE(db_->ZetInstelling("ai_timeout", "300"));
    ASSERT_TRUE(db_->ZetInstelling("ai_denken", "aan"));
    ASSERT_TRUE(db_->ZetGeheim("ai_sleutel", "sk-oud"));
    bewaar(velden({{"provider", "openai"},
                   {"endpoint", " https://api.voorbeeld.nl/v1 "},
                   {"model", " gpt "},
                   {"wachttijd", "abc"},
                   {"denken", "misschien"},
                   {"sleutel", ""},
                   {"server_agent", "7"},
                   {"server_agent", "x"},
                   {"server_agent", "3"}}));
    EXPECT_EQ(db_->Instelling("ai_endpoint"), "https://api.voorbeeld.nl/v1");
    EXPECT_EQ(db_->Instelling("ai_model"), "gpt");
    EXPECT_EQ(db_->Instelling("ai_timeout"), "300");
    EXPECT_EQ(db_->Instelling("ai_denken"), "aan");
    EXPECT_EQ(db_->Geheim("ai_sleutel"), "sk-oud");
    // The "x" is dropped, and the ids stay in the order posted, not sorted.
    EXPECT_EQ(db_->Instelling("ai_server_agents"), "7\n3");
    // Neither box was in the form, and a missing box is stored as off.
    EXPECT_EQ(db_->Instelling("ai_voorstel"), "0");
    EXPECT_EQ(db_->Instelling("ai_tickets"), "0");

    // Switching suggestions on stamps the moment; saving again with it on keeps that moment.
    bewaar(velden(
        {{"wachttijd", " 0 "}, {"denken", "uit"}, {"voorstel", "on"}, {"tickets", "on"}, {"sleutel", "sk-nieuw"}}));
    // " 0 " is trimmed and does read as a number, so unlike "abc" it is stored, after being
    // changed to 120.
    EXPECT_EQ(db_->Instelling("ai_timeout"), "120");
    EXPECT_EQ(db_->Instelling("ai_denken"), "uit");
    EXPECT_EQ(db_->Geheim("ai_sleutel"), "sk-nieuw");
    // Reading the key as an ordinary setting must not reveal its text; Geheim is the way to get it
    // back.
    EXPECT_THAT(db_->Instelling("ai_sleutel"), Not(HasSubstr("sk-nieuw")));
    EXPECT_EQ(db_->Instelling("ai_extern_agents"), "");
    EXPECT_EQ(db_->Instelling("ai_server_agents"), "0");
    const std::string vanaf = db_->Instelling("ai_voorstel_vanaf");
    EXPECT_EQ(vanaf, db_->Nu());
    nu += std::chrono::hours(1);
    // An hour later with suggestions still on: the first moment has to stand.
    bewaar(velden({{"voorstel", "on"}}));
    EXPECT_EQ(db_->Instelling("ai_voorstel_vanaf"), vanaf);
    // An empty form switches suggestions off, so the next save is a new switch-on and gets the
    // current, later moment.
    bewaar(velden({}));
    bewaar(velden({{"voorstel", "on"}}));
    EXPECT_EQ(db_->Instelling("ai_voorstel_vanaf"), db_->Nu());
}

TEST_F(AIKaart, FormsAndCard) {
    // Only an administrator saves; the answer leads back to the card.
    const std::string agent = sessie("Anna", "anna@desk.nl", "agent");
    EXPECT_EQ(post("/koppelingen/ai", velden({{"model", "x"}}), agent).status, 403);
    // The refusal comes before the save, so the posted model has left no trace.
    EXPECT_EQ(db_->Instelling("ai_model"), "");
    // An unreachable endpoint: the save still stores the form and keeps the listing's error.
    auto a = post(
        "/koppelingen/ai",
        velden({{"provider", "ollama"}, {"endpoint", "http://127.0.0.1:9"}, {"model", "llama3"}, {"wachttijd", "60"}}),
        beheer_);
    // The failed listing does not change the answer: the browser is sent back as after a good
    // save, and the error waits in the stored state.
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=ai#ai");
    EXPECT_EQ(db_->Instelling("ai_model"), "llama3");
    EXPECT_THAT(store::HaalToestand(*db_, store::toestand::AiModellen).value_or(store::Toestand{}).Detail,
                HasSubstr("Ollama is niet bereikbaar op http://127.0.0.1:9"));

    // One model per line, its fields split by "|": name, size in MB, parameters and whether it is
    // an embedding model. The first line appears on the card as "llama3:8b (8.0B)". Writing it by
    // hand also replaces the failure kept from the save above.
    ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::AiModellen, store::ToestandSoort::ok, "",
                                   "llama3:8b|4692|8.0B|0\nnomic-embed-text|261|137M|1"));
    ASSERT_TRUE(db_->ZetInstelling("ai_endpoint", "http://192.168.1.20:11434"));
    auto pagina = get("/koppelingen", beheer_);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, HasSubstr("id=\"ai\""));
    EXPECT_THAT(pagina.body, HasSubstr("llama3:8b (8.0B)"));
    EXPECT_THAT(pagina.body, HasSubstr("192.168.1.20"));  // outside the own networks
    // The 60 posted above, read back from the settings.
    EXPECT_THAT(pagina.body, HasSubstr("value=\"60\""));

    // The re-index counts the solved tickets and says when.
    auto t = store::Maak(*db_, store::NieuwTicket{.Soort = "vraag", .Onderwerp = "Opgelost", .Kanaal = "web"});
    ASSERT_TRUE(t.has_value());
    // The re-index counts solved tickets, so without this change of status the count below would
    // not be 1.
    ASSERT_TRUE(store::Wijzig(*db_, t->ID, 0, store::Wijziging{.Status = "opgelost"}));
    a = post("/koppelingen/ai/tickets", velden({}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen#ai");
    const auto index = store::HaalToestand(*db_, store::toestand::AiTickets).value_or(store::Toestand{});
    EXPECT_EQ(index.Waarde, "1");
    // Exact equality works because the test's clock stands still between the re-index and this
    // line.
    EXPECT_EQ(index.GeluktOp, db_->Nu());
    EXPECT_THAT(get("/koppelingen", beheer_).body, HasSubstr("Eén ticket geïndexeerd op"));
}

// The card says "Klaar" only when the last listing gave a list that holds the chosen
// model, and never shows "Lijst opgehaald" beside a failed listing.
TEST_F(AIKaart, ReadyOnlyWithAListThatHoldsTheModel) {
    // Anna is the allowed agent in each case, through the setting or through the form, so the
    // cases differ in model and listing alone.
    int64_t anna = 0;
    sessie("Anna", "anna@desk.nl", "agent", {}, &anna);
    const std::string toegestaan = std::to_string(anna);
    const std::string klaar = "Klaar: model llama3:8b";
    const std::string opgehaald = "Lijst opgehaald op";
    struct Geval {
        std::string naam, model, endpoint;  // endpoint empty: the list below is the last good one
        // Texts that must be on the page, and texts that must not be.
        std::vector<std::string> wel, niet;
    } gevallen[] = {
        {"unreachable",
         "llama3:8b",
         "http://127.0.0.1:9",
         {"de server gaf bij de laatste poging geen lijst", "de modelserver is niet bereikbaar"},
         {klaar, opgehaald}},
        {"not offered",
         "mistral",
         "",
         {"Model mistral is gekozen, maar de server biedt het niet aan.", opgehaald},
         {"Klaar: model"}},
        {"ready", "llama3:8b", "", {klaar, opgehaald}, {"de server gaf bij de laatste poging", "niet bereikbaar"}},
    };
    for (const auto& g : gevallen) {
        // The cases share one database. The first leaves a failed listing behind, so each starts
        // again from a good list that holds just llama3:8b.
        ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::AiModellen, store::ToestandSoort::ok, "",
                                       "llama3:8b|4692|8.0B|0"));
        ASSERT_TRUE(db_->ZetInstelling("ai_model", g.model));
        if (g.endpoint.empty()) {
            ASSERT_TRUE(db_->ZetInstelling("ai_server_agents", toegestaan));
        } else {
            // Refreshing saves the whole form before it fetches. The model and the agent have to
            // be posted along, or the save would clear them and the card would be unready for
            // another reason than the listing.
            auto a =
                post("/koppelingen/ai/modellen",
                     velden({{"endpoint", g.endpoint}, {"model", g.model}, {"server_agent", toegestaan}}), beheer_);
            ASSERT_EQ(a.status, 303) << g.naam;
        }
        auto pagina = get("/koppelingen", beheer_);
        ASSERT_EQ(pagina.status, 200) << g.naam;
        for (const std::string& tekst : g.wel) EXPECT_THAT(pagina.body, HasSubstr(tekst)) << g.naam;
        // The absent texts matter as much as the present ones: a card that showed both "Klaar" and
        // the failure would pass the line above.
        for (const std::string& tekst : g.niet) EXPECT_THAT(pagina.body, Not(HasSubstr(tekst))) << g.naam;
    }
}

}  // namespace
}  // namespace orvanta::web
