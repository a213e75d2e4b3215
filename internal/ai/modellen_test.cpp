/*
 * Checks the model listing and its cache against small HTTP servers inside the test, so the
 * requests sent and the replies read are both under control. The first group calls Modellen
 * directly and compares the returned order, the error texts and the recorded paths and headers.
 * The ModellenCache group goes through aiModellenOphalen with a real settings store, then reads
 * back the record, the chosen model and the error code. In that group the endpoint has to be
 * stored before the listing is called, since the configuration comes from the settings.
 */
#include "ai/modellen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "knowledge/testsite.h"
#include "store/testhulp.h"
#include "store/toestand.h"

namespace orvanta::ai {
namespace {

using knowledge::test::antwoord;
using knowledge::test::TestSite;
using knowledge::test::Vraag;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string modelJson(std::string_view body) {
    return antwoord(200, "application/json", body);
}
// The listing's errors quote the status, so tests look for "status 404" and not for this body.
std::string nietGevonden() {
    return antwoord(404, "text/plain", "404 page not found");
}

// Reduces a listing to its names, in order, so that one ElementsAre checks the contents and the
// sorting together.
std::vector<std::string> namen(const std::vector<Model>& modellen) {
    std::vector<std::string> uit;
    for (const Model& m : modellen) uit.push_back(m.Naam);
    return uit;
}

// Fields not set here keep the defaults of Config. The key may be left out where a test does not
// look at the Authorization header.
Config modelConfig(std::string provider, std::string endpoint, std::string sleutel = "") {
    Config c;
    c.Provider = std::move(provider);
    c.Endpoint = std::move(endpoint);
    c.Sleutel = std::move(sleutel);
    return c;
}

// The reply mixes the order and leaves out fields on purpose: size 0, empty details and no details
// at all must still give a model. "Beta" counts as an embedding model through its family alone, so
// it sorts behind "Zeta", while the chat model "beta" stays in front.
TEST(Modellen, LocalServerListsChatModelsFirst) {
    TestSite server([](const Vraag& v) {
        if (v.pad != "/api/tags") return nietGevonden();
        return modelJson(R"({"models":[
            {"name":"nomic-embed-text","size":274302450,"details":{"parameter_size":"137M","family":"nomic-bert"}},
            {"name":"llama3:8b","size":4920000000,"details":{"parameter_size":"8.0B","family":"llama"}},
            {"name":"Zeta","size":0,"details":{}},
            {"name":"alpha"},
            {"name":"Beta","details":{"family":"bge-embed"}},
            {"name":"beta"}]})");
    });
    const std::string adres = "http://127.0.0.1:" + std::to_string(server.poort());
    auto m = Modellen(modelConfig("ollama", adres, "sk-niet-voor-ollama"));
    ASSERT_TRUE(m.has_value()) << m.error().tekst();
    EXPECT_THAT(namen(*m), ElementsAre("alpha", "beta", "llama3:8b", "Zeta", "Beta", "nomic-embed-text"));
    // 4920000000 bytes / 1048576 = 4692.08, kept as 4692 whole MiB.
    EXPECT_EQ((*m)[2].GrootteMB, 4692);
    EXPECT_EQ((*m)[2].Parameters, "8.0B");
    EXPECT_TRUE((*m)[5].Embedding);
    // The key is for the OpenAI-compatible service only.
    EXPECT_THAT(server.vragen().at(0).kop, ::testing::Not(HasSubstr("Authorization")));
}

