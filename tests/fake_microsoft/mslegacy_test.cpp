// The older Microsoft 365 connection routes, posted to directly as old scripts do, against
// the fake identity platform and Graph.
#include "fake_microsoft/msdesktest.h"
#include "graph/graph.h"

namespace orvanta::web {
namespace {

using nlohmann::json;
using test::V;

using test::kTenant;

// Drives the older routes as a signed-in administrator and judges them by where they redirect and
// what they leave in settings, secrets and tables. For a success the tests use plek, which checks
// the redirect; for a failure faalt also follows it, as the reason is shown on the next page.
class MsLegacy : public test::MsDeskTest {
  protected:
    void SetUp() override {
        MsDeskTest::SetUp();
        // A fatal failure in the base SetUp does not stop this one, hence the explicit check
        // before the fake is used.
        ASSERT_FALSE(HasFailure());
        account("desk@contoso.nl");
    }
    // A failed step: it redirects to `melding` with its reason as a one-time text, and the
    // page shows that reason as a failure, once.
    std::string faalt(std::string_view pad, std::string_view melding, const http::Values& form = V({})) {
        auto a = post(pad, form, beheer_);
        EXPECT_EQ(a.status, 303) << pad;
        const std::string naar(a.headers.Get("Location"));
        EXPECT_TRUE(naar.starts_with("/koppelingen?melding=" + std::string(melding) + "&bericht=")) << naar;
        const std::string pagina = volg(a, beheer_);
        const std::string begin = "<div class=\"melding ernstig\" role=\"alert\">";
        const auto plek = pagina.find(begin);
        // This must be a non-fatal check, since GoogleTest's fatal ones cannot be used in a
        // function that returns a value. The early return below does the stopping instead.
        EXPECT_NE(plek, std::string::npos) << "a failure is shown as a failure";
        EXPECT_EQ(pagina.find("<div class=\"melding goed\""), std::string::npos) << "and not as saved";
        // Without this return, npos plus the length of the opening tag would wrap round to a small
        // offset and cut out unrelated text.
        if (plek == std::string::npos) return "";
        const auto start = plek + begin.size();
        return pagina.substr(start, pagina.find("</div>", start) - start);
    }
};

TEST_F(MsLegacy, MicrosoftSettingsSealTheBotSecretAndSwitchOnlyForOn) {
    // The blanks around tenant, app id and endpoint must be gone when read back. Of the three
    // switches only the exact "on" counts: "1" and "ON" are both stored as "0".
    EXPECT_EQ(plek("/koppelingen/microsoft", V({{"tenant", " contoso.nl "},
                                                {"bot_app_id", " bot-1 "},
                                                {"bot_geheim", "s3cret"},
                                                {"teams_kanaal_lezen", "on"},
                                                {"teams_kanaal_posten", "1"},
                                                {"teams_chat", "ON"},
                                                {"teams_endpoint", " https://bot.contoso.nl/api "}})),
              "/koppelingen?melding=microsoft");
    EXPECT_EQ(lees("graph_tenant"), "contoso.nl");
    EXPECT_EQ(lees("bot_app_id"), "bot-1");
    EXPECT_EQ(lees("teams_kanaal_lezen"), "1");
    EXPECT_EQ(lees("teams_kanaal_posten"), "0");
    EXPECT_EQ(lees("teams_chat"), "0");
    EXPECT_EQ(lees("teams_endpoint"), "https://bot.contoso.nl/api");
    EXPECT_EQ(db_->Geheim("bot_geheim"), "s3cret");
    // Reads the raw column beside the store's Geheim, which returns the plain value: the row
    // itself must not contain it.
    EXPECT_EQ(sqlTekst("SELECT value FROM settings WHERE key = 'bot_geheim'").find("s3cret"), std::string::npos);

    // Left empty (blanks only): the secret stays; the switches without boxes are off.
    EXPECT_EQ(plek("/koppelingen/microsoft", V({{"tenant", ""}, {"bot_geheim", "  "}})),
              "/koppelingen?melding=microsoft");
    EXPECT_EQ(db_->Geheim("bot_geheim"), "s3cret");
    // The tenant is treated differently from the secret: left empty, it is emptied.
    EXPECT_EQ(lees("graph_tenant"), "");
    for (const char* k : {"teams_kanaal_lezen", "teams_kanaal_posten", "teams_chat"}) EXPECT_EQ(lees(k), "0") << k;

    // A tenant that is no GUID, domain or the two names is refused with its reason; nothing is saved.
    EXPECT_EQ(plek("/koppelingen/microsoft", V({{"tenant", "@contoso.nl"}})), "/koppelingen?melding=microsoft");
    EXPECT_EQ(lees("graph_tenant"), "@contoso.nl") << "read back without the \"@\"";
    // The tenant ends up in the path of the sign-in URL, so text with slashes, a query or a line
    // break may not be stored.
    for (const std::string tenant : {"../../evil?x=", "contoso.nl\r\nX-Kop: 1"}) {
        auto a = post("/koppelingen/microsoft", V({{"tenant", tenant}, {"bot_app_id", "bot-2"}}), beheer_);
        EXPECT_EQ(a.status, 400) << tenant;
        EXPECT_NE(a.body.find("Dat is geen geldige Directory (tenant) ID"), std::string::npos) << a.body;
        EXPECT_EQ(lees("graph_tenant"), "@contoso.nl");
        // Empty since the previous post, which had no such field; "bot-2" here would mean that the
        // refused form was saved in part.
        EXPECT_EQ(lees("bot_app_id"), "");
    }
}

TEST_F(MsLegacy, MailboxSignInReadsOnceAndLeavesMessagesUnread) {
    // No mailbox is stored yet, so a blank address has nothing to fall back on.
    EXPECT_EQ(faalt("/koppelingen/mailbox", "devicefout", V({{"mailbox", " "}})), "Vul eerst het mailboxadres in.");

    // This link is the older one: a token for the public client, kept as graph_refresh.
    const std::string refresh = fake::stuur(
        "refresh_token", {{"client_id", graph::kPubliekeClient}, {"scope", graph::MailScope()}})["refresh_token"];
    ASSERT_TRUE(db_->ZetGeheim("graph_refresh", refresh).has_value());
    zet("graph_tenant", kTenant);
    const json berichten = {{{"id", "m1"}, {"subject", "Printer"}, {"isRead", false}},
                            {{"id", "m2"}, {"subject", "Scanner"}, {"isRead", false}}};
    fake::stuur("postvak", {{"adres", "desk@contoso.nl"}, {"berichten", berichten}});
    fake::stuur("postvak", {{"adres", "imap@contoso.nl"}, {"berichten", json::array()}});
    // This row exists before the sign-in, to show below that the route leaves it as it is.
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('imap@contoso.nl', 'imap', 1)");

    EXPECT_EQ(plek("/koppelingen/mailbox", V({{"mailbox", " desk@contoso.nl "}})), "/koppelingen?melding=aangemeld");
    EXPECT_EQ(lees("graph_mailbox"), "desk@contoso.nl");
    EXPECT_EQ(lees("graph_account"), "desk@contoso.nl (gekoppeld)");
    // The two are m1 and m2, both registered as unread.
    EXPECT_NE(get("/koppelingen", beheer_).body.find("desk@contoso.nl: 2 ongelezen berichten gelezen"),
              std::string::npos);
    // Asks the fake for the messages themselves, since reading must not mark them as read.
    for (const auto& b : fake::lees("postvak?adres=desk@contoso.nl")) EXPECT_EQ(b["isRead"], false) << b["id"];

    // An address read otherwise keeps its row as the administrator made it: an IMAP mailbox stays
    // IMAP (and editable as such), and no second row reads the same mail.
    EXPECT_EQ(plek("/koppelingen/mailbox", V({{"mailbox", "imap@contoso.nl"}})), "/koppelingen?melding=aangemeld");
    EXPECT_NE(get("/koppelingen", beheer_).body.find("imap@contoso.nl: 0 ongelezen berichten gelezen"),
              std::string::npos);
    // One row per address: the IMAP row unchanged and a single new one for the desk, with protocol
    // graph and switched on.
    EXPECT_EQ(sqlTekst("SELECT group_concat(adres || ':' || protocol || ':' || actief, ' ') FROM mail_accounts"),
              "imap@contoso.nl:imap:1 desk@contoso.nl:graph:1");

    // Graph refuses the stored mailbox: the reason is shown on the page, not as an error page, and
    // Graph's own answer stays in the log.
    fake::stuur("script", {{"method", "GET"},
                           {"path", "/v1.0/users/imap@contoso.nl/mailFolders/inbox/messages"},
                           {"status", 403},
                           {"body", R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})"},
                           {"keer", 1}});
    const std::string reden = faalt("/koppelingen/mailbox", "devicefout", V({{"mailbox", ""}}));
    EXPECT_TRUE(reden.starts_with("mailbox koppelen mislukt: ")) << reden;
    EXPECT_EQ(reden.find("Access is denied"), std::string::npos) << reden;

