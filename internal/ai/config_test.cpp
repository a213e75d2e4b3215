/*
 * Checks the placement verdict, the pinning of a call to checked addresses and the reading of the
 * settings. Namen replaces the name lookup and the clock for as long as it lives; installing them
 * also empties the name cache, so a test that creates one starts with no remembered names.
 * ollama() builds a Config by hand, without a store, while LeesConfigTest reads one from stored
 * settings. The pinning test sends real HTTP requests to a local test server.
 */
#include "ai/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "http/client.h"
#include "knowledge/testsite.h"
#include "store/testhulp.h"

namespace orvanta::ai {
namespace {

using Klok = std::chrono::steady_clock;

// A resolver the test answers, counting its lookups, with a clock the test moves.
class Namen {
  public:
    // Both functions capture `this`, so the object must stay where it is until its destructor has
    // taken them out again.
    Namen() {
        test::ZetOpzoeker([this](const std::string& host, std::chrono::milliseconds) {
            // Counted before the answer is sought, so failed lookups count too and a test can tell
            // a remembered verdict from a new lookup.
            ++vragen[host];
            auto it = antwoorden.find(host);
            return it == antwoorden.end() ? std::vector<std::string>{} : it->second;
        });
        // Read anew at each call: moving `nu` forward ages the cache without any waiting.
        test::ZetKlok([this] { return nu; });
    }
    // Restores the system's lookup and clock; otherwise a later test would call into a destroyed
    // object.
    ~Namen() {
        test::ZetOpzoeker(nullptr);
        test::ZetKlok(nullptr);
    }
    std::map<std::string, std::vector<std::string>> antwoorden;
    std::map<std::string, int> vragen;
    Klok::time_point nu{};
};

// An empty `netwerken` means no own networks, so only loopback addresses can then be internal.
Config ollama(std::string endpoint, std::string netwerken = "", std::string model = "llama3:8b") {
    Config c;
    c.Provider = "ollama";
    c.Endpoint = std::move(endpoint);
    c.Model = std::move(model);
    c.Netwerken = LeesNetwerken(netwerken).netwerken;
    return c;
}

TEST(Extern, Placement) {
    Namen namen;
    namen.antwoorden["ai.intern"] = {"192.168.1.20"};
    namen.antwoorden["ai.half"] = {"192.168.1.20", "203.0.113.9"};
    namen.antwoorden["ai.mapped"] = {"::ffff:192.168.1.21"};
    struct Geval {
        const char* wat;
        Config c;
        bool extern_;
        std::string hint;
    } gevallen[] = {
        {"openai on this machine",
         [] {
             auto c = ollama("http://localhost:11434");
             c.Provider = "openai";
             return c;
         }(),
         true, ""},
        {"provider in capitals",
         [] {
             auto c = ollama("http://localhost:11434");
             c.Provider = "Ollama";
             return c;
         }(),
         true, ""},
        {"localhost", ollama("http://localhost:11434"), false, ""},
        {"loopback literal", ollama("http://127.0.0.1:11434"), false, ""},
        {"IPv6 loopback", ollama("http://[::1]:11434"), false, ""},
        {"cloud model", ollama("http://localhost:11434", "", "gpt-oss:120b-cloud"), true, ""},
        {"private, no own networks", ollama("http://192.168.1.20:11434"), true, "192.168.1.20"},
        {"private inside own network", ollama("http://192.168.1.20:11434", "192.168.1.0/24"), false, ""},
        {"public address", ollama("http://203.0.113.9:11434", "192.168.1.0/24"), true, ""},
        {"name inside", ollama("http://ai.intern:11434", "192.168.1.0/24"), false, ""},
        {"name half inside", ollama("http://ai.half:11434", "192.168.1.0/24"), true, ""},
        {"mapped answer counts as IPv4", ollama("http://ai.mapped:11434", "192.168.1.0/24"), false, ""},
        {"name without answer", ollama("http://ai.onbekend:11434", "0.0.0.0/8"), true, ""},
        {"no scheme", ollama("localhost:11434"), true, ""},
        {"no scheme, with an address", ollama("127.0.0.1:11434"), true, ""},
        {"user part is no host", ollama("http://localhost@203.0.113.9"), true, ""},
        {"empty endpoint", ollama(""), true, ""},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(g.c.Extern(), g.extern_) << g.wat;
        EXPECT_EQ(g.c.BuitenEigenNetwerk(), g.hint) << g.wat;
    }
}

TEST(Extern, AnUnresolvedNameStaysExternalFor60Seconds) {
    Namen namen;
    const Config c = ollama("http://model.lan:11434", "10.0.0.0/8");
    EXPECT_TRUE(c.Extern());
    // The name now resolves inside the own network, but the failure remembered at 0 s must still
    // decide at 59 s.
    namen.antwoorden["model.lan"] = {"10.0.0.7"};
    namen.nu += std::chrono::seconds(59);
    EXPECT_TRUE(c.Extern());
    // Still one lookup: the second verdict came from the cache.
    EXPECT_EQ(namen.vragen["model.lan"], 1);
    // 59 + 2 = 61 s, just past the 60 s, so the name is looked up again and the new answer counts.
    namen.nu += std::chrono::seconds(2);
    EXPECT_FALSE(c.Extern());
    EXPECT_EQ(namen.vragen["model.lan"], 2);
}

// The call goes to the addresses the verdict rests on, whatever a later lookup of the
// name would say, and a redirect is not followed.
TEST(Extern, ACallConnectsToTheCheckedAddressesOnly) {
    Namen namen;
    knowledge::test::TestSite model([](const knowledge::test::Vraag& v) {
        if (v.pad == "/omweg") return knowledge::test::doorverwijzing("http://203.0.113.9/api/chat");
        return knowledge::test::antwoord(200, "application/json", "{}");
    });
    // Loopback makes the verdict internal without own networks and is also where the test server
    // is reached.
    namen.antwoorden["model.lan"] = {"127.0.0.1"};
    const Config c = ollama("http://model.lan:" + std::to_string(model.poort()));
    const Plaatsing p = c.Plaats();
    ASSERT_FALSE(p.extern_);
    // The name no longer resolves at all: the call still reaches the checked address.
    namen.antwoorden.clear();
    http::ClientRequest v;
    v.url = c.Endpoint + "/api/chat";
    // `v` is reused for the second request, so the pinned addresses and the ban on redirects hold
    // there too.
    ZetVast(p, v);
    auto a = http::Send(v);
    ASSERT_TRUE(a.has_value()) << a.error().tekst();
    EXPECT_EQ(a->status, 200);
    // Pinning changes where the connection goes, not the host name the server sees.
    EXPECT_EQ(model.vragen().at(0).host, "model.lan");

    v.url = c.Endpoint + "/omweg";
    a = http::Send(v);
    ASSERT_TRUE(a.has_value()) << a.error().tekst();
    EXPECT_EQ(a->status, 302);
    EXPECT_EQ(model.vragen().size(), 2u);
}

// Zero and negative values mean "not set" and give 120; they are not clamped, so -5 does not
// become 10. A positive 5 is raised to 10 and 5000 lowered to 1800.
TEST(Wachttijd, Bounds) {
    for (auto [in, uit] : std::vector<std::pair<int64_t, int>>{
             {0, 120}, {-5, 120}, {5, 10}, {10, 10}, {600, 600}, {1800, 1800}, {5000, 1800}})
        EXPECT_EQ(Wachttijd(in), uit) << in;
}

class LeesConfigTest : public store::test::StoreTest {};

TEST_F(LeesConfigTest, ReadsTheSettings) {
    Config c = LeesConfig(*store_);
    EXPECT_EQ(c.Provider, "ollama");
    EXPECT_EQ(c.Endpoint, "http://localhost:11434");
    EXPECT_EQ(c.Timeout, 120);
    EXPECT_TRUE(c.ZonderDenken);
    // The endpoint has a default but the model has none, so an untouched store is not ready for
    // use.
    EXPECT_FALSE(c.Klaar());

    ASSERT_TRUE(store_->ZetInstelling("eigen_netwerk", "10.0.0.0/8\nonzin\n::ffff:192.168.1.9"));
    // All trailing slashes must go, because callers append paths such as "/api/chat".
    ASSERT_TRUE(store_->ZetInstelling("ai_endpoint", "http://ai.lan:11434///"));
    ASSERT_TRUE(store_->ZetInstelling("ai_model", "llama3"));
    ASSERT_TRUE(store_->ZetGeheim("ai_sleutel", "sk-geheim"));
    // The setting says whether thinking is on and the field whether it is off, so "aan" gives
    // false.
    ASSERT_TRUE(store_->ZetInstelling("ai_denken", "aan"));
    c = LeesConfig(*store_);
    EXPECT_EQ(c.Endpoint, "http://ai.lan:11434");
    EXPECT_EQ(c.Sleutel, "sk-geheim");
    EXPECT_FALSE(c.ZonderDenken);
    EXPECT_TRUE(c.Klaar());
    EXPECT_EQ(NetwerkenTekst(c.Netwerken), "10.0.0.0/8\n192.168.1.9/32");

    for (auto [opgeslagen, seconden] :
         std::vector<std::pair<const char*, int>>{{"0", 120}, {"-5", 120}, {"5", 10}, {"5000", 1800}, {"abc", 120}}) {
        ASSERT_TRUE(store::test::ZetRuw(*store_, "ai_timeout", opgeslagen));
        EXPECT_EQ(LeesConfig(*store_).Timeout, seconden) << opgeslagen;
    }
    // Stripping the slash leaves an empty endpoint, so Klaar is false although the model is still
    // stored.
    ASSERT_TRUE(store_->ZetInstelling("ai_endpoint", "/"));
    EXPECT_FALSE(LeesConfig(*store_).Klaar());
}

}  // namespace
}  // namespace orvanta::ai
