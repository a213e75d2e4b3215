// The program starts both Teams intake workers at the mail interval: with the settings the
// Teams link stores, a chat message and a channel post become tickets without anyone asking,
// and the caller of the chat is confirmed in the chat.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "orvanta/start.h"
#include "store/store.h"
#include "store/testhulp.h"

namespace orvanta {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Both the chat message and the channel post are built here, as top-level messages (null
// replyToId) from u-jan. The fixed creation time lies after the 2026-01-01 values stored in the
// settings below.
json bericht(std::string_view id, std::string_view tekst) {
    return {{"id", id},
            {"replyToId", nullptr},
            {"messageType", "message"},
            {"createdDateTime", "2026-03-01T10:00:00.000Z"},
            {"body", {{"contentType", "html"}, {"content", tekst}}},
            {"from", {{"application", nullptr}, {"user", {{"id", "u-jan"}, {"displayName", "Jan"}}}}}};
}

// Waits (at most 30 s) until `klaar` holds.
template <class F>
bool wachtOp(F klaar) {
    // The steady clock keeps the deadline right when the system time is changed during the wait.
    for (auto tot = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < tot;) {
        if (klaar()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, since the condition can come true during the final sleep.
    return klaar();
}

TEST(TeamsStart, BothWorkersRunWithTheProgram) {
    ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
    fake::stuur("reset");
    // The fake account and the teams_tenant setting share this one value, so the two cannot drift
    // apart.
    const std::string tenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
    fake::stuur("account", {{"tid", tenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}});
    fake::stuur("gebruiker", {{"id", "u-jan"}, {"displayName", "Jan"}, {"mail", "jan@contoso.nl"}});
    // The chat starts with one message; the wait for two below counts on that.
    fake::stuur("chat", {{"id", "chat-1"},
                         {"chatType", "oneOnOne"},
                         {"leden", {"svc-1", "u-jan"}},
                         {"berichten", {bericht("m1", "Printer kapot")}}});
    fake::stuur("team",
                {{"id", "team-1"},
                 {"displayName", "IT"},
                 {"kanalen",
                  {{{"id", "kanaal-1"}, {"displayName", "Helpdesk"}, {"berichten", {bericht("p1", "Geen wifi")}}}}}});
    const std::string refresh =
        fake::stuur("refresh_token", {{"client_id", std::string(graph::kPubliekeClient)},
                                      {"scope", graph::ScopeVoor(false, true, true, true)}})["refresh_token"];

    store::test::TijdelijkeMap map;
    const auto data = map.pad() / "data";
    {
        // This handle lives in its own block and is closed before startServer opens the same
        // directory.
        auto db = app::openData(data);
        ASSERT_TRUE(db) << db.error().tekst();
        ASSERT_TRUE((*db)->ZetGeheim("ms_refresh", refresh));
        // Login and API base both point at the fake server, and the team and channel ids repeat
        // those registered above.
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"teams_tenant", tenant},
                 {"graph_login", fake::adres()},
                 {"graph_basis", fake::adres() + "/v1.0"},
                 {"teams_actief", "1"},
                 {"ms_gekoppeld_op", "2026-01-01T00:00:00.000Z"},
                 {"teams_kanaal_team", "team-1"},
                 {"teams_kanaal_id", "kanaal-1"},
                 {"ms_kanaal_lezen", "1"},
                 {"teams_kanaal_sinds", "2026-01-01T00:00:00.000Z"},
             })
            ASSERT_TRUE((*db)->ZetInstelling(k, v)) << k;
        ASSERT_TRUE((*db)->Close());
    }

    ::setenv("SERVICEDESK_MAIL_MS", "200", 1);
    app::StartOpties opties;
    opties.adres = "127.0.0.1";
    opties.adresMappen = {map.pad()};
    // The interval variable is set only around this call, so the start has to read it before
    // returning.
    auto d = app::startServer(data, 0, true, opties);
    ::unsetenv("SERVICEDESK_MAIL_MS");
    // Checked after the unsetenv, so a failed start leaves no variable behind for later tests.
    ASSERT_TRUE(d) << d.error().tekst();
    // The chat ticket's confirmation goes into the chat it came from.
    const bool bevestigd = wachtOp([] { return fake::lees("chats")[0]["berichten"].size() == 2; });
    const bool kanaalGelezen = wachtOp([] { return !fake::verzoeken("/channels/kanaal-1/messages").empty(); });
    // The server stops before either wait is judged, so a timeout does not skip the stop.
    d->stop();
    EXPECT_TRUE(bevestigd);
    ASSERT_TRUE(kanaalGelezen);

    auto db = app::openData(data);
    ASSERT_TRUE(db) << db.error().tekst();
    // The inner ORDER BY fixes the order, as either worker may store its ticket first.
    auto kanalen = (*db)->Schrijf([](sqlite::Database& c) {
        return c.queryText("SELECT group_concat(kanaal, ',') FROM (SELECT kanaal FROM tickets ORDER BY kanaal)");
    });
    // The exact text also catches doubles: a second chat ticket would give
    // "teams,teams,teams-kanaal". A failed query becomes "" and fails too.
    EXPECT_EQ(kanalen.value_or(""), "teams,teams-kanaal");
    (void)(*db)->Close();
}

}  // namespace
}  // namespace orvanta
