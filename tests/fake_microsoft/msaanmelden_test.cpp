// The Microsoft 365 wizard's sign-in steps through the desk's routes against the fake
// identity platform and Graph: app registration, service-desk account, consent, the
// service-desk sign-in and its poll, with the right, a wrong and a staff account.
#include <map>

#include "fake_microsoft/msdesktest.h"
#include "graph/graph.h"
#include "text/text.h"

namespace orvanta::web {
namespace {

using test::kEigenClient;
using test::kTenant;
using test::V;

// The domain matters as well as the address: with no tenant typed, the sign-in step takes
// contoso.nl from it.
constexpr std::string_view kDesk = "servicedesk@contoso.nl";

// The settings rows in which older versions kept the progress of the wizard and of the
// device sign-ins; their records hold it now.
constexpr const char* kVroegereVoortgang[] = {"ms_wizard",
                                              "ms_stap",
                                              "ms_keuze_mail",
                                              "ms_keuze_chat",
                                              "ms_keuze_kanaal_lezen",
                                              "ms_keuze_kanaal_posten",
                                              "ms_keuze_intune",
                                              "ms_manier",
                                              "ms_keuze_account",
                                              "ms_keuze_mailbox",
                                              "ms_user_code",
                                              "ms_uri",
                                              "ms_code_tijd",
                                              "ms_code_doel",
                                              "mail_user_code",
                                              "mail_uri",
                                              "mail_stap",
                                              "teams_user_code",
                                              "teams_uri"};

// The tests walk the wizard as an administrator does: plek posts a step and gives the place it
// redirects to, while wizard, aanmelding and weigering read the progress, the pending sign-in and
// the refusal shown. The fake plays the other side, where account decides who signs in and
// goedkeuren approves the code.
class MsAanmelden : public test::MsDeskTest {
  protected:
    // The code is read at the moment of the call, so this approves whichever sign-in is pending
    // then. After a new code has been given out it has to be called again, and account must be set
    // before the next poll.
    void goedkeuren() { fake::stuur("devicecode", {{"user_code", aanmelding("user_code")}, {"actie", "goedkeuren"}}); }
    // The mail service-desk account chosen with Microsoft's public client.
    void mailGekozen() {
        // The order is that of the wizard: parts first, then the account. Without an own app
        // registration the account step leads to consent; with one it leads to the app step, as
        // the account cases in AppRegistrationAndServiceDeskAccountAreChecked show.
        ASSERT_EQ(plek("/koppelingen/ms/functies", V({{"mail", "1"}})), "/koppelingen?stap=account#ms");
        ASSERT_EQ(plek("/koppelingen/ms/account", V({{"account", std::string(kDesk)}})),
                  "/koppelingen?stap=toestemming#ms");
    }