// Each path prefix stands for one kind of bad reply, so one server covers all cases: an array
// where an object is expected, HTML under status 200, ids that are empty or absent, and 404 for
// the rest. An empty "models" list is a valid answer and not an error.
TEST(Modellen, Errors) {
    TestSite server([](const Vraag& v) {
        if (v.pad == "/leeg/api/tags") return modelJson(R"({"models":[]})");
        if (v.pad == "/kapot/api/tags") return modelJson(R"([1,2])");
        if (v.pad == "/html/api/tags") return antwoord(200, "text/html", "<html><body>Welkom</body></html>");
        if (v.pad == "/geenids/models") return modelJson(R"({"data":[{"id":""},{"object":"model"}]})");
        if (v.pad == "/geenids/v1/models") return modelJson(R"({"object":"list"})");
        return nietGevonden();
    });
    const std::string adres = "http://127.0.0.1:" + std::to_string(server.poort());
    // The expected text is matched as a part of the error, so a case may give just its start.
    struct Geval {
        Config c;
        std::string fout;  // empty: an empty list without error
    } gevallen[] = {
        {modelConfig("ollama", " "), "vul eerst een endpoint in"},
        {modelConfig("ollama", adres + "/weg"), "Ollama is niet bereikbaar op " + adres + "/weg: status 404"},
        {modelConfig("ollama", adres + "/kapot"), "Ollama gaf geen leesbare lijst"},
        {modelConfig("ollama", adres + "/html"), "Ollama gaf geen leesbare lijst: ongeldige JSON"},
        {modelConfig("ollama", adres + "/leeg"), ""},
        {modelConfig("openai", adres + "/geenids"), "de provider gaf geen modellen: geen lijst \"data\""},
        {modelConfig("openai", adres + "/weg/v1"), "de provider gaf geen modellen: status 404"},
    };
    for (const auto& g : gevallen) {
        auto m = Modellen(g.c);
        if (g.fout.empty()) {
            ASSERT_TRUE(m.has_value()) << g.c.Endpoint << ": " << m.error().tekst();
            EXPECT_THAT(*m, IsEmpty());
        } else {
            ASSERT_FALSE(m.has_value()) << g.c.Endpoint;
            EXPECT_THAT(m.error().tekst(), HasSubstr(g.fout)) << g.c.Endpoint;
        }
    }
    // An all-empty list of ids counts as none: the second base was asked too.
    int gevraagd = 0;
    // A bool adds 0 or 1, so this counts requests. Only the "geenids" case uses this prefix:
    // "/geenids/models" and "/geenids/v1/models" make 2.
    for (const Vraag& v : server.vragen()) gevraagd += v.pad.starts_with("/geenids/");
    EXPECT_EQ(gevraagd, 2);
}

// The same service is reached with and without "/v1" in the endpoint. Without it "/models" gives
// 404 and the second base answers; with it the first request already succeeds and no second one
// may follow.
TEST(Modellen, OpenAICompatibleBases) {
    TestSite server([](const Vraag& v) {
        if (v.pad == "/v1/models") return modelJson(R"({"data":[{"id":"text-embedding-3-small"},{"id":"gpt-4o"}]})");
        return nietGevonden();
    });
    const std::string adres = "http://127.0.0.1:" + std::to_string(server.poort());
    for (const std::string& endpoint : {adres, adres + "/v1"}) {
        // Clears the requests of the previous round; otherwise the exact path lists below would
        // also see those.
        server.wis();
        auto m = Modellen(modelConfig("openai", endpoint, "sk-test"));
        ASSERT_TRUE(m.has_value()) << m.error().tekst();
        EXPECT_THAT(namen(*m), ElementsAre("gpt-4o", "text-embedding-3-small"));
        std::vector<std::string> paden;
        for (const Vraag& v : server.vragen()) {
            paden.push_back(v.pad);
            EXPECT_THAT(v.kop, HasSubstr("Authorization: Bearer sk-test"));
        }
        if (endpoint == adres)
            EXPECT_THAT(paden, ElementsAre("/models", "/v1/models"));
        else
            EXPECT_THAT(paden, ElementsAre("/v1/models"));
    }
}

