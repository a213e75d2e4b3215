// The shared mailbox's sign-in through the desk's routes against the fake identity
// platform and Graph: with and without Full Access, its later token refresh, and the
// disconnect.
#include "fake_microsoft/msdesktest.h"
#include "store/toestand.h"

namespace orvanta::web {
namespace {

using test::kEigenClient;
using test::V;

// The address in its plain form; aangemeld types it with spaces around it, which the desk has to
// trim.
constexpr std::string_view kGedeeld = "info@contoso.nl";

class GedeeldePostbus : public test::MsDeskTest {
  protected:
    void SetUp() override {
        MsDeskTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so this line
        // stops the rest here.
        ASSERT_FALSE(HasFailure());
        account("beheer@contoso.nl");
        // One unread message, so that a test can see whether reading the mailbox changed it.
        fake::stuur("postvak",
                    {{"adres", kGedeeld}, {"berichten", {{{"id", "m1"}, {"subject", "Printer"}, {"isRead", false}}}}});
    }

    // The Dutch text of a status record of the shared mailbox, its values filled in;
    // empty without a record.
    std::string tekst(std::string_view onderwerp) {
        auto t = store::HaalToestand(*db_, onderwerp);
        if (!t) return {};
        const store::ToestandWaarden waarden = store::LeesWaarden(t->Waarde);
        std::vector<i18n::Paar> paren;
        for (const auto& [naam, waarde] : waarden) paren.push_back({naam, waarde});
        return web_->talen().T("nl", t->Code, paren);
    }

