// Teams through the whole desk against the fake: a caller message to a caller
// reached in Teams lands in a one-on-one chat, and an agent's reply on the ticket
// page to a ticket from the bot reaches the Bot Framework connector.
#include <gtest/gtest.h>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "teams/bot.h"
#include "teams/chat.h"
#include "web/desk_testhulp.h"
#include "web/melderbericht.h"

namespace orvanta::web {
namespace {

using nlohmann::json;

// Runs the desk's web layer end to end while a fake service plays Microsoft's login, Graph and the
// bot connector. A test plants accounts, chats, teams or an app in the fake, points the desk's
// stored settings at the fake's address, and then sends a caller message or posts the reply form
// of the ticket page. The result is read on both sides: what the fake received, and the redirect,
// page or stored ids at the desk. The fake is emptied before the desk is set up, so each test sees
// just its own traffic.
class TeamsBezorging : public test::DeskTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        fake::stuur("reset");
        DeskTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone. This check
        // turns it into a stop here as well, so the rest of the setup doesn't run on a half-built
        // desk.
        ASSERT_FALSE(HasFailure());
        ZetMelderTeams(nullptr);
    }
    void TearDown() override {
        // The check is set through a free function and not on the fixture, so a lambda installed
        // by one test would still be in force for the next.
        teams::ZetBotAdresToets(nullptr);
        DeskTest::TearDown();
    }
    void zet(std::string_view k, std::string_view v) { ASSERT_TRUE(db_->ZetInstelling(k, v)) << k; }
};

TEST_F(TeamsBezorging, ResolvedMessageArrivesInTheCallersChat) {
    const std::string tenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
    fake::stuur("account", {{"tid", tenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}});
    fake::stuur("gebruiker", {{"id", "u-jan"}, {"mail", "jan@contoso.nl"}});
    std::string refresh = fake::stuur("refresh_token", {{"client_id", "14d82eec-204b-4c2f-b7e8-296a70dab67e"},
                                                        {"scope", teams::StandaardChatScope()}})["refresh_token"];
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", refresh));
    zet("teams_tenant", tenant);
    zet("graph_login", fake::adres());
    zet("graph_basis", fake::adres() + "/v1.0");
    // Clears the record for outgoing sends first, so an error left there earlier can't be taken
    // for one of this delivery.
    ASSERT_TRUE(store::WisToestand(*db_, store::toestand::Verzenden));
    int64_t jan = 0;
    sessie("Jan", "jan@contoso.nl", "melder", {}, &jan);
    store::NieuwTicket n;
    n.MelderID = jan;
    n.MelderNaam = "Jan";
    n.MelderEmail = "jan@contoso.nl";
    // The ticket is a Teams ticket with a caller but no conversation id. Delivery therefore has to
    // get from the caller's address to u-jan in the directory, and from there to a chat.
    n.Kanaal = "teams";
    auto t = ticket(n);

    naarMelder(*web_, "opgelost", "Opgelost", "Je melding is opgelost.", t);

    auto chats = fake::lees("chats");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["leden"], (json{"svc-1", "u-jan"}));
    ASSERT_EQ(chats[0]["berichten"].size(), 1u);
    // The Dutch title and text passed to naarMelder aren't what arrives: the chat gets an English
    // sentence built around the ticket number.
    EXPECT_EQ(chats[0]["berichten"][0]["body"]["content"],
              "Your report " + t.Nummer + " is resolved. Not right? Reply here.");
    EXPECT_EQ(verzendfout(), "") << "no mail was needed";
    // The chat id ends up in two places, on the user and on the ticket. The intake matches later
    // chat messages to a ticket by that conversation id.
    EXPECT_EQ(store::TeamsChatVan(*db_, jan).value(), chats[0]["id"]);
    EXPECT_EQ(store::Haal(*db_, t.Nummer).value().BotConversationID, chats[0]["id"]);
}