// A redirect to another host is followed, but the key stays behind.
TEST(Modellen, TheKeyNeverFollowsARedirectToAnotherHost) {
    TestSite ander([](const Vraag&) { return modelJson(R"({"data":[{"id":"elders"}]})"); });
    TestSite server([&](const Vraag&) {
        return knowledge::test::doorverwijzing("http://localhost:" + std::to_string(ander.poort()) + "/models");
    });
    auto m = Modellen(modelConfig("openai", "http://127.0.0.1:" + std::to_string(server.poort()) + "/v1", "sk-geheim"));
    ASSERT_TRUE(m.has_value()) << m.error().tekst();
    EXPECT_THAT(namen(*m), ElementsAre("elders"));
    // Has to hold before at(0) is read, and shows that the redirect was really followed; without
    // that request the missing key would prove nothing.
    ASSERT_EQ(ander.vragen().size(), 1u);
    EXPECT_THAT(server.vragen().at(0).kop, HasSubstr("Bearer sk-geheim"));
    EXPECT_THAT(ander.vragen().at(0).kop, ::testing::Not(HasSubstr("sk-geheim")));
}

// The cache text has no line feed at its end, so the added "\n\n" closes the second line and makes
// one blank line, which is skipped. The padded name is trimmed. In the last line "groot" is no
// number and reads as size 0, the fourth field "1" still sets Embedding, and the fifth is ignored:
// four models in all.
TEST(Modellen, CacheTextReadsBackTolerantly) {
    const std::vector<Model> lijst{{"llama3:8b", 4692, "8.0B", false}, {"nomic-embed-text", 261, "137M", true}};
    EXPECT_EQ(ModellenTekst(lijst), "llama3:8b|4692|8.0B|0\nnomic-embed-text|261|137M|1");
    const auto terug = LeesModellenTekst(ModellenTekst(lijst) + "\n\n  alleen-naam  \nraar|groot||1|extra\n");
    ASSERT_EQ(terug.size(), 4u);
    EXPECT_EQ(terug[1].GrootteMB, 261);
    EXPECT_TRUE(terug[1].Embedding);
    EXPECT_EQ(terug[2].Naam, "alleen-naam");
    EXPECT_EQ(terug[2].GrootteMB, 0);
    EXPECT_FALSE(terug[2].Embedding);
    EXPECT_EQ(terug[3].GrootteMB, 0);
    EXPECT_TRUE(terug[3].Embedding);
}

class ModellenCache : public store::test::StoreTest {
  protected:
    // The cached list as the listing's record keeps it.
    std::string lijstInRecord() {
        // When the record cannot be read this gives the text of a default Toestand, so a test
        // fails on its comparison instead of on an empty result.
        return store::HaalToestand(*store_, store::toestand::AiModellen).value_or(store::Toestand{}).Waarde;
    }
};

// A provider cannot add models of its own making to the cached list through a name or
// parameter size that holds the cache's separators.
TEST_F(ModellenCache, NamesThatWouldForgeCacheLinesAreLeftOut) {
    // The "\n", "\r" and "\t" in these raw strings are JSON escapes; they become control
    // characters only when the reply is parsed. The first model keeps its name but loses its
    // parameter size, giving "llama3:8b|0||0". Any path other than "/api/tags" gets the OpenAI
    // form, so one server serves both rounds.
    TestSite server([](const Vraag& v) {
        if (v.pad == "/api/tags")
            return modelJson(R"({"models":[
                {"name":"llama3:8b","details":{"parameter_size":"8B|0|x|0\nvals|0||0"}},
                {"name":"echt|0||0\nvals"},
                {"name":"ook\rvals"},
                {"name":" spatie"},
                {"name":""}]})");
        return modelJson(R"({"data":[{"id":"gpt-4o"},{"id":"x|1||1\nvals"},{"id":"tab\tvals"}]})");
    });
    const std::string adres = "http://127.0.0.1:" + std::to_string(server.poort());
    struct Geval {
        std::string provider, cache;
    } gevallen[] = {
        {"ollama", "llama3:8b|0||0"},
        {"openai", "gpt-4o|0||0"},
    };
    for (const auto& g : gevallen) {
        ASSERT_TRUE(store_->ZetInstelling("ai_provider", g.provider));
        ASSERT_TRUE(store_->ZetInstelling("ai_endpoint", adres));
        ASSERT_TRUE(aiModellenOphalen(*store_).has_value()) << g.provider;
        EXPECT_EQ(lijstInRecord(), g.cache) << g.provider;
        // Reading back must give one model as well: a name that slipped through with a line feed
        // would show up here as an extra entry.
        EXPECT_EQ(aiModellenLijst(*store_).modellen.size(), 1u) << g.provider;
    }
}

