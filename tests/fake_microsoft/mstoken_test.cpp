// The token service and the device-code grant against the fake identity platform.
#include "mstoken/mstoken.h"

#include <thread>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "store/testhulp.h"

namespace orvanta {
namespace {

using nlohmann::json;

// Works on a store without a desk around it. The tests put a refresh token in the store, call the
// token service or the graph functions directly, and read the fake's request log to see what was
// really sent.
class TokenDienst : public store::test::StoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
        fake::stuur("account", {{"tid", kTenant}, {"oid", "o-1"}, {"upn", "piet@contoso.nl"}});
    }

    // Has the fake issue a refresh token for the public client and stores it under the given key.
    // The tests pass different keys, since the service accepts a token from each of them.
    std::string koppel(std::string_view sleutel) {
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        EXPECT_TRUE(store_->ZetGeheim(sleutel, t).has_value());
        return t;
    }

    // The trailing slash is deliberate: each call also needs the address and path to be joined
    // without a double slash. With the empty third argument the request goes to /organizations.
    Uitkomst<std::string> haal(std::string_view scope = {}) {
        return mstoken::Haal(*store_, fake::adres() + "/", "", scope);
    }

    static constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
};

TEST_F(TokenDienst, ProfileReadWithTheAccessToken) {
    koppel("ms_refresh");
    // A failed exchange becomes an empty string, which the next line turns into a stop.
    const std::string token = haal("https://graph.microsoft.com/User.Read").value_or("");
    ASSERT_FALSE(token.empty());
    const struct {
        const char* naam;
        std::string basis, antwoord;  // antwoord: a scripted body for /v1.0/me; empty for the fake's own
        bool gelukt;
    } gevallen[] = {
        {"base as stored", fake::adres() + "/v1.0", "", true},
        {"base with a trailing slash", fake::adres() + "/v1.0/", "", true},
        {"an HTML page", fake::adres() + "/v1.0", "<html><body>Proxy</body></html>", false},
        {"a JSON list", fake::adres() + "/v1.0", "[]", false},
        {"a cut-off object", fake::adres() + "/v1.0", R"({"id":"o-1","userPrincipalName":"piet@c)", false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // Scripted for a single request, so the answer does not linger into the next case.
        if (!g.antwoord.empty())
            fake::stuur("script", {{"method", "GET"}, {"path", "/v1.0/me"}, {"body", g.antwoord}, {"keer", 1}});
        auto p = graph::WieMetToken(g.basis, token);
        EXPECT_EQ(p.has_value(), g.gelukt);
        // Past this point p is known to hold what the case expects, so reading its value or its
        // error below is valid.
        if (p.has_value() != g.gelukt) continue;
        if (g.gelukt) {
            EXPECT_EQ(p->adres, "piet@contoso.nl");
            // For the base with a trailing slash this shows that no double slash was sent.
            EXPECT_EQ(fake::verzoeken("/me").back()["path"], "/v1.0/me");
        } else {
            EXPECT_TRUE(p.error().is(FoutSoort::extern_)) << p.error().tekst();
        }
    }
}

TEST_F(TokenDienst, RotatedRefreshTokenIsStoredSealedAndSentNextTime) {
    // Stored under graph_refresh, whereas the replacement is looked up under ms_refresh below.
    std::string eerste = koppel("graph_refresh");
    ASSERT_TRUE(haal().has_value());
    auto log = fake::verzoeken("/token");
    ASSERT_EQ(log.size(), 1u);
    auto form = fake::formulier(log[0]);
    EXPECT_EQ(log[0]["path"], "/organizations/oauth2/v2.0/token");
    EXPECT_EQ(form.Get("grant_type"), "refresh_token");
    EXPECT_EQ(form.Get("refresh_token"), eerste);
    // An empty scope is left out of the form altogether rather than sent as an empty field.
    EXPECT_FALSE(form.Has("scope"));
    std::string gedraaid = store_->Geheim("ms_refresh");
    EXPECT_FALSE(gedraaid.empty());
    EXPECT_NE(gedraaid, eerste);
    // Geheim gives the opened secret and Instelling the raw stored text, which shows the sealing
    // prefix.
    EXPECT_TRUE(store_->Instelling("ms_refresh").starts_with("v1.")) << "stored sealed";

    auto token = haal("https://graph.microsoft.com/User.Read");
    ASSERT_TRUE(token.has_value()) << token.error().tekst();
    log = fake::verzoeken("/token");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(fake::formulier(log[1]).Get("refresh_token"), gedraaid);
    EXPECT_EQ(fake::formulier(log[1]).Get("scope"), "https://graph.microsoft.com/User.Read");
}

