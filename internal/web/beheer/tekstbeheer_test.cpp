/*
 * Tests the message text post, the reset of notification choices and the settings section with the
 * messages to callers. Requests go through the routes with the session of a chosen user, and the
 * outcome is checked in the redirect, in the store and in the page shown afterwards. The refusals
 * are tested with a user who passes the guard of the route but lacks the right.
 */
#include "web/beheer/tekstbeheer.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/meldingen.h"
#include "store/teksten.h"
#include "store/toestand.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

// Pins both routes with their guard; the right that each handler checks itself is covered by the
// 403 cases below.
TEST(RouteTable, MessageTextsArea) {
    using enum Bewaking;
    test::RouteLijst verwacht = {
        {"POST /instellingen/berichten", agent},
        {"POST /instellingen/meldingen/gelijkzetten", agent},
    };
    EXPECT_EQ(test::routesVan(routesTekstbeheer), verwacht);
}

using TekstbeheerTest = test::BeheerTest;

// Of the placeholders used, onderwerp and nummer are known and klantnaam is not. The warning must
// name only the last, and the text must be stored exactly as typed.
TEST_F(TekstbeheerTest, TextWithUnknownPlaceholderIsStoredWithAWarningNamingOnlyIt) {
    const int64_t team = this->team("Facilitair");
    auto a = formulier("/instellingen/berichten",
                       {{"team_id", std::to_string(team)},
                        {"soort", "mail"},
                        {"sleutel", "mail_opgelost"},
                        {"onderwerp", "Opgelost: {{onderwerp}} {{klantnaam}}"},
                        {"tekst", "Ticket {{nummer}} is klaar."},
                        {"actief", "on"}},
                       beheerder_);
    EXPECT_EQ(a.status, 303);
    // Only the start is compared, because the value after "&waarschuwing=" is not what this test
    // fixes.
    EXPECT_TRUE(std::string(a.headers.Get("Location"))
                    .starts_with("/instellingen?melding=bericht&bericht_team=" + std::to_string(team) +
                                 "&waarschuwing="));
    // Follows the redirect. The closing tag directly after klantnaam proves that no second name is
    // listed.
    EXPECT_NE(volg(a, beheerder_).find("blijven leeg: klantnaam</div>"), std::string::npos);
    auto b = store::Bericht(*db_, "mail_opgelost", team).value();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->TeamID, team);
    EXPECT_EQ(b->Onderwerp, "Opgelost: {{onderwerp}} {{klantnaam}}");
    EXPECT_EQ(b->Tekst, "Ticket {{nummer}} is klaar.");
    EXPECT_TRUE(b->Actief);

    // Without a key nothing is stored, but the warning follows the post; the general text
    // redirects without a team.
    a = formulier("/instellingen/berichten", {{"sleutel", ""}, {"tekst", "Hallo {{melder}}"}}, beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=bericht#berichten");
    EXPECT_EQ(tel("SELECT count(*) FROM berichten WHERE tekst LIKE 'Hallo%'"), 0);

    // The manager is refused before the form is used, so the stored subject and text are not
    // touched by this post.
    a = formulier("/instellingen/berichten", {{"sleutel", "mail_opgelost"}, {"tekst", "x"}}, manager_);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Alleen een beheerder kan dit.\n");
}

TEST_F(TekstbeheerTest, RuleResetGivesEveryStaffMemberTheChoicesOfHisRoles) {
    int64_t agentID = 0, melderID = 0;
    sessie("Ab Agent", "ab@example.nl", "agent", {}, &agentID);
    sessie("Mel Melder", "mel@example.nl", "melder", {}, &melderID);
    // Empties the agent's choices first; otherwise a reset that did nothing could still match the
    // expected list.
    ASSERT_TRUE(store::ZetMeldingsregelsGebruiker(*db_, agentID, {}));
    auto verwacht = store::RegelIDsVoorRollen(*db_, {"agent"}).value();
    // The comparison below is element by element, so both sides need the same ascending order.
    std::ranges::sort(verwacht);
    // Guards the test itself: with an empty expected list the cleared choices would already match.
    ASSERT_FALSE(verwacht.empty());

    // The extra field shows that the handler ignores what is posted.
    auto a = formulier("/instellingen/meldingen/gelijkzetten", {{"naam", "genegeerd"}}, beheerder_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=gelijk#meldingen");
    auto gekozen = store::MeldingsregelsVoorGebruiker(*db_, agentID).value();
    EXPECT_EQ(std::vector<int64_t>(gekozen.begin(), gekozen.end()), verwacht);
    // Administrator, manager and agent; the caller is left out.
    EXPECT_EQ(store::HaalToestand(*db_, store::toestand::MeldingenGelijk).value_or(store::Toestand{}).Waarde, "3");
    // The caller has no choices after the reset either, which agrees with the count of 3 that
    // leaves her out.
    EXPECT_TRUE(store::MeldingsregelsVoorGebruiker(*db_, melderID).value().empty());
    // The section that holds the button reports the count after the redirect.
    a = get("/instellingen/meldingen?melding=gelijk", beheerder_);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("formaction=\"/instellingen/meldingen/gelijkzetten\""), std::string::npos);
    EXPECT_NE(a.body.find("3 gebruikers gelijkgezet."), std::string::npos);

    std::string agent = sessie("Bo Agent", "bo@example.nl", "agent");
    a = formulier("/instellingen/meldingen/gelijkzetten", {}, agent);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Je mag de meldingen niet instellen.\n");
}

// Saves a template through another route of the settings pages and then checks that one section
// shows both the switches and that template.
TEST_F(TekstbeheerTest, CallerMessagesSectionHoldsTheSwitchesAndTheTemplates) {
    auto a = formulier("/instellingen/melder-sjabloon",
                       {{"id", "0"},
                        {"gebeurtenis", "gesloten"},
                        {"doelgroep", "intern"},
                        {"naam", "Afsluiting"},
                        {"onderwerp", "Klaar"},
                        {"tekst", "Dag {{melder_naam}}"},
                        {"actief", "on"}},
                       beheerder_);
    ASSERT_EQ(a.status, 303);
    EXPECT_TRUE(std::string(a.headers.Get("Location")).starts_with("/instellingen?melding=sjabloon"));

    a = get("/instellingen/berichten?melding=sjabloon", beheerder_);
    ASSERT_EQ(a.status, 200);
    // Each part is looked up on its own and printed on failure, so the output names the missing
    // piece. The form="instellingenform" attribute ties a switch to a form elsewhere on the page,
    // by its id.
    for (std::string_view deel : {
             "Het bericht aan melders is opgeslagen.",
             R"(name="melder_berichten_formulier" value="1" form="instellingenform")",
             R"(name="melder_nieuw_aan" form="instellingenform")",
             R"(name="actie_vertraging" form="instellingenform")",
             R"(<option value="intern" selected>)",
             R"(value="Afsluiting")",
             R"(action="/instellingen/melder-sjabloon/verwijderen")",
         })
        EXPECT_NE(a.body.find(deel), std::string::npos) << deel;
}

}  // namespace
}  // namespace orvanta::web
