// The Teams bot endpoint through the whole server chain, and its rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "text/text.h"
#include "web/api/bot.h"

#include "teams/bot.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

constexpr std::string_view kGeheim = "gedeeld-geheim-123";

// Each test talks to the desk over HTTP and then looks in `db_` to see what was stored. The secret
// is not set beforehand: a test that wants more than the 403 calls zetGeheim first.
class BotTest : public test::DeskTest {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // and meets the 403 of an unset secret.
    void zetGeheim() { ASSERT_TRUE(db_->ZetGeheim("bot_geheim", kGeheim).has_value()); }

    // Sends the right secret unless other headers are given. A failed send is recorded without
    // stopping the test and yields an empty response, so callers assert the status before they
    // take the body apart.
    http::ClientResponse stuur(std::string body,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> koppen = {
                                   {"X-Orvanta-Secret", kGeheim}}) {
        http::ClientRequest v;
        v.method = "POST";
        v.url = basisAdres() + "/api/bot/messages";
        v.Json(std::move(body));
        for (auto [k, w] : koppen) v.headers.Set(k, w);
        auto a = http::Send(v);
        EXPECT_TRUE(a.has_value());
        return a.value_or(http::ClientResponse{});
    }

    int64_t aantalGebruikers() {
        auto n = db_->Schrijf([](sqlite::Database& d) { return d.queryInt("SELECT count(*) FROM users"); });
        // A failed query gives -1, a value no count can have.
        return n.value_or(-1);
    }
};

TEST_F(BotTest, NoSecretSetRefusesEverything) {
    // The header is right here, so the 403 shows that the unset secret is judged before the header
    // is.
    auto a = stuur(R"({"tekst":"hallo"})");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "de bot is niet ingesteld\n");
}

// The first non-empty header wins; the old header name still works on its own.
TEST_F(BotTest, SecretHeaders) {
    zetGeheim();
    struct Geval {
        std::string wat;
        std::vector<std::pair<std::string, std::string>> koppen;
        int status;
    };
    const std::string goed(kGeheim);
    // The cases cover which header is read and how it is compared. The prefix "gedee" and the
    // secret with one letter more must both fail, so neither a shorter nor a longer value may pass
    // for the whole.
    const std::vector<Geval> gevallen = {
        {"new header", {{"X-Orvanta-Secret", goed}}, 200},
        {"old header alone", {{"X-Brennick-Secret", goed}}, 200},
        {"wrong new beats right old", {{"X-Orvanta-Secret", "fout"}, {"X-Brennick-Secret", goed}}, 401},
        {"empty new falls back", {{"X-Orvanta-Secret", ""}, {"X-Brennick-Secret", goed}}, 200},
        {"none", {}, 401},
        {"prefix of the secret", {{"X-Orvanta-Secret", goed.substr(0, 5)}}, 401},
        {"secret and more", {{"X-Orvanta-Secret", goed + "x"}}, 401},
    };
    for (const auto& g : gevallen) {
        // The request is built by hand because the headers come from a vector at run time, and
        // stuur takes an initializer_list.
        http::ClientRequest v;
        v.method = "POST";
        v.url = basisAdres() + "/api/bot/messages";
        v.Json(R"({"tekst":"Mijn laptop start niet"})");
        for (const auto& [k, w] : g.koppen) v.headers.Set(k, w);
        auto a = http::Send(v);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, g.status) << g.wat;
        if (g.status == 401) {
            EXPECT_EQ(a->body, "geen toegang\n") << g.wat;
        }
    }
}

TEST_F(BotTest, MessageBecomesTicket) {
    zetGeheim();
    auto a = stuur(R"({"conversation_id":"19:abc","service_url":"https://smba.trafficmanager.net/emea/",
                       "van_naam":"Piet","van_email":"piet@example.org","tekst":"  Printer <3> is stuk  "})");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
    ASSERT_TRUE(a.body.starts_with("{\"nummer\":\"")) << a.body;
    EXPECT_TRUE(a.body.ends_with("\"}")) << "no line feed after the answer: " << a.body;
    // The answer is {"nummer":"..."}: 11 bytes stand before the number and 2 after it, hence the
    // 13. An answer of 15 bytes would hold a number of 2.
    const std::string nummer = a.body.substr(11, a.body.size() - 13);
    auto t = store::Haal(*db_, nummer);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Soort, "vraag");
    EXPECT_EQ(t->Kanaal, "teams");
    EXPECT_EQ(t->Prioriteit, 2);
    // The subject loses its outer spaces while the description below keeps them, and "<3>" is
    // stored unescaped in both.
    EXPECT_EQ(t->Onderwerp, "Printer <3> is stuk");
    EXPECT_EQ(t->Beschrijving, "  Printer <3> is stuk  ");
    EXPECT_EQ(t->BotConversationID, "19:abc");
    EXPECT_EQ(t->BotServiceURL, "https://smba.trafficmanager.net/emea/");
    EXPECT_GT(t->MelderID, 0);
    EXPECT_EQ(t->MelderEmail, "piet@example.org");
}

