// The Microsoft 365 section's disconnect, wipe, active parts and its card on the page,
// through the real routes.
#include "web/koppelingen/mscontrole.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "msbeheer/mscontrole.h"
#include "web/desk_testhulp.h"
#include "web/koppelingen/mswizard.h"

namespace orvanta::web {
namespace {

using test::V;

// Every setting a disconnect or the wipe may touch, all set.
const std::map<std::string, std::string> kGekoppeld = {
    {"ms_mail_aan", "1"},
    {"ms_chat_aan", "1"},
    {"ms_kanaal_lezen", "1"},
    {"ms_kanaal_posten", "1"},
    {"teams_actief", "1"},
    {"ms_account", "desk@contoso.nl"},
    {"teams_account", "desk@contoso.nl"},
    {"ms_scopes", "User.Read"},
    {"ms_gekoppeld_op", "2026-01-01T00:00:00.000Z"},
    {"graph_mailbox", "desk@contoso.nl"},
    {"graph_account", "desk@contoso.nl"},
    {"teams_kanaal_team", "team-1"},
    {"teams_kanaal_team_naam", "IT"},
    {"teams_kanaal_id", "19:k@thread.tacv2"},
    {"teams_kanaal_kanaal_naam", "Helpdesk"},
    {"teams_kanaal_sinds", "2026-01-02T00:00:00.000Z"},
    {"ms_client", "app-1"},
    {"ms_tenant", "contoso.nl"},
    {"ms_functies", "mail,teams"},
};

// The wizard's progress beside it, by record and name, all set.
const std::vector<std::tuple<std::string_view, std::string, std::string>> kVoortgang = {
    {store::toestand::MsWizard, "stap", "kanaal"},    {store::toestand::MsWizard, "keuze_mail", "1"},
    {store::toestand::MsWizard, "keuze_chat", "1"},   {store::toestand::MsWizard, "open", "1"},
    {store::toestand::MsWizard, "keuze_intune", "0"}, {store::toestand::MsAanmelding, "user_code", "ABCD"},
};

// Gives each test an administrator's session and a way to measure a step: koppel() fills
// everything a disconnect or wipe may touch, the test posts to a route, and veranderd() and
// actief() then tell what differs from that full state. The small readers and setters below spare
// the tests the record names.
class MsControleRoutes : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so this stops
        // before a session is made on a half-built desk.
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@contoso.nl", "beheerder");
    }
    // Makes the desk fully linked. Settings, progress and tokens are overwritten, but mailbox rows
    // are only added, so a test that calls this again deletes the rows first. A failing ASSERT in
    // here leaves this helper, not the test that called it.
    void koppel() {
        for (const auto& [k, v] : kGekoppeld) ASSERT_TRUE(db_->ZetInstelling(k, v)) << k;
        for (const auto& [onderwerp, naam, v] : kVoortgang)
            ASSERT_TRUE(store::ZetToestandWaarde(*db_, onderwerp, naam, v)) << naam;
        for (const char* k : {"ms_refresh", "graph_refresh", "teams_refresh"})
            ASSERT_TRUE(db_->ZetGeheim(k, std::string("token-") + k));
        // Both records hold an empty result list. They are there so that the wipe test can see one
        // disappear and the other stay.
        for (std::string_view onderwerp : {store::toestand::MsTest, store::toestand::MsRechten})
            ASSERT_TRUE(store::ZetToestand(*db_, onderwerp, store::ToestandSoort::ok, "", "[]"));
        // One Graph mailbox that hangs on the Microsoft link and one IMAP mailbox that does not: a
        // disconnect may stop the first and must leave the second running. The Graph row goes in
        // first, which fixes the order in actief().
        ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) -> Leeg {
            PROBEER(
                d.run("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('desk@contoso.nl', 'graph', 1)"));
            return d.run(
                "INSERT INTO mail_accounts (adres, protocol, host, poort, actief) "
                "VALUES ('info@contoso.nl', 'imap', 'imap.contoso.nl', 993, 1)");
        }));
    }
    std::string lees(std::string_view k) { return db_->Instelling(k); }
    // A value that was never set or whose record was wiped reads as empty, which is what the wipe
    // test compares with.
    std::string voortgang(std::string_view onderwerp, std::string_view naam) {
        return store::ToestandWaarde(*db_, onderwerp, naam);
    }
    Leeg zetWizard(std::string_view naam, std::string_view w) {
        return store::ZetToestandWaarde(*db_, store::toestand::MsWizard, naam, w);
    }
    Leeg zetAanmelding(std::string_view naam, std::string_view w) {
        return store::ZetToestandWaarde(*db_, store::toestand::MsAanmelding, naam, w);
    }
    // The wizard's notice in Dutch when it is a refusal, or a success; else empty.
    std::string weigering() { return toestandTekst(store::toestand::MsMelding, store::ToestandSoort::fout); }
    std::string gelukt() { return toestandTekst(store::toestand::MsMelding, store::ToestandSoort::ok); }
    // The support lines' texts in `taal`.
    StatusTekst zeg(std::string taal) {
        // The callback is used after zeg() has returned, so it holds its own copy of `taal`; a
        // reference to the parameter would dangle. It also uses the fixture, and so must not
        // outlive the test.
        return [this, taal](std::string_view code, const store::ToestandWaarden& waarden) {
            std::vector<i18n::Paar> paren;
            for (const auto& [naam, waarde] : waarden) paren.push_back({naam, waarde});
            return web_->talen().T(taal, code, paren);
        };
    }
    // The settings of kGekoppeld and the tokens that a step changed, as key=value.
    std::vector<std::string> veranderd() {
        // The order is fixed and the expected lists must follow it: first the settings by key,
        // since a std::map is sorted, then the wizard's progress and the tokens in the order of
        // their own lists. After disconnecting mail this gives "graph_mailbox=" and then
        // "ms_mail_aan=0".
        std::vector<std::string> uit;
        for (const auto& [k, v] : kGekoppeld)
            if (lees(k) != v) uit.push_back(k + "=" + lees(k));
        for (const auto& [onderwerp, naam, v] : kVoortgang)
            if (voortgang(onderwerp, naam) != v)
                uit.push_back(std::string(onderwerp) + "." + naam + "=" + voortgang(onderwerp, naam));
        // A token is reported only once it is empty, and then without a value, as "ms_refresh=".
        for (const char* k : {"ms_refresh", "graph_refresh", "teams_refresh"})
            if (db_->Geheim(k).empty()) uit.push_back(std::string(k) + "=");
        return uit;
    }
    std::string actief() {
        return db_
            ->Schrijf([](sqlite::Database& d) {
                // The inner query sorts by id so that the joined text follows the order of
                // insertion, for example "graph:1,imap:1" straight after koppel().
                return d.queryText(
                    "SELECT group_concat(protocol || ':' || actief, ',') FROM "
                    "(SELECT protocol, actief FROM mail_accounts ORDER BY id)");
            })
            .value();
    }
    std::string beheer_;
};

