// The channel step of the Microsoft 365 card against the fake: the teams and a team's
// channels are listed only on that step with channel reading on and "teams=1", and a
// failing list shows its error on the card.
#include <gtest/gtest.h>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using fake::kTenant;

// A desk with channel reading already switched on and linked, so the tests vary just the address
// of the page. What is listed is judged from two sides: the options in the HTML and the requests
// the fake received.
class MsKanaalPagina : public test::DeskTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        DeskTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; this check keeps the
        // steps below from running on a half-built desk.
        ASSERT_FALSE(HasFailure());
        fake::stuur("reset");
        fake::stuur("account", {{"tid", kTenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}});
        // The two teams tell the lists apart: the option for team-2 can come only from the list of
        // teams, the Helpdesk option only from the channels of team-1.
        fake::stuur("team", {{"id", "team-1"},
                             {"displayName", "IT"},
                             {"kanalen", {{{"id", "19:a@thread.tacv2"}, {"displayName", "Helpdesk"}}}}});
        fake::stuur("team", {{"id", "team-2"}, {"displayName", "Facilitair"}, {"kanalen", nlohmann::json::array()}});
        // The token carries the channel part of the scopes and neither of the first two parts.
        std::string t =
            fake::stuur("refresh_token", {{"client_id", std::string(graph::kPubliekeClient)},
                                          {"scope", graph::ScopeVoor(false, false, true, false)}})["refresh_token"];
        ASSERT_TRUE(db_->ZetGeheim("ms_refresh", t));
        for (const auto& [k, v] : std::map<std::string, std::string>{{"graph_login", fake::adres()},
                                                                     {"graph_basis", fake::adres() + "/v1.0"},
                                                                     {"teams_tenant", std::string(kTenant)},
                                                                     {"ms_functies", "teams"},
                                                                     {"ms_kanaal_lezen", "1"}})
            ASSERT_TRUE(db_->ZetInstelling(k, v)) << k;
        // The wizard's own choice lives in its record, apart from the setting ms_kanaal_lezen
        // written above; both are on.
        ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::MsWizard, "keuze_kanaal_lezen", "1"));
        beheer_ = sessie("Beheer", "beheer@contoso.nl", "beheerder");
    }
    std::string beheer_;
};

TEST_F(MsKanaalPagina, TeamsAndChannelsAreListedOnlyOnTheChannelStep) {
    // Both the step and "teams=1" are needed. Adding a team swaps the list of teams for that
    // team's channels, so the last row expects no option for team-2.
    const struct {
        const char* adres;
        bool teams, kanalen;
    } gevallen[] = {
        {"/koppelingen?stap=kanaal#ms", false, false},
        {"/koppelingen?stap=test&teams=1", false, false},
        {"/koppelingen?stap=kanaal&teams=1", true, false},
        {"/koppelingen?stap=kanaal&teams=1&team=team-1", false, true},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.adres);
        // Adds up the requests for both lists, so that a row without a listing catches a call to
        // either one.
        const size_t voor = fake::verzoeken("/joinedTeams").size() + fake::verzoeken("/channels").size();
        auto a = get(g.adres, beheer_);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.body.find("<option value=\"team-2\">Facilitair</option>") != std::string::npos, g.teams);
        EXPECT_EQ(a.body.find("<option value=\"19:a@thread.tacv2\">Helpdesk</option>") != std::string::npos, g.kanalen);
        if (g.kanalen) {
            // With the channels shown, the chosen team travels along as a form field.
            EXPECT_NE(a.body.find("name=\"team\" value=\"team-1\""), std::string::npos);
        }
        const size_t na = fake::verzoeken("/joinedTeams").size() + fake::verzoeken("/channels").size();
        EXPECT_EQ(na > voor, g.teams || g.kanalen) << "Microsoft is asked only when listing";
    }

    // A team Microsoft does not know: its error on the card, by its kind; Graph's answer goes to the log.
    auto a = get("/koppelingen?stap=kanaal&teams=1&team=team-x", beheer_);
    EXPECT_NE(a.body.find("class=\"melding ernstig ms-fout\" role=\"alert\">de externe dienst gaf een fout"),
              std::string::npos);
    // The status number must not reach the page either.
    EXPECT_EQ(a.body.find("404"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::web
