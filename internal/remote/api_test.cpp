/*
 * Checks the pure helpers against literal results, then runs the two public calls against an HTTP
 * server on loopback. In the fixture one handler serves both API paths: it stores what came in
 * under the mutex and replies with the status and body that were last set. A test therefore sets
 * the answer first, makes the call, and then looks at the returned value or error text and at the
 * stored requests. No request leaves the machine, because each call gets the loopback address as
 * its management address.
 */
#include "remote/api.h"

#include <gtest/gtest.h>

#include <mutex>

#include "http/router.h"
#include "http/server.h"

namespace orvanta::remote {
namespace {

using namespace std::chrono_literals;

TEST(ApiBron, AddsApiOnceAndFallsBackToTheCloud) {
    struct Geval {
        const char* beheer;
        std::string verwacht;
    };
    // Blanks and closing slashes go before the rest is judged: the second case already ends in
    // "/api" once they are gone and gets no second one, and the last case has nothing left, so it
    // counts as empty.
    const Geval gevallen[] = {
        {"https://nb.example.nl/", "https://nb.example.nl/api"},
        {" https://nb.example.nl/api// ", "https://nb.example.nl/api"},
        {"https://nb.example.nl:33073", "https://nb.example.nl:33073/api"},
        {"", std::string(CloudBeheer) + "/api"},
        {"  / ", std::string(CloudBeheer) + "/api"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.beheer);
        EXPECT_EQ(intern::apiBron(g.beheer), g.verwacht);
    }
}

TEST(Kort, CutsAtTwoHundredBytesWithoutBreakingACharacter) {
    EXPECT_EQ(intern::kort(" \n "), "(geen toelichting)");
    EXPECT_EQ(intern::kort("  kapot \n"), "kapot");
    // Exactly 200 bytes is still within the limit and stays whole. The ellipsis comes on top of
    // the 200, so a cut text is longer than 200 bytes.
    EXPECT_EQ(intern::kort(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(intern::kort(std::string(300, 'a')), std::string(200, 'a') + "…");
    // "é" is two bytes and would straddle byte 200: it goes whole.
    EXPECT_EQ(intern::kort(std::string(199, 'a') + "é" + std::string(50, 'b')), std::string(199, 'a') + "…");
}

TEST(SetupKeyVerzoek, HasSortedMembersAndOnlyAGroupWhenGiven) {
    // Hours go out as seconds: 1 becomes 3600, and the 0 below falls back to 24 hours, 24 * 3600 =
    // 86400. The comparison is on raw text, so member order counts too.
    EXPECT_EQ(
        intern::setupKeyVerzoek("desk-setup", "g1", 1),
        R"({"auto_groups":["g1"],"ephemeral":false,"expires_in":3600,"name":"desk-setup","type":"one-off","usage_limit":1})");
    EXPECT_EQ(intern::setupKeyVerzoek("desk-support", "", 0),
              R"({"ephemeral":false,"expires_in":86400,"name":"desk-support","type":"one-off","usage_limit":1})");
}

// The management API on loopback: each test sets the answer of the next request.
class Beheer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto antwoord = [this](http::Request& r, http::ResponseWriter& w) {
            std::lock_guard lock(mu);
            // Recorded before the reply is written, so a caller that has its answer can find its
            // request here. A body that cannot be read is stored as empty.
            gezien.push_back({r.method + " " + r.path, std::string(r.headers.Get("Authorization")),
                              std::string(r.headers.Get("Content-Type")), r.ReadBody(10000).value_or("")});
            w.WriteHeader(status);
            w.Write(body);
        };
        ASSERT_TRUE(router.Handle("/api/groups", antwoord));
        ASSERT_TRUE(router.Handle("/api/setup-keys", antwoord));
        // Port 0 lets the system pick a free port. The closing slash is deliberate input: the
        // calls must strip it before adding "/api".
        adres = "http://127.0.0.1:" + std::to_string(server.Listen("127.0.0.1", 0).value()) + "/";
    }
    // The answer stays in force for later requests until the next call of this method.
    void zet(int s, std::string b) {
        std::lock_guard lock(mu);
        status = s;
        body = std::move(b);
    }

    struct Verzoek {
        std::string regel, autorisatie, soort, body;
    };
    std::mutex mu;
    int status = 200;             // guarded by mu
    std::string body;             // guarded by mu
    std::vector<Verzoek> gezien;  // guarded by mu
    http::Router router;
    // Declared after the router, mutex and records its handler uses: members are destroyed in
    // reverse order, so the server goes first.
    http::Server server{[this](http::Request& r, http::ResponseWriter& w) { router.Serve(r, w); }};
    std::string adres;
};

TEST_F(Beheer, ReadsGroupsAsObjectOrBareList) {
    zet(200, R"({"groups":[{"id":"g1","name":"Servers","peers_count":3},{"id":"g2","name":"Support"}]})");
    // The leading blank is part of the token, hence the two spaces after "Token" in the expected
    // header.
    auto groepen = Groepen(" geheim", adres);
    ASSERT_TRUE(groepen) << groepen.error().tekst();
    ASSERT_EQ(groepen->size(), 2u);
    EXPECT_EQ((*groepen)[1].ID, "g2");
    EXPECT_EQ((*groepen)[1].Naam, "Support");
    // The token goes out exactly as stored (HTTP itself drops trailing blanks of
    // a header); only its emptiness is judged trimmed.
    EXPECT_EQ(gezien.at(0).regel, "GET /api/groups");
    EXPECT_EQ(gezien.at(0).autorisatie, "Token  geheim");

    zet(200, R"([{"id":"g9","name":"Alles"}])");
    // This address already ends in "/api"; doubling it would ask for "/api/api/groups", a path
    // without a route here.
    EXPECT_EQ(Groepen("t", adres + "api").value().at(0).Naam, "Alles");
    zet(200, "[]");
    EXPECT_TRUE(Groepen("t", adres).value().empty());
    // An empty "groups" is read again as a bare list, which it is not.
    zet(200, R"({"groups":[]})");
    EXPECT_TRUE(Groepen("t", adres).error().tekst().starts_with("groepen lezen mislukte: "));
}

TEST_F(Beheer, CreatesAOneTimeKey) {
    zet(200, R"({"id":"k7","key":"A1B2-C3","name":"desk-setup"})");
    auto key = MaakSetupKey("t", adres, "desk-setup", "g1", 1);
    ASSERT_TRUE(key) << key.error().tekst();
    EXPECT_EQ(key->key, "A1B2-C3");
    EXPECT_EQ(key->id, "k7");
    EXPECT_EQ(gezien.at(0).regel, "POST /api/setup-keys");
    EXPECT_EQ(gezien.at(0).soort, "application/json");
    EXPECT_EQ(gezien.at(0).body, intern::setupKeyVerzoek("desk-setup", "g1", 1));

    zet(200, R"({"id":"k8","key":""})");
    // A 200 with an empty key is still an error, as a setup key without its text is of no use.
    EXPECT_EQ(MaakSetupKey("t", adres, "n", "", 24).error().tekst(), "NetBird gaf geen sleutel terug");
    zet(200, "[]");
    EXPECT_TRUE(
        MaakSetupKey("t", adres, "n", "", 24).error().tekst().starts_with("antwoord van NetBird niet te lezen: "));
}

TEST_F(Beheer, MapsRefusalsAndFailuresToTheirTexts) {
    struct Geval {
        int status;
        std::string body, verwacht;
    };
    const Geval gevallen[] = {
        {401, "nope", "het NetBird-token werd geweigerd"},
        {403, "", "dit token mag geen sleutels beheren"},
        {500, std::string(300, 'x'), "NetBird gaf status 500: " + std::string(200, 'x') + "…"},
        {502, "", "NetBird gaf status 502: (geen toelichting)"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.status);
        zet(g.status, g.body);
        EXPECT_EQ(Groepen("t", adres).error().tekst(), g.verwacht);
    }

    // The count before the two refused calls; an equal count afterwards shows that a blank token
    // stops them before any request.
    const size_t voor = gezien.size();
    EXPECT_EQ(Groepen(" \t", adres).error().tekst(), "er is geen NetBird-token ingesteld");
    EXPECT_EQ(MaakSetupKey("", adres, "n", "", 1).error().tekst(), "er is geen NetBird-token ingesteld");
    EXPECT_EQ(gezien.size(), voor);  // nothing was sent

    // Comes last, since the remaining check needs a port on which nobody answers.
    server.Stop(1s);
    EXPECT_TRUE(Groepen("t", adres).error().tekst().starts_with("NetBird is niet bereikbaar: "));
}

}  // namespace
}  // namespace orvanta::remote