TEST_F(TokenDienst, RepeatedOrMissingRefreshTokenStoresNothing) {
    for (std::string modus : {"zelfde", "geen"}) {
        // Emptied in each round, so the check at the end sees only what this round's exchange
        // wrote.
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", "").has_value());
        koppel("teams_refresh");
        fake::stuur("instellingen", {{"refresh", modus}});
        ASSERT_TRUE(haal().has_value()) << modus;
        // The token linked above sits under teams_refresh, so any value here would come from the
        // exchange.
        EXPECT_EQ(store_->Instelling("ms_refresh"), "") << modus;
    }
}

TEST_F(TokenDienst, WithoutStoredTokenNothingIsSent) {
    auto t = haal();
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().tekst(), "Microsoft 365 is nog niet gekoppeld");
    // The calls that set up the fake do not count in this log.
    EXPECT_TRUE(fake::verzoeken().empty());
}

TEST_F(TokenDienst, RefusalsAndUnreachableService) {
    // A token the fake never issued: it is sent, and the refusal comes back from the service.
    ASSERT_TRUE(store_->ZetGeheim("ms_refresh", "onbekend").has_value());
    auto t = haal();
    ASSERT_FALSE(t.has_value());
    EXPECT_TRUE(t.error().tekst().starts_with("aanmelden mislukt: AADSTS9002313: ")) << t.error().tekst();
    // The stored token is still there, so the call gets past the check for a missing link and
    // fails on the connection, with a different message from a refusal.
    auto weg = mstoken::Haal(*store_, "http://127.0.0.1:9", "", "");
    ASSERT_FALSE(weg.has_value());
    EXPECT_TRUE(weg.error().tekst().starts_with("Microsoft is niet bereikbaar: ")) << weg.error().tekst();
}

TEST_F(TokenDienst, TwoCallersAtOnceAreServedOneAfterTheOther) {
    koppel("graph_refresh");
    // The delay keeps the first exchange open long enough for the second caller to arrive during
    // it.
    fake::stuur("instellingen", {{"token_vertraging_ms", 300}});
    // Both start as errors, so a thread that never stored its result fails the assertion below.
    Uitkomst<std::string> a = fout("niet gedaan"), b = fout("niet gedaan");
    {
        // The threads join at the end of this block, so a and b are complete before they are read.
        std::jthread t1([&] { a = haal(); });
        std::jthread t2([&] { b = haal(); });
    }
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(fake::lees("stand")["max_gelijktijdig"], 1);
    // The second exchange sent the token the first one received.
    auto log = fake::verzoeken("/token");
    ASSERT_EQ(log.size(), 2u);
    // Equal tokens would mean that the second caller read the store before the first had saved its
    // replacement.
    EXPECT_NE(fake::formulier(log[0]).Get("refresh_token"), fake::formulier(log[1]).Get("refresh_token"));
}

TEST_F(TokenDienst, TokenRequestsNeverFollowARedirect) {
    koppel("ms_refresh");
    // Lies on the fake itself, so a redirect that was followed would show up in its request log.
    std::string elders = fake::adres() + "/elders/token";
    // A 307 keeps method and body, so a client that followed it would pass the refresh token or
    // device code on to the other address.
    for (std::string pad : {"/organizations/oauth2/v2.0/token", "/organizations/oauth2/v2.0/devicecode"})
        fake::stuur("script",
                    {{"method", "POST"}, {"path", pad}, {"status", 307}, {"headers", {{"Location", elders}}}});
    EXPECT_FALSE(haal().has_value());
    EXPECT_FALSE(graph::StartDeviceCodeMetScope(fake::adres(), "", "", "").has_value());
    EXPECT_FALSE(graph::PollDeviceCode(fake::adres(), "", "", "x").has_value());
    EXPECT_TRUE(fake::verzoeken("/elders/token").empty());
}

