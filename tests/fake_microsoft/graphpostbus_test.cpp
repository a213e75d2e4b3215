// The Microsoft 365 mailbox client against the fake's mail resources: reading
// unread inbox mail with attachments and headers, marking it read, sending,
// and a shared mailbox whose refresh token rotates.
#include "graph/postbus.h"

#include "graph/graph.h"

#include <fstream>
#include <sstream>

#include "fake_microsoft/fakehulp.h"
#include "store/testhulp.h"

namespace orvanta {
namespace {

using nlohmann::json;

using fake::kTenant;

class GraphPostbus : public store::test::StoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
    }
    // An app-only configuration (tenant, client id and secret).
    graph::Config appAlleen() {
        fake::stuur("app",
                    {{"client_id", "app-1"}, {"secret", "geheim-1"}, {"roles", {"Mail.ReadWrite", "Mail.Send"}}});
        graph::Config c;
        c.Basis = fake::adres() + "/v1.0";
        c.Login = fake::adres();
        c.Tenant = std::string(kTenant);
        c.Client = "app-1";
        c.Geheim = "geheim-1";
        return c;
    }
    static json bericht(int i) {
        return {{"id", "m" + std::to_string(i)},
                {"internetMessageId", "<" + std::to_string(i) + "@klant.nl>"},
                {"subject", "Melding " + std::to_string(i)},
                {"from", {{"emailAddress", {{"address", "piet@klant.nl"}, {"name", "Piet"}}}}},
                {"body", {{"contentType", "text"}, {"content", "  tekst " + std::to_string(i) + "\n"}}},
                {"bodyPreview", "tekst"},
                {"receivedDateTime", "2026-03-02T09:00:00Z"}};
    }
};

TEST_F(GraphPostbus, ReadsTwentyFiveUnreadWithAttachmentsAndHeadersAndMarksThemRead) {
    graph::Config c = appAlleen();
    json berichten = json::array();
    for (int i = 1; i <= 30; ++i) berichten.push_back(bericht(i));
    berichten[0]["body"] = {{"contentType", "HTML"}, {"content", "<p>Printer <b>kapot</b></p>"}};
    berichten[1]["body"] = {{"contentType", "html"}, {"content", "<p> </p>"}};
    berichten[1]["bodyPreview"] = "  alleen de preview ";
    berichten[0]["internetMessageHeaders"] = {{{"name", "Auto-Submitted"}, {"value", "no"}},
                                              {{"name", "X-Dubbel"}, {"value", "eerste"}},
                                              {{"name", "x-dubbel"}, {"value", "tweede"}}};
    berichten[0]["attachments"] = {{{"@odata.type", "#microsoft.graph.fileAttachment"},
                                    {"name", "scan.pdf"},
                                    {"contentType", "application/pdf"},
                                    {"contentBytes", "JVBERi0xLjQ="}},
                                   {{"@odata.type", "#microsoft.graph.itemAttachment"},
                                    {"name", "doorgestuurd bericht"},
                                    {"contentType", nullptr}}};
    berichten[29]["isRead"] = true;
    berichten[28]["receivedDateTime"] = "2026-03-02T07:00:00Z";
    fake::stuur("postvak", {{"adres", "desk@contoso.nl"}, {"berichten", berichten}});

    const auto vanaf = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{8};
    auto gelezen = c.HaalVanaf("desk@contoso.nl", vanaf);
    ASSERT_TRUE(gelezen) << gelezen.error().tekst();
    ASSERT_EQ(gelezen->berichten.size(), 25u);
    const graph::Bericht& eerste = gelezen->berichten[0];
    EXPECT_EQ(eerste.MessageID, "<1@klant.nl>");
    EXPECT_EQ(eerste.Van, "piet@klant.nl");
    EXPECT_EQ(eerste.VanNaam, "Piet");
    EXPECT_EQ(eerste.Tekst, "Printer kapot");
    // The topmost of a name is kept: for Authentication-Results that is Exchange Online's own.
    EXPECT_EQ(eerste.Koppen.at("x-dubbel"), "eerste");
    EXPECT_EQ(eerste.Koppen.at("auto-submitted"), "no");
    ASSERT_EQ(eerste.Bijlagen.size(), 1u);
    EXPECT_EQ(eerste.Bijlagen[0].Naam, "scan.pdf");
    EXPECT_EQ(eerste.Bijlagen[0].Data, "%PDF-1.4");
    EXPECT_EQ(gelezen->berichten[1].Tekst, "alleen de preview");
    EXPECT_EQ(gelezen->berichten[2].Tekst, "tekst 3");

    auto lijst = fake::verzoeken("/mailFolders/inbox/messages");
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_EQ(lijst[0]["path"], "/v1.0/users/desk@contoso.nl/mailFolders/inbox/messages");
    EXPECT_NE(lijst[0]["query"].get<std::string>().find("receivedDateTime+ge+2026-03-02T08%3A00%3A00Z"),
              std::string::npos)
        << lijst[0]["query"];

    std::vector<std::string> ids;
    for (const auto& b : gelezen->berichten) ids.push_back(b.ID);
    ASSERT_TRUE(gelezen->markeerGelezen(ids));
    auto patches = fake::verzoeken("/messages/m1");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["method"], "PATCH");
    EXPECT_EQ(patches[0]["path"], "/v1.0/users/desk@contoso.nl/messages/m1");

    // The rest come in the next read; the one received before the cut-off never does.
    auto daarna = c.HaalVanaf("desk@contoso.nl", vanaf);
    ASSERT_TRUE(daarna);
    ASSERT_EQ(daarna->berichten.size(), 3u);
    EXPECT_EQ(daarna->berichten[0].ID, "m26");
}

