/*
 * Tests the team and matrix posts through the routes and then reads the result back from the
 * database. The fixture adds two helpers: teamPost sends a form as the administrator and expects
 * the usual redirect, and leden turns the stored members into a map that compares in one line. The
 * cases cover who may become a member, the life of a team from creation to deletion, and where the
 * matrix is written with per-team rights off and on. Steps within a test build on the rows left by
 * the steps before them.
 */
#include "web/beheer/teambeheer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/recht.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

// Pins the guard of each route, so a changed guard or an added route fails here until the list is
// changed too.
TEST(RouteTable, TeamsAndRightsArea) {
    using enum Bewaking;
    test::RouteLijst verwacht = {
        {"POST /instellingen/team", agent},
        {"POST /instellingen/rechten", agent},
    };
    EXPECT_EQ(test::routesVan(routesTeambeheer), verwacht);
}

class TeambeheerTest : public test::BeheerTest {
  protected:
    // The redirect is the same for a post that stores nothing, so passing these checks does not
    // prove a change; callers must look in the database.
    void teamPost(std::vector<std::pair<std::string, std::string>> velden) {
        auto a = formulier("/instellingen/team", std::move(velden), beheerder_);
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=teams#teams");
    }
    // user id -> role, with "*" after the role of a coordinator
    std::map<int64_t, std::string> leden(int64_t team) {
        std::map<int64_t, std::string> uit;
        const auto lijst = store::TeamLeden(*db_, team).value();
        // A servicemanager who also coordinates reads as "servicemanager*", which lets one
        // comparison cover both role and coordinator flag.
        for (const auto& l : lijst) uit[l.UserID] = l.Rol + (l.Coordinator ? "*" : "");
        return uit;
    }
};

TEST_F(TeambeheerTest, MembersAreActiveStaffOnly) {
    int64_t anna = 0, bert = 0, melder = 0, uit = 0;
    sessie("Anna Agent", "anna@example.nl", "agent", {}, &anna);
    sessie("Bert Agent", "bert@example.nl", "agent", {}, &bert);
    sessie("Mel Melder", "mel@example.nl", "melder", {}, &melder);
    sessie("Uit Gezet", "uit@example.nl", "agent", {}, &uit);
    // Made inactive after the session was created, so the account exists with a staff role and
    // only Actief keeps it out.
    ASSERT_TRUE(store::ZetActief(*db_, uit, false));
    const int64_t team = this->team("Facilitair");
    auto id = [](int64_t i) { return std::to_string(i); };

    teamPost({{"actie", "leden"},
              {"id", id(team)},
              {"lid_" + id(anna), "servicemanager"},
              {"coord_" + id(anna), "on"},
              {"lid_" + id(bert), "agent"},
              {"lid_" + id(beheerderID_), ""},           // the empty choice: no member
              {"coord_" + id(beheerderID_), "on"},       // so no coordinator either
              {"lid_" + id(melder), "agent"},            // a caller is no candidate
              {"lid_" + id(uit), "agent"},               // nor an inactive user
              {"lid_99999", "agent"},                    // nor an unknown id
              {"lid_" + id(managerID_), "beheerder"}});  // only the two team roles
    // Seven ids were posted and two remain. The comparison is on the whole map, so an extra member
    // would fail it as well.
    EXPECT_EQ(leden(team), (std::map<int64_t, std::string>{{anna, "servicemanager*"}, {bert, "agent"}}));

    // A member post replaces the whole list: anna is not in this form and is therefore gone
    // afterwards, while bert becomes coordinator.
    teamPost({{"actie", "leden"}, {"id", id(team)}, {"lid_" + id(bert), "agent"}, {"coord_" + id(bert), "on"}});
    EXPECT_EQ(leden(team), (std::map<int64_t, std::string>{{bert, "agent*"}}));
    // The only posted member has the empty choice, so teamKeuze returns no members and the team
    // ends up empty.
    teamPost({{"actie", "leden"}, {"id", id(team)}, {"lid_" + id(bert), ""}});
    EXPECT_TRUE(leden(team).empty());
}