// Each row gives the part to disconnect, the exact changes and the mailbox states afterwards.
// Stopping the reading of the channel also stops posting and forgets the channel, while stopping
// posting keeps it. A single part sets its switch to "0", where "alles" empties the switches. An
// unknown part changes nothing and still gets the ordinary notice. The wizard's progress appears
// in no row, because a disconnect leaves it alone.
TEST_F(MsControleRoutes, DisconnectingOnePartOrAll) {
    const struct {
        std::string wat;
        std::vector<std::string> veranderd;
        std::string postbussen;
    } gevallen[] = {
        {"mail", {"graph_mailbox=", "ms_mail_aan=0"}, "graph:0,imap:1"},
        {"chat", {"ms_chat_aan=0", "teams_account=", "teams_actief=0", "teams_refresh="}, "graph:1,imap:1"},
        {"kanaal-lezen",
         {"ms_kanaal_lezen=0", "ms_kanaal_posten=0",
          "teams_kanaal_id=", "teams_kanaal_kanaal_naam=", "teams_kanaal_team=", "teams_kanaal_team_naam="},
         "graph:1,imap:1"},
        {"kanaal-posten", {"ms_kanaal_posten=0"}, "graph:1,imap:1"},
        {"alles",
         {"graph_account=", "graph_mailbox=", "ms_account=", "ms_chat_aan=", "ms_gekoppeld_op=", "ms_kanaal_lezen=",
          "ms_kanaal_posten=", "ms_mail_aan=", "ms_scopes=", "teams_actief=", "teams_kanaal_id=",
          "teams_kanaal_kanaal_naam=", "teams_kanaal_team=", "teams_kanaal_team_naam=", "ms_refresh=", "graph_refresh=",
          "teams_refresh="},
         "graph:0,imap:1"},
        {"iets-anders", {}, "graph:1,imap:1"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.wat);
        // Together with koppel() this restores the full state, so a row does not depend on what
        // the rows before it disconnected.
        ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) { return d.run("DELETE FROM mail_accounts"); }));
        koppel();
        auto a = post("/koppelingen/ms/ontkoppel", V({{"wat", g.wat}}), beheer_);
        EXPECT_EQ(a.status, 303);
        const std::string naar(a.headers.Get("Location"));
        // Only the start and the end are compared: when a mailbox stopped, a `bericht` with a
        // value that differs per run stands between them.
        EXPECT_TRUE(naar.starts_with("/koppelingen?") && naar.ends_with("melding=mslos#ms")) << naar;
        EXPECT_EQ(veranderd(), g.veranderd);
        EXPECT_EQ(actief(), g.postbussen);
    }
}