// A mail whose attachments cannot be read is not handed on without them: it is named, it and the
// mail after it stay unread for a later pass, and after a 429 that pass waits as long as Microsoft
// asked.
TEST_F(GraphPostbus, MailWhoseAttachmentsFailWaitsUnreadForALaterPass) {
    graph::Config c = appAlleen();
    const json bijlage = {{{"@odata.type", "#microsoft.graph.fileAttachment"},
                           {"name", "scan.pdf"},
                           {"contentType", "application/pdf"},
                           {"contentBytes", "JVBERi0xLjQ="}}};
    json berichten = json::array();
    for (int i = 1; i <= 3; ++i) {
        berichten.push_back(bericht(i));
        berichten.back()["attachments"] = bijlage;
    }
    struct Geval {
        std::string adres;
        bool smoren;
    } gevallen[] = {{"fout@contoso.nl", false}, {"smoor@contoso.nl", true}};
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.adres);
        fake::stuur("postvak", {{"adres", g.adres}, {"berichten", berichten}});
        fake::stuur("script", {{"method", "GET"},
                               {"path", "/v1.0/users/" + g.adres + "/messages/m2/attachments"},
                               {"status", g.smoren ? 429 : 500},
                               {"headers", {{"Retry-After", "120"}}},
                               {"keer", 1}});
        auto eerst = c.HaalVanaf(g.adres, {});
        ASSERT_TRUE(eerst) << eerst.error().tekst();
        ASSERT_EQ(eerst->berichten.size(), 1u);
        EXPECT_EQ(eerst->berichten[0].ID, "m1");
        // Named, so that the intake can set it aside once it stopped three passes.
        ASSERT_TRUE(eerst->onderbroken);
        EXPECT_EQ(eerst->onderbroken->first, "m2");
        ASSERT_TRUE(eerst->markeerGelezen({"m1"}));

        auto daarna = c.HaalVanaf(g.adres, {});
        if (g.smoren) {
            ASSERT_FALSE(daarna);
            EXPECT_EQ(daarna.error().tekst(), "Microsoft vraagt nog 120 s te wachten met deze postbus");
            continue;
        }
        ASSERT_TRUE(daarna) << daarna.error().tekst();
        ASSERT_EQ(daarna->berichten.size(), 2u);
        EXPECT_EQ(daarna->berichten[0].ID, "m2");
        EXPECT_EQ(daarna->berichten[0].Bijlagen.size(), 1u);
    }
}

// A shared mailbox without a sign-in of its own is read with the desk's delegated token (taken
// under the token service's lock); the desk's refresh token is neither exchanged here nor stored
// as the mailbox's.
TEST_F(GraphPostbus, SharedMailboxWithoutItsOwnTokenUsesTheDesksAndStoresNothing) {
    ASSERT_TRUE(store_->ZetInstelling("mail_gedeeld_adres", "gedeeld@contoso.nl"));
    ASSERT_TRUE(store_->ZetGeheim("ms_refresh", "van-de-desk"));
    graph::Config c = graph::VoorPostbus(*store_, "gedeeld@contoso.nl");
    int gevraagd = 0;
    c.Delegatie = [&]() -> Uitkomst<std::string> {
        ++gevraagd;
        return std::string("desk-token");
    };
    auto token = c.token();
    ASSERT_TRUE(token) << token.error().tekst();
    EXPECT_EQ(*token, "desk-token");
    EXPECT_EQ(gevraagd, 1);
    EXPECT_EQ(store_->Geheim("mail_refresh"), "");
    EXPECT_EQ(store_->Geheim("ms_refresh"), "van-de-desk");
    EXPECT_TRUE(fake::verzoeken("/oauth2/v2.0/token").empty());
    EXPECT_EQ(c.gebruikerPad("gedeeld@contoso.nl"), "/users/gedeeld@contoso.nl");
}

