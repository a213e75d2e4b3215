#include "ai/toestemming.h"

#include "ai/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "store/testhulp.h"

namespace orvanta::ai {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ToestemmingTest : public store::test::StoreTest {
  protected:
    int64_t gebruiker(const std::string& naam, const std::string& rol) {
        auto id = store::MaakGebruiker(*store_, naam, naam + "@x.nl", rol, "");
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    void zet(std::string_view sleutel, std::string_view waarde) { ASSERT_TRUE(store_->ZetInstelling(sleutel, waarde)); }
};

TEST(AIExtern, CloudModelNames) {
    struct Geval {
        std::string_view naam;
        bool cloud;
    } gevallen[] = {{"llama3:8b", false},
                    {"gpt-oss:120b-cloud", true},
                    {" Qwen3-Coder:CLOUD ", true},
                    {"deepseek-cloud", true},
                    {"deepseek-cloud:7b", true},
                    {"cloudy-llama", false},
                    {"", false}};
    for (const auto& g : gevallen) EXPECT_EQ(IsCloudModel(g.naam), g.cloud) << g.naam;
}

TEST_F(ToestemmingTest, ExternUnlessTheModelRunsOnThisMachine) {
    // No name resolves here, so no test asks a real resolver.
    test::ZetOpzoeker([](const std::string&, std::chrono::milliseconds) { return std::vector<std::string>{}; });
    struct Geval {
        std::string provider, endpoint, model;
        bool extern_;
    } gevallen[] = {
        {"", "", "llama3", false},  // defaults: the local model server
        {"ollama", "http://127.0.0.2:11434/", "llama3", false},
        {"ollama", "http://[::1]:11434", "llama3", false},
        {"ollama", "http://LocalHost", "llama3", false},
        {"ollama", "http://localhost:11434", "llama3:cloud", true},
        {"Ollama", "http://localhost:11434", "llama3", true},
        {"openai", "http://localhost:11434", "gpt", true},
        {"ollama", "http://model.example.nl:11434", "llama3", true},
        {"ollama", "localhost:11434", "llama3", true},  // no scheme: not readable
        {"ollama", "http://localhost@203.0.113.9", "llama3", true},
    };
    for (const auto& g : gevallen) {
        zet("ai_provider", g.provider);
        zet("ai_endpoint", g.endpoint);
        zet("ai_model", g.model);
        EXPECT_EQ(aiExtern(*store_), g.extern_) << g.provider << " " << g.endpoint << " " << g.model;
    }
    test::ZetOpzoeker(nullptr);
}

TEST_F(ToestemmingTest, TheSetAndItsDefaults) {
    const int64_t a = gebruiker("anna", "agent");
    const int64_t b = gebruiker("bert", "beheerder");
    gebruiker("carla", "melder");
    zet("ai_model", "llama3");
    // Never set, internal model: every active agent and administrator, unless ai_server is "0".
    EXPECT_EQ(serverAIAgenten(*store_), (std::set<int64_t>{a, b}));
    zet("ai_server", "0");
    EXPECT_THAT(serverAIAgenten(*store_), IsEmpty());
    // External model: the explicit list of ai_extern_agents.
    zet("ai_server", "1");
    zet("ai_provider", "openai");
    EXPECT_THAT(serverAIAgenten(*store_), IsEmpty());
    zet("ai_extern_agents", "7\n x \n 3 ");
    EXPECT_EQ(serverAIAgenten(*store_), (std::set<int64_t>{3, 7}));
    // Once set, ai_server_agents alone counts; "0" is nobody.
    zet("ai_server_agents", "0");
    EXPECT_EQ(serverAIAgenten(*store_), (std::set<int64_t>{0}));
    zet("ai_server_agents", "3\n7");
    EXPECT_EQ(serverAIAgenten(*store_), (std::set<int64_t>{3, 7}));
}

TEST_F(ToestemmingTest, ZetServerAIWritesSortedAsText) {
    zet("ai_server_agents", "3\n7");
    ASSERT_TRUE(zetServerAI(*store_, 12, true).has_value());
    EXPECT_EQ(store_->Instelling("ai_server_agents"), "12\n3\n7");
    EXPECT_EQ(store_->Instelling("ai_extern_agents"), "12\n3\n7");
    // Already as wished: nothing is written.
    zet("ai_extern_agents", "onaangeroerd");
    ASSERT_TRUE(zetServerAI(*store_, 3, true).has_value());
    EXPECT_EQ(store_->Instelling("ai_extern_agents"), "onaangeroerd");
    for (int64_t id : {12, 3, 7}) ASSERT_TRUE(zetServerAI(*store_, id, false).has_value());
    EXPECT_EQ(store_->Instelling("ai_server_agents"), "0");
    EXPECT_EQ(store_->Instelling("ai_extern_agents"), "");
    EXPECT_THAT(serverAIAgenten(*store_), ElementsAre(0));
}

// The first change while the default is in force turns its members into an explicit list.
TEST_F(ToestemmingTest, FirstChangeFixesTheDefault) {
    const int64_t a = gebruiker("anna", "agent");
    const int64_t b = gebruiker("bert", "agent");
    ASSERT_TRUE(zetServerAI(*store_, a, false).has_value());
    EXPECT_EQ(store_->Instelling("ai_server_agents"), std::to_string(b));
    gebruiker("cees", "agent");
    EXPECT_EQ(serverAIAgenten(*store_), (std::set<int64_t>{b}));
}

TEST(AILokaal, OnlyAddressesOnThisComputer) {
    struct Geval {
        std::string_view adres;
        bool lokaal;
    } gevallen[] = {
        {"http://127.0.0.1:11434", true},
        {"http://127.0.0.5:11434", false},  // loopback, but the browser may not reach it
        {"http://LOCALHOST", true},
        {" https://localhost:8080/ ", true},
        {"http://[::1]:11434/", false},             // the browser cannot be let through to an IPv6 literal
        {"http://localhost:11434/api", false},      // a path
        {"http://localhost:11434?x=1", false},      // a query
        {"http://192.168.1.10:11434", false},       // a private network address
        {"ftp://localhost:11434", false},           // another scheme
        {"http://localtest.me:11434", false},       // a name that resolves to loopback is never looked up
        {"http://localhost@203.0.113.9", false},    // a user part: the host is the address after "@"
        {"http://127.0.0.1:11434@evil.nl", false},  // a port that is no number hides a user part
        {"http://[::ffff:10.0.0.1]:11434", false},
        {"http://localhost:1a", false},
        {"localhost:11434", false},
        {"", false},
    };
    for (const auto& g : gevallen) EXPECT_EQ(lokaalAdres(g.adres), g.lokaal) << g.adres;
}

TEST_F(ToestemmingTest, OwnComputerModelAndReason) {
    const int64_t agent = gebruiker("anna", "agent");
    const int64_t beheerder = gebruiker("bert", "beheerder");
    auto lees = [&](int64_t id) { return store::HaalGebruiker(*store_, id).value(); };
    for (int64_t id : {agent, beheerder}) {
        ASSERT_TRUE(store::ZetAILokaalVoorkeur(*store_, id, "http://10.0.0.4:11434", "qwen3-cloud").has_value());
        ASSERT_TRUE(store::ZetAILokaalToegestaan(*store_, id, true).has_value());
    }
    // An administrator without an agent role never gets the own-computer model.
    EXPECT_FALSE(aiLokaalVoor(*store_, lees(beheerder)).Aan);
    // A cloud model becomes the automatic choice, an address elsewhere the default one.
    const store::AILokaal ai = aiLokaalVoor(*store_, lees(agent));
    EXPECT_TRUE(ai.Aan);
    EXPECT_EQ(ai.Adres, store::StandaardAIAdres);
    EXPECT_EQ(ai.Model, "");
    EXPECT_EQ(aiReden(*store_, lees(agent)), "");

    // Without the own-computer model the reason depends on the model and the set.
    ASSERT_TRUE(store::ZetAILokaalToegestaan(*store_, agent, false).has_value());
    EXPECT_FALSE(aiLokaalVoor(*store_, lees(agent)).Aan);
    EXPECT_EQ(aiLokaalVoor(*store_, lees(agent)).Adres, "");
    EXPECT_EQ(aiReden(*store_, lees(agent)), "ticket.ai_reden_geen_model");
    zet("ai_model", "llama3");
    zet("ai_server_agents", std::to_string(agent));
    EXPECT_TRUE(magServerAI(*store_, lees(agent)));
    EXPECT_EQ(aiReden(*store_, lees(agent)), "");
    EXPECT_FALSE(magServerAI(*store_, lees(beheerder)));
    EXPECT_EQ(aiReden(*store_, lees(beheerder)), "ticket.ai_reden_niet_toegestaan");
    zet("ai_server_agents", "0");
    EXPECT_FALSE(magServerAI(*store_, store::Gebruiker{}));  // id 0 is in the set "0" yet no user
    EXPECT_EQ(aiReden(*store_, lees(agent)), "ticket.ai_reden_niet_toegestaan");
}

}  // namespace
}  // namespace orvanta::ai
