// The Teams clients against the fake: the bot connector, the chat client, the
// one-on-one chat with a person and the channel client.
#include <gtest/gtest.h>

#include "fake_microsoft/fakehulp.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/testhulp.h"
#include "teams/bot.h"
#include "teams/chat.h"
#include "teams/kanaal.h"

namespace orvanta {
namespace {

using nlohmann::json;

using fake::kTenant;

// Calls the Teams clients directly, without a desk or an intake around them, and checks both the
// requests they send and the words of their errors. A test links the store to the fake with
// koppel() or the bot settings, builds a client from those settings and calls it. foutVan() then
// turns the result into one string, and fake::verzoeken() and fake::lees() show what arrived.
// Clients are built again after a setting changes, so that the new value counts. Several tests
// also count requests, to show that a refusal came before any traffic.
std::string foutVan(const Leeg& z) {
    return z ? "gelukt" : z.error().tekst();
}
// For results that carry a value. The value is dropped and success reads "gelukt", so a comparison
// that fails prints the error text instead of just false.
template <class T>
std::string foutVan(const Uitkomst<T>& z) {
    return z ? "gelukt" : z.error().tekst();
}

// Base for all client tests. It starts with an empty fake and no link at all, so a test can also
// try a client that has not been set up.
class TeamsKlant : public store::test::StoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
    }
    void TearDown() override {
        // Takes away a check that a bot test installed, since it would otherwise outlive the
        // fixture and apply to the next test.
        teams::ZetBotAdresToets(nullptr);
        StoreTest::TearDown();
    }
    void zet(std::string_view k, std::string_view v) { ASSERT_TRUE(store_->ZetInstelling(k, v)) << k; }

    // The desk's delegated link to the fake, for the service account "svc-1".
    void koppel(std::string_view scope) {
        // The account in the fake, the token and the tenant setting belong together. The scope
        // given here is what the link was granted, which a client may later ask for in part.
        fake::stuur("account",
                    {{"tid", kTenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}, {"displayName", "Servicedesk"}});
        std::string t = fake::stuur("refresh_token", {{"client_id", "14d82eec-204b-4c2f-b7e8-296a70dab67e"},
                                                      {"scope", scope}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t));
        zet("teams_tenant", kTenant);
        zet("graph_login", fake::adres());
        // The base ends in a slash here, so the clients have to join paths without doubling it.
        zet("graph_basis", fake::adres() + "/v1.0/");
    }
    void koppelChat() { koppel(teams::StandaardChatScope()); }

