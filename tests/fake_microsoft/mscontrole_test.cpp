// The Microsoft 365 section's probes and checks against the fake: the who-am-I read and
// the mailbox probes with their error texts, the connection test per part, the channel
// choice, and a channel pass asked for while another one runs.
#include "msbeheer/mscontrole.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "msbeheer/msmelding.h"
#include "msgegevens/postbusproef.h"
#include "store/testhulp.h"
#include "store/toestand.h"

namespace orvanta {
namespace {

using nlohmann::json;

using fake::kKanaal;
using fake::kTeam;
using fake::kTenant;

// Each verdict as part|works|code|values.
std::vector<std::string> verdicts(const std::vector<msbeheer::Uitslag>& lijst) {
    std::vector<std::string> uit;
    for (const auto& u : lijst) {
        std::string waarden;
        // The comma goes in front of a pair only once waarden holds text, so one pair gives
        // "aantal=2", two give "a=1,b=2" and none leaves the last field empty, as in
        // "mail|1|koppelingen.ms_test_mail_gelukt|".
        for (const auto& [k, v] : u.Waarden) waarden += (waarden.empty() ? "" : ",") + k + "=" + v;
        uit.push_back(u.Deel + "|" + (u.Gelukt ? "1" : "0") + "|" + u.Code + "|" + waarden);
    }
    return uit;
}

// Puts a store and the fake in one known state: one account, one team with one channel, and the
// settings that point sign-in and Graph at the fake. It stores no refresh token, so a test that
// needs a linked desk calls koppel itself. The state sits in two places: settings and records in
// store_, account, tokens, posts and scripted answers in the fake, and a reset of the fake leaves
// the store as it was.
class MsControle : public store::test::StoreTest {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so without the fake's
        // address nothing below runs against an empty URL.
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        // The reset precedes the account and the team, because it clears what was registered
        // before it.
        fake::stuur("reset");
        fake::stuur("account", {{"tid", kTenant},
                                {"oid", "svc-1"},
                                {"upn", "desk@contoso.nl"},
                                {"mail", "desk@contoso.nl"},
                                {"displayName", "Servicedesk"}});
        // The two posts p1 and p2 are what later numbers rest on: "aantal=2" in the connection
        // test and two tickets after the channel pass.
        fake::stuur(
            "team",
            {{"id", kTeam},
             {"displayName", "IT"},
             {"kanalen",
              {{{"id", kKanaal}, {"displayName", "Helpdesk"}, {"berichten", {bericht("p1"), bericht("p2")}}}}}});
        zet("graph_login", fake::adres());
        zet("graph_basis", fake::adres() + "/v1.0");
        zet("teams_tenant", kTenant);
        zet("ms_tenant", kTenant);
    }
    // A fatal assertion here returns from this helper, not from the calling test, which then goes
    // on; the setting's name in the message tells which write failed.
    void zet(std::string_view k, std::string_view v) { ASSERT_TRUE(store_->ZetInstelling(k, v)) << k; }
    std::string lees(std::string_view k) { return store_->Instelling(k); }
    void zetWizard(std::string_view naam, std::string_view w) {
        ASSERT_TRUE(store::ZetToestandWaarde(*store_, store::toestand::MsWizard, naam, w).has_value());
    }
    std::string wizard(std::string_view naam) {
        return store::ToestandWaarde(*store_, store::toestand::MsWizard, naam);
    }
    // The desk's link, with consent for every part the tests try.
    void koppel() {
        // Scopes are separated by spaces, hence the leading blank before the added team scope.
        const std::string scope = graph::ScopeVoor(true, true, true, false) + " Team.ReadBasic.All";
        // The fake issues the token itself, bound to this client and scope, so a later exchange at
        // the fake finds a token it knows. It is kept as the secret ms_refresh, the state in which
        // the probes count the desk as linked.
        std::string t = fake::stuur(
            "refresh_token", {{"client_id", std::string(graph::kPubliekeClient)}, {"scope", scope}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t));
        zet("ms_scopes", graph::MailScope());
    }
    // A channel message in Graph's form. A null replyToId makes it a first post rather than a
    // reply, and a null application beside a filled user makes a person its sender. The fixed
    // creation time, 1 March 2026, lies after the starting point of 1 January that the channel
    // pass test sets.
    static json bericht(std::string_view id) {
        return {{"id", id},
                {"replyToId", nullptr},
                {"messageType", "message"},
                {"createdDateTime", "2026-03-01T10:00:00.000Z"},
                {"body", {{"contentType", "html"}, {"content", "Printer kapot"}}},
                {"from", {{"application", nullptr}, {"user", {{"id", "u-1"}, {"displayName", "Ans"}}}}}};
    }
    // Sets no "keer", unlike the scripts below that must answer one time, so the loops that use it
    // reset the fake between their rounds.
    static void script(std::string_view pad, int status) {
        fake::stuur("script", {{"method", "GET"}, {"path", pad}, {"status", status}, {"body", "{}"}});
    }
    // The code of the wizard's refusal; empty without one.
    std::string weigering() {
        // A record of another kind, such as a success, gives an empty string too, so an empty
        // result means "not refused" and not "no notice".
        const auto t = store::HaalToestand(*store_, store::toestand::MsMelding);
        return t && t->Soort == store::ToestandSoort::fout ? t->Code : "";
    }
};

TEST_F(MsControle, WhoAmIAndTheMailboxProbes) {
    const std::string basis = fake::adres();
    // koppel has not run yet, so there is no refresh token and the probe stops at the missing
    // link.
    EXPECT_EQ(msgegevens::ProbeerPostbus(*store_, basis, kTenant, graph::MailScope()).error().tekst(),
              "Microsoft 365 is nog niet gekoppeld");
    koppel();
    // Asks for the mail part alone, which is narrower than the consent koppel gave the token.
    auto wie = msgegevens::Wie(*store_, basis, kTenant, graph::ScopeVoor(true, false, false, false));
    ASSERT_TRUE(wie) << wie.error().tekst();
    // The id is the account's "oid" in the fake. Its mail and upn are equal here, so this does not
    // pin which of the two becomes the address.
    EXPECT_EQ(wie->id, "svc-1");
    EXPECT_EQ(wie->adres, "desk@contoso.nl");
    EXPECT_TRUE(msgegevens::ProbeerPostbus(*store_, basis, kTenant, graph::MailScope()));

    // Only 403 has a wording of its own; 404 and 500 share the text that ends in the status
    // number.
    const struct {
        int status;
        std::string fout;
    } gevallen[] = {
        {403, "geen toegang tot de postbus (rechten ontbreken)"},
        {404, "postbus gaf status 404"},
        {500, "postbus gaf status 500"},
    };
    for (const auto& g : gevallen) {
        // A round starts from a clean fake, which drops the previous round's scripted status. The
        // account and the link go with it and are made again before the new status is scripted.
        fake::stuur("reset");
        fake::stuur("account", {{"tid", kTenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}});
        koppel();
        script("/v1.0/me/mailFolders/inbox/messages", g.status);
        auto p = msgegevens::ProbeerPostbus(*store_, basis, kTenant, graph::MailScope());
        // Stops here when the probe succeeds, since error() below may be read only from a failed
        // result.
        ASSERT_FALSE(p) << g.status;
        EXPECT_EQ(p.error().tekst(), g.fout);
    }

    // Nothing listens on port 9 of this machine.
    zet("graph_basis", "http://127.0.0.1:9/v1.0");
    auto weg = msgegevens::ProbeerPostbus(*store_, basis, kTenant, graph::MailScope());
    ASSERT_FALSE(weg);
    // Only the fixed start is compared, because the network error behind it is not this test's to
    // pin.
    EXPECT_TRUE(weg.error().tekst().starts_with("Microsoft is niet bereikbaar: ")) << weg.error().tekst();
}

TEST_F(MsControle, TheSharedMailboxProbeNamesTheAddress) {
    koppel();
    // Counts all requests so far, token calls included, so the comparison below also catches a
    // sign-in made for an address that is not linked.
    const size_t voor = fake::verzoeken().size();
    EXPECT_EQ(msgegevens::ProbeerGedeeld(*store_, "info@contoso.nl").error().tekst(),
              "de gedeelde postbus is nog niet gekoppeld");
    EXPECT_EQ(fake::verzoeken().size(), voor) << "no request for an address that is not linked";

    // Stored with a capital while the probe asks in lower case: the two must match without regard
    // to case.
    zet("mail_gedeeld_adres", "Info@contoso.nl");
    fake::stuur("postvak", {{"adres", "info@contoso.nl"}, {"berichten", json::array()}});
    EXPECT_TRUE(msgegevens::ProbeerGedeeld(*store_, "info@contoso.nl"));
    // Unlike the probe of the desk's own mailbox, 404 and 403 name the address here, and 404 has
    // its own wording. Other statuses keep the plain number, as 502 shows.
    const struct {
        int status;
        std::string fout;
    } gevallen[] = {
        {404, "de postbus info@contoso.nl bestaat niet of je account heeft er geen toegang toe"},
        {403,
         "geen toegang tot info@contoso.nl: vraag in Microsoft 365 om volledige toegang (Full Access) op deze "
         "postbus"},
        {502, "postbus gaf status 502"},
    };
    for (const auto& g : gevallen) {
        // The first round uses the link made at the top; the cleanup at the end of a round
        // prepares the next one. The linked address is a setting in the store and survives that
        // reset. The mailbox is not registered again, as the scripted status answers in its place.
        script("/v1.0/users/info@contoso.nl/mailFolders/inbox/messages", g.status);
        auto p = msgegevens::ProbeerGedeeld(*store_, "info@contoso.nl");
        ASSERT_FALSE(p) << g.status;
        EXPECT_EQ(p.error().tekst(), g.fout);
        fake::stuur("reset");
        fake::stuur("account", {{"tid", kTenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}});
        koppel();
    }
}

TEST_F(MsControle, TheConnectionTestHasALinePerPartThatIsOn) {
    koppel();
    // A row gives the switches to set and the verdicts expected, in the order mail, chat, channel.
    // A part that is off gives no line, while a part that is on but incomplete gives a failed one:
    // reading with a team but no channel yields "kanaal|0|koppelingen.ms_test_geen_kanaal|".
    const struct {
        const char* naam;
        std::vector<std::pair<std::string, std::string>> schakelaars;
        std::vector<std::string> regels;
    } gevallen[] = {
        {"nothing on", {}, {}},
        {"only mail", {{"ms_mail_aan", "1"}}, {"mail|1|koppelingen.ms_test_mail_gelukt|"}},
        {"reading without a channel",
         {{"ms_kanaal_lezen", "1"}, {"teams_kanaal_team", std::string(kTeam)}},
         {"kanaal|0|koppelingen.ms_test_geen_kanaal|"}},
        {"everything",
         {{"ms_mail_aan", "1"},
          {"ms_chat_aan", "1"},
          {"ms_kanaal_lezen", "1"},
          {"teams_kanaal_team", std::string(kTeam)},
          {"teams_kanaal_id", std::string(kKanaal)}},
         {"mail|1|koppelingen.ms_test_mail_gelukt|", "chat|1|koppelingen.ms_test_chat_gelukt|aantal=0",
          "kanaal|1|koppelingen.ms_test_kanaal_gelukt|aantal=2"}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // The rows share one store, so the switches and the channel of the previous row are undone
        // first.
        for (const char* k : {"ms_mail_aan", "ms_chat_aan", "ms_kanaal_lezen"}) zet(k, "0");
        for (const char* k : {"teams_kanaal_team", "teams_kanaal_id"}) zet(k, "");
        // Without the old record gone, the checks on the stored verdicts and their time could pass
        // on what the previous row left.
        ASSERT_TRUE(store::WisToestand(*store_, store::toestand::MsTest));
        for (const auto& [k, v] : g.schakelaars) zet(k, v);
        const size_t voor = fake::verzoeken("/messages").size();
        auto regels = msbeheer::msTestUitvoeren(*store_);
        ASSERT_TRUE(regels) << regels.error().tekst();
        EXPECT_EQ(verdicts(*regels), g.regels);
        // The verdicts are returned and also saved; reading them back must give the same list.
        EXPECT_EQ(verdicts(msbeheer::LeesUitslagen(*store_, store::toestand::MsTest)), g.regels);
        const auto t = store::HaalToestand(*store_, store::toestand::MsTest);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Op, store_->Nu()) << "the time is set also with nothing on";
        // Applies to the row without a channel: the failed line has to come from the settings
        // alone, so the count of message reads stays where it was.
        if (g.regels.size() == 1 && g.regels[0].starts_with("kanaal|0")) {
            EXPECT_EQ(fake::verzoeken("/messages").size(), voor) << "no channel read without a channel";
        }
    }

    // A failure is a line of the test, not an error.
    zet("ms_chat_aan", "0");
    zet("ms_kanaal_lezen", "0");
    // A failure is a verdict of the test, not an error: its kind, and a refusal's status, never
    // Microsoft's own words.
    for (int status : {403, 503})
        fake::stuur("script", {{"method", "GET"},
                               {"path", "/v1.0/me/mailFolders/inbox/messages"},
                               {"status", status},
                               {"body", "{}"},
                               {"keer", 1}});
    EXPECT_EQ(verdicts(msbeheer::msTestUitvoeren(*store_).value()),
              std::vector<std::string>{"mail|0|koppelingen.ms_uitslag_recht_ontbreekt|"});
    // 403 has its own code and carries no number, while 503 falls under the general refusal code
    // with the status as a value.
    EXPECT_EQ(verdicts(msbeheer::msTestUitvoeren(*store_).value()),
              std::vector<std::string>{"mail|0|toestand.fout_weigering_status|status=503"});
    const auto t = store::HaalToestand(*store_, store::toestand::MsTest);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Soort, store::ToestandSoort::fout);
    // "postbus gaf" is how the probe's own error text begins for a status; the record keeps the
    // code and value instead of that sentence.
    EXPECT_EQ(t->Waarde.find("postbus gaf"), std::string::npos) << t->Waarde;
}