TEST_F(TeamsBezorging, ReplyToABotTicketReachesTheConnector) {
    fake::stuur("app", {{"client_id", "bot-app-1"}, {"secret", "bot-geheim-1"}});
    zet("bot_app_id", "bot-app-1");
    ASSERT_TRUE(db_->ZetGeheim("bot_geheim", "bot-geheim-1"));
    zet("bot_login", fake::adres());
    // Without this check the fake's address is refused, since it isn't a Bot Framework host, and
    // no reply would leave the desk.
    teams::ZetBotAdresToets([](std::string_view a) { return a.starts_with(fake::adres()); });
    const int64_t team = store::StandaardTeam(*db_).value();
    const std::string agent = sessie("Anna Agent", "anna@desk.nl", "agent", {team});
    store::NieuwTicket n;
    n.Kanaal = "teams";
    // The slash in the id has to be escaped in the connector's path. Sent raw it would split the
    // path, and the fake would not report "a:conv/1" back as one conversation.
    n.BotConversationID = "a:conv/1";
    n.BotServiceURL = fake::adres() + "/";
    auto t = ticket(n);

    http::Values v;
    v.Add("tekst", "De printer doet het weer.");
    v.Add("bestemming", "melder");
    v.Add("na", "houden");
    auto a = post("/tickets/" + t.Nummer + "/reactie", v, agent);
    EXPECT_EQ(a.headers.Get("Location"), "/tickets/" + t.Nummer + "?verzonden=1");

    auto act = fake::lees("activiteiten");
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act[0]["conversation"], "a:conv/1");
    const std::string tekst = act[0]["activity"]["text"];
    // Pins the form and not the name: one bold heading, a line break, then the agent's text
    // unchanged.
    EXPECT_TRUE(tekst.starts_with("**")) << tekst;
    EXPECT_TRUE(tekst.ends_with("**\nDe printer doet het weer.")) << tekst;
}

TEST_F(TeamsBezorging, ReplyToAChatOrChannelTicketLandsInTeams) {
    const std::string tenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
    fake::stuur("account", {{"tid", tenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}});
    // One token has to serve both halves of this test, the chat reply and the post in the channel.
    std::string refresh =
        fake::stuur("refresh_token", {{"client_id", "14d82eec-204b-4c2f-b7e8-296a70dab67e"},
                                      {"scope", graph::ScopeVoor(false, true, true, true)}})["refresh_token"];
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", refresh));
    zet("teams_tenant", tenant);
    zet("graph_login", fake::adres());
    zet("graph_basis", fake::adres() + "/v1.0");
    zet("ms_kanaal_posten", "1");
    fake::stuur("chat", {{"id", "chat-1"}, {"chatType", "oneOnOne"}, {"leden", {"svc-1", "u-jan"}}});
    fake::stuur("team",
                {{"id", "team-1"},
                 {"displayName", "IT"},
                 {"kanalen", {{{"id", "kanaal-1"}, {"displayName", "Helpdesk"}, {"berichten", json::array()}}}}});
    const int64_t team = store::StandaardTeam(*db_).value();
    const std::string agent = sessie("Anna Agent", "anna@desk.nl", "agent", {team});
    // Posts the reply form and returns the redirect target, which tells the outcome:
    // "?verzonden=1" after a delivery, "?verzendfout=" after a refusal.
    auto antwoord = [&](const store::Ticket& t, std::string_view tekst) {
        http::Values v;
        v.Add("tekst", std::string(tekst));
        v.Add("bestemming", "melder");
        v.Add("na", "houden");
        return std::string(post("/tickets/" + t.Nummer + "/reactie", v, agent).headers.Get("Location"));
    };

    store::NieuwTicket chat;
    chat.Kanaal = "teams";
    chat.BotConversationID = "chat-1";
    const auto c = ticket(chat);
    EXPECT_EQ(antwoord(c, "In de chat"), "/tickets/" + c.Nummer + "?verzonden=1");
    const auto chatBerichten = fake::lees("chats")[0]["berichten"];
    ASSERT_EQ(chatBerichten.size(), 1u);
    EXPECT_TRUE(chatBerichten[0]["body"]["content"].get<std::string>().ends_with("<br>In de chat"));

    // A channel ticket uses the bot fields differently: the conversation id holds the channel, the
    // service URL holds the team, and the message id holds the root post of the thread.
    store::NieuwTicket kanaal;
    kanaal.Kanaal = "teams-kanaal";
    kanaal.BotConversationID = "kanaal-1";
    kanaal.BotServiceURL = "team-1";
    kanaal.BotMessageID = "root-1";
    const auto k = ticket(kanaal);
    EXPECT_EQ(antwoord(k, "In de draad"), "/tickets/" + k.Nummer + "?verzonden=1");
    const auto posts = fake::lees("teams")[0]["kanalen"][0]["berichten"];
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["replyToId"], "root-1");
    EXPECT_TRUE(posts[0]["body"]["content"].get<std::string>().ends_with("<br>In de draad"));

    // With posting switched off the same ticket is refused. The page behind the redirect must say
    // that the answer was kept but not sent, so the agent doesn't think that the caller has read
    // it.
    zet("ms_kanaal_posten", "0");
    const std::string fout = antwoord(k, "Nog een");
    EXPECT_TRUE(fout.starts_with("/tickets/" + k.Nummer + "?verzendfout=")) << fout;
    EXPECT_NE(get(fout, agent).body.find(
                  "<div class=\"melding ernstig\" role=\"alert\">Het antwoord is bewaard maar niet verstuurd: posten in "
                  "het kanaal staat uit.</div>"),
              std::string::npos);
}

}  // namespace
}  // namespace orvanta::web