// Starts from the full state and goes through every setting, progress value and token, so that a
// key added to the lists above is checked here too. What must survive is the app registration, the
// chosen functions and the result of the permission check.
TEST_F(MsControleRoutes, TheWipeKeepsTheAppRegistrationAndTheChoice) {
    koppel();
    auto a = post("/koppelingen/ms/wissen", V({}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen#ms");
    for (const char* blijft : {"ms_client", "ms_tenant", "ms_functies"})
        EXPECT_EQ(lees(blijft), kGekoppeld.at(blijft)) << blijft;
    EXPECT_TRUE(store::HaalToestand(*db_, store::toestand::MsRechten)) << "the check result stays";
    EXPECT_FALSE(store::HaalToestand(*db_, store::toestand::MsTest)) << "the test goes";
    for (const auto& [k, v] : kGekoppeld) {
        // These are the keys already checked above to have kept their value; the remaining ones
        // must be empty, not "0".
        if (std::string_view(k).starts_with("ms_client") || k == "ms_tenant" || k == "ms_functies") continue;
        EXPECT_EQ(lees(k), "") << k;
    }
    // The wizard starts again: only the Intune box of the earlier choice stays.
    for (const auto& [onderwerp, naam, v] : kVoortgang)
        EXPECT_EQ(voortgang(onderwerp, naam), naam == "keuze_intune" ? v : "") << naam;
    for (const char* k : {"ms_refresh", "graph_refresh", "teams_refresh"}) EXPECT_EQ(db_->Geheim(k), "") << k;
    EXPECT_EQ(actief(), "graph:0,imap:1");
    // Read before the page is fetched, because showing the notice removes its record.
    EXPECT_EQ(gelukt(), "De koppeling is gewist. De app-registratie en je tickets blijven staan.");

    // Nothing linked any more: the section opens on the first step with the earlier choice.
    auto pagina = get("/koppelingen", beheer_);
    EXPECT_NE(pagina.body.find("data-stap=\"kies\""), std::string::npos);
    EXPECT_NE(pagina.body.find("De koppeling is gewist."), std::string::npos);
    EXPECT_EQ(gelukt(), "") << "shown once";
}

// First an agent tries all eight routes, then an administrator uses the channel routes on the
// same, still untouched desk.
TEST_F(MsControleRoutes, OnlyAdministratorsAndTheChannelRoutes) {
    koppel();
    const std::string agent = sessie("Agent", "agent@contoso.nl", "agent");
    for (const char* route : {"/koppelingen/ms/rechten", "/koppelingen/ms/controle", "/koppelingen/ms/test",
                              "/koppelingen/ms/kanaal", "/koppelingen/ms/kanaal/wis", "/koppelingen/ms/kanaal/nu",
                              "/koppelingen/ms/ontkoppel", "/koppelingen/ms/wissen"}) {
        // Every route gets "alles" in its form, so if the disconnect let the agent through,
        // veranderd() below would show a long list of changes.
        auto a = post(route, V({{"wat", "alles"}}), agent);
        EXPECT_EQ(a.status, 403) << route;
    }
    EXPECT_TRUE(veranderd().empty());

    // A choice without team stays on the channel step with the reason; clearing keeps the time.
    auto leeg = post("/koppelingen/ms/kanaal", V({{"team", " "}}), beheer_);
    // The single space counts as no team. The reason is not in the address but in the notice
    // record, which is why it is read separately.
    EXPECT_EQ(leeg.headers.Get("Location"), "/koppelingen?stap=kanaal#ms");
    EXPECT_EQ(weigering(), "Kies eerst een team.");
    auto wis = post("/koppelingen/ms/kanaal/wis", V({}), beheer_);
    EXPECT_EQ(wis.headers.Get("Location"), "/koppelingen?stap=kanaal#ms");
    EXPECT_EQ(lees("teams_kanaal_id"), "");
    EXPECT_EQ(lees("teams_kanaal_sinds"), kGekoppeld.at("teams_kanaal_sinds"));
}

TEST_F(MsControleRoutes, TheActivePartsForTheStatusScreen) {
    // A row holds the settings to put on a desk with everything off and the parts expected from
    // it, each written as part|name|detail. Blanks are trimmed: a mailbox of one space gives "geen
    // adres", and the team " IT " without a channel gives "IT /". Chat shows the older
    // graph_account when no newer account is set, and just "gekoppeld" when there is none at all.
    const struct {
        const char* naam;
        std::map<std::string, std::string> zet;
        std::vector<std::string> delen;
    } gevallen[] = {
        {"nothing", {}, {}},
        {"a mailbox linked before the switches",
         {{"graph_mailbox", " "}, {"graph_refresh", "t"}},
         {"mail|Mailbox|geen adres"}},
        {"chat without account", {{"teams_actief", "1"}}, {"chat|Teams-chat|gekoppeld"}},
        {"reading without channel",
         {{"ms_kanaal_lezen", "1"}},
         {"kanaal-lezen|Teams-kanaal lezen|nog geen kanaal gekozen"}},
        {"reading with only a team",
         {{"ms_kanaal_lezen", "1"}, {"teams_kanaal_team_naam", " IT "}},
         {"kanaal-lezen|Teams-kanaal lezen|IT /"}},
        {"all on",
         {{"ms_mail_aan", "1"},
          {"graph_mailbox", "desk@contoso.nl"},
          {"ms_chat_aan", "1"},
          {"graph_account", "oud@contoso.nl"},
          {"ms_kanaal_lezen", "1"},
          {"teams_kanaal_team_naam", "IT"},
          {"teams_kanaal_kanaal_naam", "Helpdesk"},
          {"ms_kanaal_posten", "1"}},
         {"mail|Mailbox|desk@contoso.nl", "chat|Teams-chat|oud@contoso.nl",
          "kanaal-lezen|Teams-kanaal lezen|IT / Helpdesk",
          "kanaal-posten|Teams-kanaal posten|antwoorden gaan het kanaal in"}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // "0" means switched off on purpose. An empty switch means that nobody chose yet, and then
        // a mail token from before the switches counts as linked, so emptying them here would not
        // give a clean start.
        for (const char* k : {"ms_mail_aan", "ms_chat_aan", "teams_actief", "ms_kanaal_lezen", "ms_kanaal_posten"})
            ASSERT_TRUE(db_->ZetInstelling(k, "0"));
        for (const char* k : {"graph_mailbox", "graph_account", "teams_kanaal_team_naam", "teams_kanaal_kanaal_naam"})
            ASSERT_TRUE(db_->ZetInstelling(k, ""));
        ASSERT_TRUE(db_->ZetGeheim("graph_refresh", ""));
        for (const auto& [k, v] : g.zet) {
            // This key is a token and not a setting, so it goes in as a secret. The mail switch is
            // emptied with it, because the "0" from the reset would keep the older mailbox off.
            if (k == "graph_refresh") {
                ASSERT_TRUE(db_->ZetGeheim(k, v));
                ASSERT_TRUE(db_->ZetInstelling("ms_mail_aan", ""));
            } else {
                ASSERT_TRUE(db_->ZetInstelling(k, v));
            }
        }
        std::vector<std::string> delen;
        // As the page says them in Dutch.
        const auto nl = [&](const std::string& code) { return web_->talen().T("nl", code); };
        // A detail is either a text code, which is translated, or free text such as an address,
        // which is used as it is; the code wins when there is one. The order of the parts is
        // compared as well.
        for (const auto& o : msbeheer::msOnderdelen(*db_))
            delen.push_back(o.Wat + "|" + nl(o.Naam) + "|" + (o.DetailCode.empty() ? o.Detail : nl(o.DetailCode)));
        EXPECT_EQ(delen, g.delen);
    }
}

// The part of the page between two markers (empty when the first is missing).
std::string deel(const std::string& body, std::string_view van, std::string_view tot) {
    const size_t begin = body.find(van);
    if (begin == std::string::npos) return "";
    // When the end marker is missing, find gives npos and the length becomes far larger than the
    // page; substr cuts that off, so the result runs to the end of the page.
    return body.substr(begin, body.find(tot, begin) - begin);
}

// Follows one desk through the states of the card: new, with a notice, linked, and then with a
// pending sign-in and test results. The steps build on each other, so their order matters.
TEST_F(MsControleRoutes, TheCardOnThePage) {
    // A fresh desk: the first step, mail ticked, step 1 of 5.
    auto vers = get("/koppelingen", beheer_);
    ASSERT_EQ(vers.status, 200);
    EXPECT_NE(vers.body.find("data-stap=\"kies\""), std::string::npos);
    EXPECT_NE(vers.body.find("Stap 1 van 5"), std::string::npos);
    EXPECT_NE(vers.body.find("name=\"mail\" value=\"1\" checked"), std::string::npos);

    // The wizard's notice shows once, a refusal and a success each in its own box.
    const struct {
        // The kind of notice decides the box, named here by its CSS classes in `vak`; `tekst` is
        // what the code must turn into on the Dutch page.
        store::ToestandSoort soort;
        std::string code, tekst, vak;
    } meldingen[] = {
        {store::ToestandSoort::fout, "toestand.fout_extern", "de externe dienst gaf een fout",
         "melding ernstig ms-fout"},
        {store::ToestandSoort::ok, "koppelingen.ms_toestemming_gegeven", "Toestemming gegeven voor desk@contoso.nl",
         "melding goed ms-gelukt"},
    };
    for (const auto& m : meldingen) {
        SCOPED_TRACE(m.code);
        // The record holds a code and its values, not a finished sentence: the account is filled
        // in only when the page is made.
        ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::MsMelding, m.soort, m.code,
                                       store::SchrijfWaarden({{"account", "desk@contoso.nl"}})));
        auto a = get("/koppelingen", beheer_);
        const size_t vak = a.body.find("class=\"" + m.vak + "\"");
        ASSERT_NE(vak, std::string::npos);
        // The search starts at the box, so the same words earlier on the page do not count.
        EXPECT_NE(a.body.find(m.tekst, vak), std::string::npos);
        EXPECT_FALSE(store::HaalToestand(*db_, store::toestand::MsMelding));
        // The first request removed the record, so a second one must no longer have the text.
        EXPECT_EQ(get("/koppelingen", beheer_).body.find(m.tekst), std::string::npos);
    }

    // Linked: the status screen, the mailbox state of the first active Graph mailbox, and the
    // support lines that never show a secret.
    koppel();
    // koppel() leaves the wizard open on a step; without emptying these two the page would show
    // that step and not the status screen.
    for (const char* k : {"open", "stap"}) ASSERT_TRUE(zetWizard(k, ""));
    // A tenant of only spaces must read as empty, which the first support line below shows.
    ASSERT_TRUE(db_->ZetInstelling("graph_tenant", "  "));
    ASSERT_TRUE(db_->ZetGeheim("graph_geheim", "zeer-geheim-1"));
    // Three Graph mailboxes with an error each. The switched-off one gets id 0 and so comes before
    // the others: a lookup that forgot to check `actief` would show "uitgezet", and one that took
    // the last row "tweede fout". The UPDATE runs first, while the desk's own mailbox is still the
    // only Graph row.
    ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) -> Leeg {
        PROBEER(d.run("UPDATE mail_accounts SET laatste_fout = 'eerste fout' WHERE protocol = 'graph'"));
        PROBEER(
            d.run("INSERT INTO mail_accounts (id, adres, protocol, actief, laatste_fout) "
                  "VALUES (0, 'uit@contoso.nl', 'graph', 0, 'uitgezet')"));
        return d.run(
            "INSERT INTO mail_accounts (adres, protocol, actief, laatste_fout) "
            "VALUES ('tweede@contoso.nl', 'graph', 1, 'tweede fout')");
    }));
    auto a = get("/koppelingen", beheer_);
    EXPECT_EQ(a.body.find("data-stap="), std::string::npos);
    // Cut down to the mail card, so that an error shown elsewhere on the page cannot decide the
    // outcome. Finding "eerste fout" also proves that the card was found at all.
    const std::string mail = deel(a.body, "data-kaart=\"mail\"", "data-kaart=\"teams\"");
    EXPECT_NE(mail.find("eerste fout"), std::string::npos);
    EXPECT_EQ(mail.find("uitgezet"), std::string::npos);
    EXPECT_EQ(mail.find("tweede fout"), std::string::npos);
    EXPECT_EQ(a.body.find("zeer-geheim-1"), std::string::npos);
    // The lines have a fixed order, and the checks further on pick them by position. A secret or
    // token is only said to be set. The test record from koppel() is empty, which counts as not
    // tested.
    EXPECT_EQ(koppelStatus(*db_, zeg("nl")),
              (std::vector<std::string>{"tenant: (leeg)", "client-id: app-1", "clientgeheim: gevuld",
                                        "refresh-token: gevuld", "mailbox: desk@contoso.nl", "account: desk@contoso.nl",
                                        "test: (niet getest)", "aanmelding: geen", "laatste fout: (geen)"}));
    EXPECT_NE(a.body.find("clientgeheim: gevuld"), std::string::npos);
    // The same desk through the English callback: labels and fixed words change, the stored values
    // do not.
    EXPECT_EQ(koppelStatus(*db_, zeg("en")),
              (std::vector<std::string>{"tenant: (empty)", "client ID: app-1", "client secret: set",
                                        "refresh token: set", "mailbox: desk@contoso.nl", "account: desk@contoso.nl",
                                        "test: (not tested)", "sign-in: none", "last error: (none)"}));
    // The sign-in line follows the wizard's pending code.
    ASSERT_TRUE(zetAanmelding("user_code", "ABCD-1234"));
    EXPECT_EQ(koppelStatus(*db_, zeg("nl"))[7], "aanmelding: actief");
    // The wizard's connection test of the mailbox ran: the test line says how it went.
    using msbeheer::Uitslag;
    // `Gelukt` is false unless it is named, so the two failures leave it out.
    const Uitslag mailGelukt{.Deel = "mail", .Gelukt = true, .Code = "koppelingen.ms_test_mail_gelukt"};
    const Uitslag mailMislukt{.Deel = "mail", .Code = "toestand.fout_aanmelding"};
    const Uitslag chatGelukt{.Deel = "chat", .Gelukt = true, .Code = "koppelingen.ms_test_chat_gelukt"};
    const Uitslag chatMislukt{.Deel = "chat", .Code = "toestand.fout_aanmelding"};
    // The test line listens to the mail part alone: a failed chat does not spoil a good mail test,
    // a good chat does not hide a failed one, and a test of chat only counts as not tested.
    const struct {
        std::vector<Uitslag> test;
        std::string regel;  // with {op} for the test's moment
    } testen[] = {
        {{mailGelukt, chatMislukt}, "test: de test van {op} is gelukt"},
        {{chatGelukt, mailMislukt}, "test: de test van {op} is mislukt (de reden staat bij de test)"},
        {{chatGelukt}, "test: (niet getest)"},
    };
    for (const auto& t : testen) {
        SCOPED_TRACE(t.regel);
        ASSERT_TRUE(msbeheer::BewaarUitslagen(*db_, store::toestand::MsTest, t.test));
        // The moment is set when the results are stored, so it is read back here to complete the
        // expected line. The last row has no {op} and stays as it is.
        const auto record = store::HaalToestand(*db_, store::toestand::MsTest);
        ASSERT_TRUE(record);
        std::string regel = t.regel;
        if (const size_t op = regel.find("{op}"); op != std::string::npos) regel.replace(op, 4, record->Op);
        EXPECT_EQ(koppelStatus(*db_, zeg("nl"))[6], regel);
    }
}