    // A sign-in that fails changes nothing: no row, no mailbox setting.
    fake::stuur("script", {{"method", "GET"},
                           {"path", "/v1.0/users/nieuw@contoso.nl/mailFolders/inbox/messages"},
                           {"status", 403},
                           {"body", R"({"error":{"code":"ErrorAccessDenied"}})"},
                           {"keer", 1}});
    faalt("/koppelingen/mailbox", "devicefout", V({{"mailbox", "nieuw@contoso.nl"}}));
    // Still the mailbox of the last sign-in that worked: the new address is stored only after its
    // mailbox could be read.
    EXPECT_EQ(lees("graph_mailbox"), "imap@contoso.nl");
    EXPECT_EQ(sqlTekst("SELECT count(*) FROM mail_accounts WHERE adres = 'nieuw@contoso.nl'"), "0");
}

TEST_F(MsLegacy, MailboxSignInReadsWithTheOwnAppRegistration) {
    // The link's refresh token belongs to the desk's own app registration, which Microsoft
    // requires to exchange it.
    const std::string eigen = "11111111-2222-3333-4444-555555555555";
    // The fake has to know the app before it issues a token for it.
    fake::stuur("app", {{"client_id", eigen}});
    const std::string refresh =
        fake::stuur("refresh_token", {{"client_id", eigen}, {"scope", graph::MailScope()}})["refresh_token"];
    // Stored as ms_refresh, with graph_refresh left unset, so the route has to use this link
    // together with the client named in ms_client.
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", refresh).has_value());
    zet("ms_client", eigen);
    zet("graph_tenant", kTenant);
    fake::stuur("postvak", {{"adres", "desk@contoso.nl"}, {"berichten", json::array()}});
    EXPECT_EQ(plek("/koppelingen/mailbox", V({{"mailbox", "desk@contoso.nl"}})), "/koppelingen?melding=aangemeld");
    EXPECT_EQ(lees("graph_account"), "desk@contoso.nl (gekoppeld)");
}

TEST_F(MsLegacy, SigningOffSwitchesOffMicrosoftMailboxesOnly) {
    // Two Graph mailboxes around an IMAP and a POP3 one, all switched on, so a change to the wrong
    // protocol shows.
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('a@contoso.nl', 'graph', 1), "
        "('b@contoso.nl', 'imap', 1), ('c@contoso.nl', 'pop3', 1), ('d@contoso.nl', 'graph', 1)");
    zet("graph_client", " oude-app ");
    zet("graph_mailbox", "a@contoso.nl");
    zet("graph_account", "a@contoso.nl (gekoppeld)");
    // Each secret gets a value that holds its own name, so one kept under the wrong key would be
    // noticed. The first two must go, the last two belong to other links and must stay.
    for (const char* k : {"graph_geheim", "graph_refresh", "ms_refresh", "teams_refresh"})
        ASSERT_TRUE(db_->ZetGeheim(k, std::string("waarde-") + k).has_value());
    EXPECT_EQ(plek("/koppelingen/devicecode/afmelden"), "/koppelingen?melding=afgemeld");
    EXPECT_EQ(sqlTekst("SELECT group_concat(adres || actief, ' ') FROM mail_accounts"),
              "a@contoso.nl0 b@contoso.nl1 c@contoso.nl1 d@contoso.nl0");
    // The client and mailbox of the ended link are kept under separate keys, the client without
    // its blanks, while graph_client itself is emptied.
    EXPECT_EQ(lees("graph_afmeld_client"), "oude-app");
    EXPECT_EQ(lees("graph_afmeld_mailbox"), "a@contoso.nl");
    for (const char* k : {"graph_geheim", "graph_refresh"}) EXPECT_EQ(db_->Geheim(k), "") << k;
    for (const char* k : {"graph_client", "graph_account"}) EXPECT_EQ(lees(k), "") << k;
    EXPECT_EQ(db_->Geheim("ms_refresh"), "waarde-ms_refresh");
    EXPECT_EQ(db_->Geheim("teams_refresh"), "waarde-teams_refresh");
}