TEST_F(TeambeheerTest, MakeChangeAndDeleteATeam) {
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    // Two spaces are trimmed to an empty name, which skips the "nieuw" branch; the count of blank
    // names below confirms it.
    teamPost({{"actie", "nieuw"}, {"naam", "  "}});  // a new team needs a name
    teamPost({{"actie", "nieuw"}, {"naam", " Gebouwen "}, {"omschrijving", " Panden "}});
    const int64_t id = tel("SELECT id FROM teams WHERE naam = 'Gebouwen'");
    ASSERT_GT(id, 0);
    EXPECT_EQ(tekst("SELECT omschrijving FROM teams WHERE id = " + std::to_string(id)), "Panden");
    EXPECT_EQ(tel("SELECT count(*) FROM teams WHERE trim(naam) = ''"), 0);

    // The "actief" field is absent, as with an unticked box, so the change switches the team off,
    // while "verdeelt" goes on.
    teamPost({{"actie", "wijzig"}, {"id", std::to_string(id)}, {"naam", ""}, {"verdeelt", "on"}});
    auto t = store::HaalTeam(*db_, id).value();
    EXPECT_EQ(t.Naam, "");  // a rename may empty the name
    EXPECT_FALSE(t.Actief);
    EXPECT_TRUE(t.Verdeelt);

    // Linked to the team before the delete, to show what happens to tickets that still point at
    // it.
    auto ticket = this->ticket({.TeamID = id});
    teamPost({{"actie", "verwijder"}, {"id", std::to_string(id)}});
    EXPECT_EQ(tel("SELECT count(*) FROM teams WHERE id = " + std::to_string(id)), 0);
    auto nog = store::HaalID(*db_, ticket.ID);
    ASSERT_TRUE(nog.has_value());  // the ticket stays, outside the deleted team
    EXPECT_NE(nog->TeamID, id);
    // Needs the audit_aan setting from the start of this test. The action name becomes part of the
    // op: "team." plus "verwijder".
    EXPECT_EQ(tel("SELECT count(*) FROM audit WHERE op = 'team.verwijder' AND object_soort = 'team'"), 1);

    // The agent passes the guard of the route, so the 403 comes from the right "team.beheren"
    // checked in the handler.
    std::string agent = sessie("Ab Agent", "ab@example.nl", "agent");
    auto a = formulier("/instellingen/team", {{"actie", "nieuw"}, {"naam", "X"}}, agent);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Je mag geen teams beheren.\n");
}

TEST_F(TeambeheerTest, MatrixWritesAllSixtyFourBoxes) {
    // Ticked: every right of the manager, and one of the agent; the rest stores off.
    std::vector<std::pair<std::string, std::string>> velden;
    // The administrator fields are sent on purpose, to show that names outside the matrix roles
    // leave no rows.
    for (const auto& recht : store::RechtenCatalogus()) {
        velden.emplace_back("recht_manager_" + recht.Sleutel, "on");
        velden.emplace_back("recht_beheerder_" + recht.Sleutel, "");  // no column: ignored
    }
    velden.emplace_back("recht_agent_ticket.toewijzen", "on");
    const int64_t team = this->team("Facilitair");

    // Per-team rights off: a team in the address still writes the general matrix.
    auto a = formulier("/instellingen/rechten?team=" + std::to_string(team), velden, beheerder_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=rechten#rechten");
    EXPECT_EQ(tel("SELECT count(*) FROM rechten"), 64);
    // Sixteen rights of the manager plus one of the agent make 17; the other 47 of the 64 rows are
    // stored with aan = 0.
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE aan = 1"), 17);
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE rol = 'beheerder'"), 0);
    EXPECT_TRUE(store::RechtAan(*db_, "agent", "ticket.toewijzen").value());
    EXPECT_FALSE(store::RechtAan(*db_, "agent", "kennis.wijzigen").value());
    EXPECT_EQ(tel("SELECT count(*) FROM team_rechten"), 0);

    // On: the team's own matrix; the general one is untouched.
    ASSERT_TRUE(db_->ZetInstelling("rechten_per_team", "1"));
    // One ticked box still writes 64 rows for the team, 63 of them off, because the handler goes
    // through the catalogue and not through the posted fields.
    a = formulier("/instellingen/rechten?team=" + std::to_string(team), {{"recht_gebruiker_kennis.wijzigen", "on"}},
                  beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=rechten#rechten");
    EXPECT_EQ(tel("SELECT count(*) FROM team_rechten WHERE team_id = " + std::to_string(team)), 64);
    EXPECT_EQ(tel("SELECT count(*) FROM team_rechten WHERE aan = 1"), 1);
    // The same 17 as after the first save, so the team save did not reach the general matrix.
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE aan = 1"), 17);
    // Without a team: the general matrix again.
    formulier("/instellingen/rechten", {}, beheerder_);
    // An empty form means that no box is ticked, so the save turns every general right off rather
    // than leaving it alone.
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE aan = 1"), 0);

    a = formulier("/instellingen/rechten", velden, manager_);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Alleen een beheerder kan dit.\n");
}

}  // namespace
}  // namespace orvanta::web