TEST_F(BotTest, SubjectIsCutAtLettersNeverInsideOne) {
    zetGeheim();
    std::string tekst;
    // "é" takes two bytes in UTF-8, so 120 of them fill 240 bytes and the ten plain letters start
    // at byte 240. A limit counted in bytes would stop after 60 letters.
    for (int i = 0; i < 120; ++i) tekst += "é";
    tekst += "abcdefghij";
    auto a = stuur(R"({"tekst":")" + tekst + R"("})");
    ASSERT_EQ(a.status, 200);
    auto t = store::Haal(*db_, a.body.substr(11, a.body.size() - 13));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Onderwerp, tekst.substr(0, 240));
    EXPECT_EQ(text::Length(t->Onderwerp), 120u);
    EXPECT_EQ(t->Beschrijving, tekst);
}

TEST_F(BotTest, RefusedMessagesStoreNothing) {
    zetGeheim();
    // Users are compared with a count taken beforehand, so accounts already in the database do not
    // matter; tickets must be exactly zero.
    const int64_t voor = aantalGebruikers();
    struct Geval {
        std::string wat, body, antwoord;
    };
    // Each body breaks one rule, and the expected text tells which check refused it. The blank and
    // service-address cases name a sender, so looking up the caller before those checks would add
    // a user and show in the count. In the oversized case the members themselves are valid; only
    // the length makes it fail.
    const std::vector<Geval> gevallen = {
        {"blank text", R"({"tekst":" \t\n ","van_email":"nieuw@example.org"})", "leeg bericht\n"},
        {"not json", "{tekst", "ongeldig bericht\n"},
        {"wrong type", R"({"tekst":5})", "ongeldig bericht\n"},
        // The object closes only after the first MiB.
        {"over one MiB", R"({"tekst":"x","van_naam":")" + std::string(1 << 20, 'a') + R"("})", "ongeldig bericht\n"},
        {"service address elsewhere", R"({"tekst":"x","service_url":"https://evil.example/","van_email":"a@b.nl"})",
         "ongeldig service-adres\n"},
    };
    for (const auto& g : gevallen) {
        auto a = stuur(g.body);
        EXPECT_EQ(a.status, 400) << g.wat;
        EXPECT_EQ(a.body, g.antwoord) << g.wat;
    }
    EXPECT_EQ(aantalGebruikers(), voor);
    auto n = db_->Schrijf([](sqlite::Database& d) { return d.queryInt("SELECT count(*) FROM tickets"); });
    EXPECT_EQ(n.value_or(-1), 0);
}

TEST_F(BotTest, MessageWithoutAddressHasNoCaller) {
    zetGeheim();
    auto a = stuur(R"({"tekst":"Vraag zonder adres","van_naam":"Anoniem"})");
    ASSERT_EQ(a.status, 200);
    auto t = store::Haal(*db_, a.body.substr(11, a.body.size() - 13));
    ASSERT_TRUE(t.has_value());
    // 0 stands for no linked caller; the typed name is still kept on the ticket.
    EXPECT_EQ(t->MelderID, 0);
    EXPECT_EQ(t->MelderNaam, "Anoniem");
}

// Replies later carry a Bot Framework token to this address, so only its own hosts pass.
TEST(BotRegels, ServiceAddress) {
    // The accepted rows show that the host's case and an explicit port 443 do not matter. The
    // refused ones include another scheme or port, an allowed name used as a mere prefix, a name
    // that only ends in the same letters without a dot before them, and "@", "#" or a backslash
    // placed so that the allowed name is not the real host.
    const std::vector<std::pair<std::string, bool>> gevallen = {
        {"https://smba.trafficmanager.net/emea/", true},
        {"https://SMBA.trafficmanager.net/amer/", true},
        {"https://smba.trafficmanager.net:443/emea/", true},
        {"https://europe.webchat.botframework.com/", true},
        {"https://smba.infra.gcc.teams.microsoft.com/", true},
        {"http://smba.trafficmanager.net/emea/", false},
        {"https://smba.trafficmanager.net:8443/", false},
        {"https://smba.trafficmanager.net.evil.example/", false},
        {"https://evilbotframework.com/", false},
        {"https://smba.trafficmanager.net@evil.example/", false},
        {"https://evil.example#@smba.trafficmanager.net/", false},
        {"https://evil.example\\@smba.trafficmanager.net/", false},
        {"https://127.0.0.1/", false},
        {"ftp://smba.trafficmanager.net/", false},
        {"smba.trafficmanager.net", false},
    };
    for (const auto& [adres, goed] : gevallen) EXPECT_EQ(teams::BotServiceAdresToegestaan(adres), goed) << adres;
}

TEST(BotRegels, Secret) {
    EXPECT_TRUE(botGeheimKlopt("abc", "abc"));
    // Two empty values are equal, yet an unset secret must match nothing.
    EXPECT_FALSE(botGeheimKlopt("", ""));
    EXPECT_FALSE(botGeheimKlopt("abd", "abc"));
    EXPECT_FALSE(botGeheimKlopt("ab", "abc"));
}

}  // namespace
}  // namespace orvanta::web