TEST_F(MsControleRoutes, ChecksAndTestReturnToTheTestStepWhileTheWizardIsOpen) {
    // Linked, nothing switched on: the check and the test ask Microsoft nothing.
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", "token"));
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "onbekend"));
    // `wizard` is the value of the wizard's "open" mark, "1" for open and empty for closed; `plek`
    // is where the redirect must go. The full check is the one whose place with a closed wizard is
    // #controle.
    const struct {
        const char* route;
        std::string wizard, plek;
    } gevallen[] = {
        {"/koppelingen/ms/test", "1", "/koppelingen?stap=test#ms"},
        {"/koppelingen/ms/test", "", "/koppelingen#ms"},
        {"/koppelingen/ms/rechten", "", "/koppelingen#ms"},
        {"/koppelingen/ms/controle", "1", "/koppelingen?stap=test#ms"},
        {"/koppelingen/ms/controle", "", "/koppelingen#controle"},
        {"/koppelingen/ms/kanaal/nu", "", "/koppelingen#ms"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(std::string(g.route) + " wizard=" + g.wizard);
        ASSERT_TRUE(zetWizard("open", g.wizard));
        // Without this the record of the previous row would still be there, and its presence would
        // not prove that this route wrote it.
        ASSERT_TRUE(store::WisToestand(*db_, store::toestand::MsTest));
        auto a = post(g.route, V({}), beheer_);
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.headers.Get("Location"), g.plek);
        // The full check includes the connection test and so writes its record too; the permission
        // check and the channel pass must leave none.
        const bool test = std::string_view(g.route) != "/koppelingen/ms/rechten" &&
                          std::string_view(g.route) != "/koppelingen/ms/kanaal/nu";
        const auto t = store::HaalToestand(*db_, store::toestand::MsTest);
        EXPECT_EQ(t.has_value(), test);
        if (t) {
            EXPECT_EQ(t->Waarde, "[]") << "nothing on gives an empty test";
            EXPECT_FALSE(t->Op.empty()) << "the moment is set also with nothing on";
        }
    }
}