    int64_t gebruiker(std::string_view naam, std::string_view email) {
        auto id = store::MaakGebruiker(*store_, naam, email, "melder", "");
        // ASSERT can't be used in a function that returns a value, so a failure is noted and 0 is
        // returned as an id.
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    store::Gebruiker lees(int64_t id) { return store::HaalGebruiker(*store_, id).value(); }
    std::string opgeslagenChat(int64_t id) { return store::TeamsChatVan(*store_, id).value(); }

    static json chatsVan(std::string_view id) {
        for (const auto& c : fake::lees("chats"))
            if (c["id"] == id) return c;
        // When no chat has the id, a JSON null comes back. Looking up "leden" in it gives null
        // again, so the comparison in the test fails and nothing crashes.
        return nullptr;
    }
};

// ---- bot connector --------------------------------------------------------------------------

class BotKlant : public TeamsKlant {
  protected:
    void SetUp() override {
        TeamsKlant::SetUp();
        fake::stuur("app", {{"client_id", "bot-app-1"}, {"secret", "bot-geheim-1"}});
        zet("bot_app_id", "bot-app-1");
        ASSERT_TRUE(store_->ZetGeheim("bot_geheim", "bot-geheim-1"));
        zet("bot_login", fake::adres() + "/");
        // Lets the fake's own address pass as a connector address, which the built-in check would
        // refuse.
        teams::ZetBotAdresToets([](std::string_view a) { return a.starts_with(fake::adres()); });
    }
};

TEST_F(BotKlant, ReplyGoesIntoTheConversationWithAFreshToken) {
    const auto c = teams::UitInstellingen(*store_);
    // Three things at once: slashes at the end of the address, an id full of characters that mean
    // something in a URL, and blanks around the text. The text must arrive trimmed, with its inner
    // line break kept.
    ASSERT_EQ(foutVan(c.Stuur(fake::adres() + "//", "a:1/b?c@x", "  **Piet**\nDe printer doet het.  ")), "gelukt");
    ASSERT_EQ(foutVan(c.Stuur(fake::adres(), "a:1/b?c@x", "")), "gelukt");

    auto tokens = fake::verzoeken("/oauth2/v2.0/token");
    ASSERT_EQ(tokens.size(), 2u) << "no token is kept between sends";
    EXPECT_EQ(tokens[0]["path"], "/botframework.com/oauth2/v2.0/token");
    auto form = fake::formulier(tokens[0]);
    EXPECT_EQ(form.Get("grant_type"), "client_credentials");
    EXPECT_EQ(form.Get("client_id"), "bot-app-1");
    EXPECT_EQ(form.Get("client_secret"), "bot-geheim-1");
    EXPECT_EQ(form.Get("scope"), "https://api.botframework.com/.default");

    auto act = fake::lees("activiteiten");
    ASSERT_EQ(act.size(), 2u);
    EXPECT_EQ(act[0]["conversation"], "a:1/b?c@x") << "the id travels as one path segment";
    EXPECT_EQ(act[0]["activity"],
              (json{{"type", "message"}, {"text", "**Piet**\nDe printer doet het."}, {"textFormat", "markdown"}}));
    // An empty text is sent all the same; the client leaves it to its callers to decide whether
    // there is something to say.
    EXPECT_EQ(act[1]["activity"]["text"], "");
    auto posts = fake::verzoeken("/activities");
    ASSERT_EQ(posts.size(), 2u);
    // The question mark in the id must be escaped. Left raw, it would start a query and cut the
    // conversation id short.
    EXPECT_TRUE(posts[0]["query"].get<std::string>().empty());
    // Entry 0 is the token request and entry 1 the first activity. The 19 characters run up to the
    // "a" of the id, so a double slash from the address would show, while the escaping after it is
    // left open.
    EXPECT_EQ(fake::lees("log")[1]["path"].get<std::string>().substr(0, 19), "/v3/conversations/a");
}

TEST_F(BotKlant, FailuresInTheDesksWords) {
    // Builds the client anew at each call, so every change to the secret or app id below is picked
    // up.
    auto stuur = [&] { return foutVan(teams::UitInstellingen(*store_).Stuur(fake::adres(), "conv-1", "x")); };
    ASSERT_TRUE(store_->ZetGeheim("bot_geheim", "fout"));
    EXPECT_EQ(stuur(), "de botdienst geeft 401");
    ASSERT_TRUE(store_->ZetGeheim("bot_geheim", "bot-geheim-1"));
    // The login answers, but without a token in its JSON. That has to be an error of its own and
    // not lead to a send with an empty token.
    fake::stuur("script",
                {{"method", "POST"}, {"path", "/botframework.com/oauth2/v2.0/token"}, {"body", "{}"}, {"keer", 1}});
    EXPECT_EQ(stuur(), "geen toegangstoken van de botdienst");
    fake::stuur("script", {{"method", "POST"},
                           {"path", "/v3/conversations/conv-1/activities"},
                           {"status", 403},
                           {"body", "  " + std::string(600, 'x')},
                           {"keer", 1}});
    // The answer is cut to 512 characters first and trimmed after that: two blanks and 510 times
    // "x" remain, and without the blanks 510. Trimming first would have left 512.
    EXPECT_EQ(stuur(), "Teams geeft 403: " + std::string(510, 'x'));
    EXPECT_EQ(foutVan(teams::UitInstellingen(*store_).Stuur(fake::adres(), "  ", "x")),
              "dit ticket heeft geen Teams-gesprek");
    // Comes last because without an app id the client refuses before any of the cases above could
    // be reached.
    zet("bot_app_id", "");
    EXPECT_EQ(stuur(), "de Teams-bot is nog niet ingesteld");
}

// The token goes wherever the service address points: only the Bot Framework's hosts get one.
TEST_F(BotKlant, NoTokenForAnAddressOutsideTheBotFramework) {
    // Null brings back the built-in check on the address, which the fixture had replaced.
    teams::ZetBotAdresToets(nullptr);
    const auto c = teams::UitInstellingen(*store_);
    // The last address starts with a connector host's name but belongs to another domain, so
    // comparing only the beginning of the host would not be enough.
    for (std::string adres : {fake::adres(), std::string("https://evil.example/"),
                              std::string("https://smba.trafficmanager.net.evil.example/")})
        EXPECT_EQ(foutVan(c.Stuur(adres, "conv-1", "x")),
                  "het service-adres van dit gesprek is geen adres van de botdienst")
            << adres;
    // Not even the token was asked for: the address is judged before the login is contacted.
    EXPECT_TRUE(fake::verzoeken().empty());
}

// ---- chat client ----------------------------------------------------------------------------

TEST_F(TeamsKlant, ChatReadsFallBackToThePrincipalNameAndThrottlingHasItsOwnText) {
    koppelChat();
    // u-1 has no mail field, so the principal name stands in. u-2 has both, and there the mail
    // field wins, with its capital kept; putting it in lower case is not this client's work.
    fake::stuur("gebruiker", {{"id", "u-1"}, {"userPrincipalName", "kees@contoso.nl"}});
    fake::stuur("gebruiker", {{"id", "u-2"}, {"mail", "Anna@contoso.nl"}, {"userPrincipalName", "anna@x.nl"}});
    const auto c = teams::ChatUitInstellingen(*store_);
    auto wie = c.Wie();
    ASSERT_TRUE(wie.has_value()) << wie.error().tekst();
    EXPECT_EQ(wie->id, "svc-1");
    EXPECT_EQ(wie->naam, "Servicedesk");
    EXPECT_EQ(wie->adres, "desk@contoso.nl");
    EXPECT_EQ(c.Email("u-1").value_or("?"), "kees@contoso.nl");
    EXPECT_EQ(c.Email("u-2").value_or("?"), "Anna@contoso.nl");
    const size_t voor = fake::verzoeken().size();
    EXPECT_EQ(c.Email("  ").value_or("?"), "");
    EXPECT_EQ(fake::verzoeken().size(), voor) << "a blank id asks nothing";
    // Throttled once only. The text tells that the next round tries again, where other statuses
    // such as the 404 below show the number Microsoft gave.
    fake::stuur("throttle", {{"path", "/users/u-1"}, {"keer", 1}});
    EXPECT_EQ(foutVan(c.Email("u-1")), "Microsoft beperkt het aantal verzoeken; volgende ronde opnieuw");
    EXPECT_EQ(foutVan(c.Email("u-9")).substr(0, 21), "Microsoft geeft 404: ");

    zet("teams_tenant", "");
    EXPECT_EQ(foutVan(teams::ChatUitInstellingen(*store_).Chats()), "de Teams-chat is nog niet gekoppeld");
}

// Graph shows another user only with a directory permission: without it a sender's address
// cannot be read, which is why the chat scope asks for User.ReadBasic.All.
TEST_F(TeamsKlant, AnotherUsersAddressNeedsADirectoryPermission) {
    const std::string g(graph::kGraphResource);
    const std::string zonder = g + "Chat.ReadWrite " + g + "User.Read offline_access";
    koppel(zonder);
    fake::stuur("gebruiker", {{"id", "u-1"}, {"mail", "kees@contoso.nl"}, {"userPrincipalName", "kees@contoso.nl"}});
    auto c = teams::ChatUitInstellingen(*store_);
    // The client asks for this scope when it trades the refresh token, so it has to be the one the
    // link was made with for the missing permission to show.
    c.Scope = zonder;
    EXPECT_EQ(foutVan(c.Email("u-1")).substr(0, 21), "Microsoft geeft 403: ");
    // The account's own address needs no directory permission, so this works with the same narrow
    // scope that failed for u-1.
    EXPECT_EQ(c.Email("svc-1").value_or("?"), "desk@contoso.nl");
    c.Scope.clear();  // the chat scope
    EXPECT_EQ(c.Email("u-1").value_or("?"), "kees@contoso.nl");
}

TEST_F(TeamsKlant, ChatMessagesAreReadAsPlainTextAndSentAsTeamsHtml) {
    koppelChat();
    fake::stuur("gebruiker", {{"id", "u-1"}, {"mail", "kees@contoso.nl"}, {"displayName", "Kees"}});
    // Two extremes: a user's message with escaped angle brackets, and a system message without a
    // sender, a time or readable text.
    std::string chat =
        fake::stuur("chat", {{"chatType", "oneOnOne"},
                             {"leden", {"svc-1", "u-1"}},
                             {"berichten",
                              {{{"id", "m1"},
                                {"createdDateTime", "2026-03-05T14:07:09.123Z"},
                                {"body", {{"contentType", "html"}, {"content", "<p>a &lt; b en c &gt; d</p>"}}},
                                {"from", {{"user", {{"id", "u-1"}, {"displayName", "Kees"}}}}}},
                               {{"id", "m2"},
                                {"createdDateTime", ""},
                                {"body", {{"contentType", "html"}, {"content", "<systemEventMessage/>"}}},
                                {"from", nullptr}}}}})["id"];
    const auto c = teams::ChatUitInstellingen(*store_);
    auto chats = c.Chats();
    ASSERT_TRUE(chats.has_value()) << chats.error().tekst();
    ASSERT_EQ(chats->size(), 1u);
    EXPECT_EQ((*chats)[0].Soort, "oneOnOne");
    auto berichten = c.Berichten(chat);
    ASSERT_TRUE(berichten.has_value()) << berichten.error().tekst();
    ASSERT_EQ(berichten->size(), 2u);
    const auto& b = (*berichten)[0];
    // Tags must go before the entities are decoded. The other way round "< b en c >" would look
    // like a tag, and part of the sentence would vanish.
    EXPECT_EQ(b.Tekst, "a < b en c > d");
    EXPECT_EQ(b.VanNaam, "Kees");
    EXPECT_EQ(b.VanID, "u-1");
    EXPECT_EQ(b.ChatID, chat);
    // The fraction of a second must survive the parsing: .123 in the text is 123 milliseconds past
    // the whole second.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(b.Tijd.time_since_epoch()).count() % 1000, 123);
    EXPECT_EQ((*berichten)[1].VanNaam, "");
    // An empty time is no error; it gives the default time point, which lies before any cut-off.
    EXPECT_EQ((*berichten)[1].Tijd, std::chrono::system_clock::time_point{});

    ASSERT_EQ(foutVan(c.Stuur(chat, "**Piet**\nJa & nee")), "gelukt");
    auto geplaatst = chatsVan(chat)["berichten"].back();
    // The ampersand is escaped and the markdown bold becomes a tag, so a text with special
    // characters can't break the HTML.
    EXPECT_EQ(geplaatst["body"], (json{{"contentType", "html"}, {"content", "<strong>Piet</strong><br>Ja &amp; nee"}}));
    EXPECT_EQ(geplaatst["from"]["user"]["id"], "svc-1");

    fake::stuur("script", {{"method", "POST"},
                           {"path", "/v1.0/chats/" + chat + "/messages"},
                           {"status", 403},
                           {"body", std::string(300, 'y')},
                           {"keer", 1}});
    // Of the 300 characters in the answer the chat client shows 200, a shorter cut than the bot
    // client makes.
    EXPECT_EQ(foutVan(c.Stuur(chat, "x")), "Teams geeft 403: " + std::string(200, 'y'));
}

// ---- the one-on-one chat with a person ------------------------------------------------------

TEST_F(TeamsKlant, StoredChatComesBackWithoutAnyRequest) {
    // No link is made in this test, so a client that wanted the login or Graph could not succeed;
    // the stored id has to be enough.
    int64_t id = gebruiker("Kees", "kees@contoso.nl");
    ASSERT_TRUE(store::ZetTeamsChat(*store_, id, "19:bewaard@thread.v2"));
    EXPECT_EQ(teams::ChatVoorGebruiker(*store_, lees(id)).value_or("?"), "19:bewaard@thread.v2");
    EXPECT_TRUE(fake::verzoeken().empty());
}

TEST_F(TeamsKlant, ChatIsCreatedWithBothMembersAndStored) {
    // Called before koppelChat(), so it fails on the missing link. The user made inside this call
    // stays in the store and is looked up by address further on.
    EXPECT_EQ(foutVan(teams::ChatVoorGebruiker(*store_, lees(gebruiker("Kees", "kees@contoso.nl")))),
              "de Teams-koppeling is nog niet ingesteld");
    koppelChat();
    fake::stuur("gebruiker", {{"id", "u-kees"}, {"mail", "kees@contoso.nl"}});
    int64_t kees = store::GebruikerVoorEmail(*store_, "kees@contoso.nl").value().ID;
    auto chat = teams::ChatVoorGebruiker(*store_, lees(kees));
    ASSERT_TRUE(chat.has_value()) << chat.error().tekst();
    EXPECT_EQ(chatsVan(*chat)["leden"], (json{"svc-1", "u-kees"}));
    EXPECT_EQ(opgeslagenChat(kees), *chat);
    auto aanmaak = fake::verzoeken("/v1.0/chats");
    ASSERT_EQ(aanmaak.size(), 1u);
    auto body = json::parse(aanmaak[0]["body"].get<std::string>());
    EXPECT_EQ(body["members"][1]["user@odata.bind"], "https://graph.microsoft.com/v1.0/users('u-kees')")
        << "the binding names Graph itself, not the configured base";

    // Known to the desk but not to the directory of the fake, which must give its own message and
    // not a chat with one member.
    int64_t onbekend = gebruiker("Niemand", "niemand@contoso.nl");
    EXPECT_EQ(foutVan(teams::ChatVoorGebruiker(*store_, lees(onbekend))),
              "dit contact is niet gevonden in Microsoft 365");
}

// Creation refused: the search takes only a chat of the two of them, never a group chat.
TEST_F(TeamsKlant, RefusedCreationFindsOnlyAOneOnOneChat) {
    koppelChat();
    // Blanks and capitals in the directory's address must not keep the search from seeing that
    // this is the same person.
    fake::stuur("gebruiker", {{"id", "u-kees"}, {"mail", " Kees@CONTOSO.nl "}});
    fake::stuur("gebruiker", {{"id", "u-anna"}, {"mail", "anna@contoso.nl"}});
    int64_t kees = gebruiker("Kees", "kees@contoso.nl");
    sql("UPDATE users SET entra_id = 'u-kees' WHERE id = " + std::to_string(kees));
    // No count is given with this answer, as it has to refuse creation in both calls below; the
    // second must find the chat and not make one.
    fake::stuur(
        "script",
        {{"method", "POST"}, {"path", "/v1.0/chats"}, {"status", 403}, {"body", "Verboden " + std::string(300, 'z')}});
    // Fifty group chats that do hold both people. They fill the first page, so the right chat can
    // only be found by a search that reads on.
    for (int i = 0; i < 50; ++i) fake::stuur("chat", {{"chatType", "group"}, {"leden", {"svc-1", "u-kees", "u-anna"}}});

    auto alleenGroep = teams::ChatVoorGebruiker(*store_, lees(kees));
    ASSERT_FALSE(alleenGroep.has_value());
    // The answer is cut to 240 characters: nine for "Verboden " with its blank and 231 times "z",
    // followed by an ellipsis that shows the cut.
    EXPECT_EQ(alleenGroep.error().tekst(), "Teams gaf status 403: Verboden " + std::string(231, 'z') + "…");
    EXPECT_EQ(opgeslagenChat(kees), "");
    EXPECT_TRUE(fake::verzoeken("/members").empty()) << "group chats are not even opened";

    std::string eigen = fake::stuur("chat", {{"chatType", "oneOnOne"}, {"leden", {"svc-1", "u-kees"}}})["id"];
    EXPECT_EQ(teams::ChatVoorGebruiker(*store_, lees(kees)).value_or("?"), eigen) << "found on the second page";
    EXPECT_EQ(opgeslagenChat(kees), eigen);
}

TEST_F(TeamsKlant, ChatWithoutIdStoresNothing) {
    koppelChat();
    fake::stuur("gebruiker", {{"id", "u-kees"}, {"mail", "kees@contoso.nl"}});
    int64_t kees = gebruiker("Kees", "kees@contoso.nl");
    // The status says created, but the id is empty. Nothing may be stored then, because a stored
    // id is used from that moment on without asking Graph again.
    fake::stuur("script", {{"method", "POST"}, {"path", "/v1.0/chats"}, {"status", 201}, {"body", R"({"id":""})"}});
    EXPECT_EQ(foutVan(teams::ChatVoorGebruiker(*store_, lees(kees))), "geen chat-id teruggekregen");
    EXPECT_EQ(opgeslagenChat(kees), "");
}

// ---- channel client -------------------------------------------------------------------------

class KanaalKlant : public TeamsKlant {
  protected:
    void kanaal() {
        // A thread of two: p1 is a user's root post and p2 an answer to it that comes from an
        // application, so it has no user and no time.
        fake::stuur("team", {{"id", "team-1"},
                             {"displayName", "Servicedesk"},
                             {"kanalen",
                              {{{"id", "19:k1@thread.tacv2"},
                                {"displayName", "Meldingen"},
                                {"berichten",
                                 {{{"id", "p1"},
                                   {"replyToId", nullptr},
                                   {"createdDateTime", "2026-03-05T14:07:09.123Z"},
                                   {"body", {{"contentType", "html"}, {"content", "<p>Printer&nbsp;stuk</p>"}}},
                                   {"from", {{"user", {{"id", "u-1"}, {"displayName", "Kees"}}}}}},
                                  {{"id", "p2"},
                                   {"replyToId", "p1"},
                                   {"createdDateTime", ""},
                                   {"body", {{"contentType", "html"}, {"content", "Bot"}}},
                                   {"from", {{"application", {{"id", "app"}}}}}}}}}}}});
    }
    void schakel(bool lezen, bool posten) {
        zet("ms_kanaal_lezen", lezen ? "1" : "0");
        zet("ms_kanaal_posten", posten ? "1" : "0");
    }
};

TEST_F(KanaalKlant, ScopeFollowsTheSwitchesAndDecidesWhatWorks) {
    koppel("ChannelMessage.Read.All ChannelMessage.Send User.Read offline_access");
    kanaal();
    schakel(true, false);
    // The link holds both channel permissions, but the client asks only for what the switches
    // allow. Reading on and posting off thus gives a token that can't post.
    auto c = teams::KanaalUitInstellingen(*store_);
    auto teams = c.Teams();
    ASSERT_TRUE(teams.has_value()) << teams.error().tekst();
    ASSERT_EQ(teams->size(), 1u);
    EXPECT_EQ((*teams)[0].Naam, "Servicedesk");
    EXPECT_EQ(c.Kanalen("team-1").value().at(0).ID, "19:k1@thread.tacv2");
    auto posts = c.Berichten("team-1", "19:k1@thread.tacv2");
    ASSERT_TRUE(posts.has_value()) << posts.error().tekst();
    // p2 lies in the same channel but is a reply, so the list of posts leaves it out; it appears
    // under Replies() instead.
    ASSERT_EQ(posts->size(), 1u);
    EXPECT_EQ((*posts)[0].GesprekID, "p1");
    EXPECT_EQ((*posts)[0].Tekst, "Printer stuk");
    auto replies = c.Replies("team-1", "19:k1@thread.tacv2", "p1");
    ASSERT_TRUE(replies.has_value()) << replies.error().tekst();
    ASSERT_EQ(replies->size(), 1u);
    // The conversation id names the root post in both cases: for p1 that is its own id, for the
    // reply p2 the id of the post above it.
    EXPECT_EQ((*replies)[0].GesprekID, "p1");
    EXPECT_EQ((*replies)[0].VanNaam, "");
    EXPECT_EQ(fake::formulier(fake::verzoeken("/token").back()).Get("scope"), c.scope());
    // The granted link would allow this post, so the 403 comes from the narrower scope that was
    // asked for.
    EXPECT_EQ(foutVan(c.Post("team-1", "19:k1@thread.tacv2", "messages", "x")).substr(0, 36),
              "posten in het kanaal mislukte (403):");

    schakel(false, true);
    // The client took its switches from the settings when it was built, so it has to be made again
    // for the new ones to count.
    c = teams::KanaalUitInstellingen(*store_);
    EXPECT_EQ(foutVan(c.Antwoord("team-1", "19:k1@thread.tacv2", "p1", "**Piet**\nOpgelost")), "gelukt");
    EXPECT_EQ(foutVan(c.Berichten("team-1", "19:k1@thread.tacv2")).substr(0, 20), "Microsoft geeft 403:");
    auto kanaalNu = fake::lees("teams")[0]["kanalen"][0]["berichten"];
    // The two messages placed by kanaal() and the new answer. The refused post from before the
    // switch must not be among them.
    ASSERT_EQ(kanaalNu.size(), 3u);
    EXPECT_EQ(kanaalNu[2]["replyToId"], "p1");
    EXPECT_EQ(kanaalNu[2]["body"]["content"], "<strong>Piet</strong><br>Opgelost");
}

TEST_F(KanaalKlant, PostNeedsTwoHundredOrTwoHundredOne) {
    koppel("ChannelMessage.Send User.Read offline_access");
    kanaal();
    schakel(false, true);
    const auto c = teams::KanaalUitInstellingen(*store_);
    // 202 is a success in HTTP terms, but it doesn't say that the message was placed, so the
    // client reports it as a failure with the trimmed answer behind it.
    fake::stuur("script", {{"method", "POST"},
                           {"path", "/v1.0/teams/team-1/channels/19:k1@thread.tacv2/messages"},
                           {"status", 202},
                           {"body", "  in behandeling  "}});
    EXPECT_EQ(foutVan(c.Post("team-1", "19:k1@thread.tacv2", "messages", "x")),
              "posten in het kanaal mislukte (202): in behandeling");
    // Counted just before the call, so the comparison afterwards shows that a blank message id is
    // refused without any request, not even one for a token.
    const size_t voor = fake::verzoeken().size();
    EXPECT_EQ(foutVan(c.Antwoord("team-1", "19:k1@thread.tacv2", "  ", "x")), "onbekend bericht om op te antwoorden");
    EXPECT_EQ(fake::verzoeken().size(), voor);
}

}  // namespace
}  // namespace orvanta