    // Start and approve a sign-in for the shared mailbox; the poll is the caller's.
    void aangemeld() {
        ASSERT_EQ(plek("/koppelingen/mail/gedeeld/start", V({{"adres", " " + std::string(kGedeeld) + " "}})),
                  "/koppelingen#mailbox");
        // The code exists only in this step; without the check an empty code could be sent for
        // approval.
        ASSERT_EQ(gedeeld("stap"), "code");
        fake::stuur("devicecode", {{"user_code", gedeeld("user_code")}, {"actie", "goedkeuren"}});
    }
};

// Walks through the ways a sign-in can end without a mailbox: bad input, a poll too early, and a
// mailbox that Graph refuses.
TEST_F(GedeeldePostbus, WithoutFullAccessNothingIsKept) {
    // A refused start redirects to the same place as an accepted one, so the record's text is what
    // tells them apart.
    EXPECT_EQ(plek("/koppelingen/mail/gedeeld/start", V({{"adres", "info"}})), "/koppelingen#mailbox");
    EXPECT_TRUE(tekst("gedeeld_aanmelden").starts_with("Vul het adres van de gedeelde postbus in"))
        << tekst("gedeeld_aanmelden");
    // The tenant becomes a part of the sign-in URL's path, so a value with slashes or a question
    // mark would change the address that is asked.
    EXPECT_EQ(
        plek("/koppelingen/mail/gedeeld/start", V({{"adres", std::string(kGedeeld)}, {"tenant", "../../evil?x="}})),
        "/koppelingen#mailbox");
    EXPECT_TRUE(tekst("gedeeld_aanmelden").starts_with("Dat is geen geldige Directory (tenant) ID"))
        << tekst("gedeeld_aanmelden");
    // Neither refused start may store a tenant or ask Microsoft for a code.
    EXPECT_EQ(lees("graph_tenant"), "");
    EXPECT_TRUE(fake::verzoeken("/devicecode").empty());
    EXPECT_EQ(plek("/koppelingen/mail/gedeeld/poll"), "/koppelingen#mailbox");
    EXPECT_EQ(tekst("gedeeld_aanmelden"), "Vraag eerst een nieuwe code aan.");

    ASSERT_EQ(plek("/koppelingen/mail/gedeeld/start", V({{"adres", std::string(kGedeeld)}})), "/koppelingen#mailbox");
    EXPECT_EQ(lees("graph_tenant"), "contoso.nl") << "the administrator's domain";
    // The code is not approved yet, so the poll only says to wait. The sign-in stays open and the
    // first case below goes on with it.
    EXPECT_EQ(plek("/koppelingen/mail/gedeeld/poll"), "/koppelingen?melding=mswacht#mailbox");

    const struct {
        int status;
        std::string fout;
    } gevallen[] = {
        {403, "geen toegang tot info@contoso.nl: vraag in Microsoft 365 om volledige toegang (Full Access)"},
        {404, "de postbus info@contoso.nl bestaat niet of je account heeft er geen toegang toe"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.status);
        // The first case uses the code that is still open; its refusal closes the sign-in, so the
        // second case has to start again.
        if (gedeeld("stap") != "code") {
            ASSERT_EQ(plek("/koppelingen/mail/gedeeld/start", V({{"adres", std::string(kGedeeld)}})),
                      "/koppelingen#mailbox");
        }
        fake::stuur("devicecode", {{"user_code", gedeeld("user_code")}, {"actie", "goedkeuren"}});
        // The sign-in itself succeeds and the first read of the mailbox fails. Both cases get the
        // same body, so the different texts must come from the status.
        fake::stuur("script", {{"method", "GET"},
                               {"path", "/v1.0/users/" + std::string(kGedeeld) + "/mailFolders/inbox/messages"},
                               {"status", g.status},
                               {"body", R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})"},
                               {"keer", 1}});
        EXPECT_EQ(plek("/koppelingen/mail/gedeeld/poll"), "/koppelingen#mailbox");
        EXPECT_TRUE(tekst("gedeeld_aanmelden").starts_with(g.fout)) << tekst("gedeeld_aanmelden");
        // A token was granted by now, but without a readable mailbox nothing of it may remain: no
        // secret, address, open code or account row.
        EXPECT_EQ(db_->Geheim("mail_refresh"), "");
        EXPECT_EQ(lees("mail_gedeeld_adres"), "");
        EXPECT_EQ(gedeeld("stap"), "");
        EXPECT_EQ(gedeeld("user_code"), "");
        EXPECT_EQ(sqlTekst("SELECT count(*) FROM mail_accounts"), "0");
    }
}

TEST_F(GedeeldePostbus, MicrosoftsRefusalReachesThePanelAsAdviceNeverInItsOwnWords) {
    zet("postbus_keuze", "gedeeld");
    // Both descriptions contain an AADSTS number, so the last check of the loop means something in
    // each case.
    const struct {
        std::string naam, antwoord, tekst;
    } gevallen[] = {
        {"an expired code", R"({"error":"expired_token","error_description":"AADSTS70016: code_expired"})",
         "De code is verlopen (15 minuten)."},
        {"a refusal without advice", R"({"error":"invalid_request","error_description":"AADSTS50076: MFA <b>"})",
         "de externe dienst gaf een fout (de details staan in het logboek)"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        ASSERT_EQ(plek("/koppelingen/mail/gedeeld/start", V({{"adres", std::string(kGedeeld)}})),
                  "/koppelingen#mailbox");
        // The path uses the tenant that the start just stored, so the script can only be set after
        // it.
        fake::stuur("script", {{"method", "POST"},
                               {"path", "/" + lees("graph_tenant") + "/oauth2/v2.0/token"},
                               {"status", 400},
                               {"body", g.antwoord},
                               {"keer", 1}});
        EXPECT_EQ(plek("/koppelingen/mail/gedeeld/poll"), "/koppelingen#mailbox");
        EXPECT_EQ(gedeeld("stap"), "");
        const std::string pagina = get("/koppelingen", beheer_).body;
        EXPECT_NE(pagina.find(g.tekst), std::string::npos);
        EXPECT_EQ(pagina.find("AADSTS"), std::string::npos) << "Microsoft's words stay in the log";
    }
}

// The page offers one action per stage: start, then poll with the code shown, then disconnect.
TEST_F(GedeeldePostbus, ThePanelFollowsTheSignIn) {
    zet("postbus_keuze", "gedeeld");
    EXPECT_NE(get("/koppelingen", beheer_).body.find("action=\"/koppelingen/mail/gedeeld/start\""), std::string::npos);
    aangemeld();
    std::string pagina = get("/koppelingen", beheer_).body;
    // The brackets make sure the code is the whole text of an element and not a piece of an
    // attribute.
    EXPECT_NE(pagina.find(">" + gedeeld("user_code") + "<"), std::string::npos);
    EXPECT_NE(pagina.find("action=\"/koppelingen/mail/gedeeld/poll\""), std::string::npos);
    plek("/koppelingen/mail/gedeeld/poll");
    pagina = get("/koppelingen", beheer_).body;
    EXPECT_NE(pagina.find("Gelukt - de gedeelde postbus info@contoso.nl is leesbaar"), std::string::npos);
    EXPECT_NE(pagina.find("action=\"/koppelingen/mail/gedeeld/los\""), std::string::npos);
}

TEST_F(GedeeldePostbus, WithFullAccessItBecomesAGraphMailboxRefreshedByItsOwnClient) {
    // Signed in through the own app registration, which later gives way to the public client.
    fake::stuur("app", {{"client_id", kEigenClient}});
    zet("ms_client", kEigenClient);
    // The address already has a row, switched off and on IMAP. The sign-in must turn that row into
    // an active Graph one, which the query below shows as "graph1", the protocol followed by
    // actief.
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('info@contoso.nl', 'imap', 0)");
    aangemeld();
    EXPECT_EQ(plek("/koppelingen/mail/gedeeld/poll"), "/koppelingen#mailbox");
    EXPECT_FALSE(store::HaalToestand(*db_, "gedeeld_aanmelden"));
    EXPECT_EQ(tekst("gedeeld_test"), "Gelukt - de gedeelde postbus info@contoso.nl is leesbaar");
    EXPECT_FALSE(db_->Geheim("mail_refresh").empty());
    // A refresh token is bound to the client it was issued to, so that client is kept with the
    // mailbox.
    EXPECT_EQ(lees("mail_client"), kEigenClient);
    EXPECT_EQ(sqlTekst("SELECT protocol || actief FROM mail_accounts WHERE adres = 'info@contoso.nl'"), "graph1");
    EXPECT_EQ(gedeeld("stap"), "");

    // The desk's own client setting is now empty, so the refresh below succeeds with the right
    // client only if it uses mail_client.
    zet("ms_client", "");
    // Removes the success of the poll; otherwise the text below could be the old one.
    ASSERT_TRUE(store::WisToestand(*db_, "gedeeld_test").has_value());
    EXPECT_EQ(plek("/koppelingen/mail/gedeeld/test"), "/koppelingen#mailbox");
    EXPECT_EQ(tekst("gedeeld_test"), "Gelukt - de gedeelde postbus info@contoso.nl is leesbaar");
    EXPECT_EQ(fake::formulier(fake::verzoeken("/token").back()).Get("client_id"), kEigenClient);
    // The test read left the message unread.
    EXPECT_EQ(fake::lees("postvak?adres=info@contoso.nl")[0]["isRead"], false);
}

TEST_F(GedeeldePostbus, ARefusedMailboxRowIsAnErrorAndNoSuccessIsKept) {
    // The trigger makes SQLite refuse the new row after Microsoft has approved everything. Its
    // text "proef" ends up in the database error, which makes it easy to search for on the page.
    sql("CREATE TRIGGER proef_weiger BEFORE INSERT ON mail_accounts BEGIN SELECT RAISE(ABORT, 'proef'); END");
    aangemeld();
    // Uses post and not plek, because the status and the body matter here and not the redirect.
    const auto a = post("/koppelingen/mail/gedeeld/poll", V({}), beheer_);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.find("proef"), std::string::npos) << "no inner error text on the page";
    EXPECT_FALSE(store::HaalToestand(*db_, "gedeeld_test"));
    EXPECT_EQ(sqlTekst("SELECT count(*) FROM mail_accounts"), "0");
}

TEST_F(GedeeldePostbus, DisconnectSwitchesOnlyItsOwnRowOff) {
    // A second mailbox and the wizard's own token stand beside the shared mailbox; both must come
    // through the disconnect unchanged.
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('desk@contoso.nl', 'graph', 1)");
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", "wizard-token").has_value());
    EXPECT_EQ(plek("/koppelingen/mail/gedeeld/los"), "/koppelingen#mailbox");
    EXPECT_EQ(sqlTekst("SELECT group_concat(actief) FROM mail_accounts"), "1") << "no address: no row changes";

    aangemeld();
    plek("/koppelingen/mail/gedeeld/poll");
    ASSERT_FALSE(db_->Geheim("mail_refresh").empty());
    // The row stays in the table and is switched off, while the token, the address, the client and
    // both records are removed.
    EXPECT_EQ(plek("/koppelingen/mail/gedeeld/los"), "/koppelingen#mailbox");
    EXPECT_EQ(db_->Geheim("mail_refresh"), "");
    for (const char* k : {"mail_gedeeld_adres", "mail_client"}) EXPECT_EQ(lees(k), "") << k;
    for (const char* o : {"gedeeld_aanmelden", "gedeeld_test"}) EXPECT_FALSE(store::HaalToestand(*db_, o)) << o;
    // Each row reads as its address followed by actief, so "contoso.nl1" is on and "contoso.nl0"
    // is off.
    EXPECT_EQ(sqlTekst("SELECT group_concat(adres || actief, ' ') FROM mail_accounts ORDER BY id"),
              "desk@contoso.nl1 info@contoso.nl0");
    EXPECT_EQ(db_->Geheim("ms_refresh"), "wizard-token");

    // A session with the role agent is refused on each of the four routes, with a valid address in
    // the form.
    const std::string agent = sessie("Agent", "agent@contoso.nl", "agent");
    for (const char* route : {"/koppelingen/mail/gedeeld/start", "/koppelingen/mail/gedeeld/poll",
                              "/koppelingen/mail/gedeeld/test", "/koppelingen/mail/gedeeld/los"})
        EXPECT_EQ(post(route, V({{"adres", std::string(kGedeeld)}}), agent).status, 403) << route;
}

}  // namespace
}  // namespace orvanta::web