TEST_F(MsControleRoutes, SupportLinesShowALinkMadeByTheWizard) {
    // Only the wizard's own app, token and account: the lines must not read as unlinked.
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", "token"));
    ASSERT_TRUE(db_->ZetInstelling("ms_client", "11111111-2222-3333-4444-555555555555"));
    ASSERT_TRUE(db_->ZetInstelling("ms_account", "desk@contoso.nl"));
    // None of the older graph_ values is set here, so the lines picked below can only come from
    // the wizard's ms_ values.
    const auto regels = koppelStatus(*db_, zeg("nl"));
    EXPECT_EQ(regels[1], "client-id: 11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(regels[3], "refresh-token: gevuld");
    EXPECT_EQ(regels[5], "account: desk@contoso.nl");
    // The older link's own values come first.
    ASSERT_TRUE(db_->ZetInstelling("graph_account", "oud@contoso.nl"));
    // The wizard's account is still stored, but the older one takes its place on the line.
    EXPECT_EQ(koppelStatus(*db_, zeg("nl"))[5], "account: oud@contoso.nl");
}

TEST_F(MsControleRoutes, DisconnectingMailKeepsASharedMailboxWithItsOwnTokenAndNamesTheOthers) {
    for (const char* wat : {"mail", "alles"}) {
        SCOPED_TRACE(wat);
        ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) { return d.run("DELETE FROM mail_accounts"); }));
        koppel();
        // The capital differs from the mailbox row below on purpose: the shared address must be
        // recognised whatever its case.
        ASSERT_TRUE(db_->ZetInstelling("mail_gedeeld_adres", "Info@contoso.nl"));
        ASSERT_TRUE(db_->ZetGeheim("mail_refresh", "eigen-token"));
        ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) {
            return d.run("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('info@contoso.nl', 'graph', 1)");
        }));
        auto a = post("/koppelingen/ms/ontkoppel", V({{"wat", wat}}), beheer_);
        EXPECT_EQ(db_->Schrijf([](sqlite::Database& d) {
                         return d.queryText(
                             "SELECT group_concat(adres || ':' || actief, ',') FROM "
                             "(SELECT adres, actief FROM mail_accounts WHERE protocol = 'graph' ORDER BY id)");
                     })
                      .value(),
                  "desk@contoso.nl:0,info@contoso.nl:1");
        const std::string pagina = volg(a, beheer_);
        // The full stop right after the address shows that no second mailbox is named.
        EXPECT_NE(pagina.find("Uitgezet: desk@contoso.nl."), std::string::npos);
    }
    // Without its own token the shared mailbox was read through the desk's link: it stops too.
    ASSERT_TRUE(db_->ZetGeheim("mail_refresh", ""));
    // Both mailboxes were not left running by the rounds above, so they are switched on again
    // before the last disconnect.
    ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) { return d.run("UPDATE mail_accounts SET actief = 1"); }));
    auto a = post("/koppelingen/ms/ontkoppel", V({{"wat", "mail"}}), beheer_);
    EXPECT_NE(volg(a, beheer_).find("Uitgezet: desk@contoso.nl, info@contoso.nl."), std::string::npos);
}