// Every mailbox is addressed by its own address, also with the desk's delegated link, so that a
// second mailbox is never read or answered from the signed-in account's own.
TEST(GraphPad, EveryMailboxByItsAddress) {
    graph::Config c;
    c.Refresh = "r";
    EXPECT_EQ(c.gebruikerPad("extra@contoso.nl"), "/users/extra@contoso.nl");
    EXPECT_EQ(c.gebruikerPad(""), "/me");
    c.Refresh.clear();
    EXPECT_EQ(c.gebruikerPad("extra@contoso.nl"), "/users/extra@contoso.nl");
}

TEST_F(GraphPostbus, NoLinkNoRequest) {
    graph::Config c;
    c.Basis = fake::adres() + "/v1.0";
    c.Tenant = "t";
    c.Client = "c";
    EXPECT_FALSE(c.Klaar());
    auto r = c.HaalVanaf("desk@contoso.nl", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), "Microsoft 365 is nog niet ingesteld");
    EXPECT_FALSE(c.verstuur("desk@contoso.nl", "a@b.nl", "x", "y", {}, "", "", "", ""));
    EXPECT_TRUE(fake::verzoeken().empty());
}

// The sendMail body byte for byte: logo first and inline, attachments after it with a
// media type for an empty one, no "ccRecipients" without copies.
TEST_F(GraphPostbus, SendMailBodyAsGolden) {
    graph::Config c = appAlleen();
    c.Bijlagen = {{"offerte.pdf", "application/pdf", "%PDF"}, {"meting.bin", "", "\x01\x02"}};
    const std::string golden = [] {
        std::ifstream in(std::string(ORVANTA_TESTDATA) + "/sendmail.golden.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    const std::string body = graph::sendMailJson(c, "piet@klant.nl", "Uw melding [2026-000001]", "<p>Hallo</p>", {},
                                                 "HTML", "PNGBYTES", "image/png", "logo.png");
    EXPECT_EQ(body + "\n", golden);

    ASSERT_TRUE(c.VerstuurMetLogo("desk@contoso.nl", "piet@klant.nl", "Uw melding [2026-000001]", "<p>Hallo</p>",
                                  {"kopie@klant.nl"}, "UE5HQllURVM=", "image/png", "logo.png"));
    auto verzonden = fake::lees("verzonden");
    ASSERT_EQ(verzonden.size(), 1u);
    EXPECT_EQ(verzonden[0]["postbus"], "desk@contoso.nl");
    const json& m = verzonden[0]["body"]["message"];
    EXPECT_EQ(m["ccRecipients"][0]["emailAddress"]["address"], "kopie@klant.nl");
    EXPECT_EQ(m["attachments"][0]["contentBytes"], "UE5HQllURVM=");  // the logo's own bytes, sent once encoded
    EXPECT_EQ(verzonden[0]["body"]["saveToSentItems"], true);
}

// A shared mailbox whose refresh token works only once: each exchange's new token is stored
// sealed, so the mailbox keeps working pass after pass.
TEST_F(GraphPostbus, SharedMailboxSurvivesRotatingRefreshTokens) {
    fake::stuur("account",
                {{"tid", kTenant}, {"oid", "o-1"}, {"upn", "beheer@contoso.nl"}, {"mail", "beheer@contoso.nl"}});
    fake::stuur("instellingen", {{"refresh", "eenmalig"}});
    const std::string eerste = fake::stuur(
        "refresh_token",
        {{"client_id", graph::kPubliekeClient}, {"scope", "Mail.ReadWrite.Shared offline_access"}})["refresh_token"];
    ASSERT_TRUE(store_->ZetInstelling("graph_basis", fake::adres() + "/v1.0/"));
    ASSERT_TRUE(store_->ZetInstelling("graph_login", fake::adres()));
    ASSERT_TRUE(store_->ZetInstelling("graph_tenant", std::string(kTenant)));
    ASSERT_TRUE(store_->ZetInstelling("mail_gedeeld_adres", "Gedeeld@contoso.nl"));
    ASSERT_TRUE(store_->ZetGeheim("mail_refresh", eerste));
    fake::stuur("postvak", {{"adres", "gedeeld@contoso.nl"}, {"berichten", {bericht(1)}}});

    for (int pas = 0; pas < 3; ++pas) {
        graph::Config c = graph::VoorPostbus(*store_, "gedeeld@CONTOSO.nl");
        EXPECT_EQ(c.Gebruiker, "Gedeeld@contoso.nl");
        EXPECT_EQ(c.gebruikerPad("x@y.nl"), "/users/Gedeeld@contoso.nl");
        auto r = c.HaalVanaf("gedeeld@contoso.nl", {});
        ASSERT_TRUE(r) << "pass " << pas << ": " << r.error().tekst();
        EXPECT_EQ(r->berichten.size(), 1u);
    }
    EXPECT_NE(store_->Geheim("mail_refresh"), eerste);
    EXPECT_NE(store_->Instelling("mail_refresh").find("v1."), std::string::npos) << "stored sealed";
}

}  // namespace
}  // namespace orvanta