TEST_F(TokenDienst, DeviceCodeFromPendingToTokens) {
    // Two trailing slashes on the address are accepted, and empty arguments fall back to the
    // public client and the mail scope checked below.
    auto start = graph::StartDeviceCodeMetScope(fake::adres() + "//", "", "", "");
    ASSERT_TRUE(start.has_value()) << start.error().tekst();
    EXPECT_EQ(start->verificatie, "https://microsoft.com/devicelogin");
    EXPECT_EQ(start->interval, 5);
    auto form = fake::formulier(fake::verzoeken("/devicecode")[0]);
    EXPECT_EQ(form.Get("client_id"), graph::kPubliekeClient);
    EXPECT_EQ(form.Get("scope"), graph::MailScope());

    // Captures start by reference, so each call asks about the same device code while its state at
    // the fake changes.
    auto poll = [&] { return graph::PollDeviceCode(fake::adres(), "", "", start->deviceCode); };
    auto p = poll();
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->wachten);
    fake::stuur("devicecode", {{"user_code", start->userCode}, {"actie", "traag"}});
    p = poll();
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->wachten) << "slow_down counts as pending";
    fake::stuur("devicecode", {{"user_code", start->userCode}, {"actie", "goedkeuren"}});
    p = poll();
    ASSERT_TRUE(p.has_value()) << p.error().tekst();
    EXPECT_FALSE(p->wachten);
    EXPECT_FALSE(p->refreshToken.empty());
    EXPECT_GT(p->levensduur, 0);
    // The tenant comes out of the access token itself and is the tid given to the account in
    // SetUp.
    EXPECT_EQ(graph::TenantUitToken(p->accessToken), kTenant);

    // A refresh token given back unchanged when Microsoft returns none.
    fake::stuur("instellingen", {{"refresh", "geen"}});
    auto v = graph::Vernieuw(fake::adres(), "", "", p->refreshToken);
    ASSERT_TRUE(v.has_value()) << v.error().tekst();
    EXPECT_EQ(v->refreshToken, p->refreshToken);
    // The renewal was given no scope either, and asks for the mail scope on its own.
    EXPECT_EQ(fake::formulier(fake::verzoeken("/token").back()).Get("scope"), graph::MailScope());
}

TEST_F(TokenDienst, DeviceCodeExpiryDeclineAndRefusal) {
    auto start = graph::StartDeviceCodeMetScope(fake::adres(), "", "", "");
    ASSERT_TRUE(start.has_value());
    // Only the fake's clock moves, so the expiry is its verdict and reaches the caller as a
    // refusal.
    fake::stuur("klok", {{"seconden", 901}});
    auto p = graph::PollDeviceCode(fake::adres(), "", "", start->deviceCode);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().tekst().starts_with("aanmelden mislukt: AADSTS70020: ")) << p.error().tekst();

    // Started after the clock was moved, so this code is still fresh and the failure comes from
    // the decline.
    auto tweede = graph::StartDeviceCodeMetScope(fake::adres(), "", "", "");
    fake::stuur("devicecode", {{"user_code", tweede->userCode}, {"actie", "weigeren"}});
    EXPECT_FALSE(graph::PollDeviceCode(fake::adres(), "", "", tweede->deviceCode).has_value());

    // An unknown app: the refusal names tenant and client and quotes the start of the answer.
    auto geweigerd = graph::StartDeviceCodeMetScope(fake::adres(), "con\"toso", "onbekend", "");
    ASSERT_FALSE(geweigerd.has_value());
    const std::string tekst = geweigerd.error().tekst();
    const std::string begin = "Microsoft weigerde het verzoek (tenant \"con\\\"toso\", client \"onbekend\"): ";
    ASSERT_TRUE(tekst.starts_with(begin)) << tekst;
    // The answer is cut at 200 characters, so the message is exactly that much longer than its own
    // opening.
    EXPECT_EQ(tekst.size(), begin.size() + 200);
    EXPECT_TRUE(tekst.substr(begin.size()).starts_with(R"({"error":"unauthorized_client")")) << tekst;
}

}  // namespace
}  // namespace orvanta