TEST_F(MsControleRoutes, OlderAppNotices) {
    koppel();
    for (const char* k : {"open", "stap"}) ASSERT_TRUE(zetWizard(k, ""));
    // Differs from the "app-1" that koppel() sets, so it stands for an app that is not the desk's
    // current one.
    const std::string oud = "0a0a0a0a-1111-2222-3333-444444444444";
    // The first two fields go into the settings about the older app, `pad` is the page to open,
    // `wel` must be on it and `niet` must not. A remembered client-id gives the notice, which
    // changes its advice when it is the desk's current app. With melding=afgemeld the confirmation
    // takes its place, and without a client-id that one tells to search by name.
    const struct {
        std::string afmeldClient, afmeldMailbox, pad;
        std::vector<std::string> wel, niet;
    } gevallen[] = {
        {oud,
         "",
         "/koppelingen",
         {"class=\"melding let-op ms-oudeapp\"", "app-registratie met client-id " + oud + ".",
          "action=\"/koppelingen/ms/oudeapp\""},
         {"ms-afgemeld", "dus verwijder hem niet"}},
        // The desk's own app registration: keep it, remove only the mail permissions and the secret.
        {kGekoppeld.at("ms_client"), "", "/koppelingen", {"dus verwijder hem niet"}, {"ms-afgemeld"}},
        {oud,
         "a@contoso.nl",
         "/koppelingen?melding=afgemeld",
         {"class=\"melding let-op ms-afgemeld\"", "client-id " + oud + " (gebruikt voor a@contoso.nl)"},
         {"ms-oudeapp"}},
        {"",
         "",
         "/koppelingen?melding=afgemeld",
         {"Zoek in Entra naar de app-registratie met de naam"},
         {"ms-oudeapp"}},
        {"", "", "/koppelingen", {}, {"ms-oudeapp", "ms-afgemeld"}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pad + " " + g.afmeldClient);
        ASSERT_TRUE(db_->ZetInstelling("graph_afmeld_client", g.afmeldClient));
        ASSERT_TRUE(db_->ZetInstelling("graph_afmeld_mailbox", g.afmeldMailbox));
        const std::string pagina = get(g.pad, beheer_).body;
        for (const auto& t : g.wel) EXPECT_NE(pagina.find(t), std::string::npos) << t;
        for (const auto& t : g.niet) EXPECT_EQ(pagina.find(t), std::string::npos) << t;
    }

    // A secret of the older app: the warning, with the way into the wizard only while no step shows.
    ASSERT_TRUE(db_->ZetGeheim("graph_geheim", "oud-geheim"));
    const std::string pagina = get("/koppelingen", beheer_).body;
    EXPECT_NE(pagina.find("class=\"melding let-op ms-oud\""), std::string::npos);
    // Searched up to the end of the warning's own block, because a form elsewhere on the page may
    // post to the same route.
    EXPECT_NE(deel(pagina, "ms-oud\"", "</div>").find("action=\"/koppelingen/ms/kies\""), std::string::npos);
    EXPECT_EQ(deel(get("/koppelingen?stap=kies", beheer_).body, "ms-oud\"", "</div>").find("/koppelingen/ms/kies"),
              std::string::npos);
    // Under another secret.key that secret no longer opens: nothing runs through the older app.
    std::ofstream(map_.pad() / "secret.key", std::ios::binary | std::ios::trunc) << std::string(32, 'b');
    EXPECT_EQ(get("/koppelingen", beheer_).body.find("ms-oud\""), std::string::npos);
}

}  // namespace
}  // namespace orvanta::web