TEST_F(MsControle, ChoosingTheChannel) {
    koppel();
    zet("ms_kanaal_lezen", "1");
    // The channel id is percent-encoded twice: "%253a" becomes "%3a" and then ":", and "%2540"
    // becomes "%40" and then "@". Decoding once would not give kKanaal, which the first row
    // expects.
    const std::string link =
        "https://teams.microsoft.com/l/channel/19%253akanaal-1%2540thread.tacv2/Helpdesk?groupId=" +
        std::string(kTeam) + "&tenantId=" + std::string(kTenant);
    // Team, channel and link are the input, the rest is the outcome. The blanks around the pasted
    // link and the blank team show that input is trimmed. Names come from the fake's lists; where
    // the team is not found there, both ids serve as names and the choice still stands.
    const struct {
        const char* naam;
        std::string team, kanaal, link;
        msbeheer::msKanaalStand stand;
        std::string teamNaam, kanaalID, kanaalNaam, fout;
    } gevallen[] = {
        {"a pasted link", "", "", " " + link + " ", msbeheer::msKanaalStand::gekozen, "IT", std::string(kKanaal),
         "Helpdesk", ""},
        {"team and channel from the lists", std::string(kTeam), std::string(kKanaal), "",
         msbeheer::msKanaalStand::gekozen, "IT", std::string(kKanaal), "Helpdesk", ""},
        {"a team without channel", std::string(kTeam), "", "", msbeheer::msKanaalStand::team, "IT", "", "", ""},
        {"a team that is not joined keeps its id as name", "team-onbekend", "19:x@thread.tacv2", "",
         msbeheer::msKanaalStand::gekozen, "team-onbekend", "19:x@thread.tacv2", "19:x@thread.tacv2", ""},
        {"no team", " ", "", "", msbeheer::msKanaalStand::opnieuw, "", "", "", "tekst.kies_eerst_een_team"},
        {"a link without the team", "", "", "https://teams.microsoft.com/l/channel/19%253ax/Helpdesk",
         msbeheer::msKanaalStand::opnieuw, "", "", "", std::string(msbeheer::melding::KanaalLinkOngeldig)},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        for (const char* k : {"teams_kanaal_team", "teams_kanaal_team_naam", "teams_kanaal_id",
                              "teams_kanaal_kanaal_naam", "teams_kanaal_sinds"})
            zet(k, "");
        ASSERT_TRUE(store::WisToestand(*store_, store::toestand::MsTest));
        // Puts the wizard on the channel step, so that an empty step afterwards proves that the
        // choice ended it.
        zetWizard("stap", "kanaal");
        // Clears the notice, so weigering below reports this row's refusal and not an earlier one.
        ASSERT_TRUE(store::WisToestand(*store_, store::toestand::MsMelding));
        auto k = msbeheer::msKanaalKiezen(*store_, g.team, g.kanaal, g.link);
        ASSERT_TRUE(k) << k.error().tekst();
        EXPECT_EQ(k->stand, g.stand);
        EXPECT_EQ(lees("teams_kanaal_team_naam"), g.teamNaam);
        EXPECT_EQ(lees("teams_kanaal_id"), g.kanaalID);
        EXPECT_EQ(lees("teams_kanaal_kanaal_naam"), g.kanaalNaam);
        EXPECT_EQ(weigering(), g.fout);
        if (g.stand == msbeheer::msKanaalStand::team) {
            EXPECT_EQ(k->team, kTeam);
        }
        // One outcome drives three effects: a chosen channel gets a starting time, empties the
        // wizard's step and leaves a test record. With a team alone, or a refusal, none of the
        // three happens.
        const bool gekozen = g.stand == msbeheer::msKanaalStand::gekozen;
        EXPECT_EQ(lees("teams_kanaal_sinds").empty(), !gekozen);
        EXPECT_EQ(wizard("stap").empty(), gekozen);
        EXPECT_EQ(store::HaalToestand(*store_, store::toestand::MsTest).has_value(), gekozen)
            << "the test runs once a channel is chosen";
    }

    // Another team without channel does not keep the channel of the first.
    ASSERT_TRUE(msbeheer::msKanaalKiezen(*store_, kTeam, kKanaal, ""));
    ASSERT_TRUE(msbeheer::msKanaalKiezen(*store_, "team-2", "", ""));
    EXPECT_EQ(lees("teams_kanaal_team"), "team-2");
    EXPECT_EQ(lees("teams_kanaal_id"), "");
}