    // Every write that stores a Microsoft token or switches a part or a Graph mailbox on, as
    // the database sees it, also when a later write in the same transaction undoes it.
    void spoorAan() {
        // Both inserts and updates are watched, as a setting may be new or already have a row.
        // Clearing a token or switching a part off leaves no trace, because only non-empty tokens
        // and the value 1 count. Call this after the test's own preparations, or those are
        // recorded too.
        auto r = db_->Schrijf([](sqlite::Database& d) {
            return d.exec(
                "CREATE TABLE spoor (wat TEXT);"
                "CREATE TRIGGER spoor_in AFTER INSERT ON settings WHEN (NEW.key IN ('ms_refresh','graph_refresh',"
                "'teams_refresh') AND NEW.value <> '') OR (NEW.key IN ('ms_mail_aan','ms_chat_aan','ms_kanaal_lezen',"
                "'ms_kanaal_posten','teams_actief') AND NEW.value = '1') BEGIN INSERT INTO spoor VALUES (NEW.key); END;"
                "CREATE TRIGGER spoor_upd AFTER UPDATE ON settings WHEN (NEW.key IN ('ms_refresh','graph_refresh',"
                "'teams_refresh') AND NEW.value <> '') OR (NEW.key IN ('ms_mail_aan','ms_chat_aan','ms_kanaal_lezen',"
                "'ms_kanaal_posten','teams_actief') AND NEW.value = '1') BEGIN INSERT INTO spoor VALUES (NEW.key); END;"
                "CREATE TRIGGER spoor_postbus AFTER INSERT ON mail_accounts WHEN NEW.actief = 1 "
                "BEGIN INSERT INTO spoor VALUES ('mailbox ' || NEW.adres); END;"
                "CREATE TRIGGER spoor_postbus_upd AFTER UPDATE ON mail_accounts WHEN NEW.actief = 1 "
                "BEGIN INSERT INTO spoor VALUES ('mailbox ' || NEW.adres); END;");
        });
        ASSERT_TRUE(r.has_value()) << r.error().tekst();
    }
    std::string spoor() {
        auto r = db_->Schrijf([](sqlite::Database& d) -> Uitkomst<std::string> {
            auto st = PROBEER(d.query("SELECT wat FROM spoor"));
            // Each name is followed by a space, so an empty text means that nothing was recorded.
            // A failed read gives a question mark and cannot pass for that.
            std::string uit;
            while (PROBEER(st.step())) uit += st.columnText(0) + " ";
            return uit;
        });
        EXPECT_TRUE(r.has_value());
        return r.value_or("?");
    }
    // A failed count gives -1, which matches neither the 0 nor the 1 that the tests expect.
    int64_t actieveGraphPostbussen() {
        auto n = db_->Schrijf([](sqlite::Database& d) {
            return d.queryInt("SELECT count(*) FROM mail_accounts WHERE protocol = 'graph' AND actief = 1");
        });
        return n.value_or(-1);
    }
};

// The refusals come first, while nothing has been stored yet, so that each can be checked against
// empty settings. The valid registration then switches the wizard to the own app, which decides
// where the account step leads later on.
TEST_F(MsAanmelden, AppRegistrationAndServiceDeskAccountAreChecked) {
    // The old token is there to be kept or lost: a refused registration must leave it, and an
    // accepted one must clear it.
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", "oud").has_value());
    // The second and third client ids have the 36 characters of a GUID, so a check on length alone
    // would let them through: one has three dashes instead of four, the other has four in the
    // wrong places. The tenants try to change the path and to add a header line.
    const struct {
        std::string client, tenant, fout;
    } apps[] = {
        {"abcd", "contoso.nl", "Dat lijkt geen client-id"},
        {"0d6f1a2b-3c4d-4e5f-8a9b0c1d2e3f4a5bc", "contoso.nl", "Dat lijkt geen client-id"},
        {"x-y-z-w-" + std::string(28, 'Q'), "contoso.nl", "Dat lijkt geen client-id"},
        {std::string(kEigenClient), "../../evil?x=", "Dat is geen geldige Directory (tenant) ID"},
        {std::string(kEigenClient), "contoso.nl\r\nX-Kop: 1", "Dat is geen geldige Directory (tenant) ID"},
    };
    for (const auto& a : apps) {
        SCOPED_TRACE(a.client + " " + a.tenant);
        // The app step again, with what was typed (escaped) for its fields.
        EXPECT_EQ(plek("/koppelingen/ms/client", V({{"client", a.client}, {"tenant", a.tenant}})),
                  "/koppelingen?client=" + http::QueryEscape(a.client) +
                      "&stap=app&tenant=" + http::QueryEscape(a.tenant) + "#ms");
        EXPECT_TRUE(weigering().starts_with(a.fout)) << weigering();
        // Both settings stay empty even when only one of the two fields was wrong; a half-valid
        // form stores nothing.
        EXPECT_EQ(lees("ms_client"), "");
        EXPECT_EQ(lees("ms_tenant"), "");
    }
    EXPECT_EQ(db_->Geheim("ms_refresh"), "oud") << "a refusal keeps the token";

    // A GUID in either case; the tenant from the administrator's address.
    zet("ms_functies", "inloggen");
    // The id is sent in capitals with spaces around it. It is stored without the spaces but in the
    // case that was typed.
    const std::string groot = text::ToUpper(kEigenClient);
    EXPECT_EQ(plek("/koppelingen/ms/client", V({{"client", " " + groot + " "}, {"tenant", ""}})),
              "/koppelingen?melding=msclient&stap=rechten#ms");
    EXPECT_EQ(lees("ms_client"), groot);
    for (const char* k : {"ms_tenant", "graph_tenant", "teams_tenant"}) EXPECT_EQ(lees(k), "contoso.nl") << k;
    EXPECT_EQ(wizard("manier"), "eigen_app");
    EXPECT_EQ(weigering(), "");
    EXPECT_EQ(db_->Geheim("ms_refresh"), "") << "a new client id cannot refresh the old token";

    // The service-desk account: an address, and not one of a user of the desk.
    sessie("Agent", "agent@contoso.nl", "agent");
    // The melder is not an agent, yet the address is refused with the same text: having a user on
    // the desk is enough.
    sessie("Melder", "melder@contoso.nl", "melder");
    zet("ms_functies", "mail");
    // The second address differs from the agent's only in capitals, so the comparison must ignore
    // case. The last one is valid apart from the spaces around it, and is stored without them.
    const struct {
        std::string account, plek, fout;
    } accounts[] = {
        {"servicedesk", "/koppelingen?stap=account#ms", "Vul het e-mailadres van het account in"},
        {"Agent@Contoso.nl", "/koppelingen?stap=account#ms",
         "Dit is het account van een medewerker (Agent@Contoso.nl)"},
        {"melder@contoso.nl", "/koppelingen?stap=account#ms", "Dit is het account van een medewerker"},
        {" " + std::string(kDesk) + " ", "/koppelingen?stap=app#ms", ""},
    };
    for (const auto& a : accounts) {
        SCOPED_TRACE(a.account);
        EXPECT_EQ(plek("/koppelingen/ms/account", V({{"account", a.account}})), a.plek);
        EXPECT_TRUE(weigering().starts_with(a.fout)) << weigering();
        // The chosen account must stay empty through all the refusals; only the last case may fill
        // it.
        if (!a.fout.empty()) {
            EXPECT_EQ(wizard("account"), "");
        }
    }
    EXPECT_EQ(wizard("account"), kDesk);
}

// The consent sign-in uses the same code and poll as the service-desk sign-in, and the doel of the
// pending sign-in tells them apart. The poll then records who consented and to which scopes, and
// moves on to the real sign-in without linking anything.
TEST_F(MsAanmelden, ConsentKeepsWhoGaveItButNoTokenOfTheAdministrator) {
    mailGekozen();
    EXPECT_EQ(plek("/koppelingen/ms/consent"), "/koppelingen?stap=toestemming#ms");
    EXPECT_EQ(aanmelding("doel"), "toestemming");
    EXPECT_EQ(wizard("stap"), "code");
    // No tenant is known at this point, so the code is requested from the general organizations
    // name. The token that comes back tells which tenant it really was.
    EXPECT_EQ(lees("ms_tenant"), "organizations");
    EXPECT_FALSE(aanmelding("user_code").empty());
    EXPECT_EQ(fake::formulier(fake::verzoeken("/devicecode").back()).Get("client_id"), graph::kPubliekeClient);

    // Waiting, also when Microsoft asks to slow down.
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?melding=mswacht&stap=toestemming#ms");
    // A request to slow down is no refusal: the answer to the administrator is the same as for
    // plain waiting, and the code stays valid for the next poll.
    fake::stuur("devicecode", {{"user_code", aanmelding("user_code")}, {"actie", "traag"}});
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?melding=mswacht&stap=toestemming#ms");
    EXPECT_FALSE(aanmelding("user_code").empty());

    account("admin@contoso.nl");
    goedkeuren();
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?stap=aanmelden#ms");
    EXPECT_EQ(lees("ms_toestemming_door"), "admin@contoso.nl");
    // The consent is kept with the scopes it was given for, and at this moment they equal the
    // scopes in use.
    EXPECT_EQ(lees("ms_toestemming_scope"), lees("ms_scopes"));
    EXPECT_EQ(lees("ms_tenant"), kTenant) << "the tenant of the token replaces organizations";
    // The administrator only consented. If this token were kept, the desk would work as the
    // administrator instead of as the service-desk account.
    EXPECT_EQ(db_->Geheim("ms_refresh"), "");
    EXPECT_EQ(aanmelding("user_code"), "");
    EXPECT_EQ(wizard("stap"), "");
    EXPECT_EQ(lees("ms_account"), "");

    // A poll after the code is gone asks for a new one without calling Microsoft.
    const size_t tokens = fake::verzoeken("/token").size();
    // The token requests were counted just before, so that the equal count afterwards proves that
    // this poll stopped at the desk.
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?stap=aanmelden#ms");
    EXPECT_EQ(weigering(), "Vraag eerst een nieuwe code aan.");
    EXPECT_EQ(fake::verzoeken("/token").size(), tokens);
}

// This is the whole path without detours: choose, request a code, approve it, poll. The poll
// stores the token and switches on exactly the parts that were ticked, plus reading channels,
// which posting needs.
TEST_F(MsAanmelden, TheChosenAccountLinksAndSwitchesItsPartsOn) {
    mailGekozen();
    EXPECT_EQ(plek("/koppelingen/ms/start", V({{"mail", "on"}, {"kanaal_posten", "on"}})),
              "/koppelingen?melding=mscode&stap=aanmelden#ms");
    EXPECT_EQ(lees("ms_tenant"), "contoso.nl") << "the account's domain";
    EXPECT_EQ(wizard("keuze_kanaal_lezen"), "1") << "posting implies reading";
    // The scope is taken from the request that the fake received, so this checks what was really
    // asked for and not merely what the desk remembered.
    const std::string scope(fake::formulier(fake::verzoeken("/devicecode").back()).Get("scope"));
    EXPECT_NE(scope.find("Mail.ReadWrite"), std::string::npos) << scope;
    EXPECT_NE(scope.find("ChannelMessage.Send"), std::string::npos) << scope;

    // The comparison with the chosen address ignores case, and from here on the desk keeps the
    // spelling that the sign-in returned, for the mailbox and the Teams account too.
    account("ServiceDesk@Contoso.NL");  // the same account in Microsoft's spelling
    goedkeuren();
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?melding=msklaar#ms");
    EXPECT_FALSE(db_->Geheim("ms_refresh").empty());
    EXPECT_EQ(lees("ms_account"), "ServiceDesk@Contoso.NL");
    EXPECT_EQ(lees("teams_account"), "ServiceDesk@Contoso.NL");
    for (const char* k : {"ms_mail_aan", "ms_kanaal_lezen", "ms_kanaal_posten"}) EXPECT_EQ(lees(k), "1") << k;
    // Chat was not ticked. Comparing with 1 accepts both an absent setting and a 0.
    EXPECT_NE(lees("ms_chat_aan"), "1");
    EXPECT_EQ(lees("graph_mailbox"), "ServiceDesk@Contoso.NL");
    EXPECT_EQ(wizard("stap"), "kanaal") << "the channel is still to be chosen";
    EXPECT_EQ(aanmelding("user_code"), "");
    EXPECT_FALSE(lees("ms_gekoppeld_op").empty());
    // One Graph row for the mailbox, whichever spelling switched it on.
    EXPECT_EQ(actieveGraphPostbussen(), 1);
    // The rows themselves must be absent. Reading a setting would not show that, as a missing row
    // and an empty value both read as an empty text here.
    const auto rijen = db_->AlleInstellingen();
    for (const char* k : kVroegereVoortgang) EXPECT_FALSE(rijen.contains(k)) << k;
}

// A desk upgraded halfway through the wizard: the progress that the older version kept in
// settings rows becomes the wizard's records at start, and the sign-in under way completes.
TEST_F(MsAanmelden, AWizardUnderWayBeforeAnUpgradeGoesOn) {
    // A real sign-in is started first, because the fake only approves a code that it gave out
    // itself. Its values are then moved back into the old rows.
    mailGekozen();
    ASSERT_EQ(plek("/koppelingen/ms/start", V({{"mail", "on"}})), "/koppelingen?melding=mscode&stap=aanmelden#ms");
    const std::string userCode = aanmelding("user_code");
    ASSERT_FALSE(userCode.empty());
    // The map is filled before the records are deleted, since the code, its address and its time
    // come from them. The empty ms_code_doel stands for an ordinary sign-in, as consent has a doel
    // of its own. The chosen address is present only as ms_keuze_mailbox, and the sign-in must
    // still accept that account.
    const std::map<std::string, std::string> oud = {{"ms_wizard", "1"},
                                                    {"ms_stap", "code"},
                                                    {"ms_keuze_mail", "1"},
                                                    {"ms_keuze_chat", "0"},
                                                    {"ms_keuze_kanaal_lezen", "0"},
                                                    {"ms_keuze_kanaal_posten", "0"},
                                                    {"ms_keuze_intune", "0"},
                                                    {"ms_manier", "beheerder"},
                                                    {"ms_keuze_account", ""},
                                                    {"ms_keuze_mailbox", std::string(kDesk)},
                                                    {"ms_user_code", userCode},
                                                    {"ms_uri", aanmelding("uri")},
                                                    {"ms_code_tijd", aanmelding("tijd")},
                                                    {"ms_code_doel", ""}};
    // Only the old rows may carry the progress from here on; with the new records still in place,
    // the test would pass without any migration.
    sql("DELETE FROM toestand WHERE onderwerp IN ('ms_wizard', 'ms_aanmelding')");
    for (const auto& [k, v] : oud) ASSERT_TRUE(store::test::ZetRuw(*db_, k, v)) << k;
    ASSERT_TRUE(db_->Transactie([](sqlite::Database& d) { return store::MigreerToestandInstellingen(d); }));
    // The rows were written directly and then migrated within a transaction, so the settings that
    // the store holds are dropped before the page is asked for.
    db_->VergeetInstellingen();

    // The page shows the pending code where the administrator left it.
    auto pagina = get("/koppelingen", beheer_);
    EXPECT_NE(pagina.body.find("data-stap=\"aanmelden\""), std::string::npos);
    // The angle brackets make sure that the code is visible as the text of an element and does not
    // merely occur in an attribute.
    EXPECT_NE(pagina.body.find(">" + userCode + "<"), std::string::npos);
    account(kDesk);
    goedkeuren();
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?melding=msklaar#ms");
    EXPECT_EQ(lees("ms_mail_aan"), "1");
    EXPECT_EQ(lees("graph_mailbox"), kDesk);
    EXPECT_EQ(wizard("open"), "1");
    const auto rijen = db_->AlleInstellingen();
    for (const char* k : kVroegereVoortgang) EXPECT_FALSE(rijen.contains(k)) << k;
}

// A typed tenant that is no GUID, domain or the two names never reaches the identity platform.
TEST_F(MsAanmelden, AnUnusableTenantIsRefusedBeforeAnyCode) {
    // Every case is refused at the sign-in step, where the tenant was typed. Neither a tenant nor
    // a code may be left behind, so the next case starts from the same state.
    mailGekozen();
    // The last value is a plain word: it holds no odd characters, but without a dot it is no
    // domain, and it is neither a GUID nor one of the accepted names.
    for (const std::string tenant : {"../../evil?x=", "contoso.nl\r\nX-Kop: 1", "contoso"}) {
        SCOPED_TRACE(tenant);
        EXPECT_EQ(plek("/koppelingen/ms/start", V({{"mail", "on"}, {"tenant", tenant}})),
                  "/koppelingen?stap=aanmelden#ms");
        EXPECT_TRUE(weigering().starts_with("Dat is geen geldige Directory (tenant) ID")) << weigering();
        EXPECT_EQ(lees("ms_tenant"), "");
        EXPECT_EQ(aanmelding("user_code"), "");
    }
    EXPECT_TRUE(fake::verzoeken("/devicecode").empty());
    // Had the first tenant been put into the address unchecked, the request would have ended up at
    // this path.
    EXPECT_TRUE(fake::verzoeken("/evil").empty());

    // A tenant stored before these checks is refused too, and the consent step sends the
    // administrator back to where it is typed.
    zet("ms_tenant", "../../evil?x=");
    // The value was written straight into the settings, past the form's check, so it is the use of
    // the tenant that is guarded here and not only its entry.
    EXPECT_EQ(plek("/koppelingen/ms/consent"), "/koppelingen?stap=app#ms");
    EXPECT_TRUE(weigering().starts_with("Dat is geen geldige Directory (tenant) ID")) << weigering();
    EXPECT_TRUE(fake::verzoeken("/devicecode").empty());
}

// Pasting a path that starts with a slash after this base would give /v1.0// in the address. The
// account lookup during the poll has to work with either form of the setting.
TEST_F(MsAanmelden, AGraphBaseEndingInASlashStillLinks) {
    zet("graph_basis", fake::adres() + "/v1.0/");
    mailGekozen();
    plek("/koppelingen/ms/start", V({{"mail", "on"}}));
    account(kDesk);
    goedkeuren();
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?melding=msklaar#ms") << weigering();
    EXPECT_FALSE(db_->Geheim("ms_refresh").empty());
    EXPECT_EQ(lees("ms_account"), kDesk);
}

// A wrong account is a mistake that the administrator can correct on the spot, so the wizard stays
// at the sign-in step with a new code. A staff account, in the next test, ends the sign-in
// instead.
TEST_F(MsAanmelden, AnotherAccountNamesBothGetsANewCodeAndIsNeverKept) {
    mailGekozen();
    plek("/koppelingen/ms/start", V({{"mail", "on"}, {"chat", "on"}}));
    const std::string eerste = aanmelding("user_code");
    // The recording starts after the code was requested, so that whatever it holds was written by
    // the poll.
    spoorAan();
    account("iemand@contoso.nl");
    goedkeuren();
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?stap=aanmelden#ms");
    // The empty token and mailbox count below show only the final state. This also rules out that
    // the wrong account was stored first and cleared afterwards, when a worker could have used it
    // in between.
    EXPECT_EQ(spoor(), "") << "stored or switched on during the poll";
    EXPECT_EQ(db_->Geheim("ms_refresh"), "");
    EXPECT_EQ(actieveGraphPostbussen(), 0);
    const std::string fout = weigering();
    EXPECT_NE(fout.find("aangemeld als iemand@contoso.nl"), std::string::npos) << fout;
    EXPECT_NE(fout.find("aan als servicedesk@contoso.nl"), std::string::npos) << fout;
    EXPECT_FALSE(aanmelding("user_code").empty());
    // The first code was used up by the wrong account, so offering it again would lead nowhere.
    EXPECT_NE(aanmelding("user_code"), eerste);
    EXPECT_EQ(wizard("stap"), "code");

    // The new code signed in by the chosen account links it.
    account(kDesk);
    goedkeuren();
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?melding=msklaar#ms");
    EXPECT_EQ(lees("ms_chat_aan"), "1");
    // Ticking chat also switches Teams as a whole on, under a setting of its own.
    EXPECT_EQ(lees("teams_actief"), "1");
}

// The account step refuses a staff address, so this state can only arise afterwards: the address
// is chosen first and the staff member is created later. The poll has to repeat the check at the
// moment of linking.
TEST_F(MsAanmelden, AStaffAccountIsRefusedWithEveryTokenRemoved) {
    mailGekozen();
    plek("/koppelingen/ms/start", V({{"mail", "on"}}));
    // The service-desk address became a staff member's after it was chosen; older links exist.
    sessie("Agent", std::string(kDesk), "agent");
    // The earlier tokens, the chat switch and the mailbox below stand for links made before. The
    // refusal must remove them all, and not merely decline the new one.
    ASSERT_TRUE(db_->ZetGeheim("graph_refresh", "oud-graph").has_value());
    ASSERT_TRUE(db_->ZetGeheim("teams_refresh", "oud-teams").has_value());
    zet("ms_chat_aan", "1");
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('oud@contoso.nl', 'graph', 1)");
    // It is called after the preparations above, which would otherwise be recorded themselves; the
    // poll is then expected to leave it empty.
    spoorAan();
    account(kDesk);
    goedkeuren();
    EXPECT_EQ(plek("/koppelingen/ms/poll"), "/koppelingen?stap=aanmelden#ms");
    EXPECT_EQ(spoor(), "");
    for (const char* k : {"ms_refresh", "graph_refresh", "teams_refresh"}) EXPECT_EQ(db_->Geheim(k), "") << k;
    // All five must read 0, also those that were never on, so the refusal writes the switches out
    // instead of skipping what is absent.
    for (const char* k : {"ms_mail_aan", "ms_chat_aan", "ms_kanaal_lezen", "ms_kanaal_posten", "teams_actief"})
        EXPECT_EQ(lees(k), "0") << k;
    EXPECT_EQ(actieveGraphPostbussen(), 0);
    EXPECT_TRUE(weigering().starts_with("Dit is het persoonlijke account van een medewerker (servicedesk@"))
        << weigering();
    // No new code is given, as signing in again with the same account could not help.
    EXPECT_EQ(wizard("stap"), "");
    EXPECT_EQ(aanmelding("user_code"), "");
}

// The same refusal from Microsoft leads to different steps, depending on whether consent was being
// given and whether the desk uses an own app. The expected place, text and new code are therefore
// set per case.
TEST_F(MsAanmelden, MicrosoftsRefusalsLeadToTheStepThatHelps) {
    const std::string geenToestemming =
        R"({"error":"invalid_grant","error_description":"AADSTS65001: The user or administrator has not consented.","error_codes":[65001]})";
    // In these cases toestemming chooses the consent route over the sign-in route, and antwoord is
    // the body of the token reply. The field nieuweCode tells whether the poll must replace the
    // code by another one; only the own app's missing consent does that.
    const struct {
        const char* naam;
        bool eigenApp, toestemming;
        std::string antwoord, plek, fout;
        bool nieuweCode;
    } gevallen[] = {
        {"consent by an account that may not", false, true, geenToestemming, "/koppelingen?stap=toestemming#ms",
         "Dit account mag geen toestemming geven", false},
        {"no consent yet for the public client", false, false, geenToestemming, "/koppelingen?stap=toestemming#ms",
         "Microsoft vraagt eerst toestemming van een beheerder", false},
        {"no consent yet in the own app", true, false, geenToestemming, "/koppelingen?stap=aanmelden#ms",
         "Microsoft wacht nog op toestemming van een beheerder", true},
        {"an expired code", false, false,
         R"({"error":"expired_token","error_description":"AADSTS70016: code_expired"})",
         "/koppelingen?stap=aanmelden#ms", "De code is verlopen (15 minuten).", false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        fake::stuur("reset");
        // An own app has to be known to the fake as well as to the desk. The other branch clears
        // both settings, so that the own-app case does not carry over into the one after it.
        if (g.eigenApp) {
            fake::stuur("app", {{"client_id", kEigenClient}});
            zet("ms_client", kEigenClient);
            zetWizard("manier", "eigen_app");
        } else {
            zet("ms_client", "");
            zetWizard("manier", "beheerder");
        }
        zet("ms_functies", "mail");
        zetWizard("account", kDesk);
        zet("ms_toestemming_scope", "oud");
        EXPECT_EQ(plek(g.toestemming ? "/koppelingen/ms/consent" : "/koppelingen/ms/start", V({{"mail", "on"}})),
                  g.toestemming ? "/koppelingen?stap=toestemming#ms" : "/koppelingen?melding=mscode&stap=aanmelden#ms");
        const std::string code = aanmelding("user_code");
        // The tenant in the path is read only now, because requesting the code can change it. The
        // answer counts once, so it is used up by the poll that follows.
        fake::stuur("script", {{"method", "POST"},
                               {"path", "/" + lees("ms_tenant") + "/oauth2/v2.0/token"},
                               {"status", 400},
                               {"body", g.antwoord},
                               {"keer", 1}});
        EXPECT_EQ(plek("/koppelingen/ms/poll"), g.plek);
        EXPECT_TRUE(weigering().starts_with(g.fout)) << weigering();
        // A code that is still there but unchanged does not count as new, and neither does an
        // empty one. The first comparison guards against the latter, since an empty text also
        // differs from the old code.
        EXPECT_EQ(!aanmelding("user_code").empty() && aanmelding("user_code") != code, g.nieuweCode);
        EXPECT_EQ(wizard("stap"), g.nieuweCode ? "code" : "");
        // Only the public client's missing consent withdraws the consent on record.
        EXPECT_EQ(lees("ms_toestemming_scope") == "", !g.eigenApp && !g.toestemming && g.antwoord == geenToestemming);
        // Whatever the reason for the refusal, no token may be left behind.
        EXPECT_EQ(db_->Geheim("ms_refresh"), "");
    }
}

// Cancelling clears the pending code and closes the wizard, but keeps the chosen account. The last
// check relies on this: the address must still be the one chosen before the cancel.
TEST_F(MsAanmelden, OpenCancelAndOnlyForAdministrators) {
    EXPECT_EQ(plek("/koppelingen/ms/kies"), "/koppelingen?stap=kies#ms");
    EXPECT_EQ(wizard("open"), "1");
    mailGekozen();
    plek("/koppelingen/ms/start", V({{"mail", "on"}}));
    ASSERT_FALSE(aanmelding("user_code").empty());
    EXPECT_EQ(plek("/koppelingen/ms/annuleer"), "/koppelingen#ms");
    for (const char* k : {"open", "stap"}) EXPECT_EQ(wizard(k), "") << k;
    for (const char* k : {"user_code", "uri"}) EXPECT_EQ(aanmelding(k), "") << k;
    // Besides the visible code there is a secret that belongs to the sign-in; it has to go too, or
    // a later poll could still finish what was cancelled.
    EXPECT_EQ(db_->Geheim("ms_code"), "");

    // Nothing ticked and nothing on: back to the choice.
    EXPECT_EQ(plek("/koppelingen/ms/start", V({})), "/koppelingen?stap=kies#ms");
    // An empty form is refused only because no part is on already; the administrator is sent to
    // the choice of parts, not to the sign-in step.
    EXPECT_EQ(weigering(), "Kies ten minste één onderdeel.");

    const std::string agent = sessie("Agent", "agent@contoso.nl", "agent");
    // Every route is tried with an account in the form, so that a route that refused only after
    // saving would show in the check after the loop.
    for (const char* route :
         {"/koppelingen/ms/kies", "/koppelingen/ms/annuleer", "/koppelingen/ms/client", "/koppelingen/ms/account",
          "/koppelingen/ms/consent", "/koppelingen/ms/start", "/koppelingen/ms/poll", "/koppelingen/ms/oudeapp"}) {
        auto a = post(route, V({{"account", "x@contoso.nl"}}), agent);
        EXPECT_EQ(a.status, 403) << route;
    }
    EXPECT_EQ(wizard("account"), kDesk);
}

}  // namespace
}  // namespace orvanta::web