TEST_F(MsLegacy, TeamsChatSignInAtANamedTenantOnly) {
    EXPECT_EQ(faalt("/koppelingen/teams-chat/poll", "teamsfout"), "Vraag eerst een nieuwe code aan.")
        << "before any start";
    EXPECT_EQ(db_->Geheim("teams_refresh"), "");
    // Without a pending code the poll ends at the desk and sends no token request.
    EXPECT_TRUE(fake::verzoeken("/token").empty());

    // The last two columns are the path asked at Microsoft and the setting afterwards.
    // "organizations" and "common" name no tenant and are refused without a request. " @contoso.nl
    // " is cleaned for the path but stays stored as typed, while an empty tenant becomes
    // contoso.nl and is saved.
    const struct {
        std::string tenant, plek, gevraagd, bewaard;
    } gevallen[] = {
        {"organizations", "/koppelingen?melding=teamsfout", "", "organizations"},
        {"common", "/koppelingen?melding=teamsfout", "", "common"},
        {" @contoso.nl ", "/koppelingen?melding=teamscode", "/contoso.nl/oauth2/v2.0/devicecode", " @contoso.nl "},
        {"", "/koppelingen?melding=teamscode", "/contoso.nl/oauth2/v2.0/devicecode", "contoso.nl"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.tenant);
        // Clears the request log, so the first device code request found below belongs to this
        // row.
        fake::stuur("reset");
        zet("graph_tenant", g.tenant);
        if (g.gevraagd.empty()) {
            EXPECT_TRUE(
                faalt("/koppelingen/teams-chat", "teamsfout").starts_with("Vul eerst het Microsoft 365-domein in"));
        } else {
            EXPECT_EQ(plek("/koppelingen/teams-chat"), g.plek);
        }
        const json gevraagd = fake::verzoeken("/devicecode");
        // No request gives an empty string, which is what the refused rows expect; this also keeps
        // [0] off an empty list.
        EXPECT_EQ(gevraagd.empty() ? "" : gevraagd[0]["path"].get<std::string>(), g.gevraagd);
        EXPECT_EQ(lees("graph_tenant"), g.bewaard);
    }
    // The request of the last row, as nothing has been reset since. In its scope, offline_access
    // is what makes the platform hand out a refresh token.
    const std::string scope(fake::formulier(fake::verzoeken("/devicecode")[0]).Get("scope"));
    EXPECT_EQ(scope, "https://graph.microsoft.com/Chat.ReadWrite https://graph.microsoft.com/User.Read offline_access");

    // The resets in the loop removed the account, so it is registered again before the code is
    // approved.
    fake::stuur("account",
                {{"tid", kTenant}, {"oid", "o-desk"}, {"mail", "desk@contoso.nl"}, {"upn", "desk@contoso.nl"}});
    // The code has not been approved yet, so this poll must leave the sign-in pending for the next
    // one.
    EXPECT_EQ(plek("/koppelingen/teams-chat/poll"), "/koppelingen?melding=teamswacht");
    // Approves the very code the desk stored when the last row started the sign-in.
    fake::stuur("devicecode", {{"user_code", teamsAanmelding("user_code")}, {"actie", "goedkeuren"}});
    EXPECT_EQ(plek("/koppelingen/teams-chat/poll"), "/koppelingen?melding=teamsklaar");
    EXPECT_FALSE(db_->Geheim("teams_refresh").empty());
    EXPECT_EQ(lees("teams_tenant"), "contoso.nl");
    EXPECT_EQ(lees("teams_actief"), "1");
    EXPECT_EQ(lees("teams_account"), "desk@contoso.nl");
    // The pending code is dropped once the sign-in is complete, so it cannot be polled again.
    EXPECT_EQ(db_->Geheim("teams_code"), "");

    // Signing off removes the token, the switch and the account name together.
    EXPECT_EQ(plek("/koppelingen/teams-chat/afmelden"), "/koppelingen?melding=teamsafgemeld");
    EXPECT_EQ(db_->Geheim("teams_refresh"), "");
    EXPECT_EQ(lees("teams_actief"), "0");
    EXPECT_EQ(lees("teams_account"), "");
}

TEST_F(MsLegacy, OnlyAdministrators) {
    const std::string agent = sessie("Agent", "agent@contoso.nl", "agent");
    // The sign-off routes are in the list too, since they would end a link that others use.
    for (const char* route :
         {"/koppelingen/microsoft", "/koppelingen/devicecode/afmelden", "/koppelingen/mailbox",
          "/koppelingen/teams-chat", "/koppelingen/teams-chat/poll", "/koppelingen/teams-chat/afmelden"}) {
        // One form serves all the routes, with a tenant and a mailbox filled in, so that the role
        // and not an empty field causes the refusal.
        auto a = post(route, V({{"tenant", "x"}, {"mailbox", "x@contoso.nl"}}), agent);
        EXPECT_EQ(a.status, 403) << route;
        EXPECT_EQ(a.body, "Alleen een beheerder kan dit.\n");
    }
    // The mailbox was posted to each route; had a handler run before the role check, it could have
    // been stored.
    EXPECT_EQ(lees("graph_mailbox"), "");
}

}  // namespace
}  // namespace orvanta::web