TEST_F(MsControle, AChannelPassNowWaitsForTheRunningPassAndTakesNoPostTwice) {
    koppel();
    zet("ms_kanaal_lezen", "1");
    zet("teams_kanaal_team", kTeam);
    zet("teams_kanaal_id", kKanaal);
    // Earlier than the creation time of both posts, so both count as new.
    zet("teams_kanaal_sinds", "2026-01-01T00:00:00.000Z");
    zet("teams_account", "desk@contoso.nl");
    // Slow token answers keep the first pass running while the second asks.
    fake::stuur("instellingen", {{"token_vertraging_ms", 300}});
    // The two calls are identical, so the outcome does not depend on which thread gets in first.
    std::jthread werker([this] { msbeheer::msKanaalNu(*store_, {}); });
    msbeheer::msKanaalNu(*store_, {});
    // The count below is final only when both passes are done, so the thread is joined here and
    // not left to its destructor.
    werker.join();
    const int64_t tickets =
        store_->Schrijf([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM tickets"); }).value();
    // Two posts give two tickets; had both passes taken them, there would be four.
    EXPECT_EQ(tickets, 2) << "each post one ticket";
    EXPECT_EQ(store::ToestandFoutCode(*store_, store::toestand::TeamsKanaal), "");
}

}  // namespace
}  // namespace orvanta