TEST_F(ModellenCache, RefreshStoresTheListAndFillsOnlyAnEmptyChoice) {
    // Captured by reference, so that setting it later makes the same server fail without changing
    // the endpoint.
    bool kapot = false;
    TestSite server([&](const Vraag&) {
        if (kapot) return nietGevonden();
        return modelJson(
            R"({"models":[{"name":"nomic-embed-text","details":{"family":"nomic-bert"}},{"name":"llama3:8b"}]})");
    });
    ASSERT_TRUE(store_->ZetInstelling("ai_endpoint", "http://127.0.0.1:" + std::to_string(server.poort())));
    ASSERT_TRUE(aiModellenOphalen(*store_).has_value());
    EXPECT_EQ(lijstInRecord(), "llama3:8b|0||0\nnomic-embed-text|0||1");
    // The server names the embedding model first, but the choice comes from the sorted list and
    // skips embedding models.
    EXPECT_EQ(store_->Instelling("ai_model"), "llama3:8b");
    EXPECT_EQ(store::HaalToestand(*store_, store::toestand::AiModellen).value_or(store::Toestand{}).Op, store_->Nu());

    // A chosen model stays chosen, also when a later list no longer holds it.
    ASSERT_TRUE(store_->ZetInstelling("ai_model", "mistral"));
    ASSERT_TRUE(zorgVoorAIModel(*store_).has_value());
    EXPECT_EQ(store_->Instelling("ai_model"), "mistral");
    EXPECT_TRUE(aiModellenLijst(*store_).onbekend);

    // A failed refresh keeps the old list and records why.
    kapot = true;
    EXPECT_FALSE(aiModellenOphalen(*store_).has_value());
    EXPECT_THAT(store::HaalToestand(*store_, store::toestand::AiModellen).value_or(store::Toestand{}).Detail,
                HasSubstr("status 404"));
    // The failure is written to Detail while Waarde still holds the list, so the model choice
    // keeps working from the old names.
    EXPECT_EQ(lijstInRecord(), "llama3:8b|0||0\nnomic-embed-text|0||1");
    EXPECT_THAT(namen(aiModellenLijst(*store_).modellen), ElementsAre("llama3:8b", "nomic-embed-text"));
}

// A server that answered is not "unreachable": the record names the kind of failure.
TEST_F(ModellenCache, AFailedRefreshIsNamedByItsKind) {
    TestSite server([](const Vraag&) { return antwoord(500, "text/plain", "interne fout"); });
    // The first endpoint answers with status 500, the second is a port on which nothing is
    // expected to listen, so the connection itself fails. The two must lead to different codes.
    struct Geval {
        std::string endpoint, code;
    } gevallen[] = {
        {"http://127.0.0.1:" + std::to_string(server.poort()), "toestand.fout_weigering"},
        {"http://127.0.0.1:1", "koppelingen.modellen_fout_onbereikbaar"},
    };
    for (const auto& g : gevallen) {
        ASSERT_TRUE(store_->ZetInstelling("ai_endpoint", g.endpoint));
        EXPECT_FALSE(aiModellenOphalen(*store_).has_value());
        EXPECT_EQ(store::ToestandFoutCode(*store_, store::toestand::AiModellen), g.code) << g.endpoint;
    }
}

}  // namespace
}  // namespace orvanta::ai
