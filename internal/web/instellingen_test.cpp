// The settings pages and their save through the whole desk on 127.0.0.1.
#include "web/instellingen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/meldingen.h"
#include "store/teams.h"
#include "web/desk_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The guard on these routes only asks for an agent. The right to manage settings is not part of
// the table; the 403 test below covers that check.
TEST(InstellingenRoutes, GuardsInTableOrder) {
    EXPECT_EQ(test::routesVan(routesInstellingen), (test::RouteLijst{
                                                       {"GET /instellingen", Bewaking::agent},
                                                       {"GET /instellingen/{onderwerp}", Bewaking::agent},
                                                       {"GET /instellingen/soevereiniteit", Bewaking::agent},
                                                       {"POST /instellingen", Bewaking::agent},
                                                       {"POST /instellingen/backup", Bewaking::agent},
                                                       {"POST /instellingen/backup/terugzetten", Bewaking::agent},
                                                       {"POST /instellingen/sleutel", Bewaking::agent},
                                                   }));
}

// Each test gets its own administrator and agent session. The session strings are what get takes
// to act as that user.
class Instellingen : public test::DeskTest {
  protected:
    // The base class goes first, because the lines after it already use its sessions and its
    // database.
    void SetUp() override {
        DeskTest::SetUp();
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder");
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent");
        // Switching the right off explicitly keeps the 403 checks independent of what the agent
        // role may do by default.
        ASSERT_TRUE(store::ZetRecht(*db_, "agent", "instellingen.beheren", false));
    }

    // A manager with the right to manage settings, but not an administrator.
    std::string geefRecht() {
        // This helper returns a value, and gtest's ASSERT macros only work in functions returning
        // void, hence EXPECT below.
        int64_t id = 0;
        auto c = sessie("Rik Recht", "rik@desk.nl", "agent", {}, &id);
        // The session is opened as an agent and the role changes afterwards, so the 200 in the
        // rights test also shows that the current role counts, not the one held at sign-in.
        EXPECT_TRUE(store::ZetRollen(*db_, id, {"manager"}));
        EXPECT_TRUE(store::ZetRecht(*db_, "manager", "instellingen.beheren", true));
        return c;
    }

    std::string beheerder_, agent_;
};

// Every section of every topic is on the overview (hidden, the source of the search), and
// each topic page shows its own sections.
TEST_F(Instellingen, OverviewHoldsEverySectionAndTopicPagesTheirOwn) {
    // Topic in the address, then the ids of its sections. The loop only demands presence: a
    // section added to a page is not tested until it is listed here too.
    const std::map<std::string, std::vector<std::string>> secties = {
        {"organisatie", {"organisatie", "mededeling", "talen"}},
        {"tickets", {"nummer", "werktijd", "inkomend", "teams", "categorieen", "locaties"}},
        {"berichten", {"berichten", "standaardantwoorden"}},
        {"meldingen", {"meldingen"}},
        {"mensen", {"opruimen", "rechten"}},
        {"koppelingen", {"api"}},
        {"beveiliging", {"beveiliging", "netwerk"}},
        {"gegevens", {"bewaren", "archief"}},
    };
    auto overzicht = get("/instellingen", beheerder_);
    ASSERT_EQ(overzicht.status, 200) << overzicht.body;
    EXPECT_EQ(overzicht.headers.Get("Cache-Control"), "no-store");
    EXPECT_THAT(overzicht.body, HasSubstr("id=\"instellingen-zoekvak\""));
    for (const auto& [onderwerp, ids] : secties) {
        EXPECT_THAT(overzicht.body, HasSubstr("href=\"/instellingen/" + onderwerp + "\""));
        auto pagina = get("/instellingen/" + onderwerp, beheerder_);
        ASSERT_EQ(pagina.status, 200) << onderwerp << ": " << pagina.body;
        // The form carries its own topic in a hidden field, so each page must render its own name
        // here and not a fixed one.
        EXPECT_THAT(pagina.body, HasSubstr("<input type=\"hidden\" name=\"terug\" value=\"" + onderwerp + "\">"));
        // The search box belongs to the overview alone, as only that page holds the sections of
        // all topics to search through.
        EXPECT_EQ(pagina.body.find("id=\"instellingen-zoekvak\""), std::string::npos) << onderwerp;
        for (const auto& id : ids) {
            // On the overview the bare id is enough; the topic page must hold the full opening tag
            // of a section card, so a stray element with the same id does not pass there.
            EXPECT_THAT(overzicht.body, HasSubstr("id=\"" + id + "\"")) << id;
            EXPECT_THAT(pagina.body, HasSubstr("<details class=\"kaart sectie\" id=\"" + id + "\"")) << onderwerp;
        }
        // The save button sits on every topic page but the integrations.
        if (onderwerp == "meldingen") EXPECT_THAT(pagina.body, HasSubstr("id=\"kanaaltekst\""));
        // Comparing two booleans tests both directions in one line: for "meldingen" the button
        // must be found, for "koppelingen" it must be absent.
        EXPECT_EQ(pagina.body.find("form=\"instellingenform\"") != std::string::npos, onderwerp != "koppelingen");
    }
}

TEST_F(Instellingen, UnknownTopicsAndTheSovereigntyLinkGoToTheOverview) {
    // The first two addresses fall under the {onderwerp} route. The third has a route of its own
    // and keeps its target through the anchor.
    struct Geval {
        std::string pad, naar;
    } gevallen[] = {
        {"/instellingen/onbekend", "/instellingen"},
        {"/instellingen/https", "/instellingen"},
        {"/instellingen/soevereiniteit", "/instellingen#soevereiniteit"},
    };
    for (const auto& g : gevallen) {
        auto a = get(g.pad, beheerder_);
        // The redirect itself is under test, so get must hand back the 303 and not follow it.
        EXPECT_EQ(a.status, 303) << g.pad;
        EXPECT_EQ(a.headers.Get("Location"), g.naar) << g.pad;
    }
}

// Without the right the pages answer 403 and looking at the rights marks nothing; with the
// right (here a manager, not an administrator) the page opens and marks the checklist step.
TEST_F(Instellingen, RightsDecideWhoSeesThePagesAndWhoTicksTheRightsStep) {
    for (const char* pad : {"/instellingen", "/instellingen/mensen", "/instellingen/gegevens"}) {
        auto a = get(pad, agent_);
        EXPECT_EQ(a.status, 403) << pad;
        EXPECT_THAT(a.body, HasSubstr("Je mag de instellingen niet beheren."));
    }
    // The rights page was among the addresses just refused, so an empty value proves that the
    // refusal comes before the step is marked.
    EXPECT_EQ(db_->Instelling("rechten_bekeken"), "");
    auto recht = geefRecht();
    auto geopend = get("/instellingen/mensen", recht);
    EXPECT_EQ(geopend.status, 200) << geopend.body.substr(0, 300);
    EXPECT_EQ(db_->Instelling("rechten_bekeken"), "1");
}

TEST_F(Instellingen, TermsShowWholeHoursRoundedUp) {
    // 61 minutes is one hour and a bit, so it must show as 2; 120 is exactly 2 hours and must not
    // be rounded up to 3.
    ASSERT_TRUE(db_->ZetInstelling("sla_reactie_1", "61"));
    ASSERT_TRUE(db_->ZetInstelling("sla_oplossing_1", "120"));
    // An empty value has to count as missing and not as zero hours.
    ASSERT_TRUE(db_->ZetInstelling("sla_reactie_2", ""));
    ASSERT_TRUE(db_->ZetInstelling("sla_oplossing_2", ""));
    auto lijst = termijnen(*db_);
    // Index i in the list belongs to the settings ending in i + 1, so entry 0 shows the values of
    // "sla_reactie_1" and "sla_oplossing_1".
    ASSERT_EQ(lijst.size(), 3u);
    auto uren = [&](size_t i, const char* veld) { return lijst[i].AsMap().at(veld).AsInt(); };
    EXPECT_EQ(uren(0, "ReactieUren"), 2);
    EXPECT_EQ(uren(0, "OplossingUren"), 2);
    // A missing term of its own takes the general default: 240 and 960 minutes.
    EXPECT_EQ(uren(1, "ReactieUren"), 4);
    EXPECT_EQ(uren(1, "OplossingUren"), 16);
}

// With per-team notifications on, the query's team shows that team's values; with the switch
// off the query is ignored and the general values show.
TEST_F(Instellingen, NotificationRulesShowTheChosenTeamOnlyWhilePerTeamIsOn) {
    auto regels = store::Meldingsregels(*db_);
    ASSERT_TRUE(regels.has_value());
    ASSERT_FALSE(regels->empty());
    // The rule comes from the store, so the test depends on no fixed id. The reference stays valid
    // because regels lives until the end of the test.
    const store::Meldingsregel& r = regels->front();
    const int64_t teamID = team("Facilitair");
    // The general rule gets 7 days and the team's rule 23, so the number on the page tells which
    // of the two was used.
    ASSERT_TRUE(store::ZetMeldingsregel(*db_, r.ID, true, 7, true, true, false, r.Rollen));
    ASSERT_TRUE(store::ZetTeamRegel(*db_, teamID, r.ID, true, 23, true, true, false));
    // The text stops right after the opening quote of the value. The checks add the number and the
    // closing quote, so 7 cannot match 70.
    const std::string dagen = "name=\"regel_" + std::to_string(r.ID) + "_dagen\" min=\"0\" max=\"60\" value=\"";
    const std::string pad = "/instellingen/meldingen?team=" + std::to_string(teamID);

    // The team's 23 is stored already, so seeing 7 here shows that the switch decides and not the
    // absence of a team rule.
    EXPECT_THAT(get(pad, beheerder_).body, HasSubstr(dagen + "7\""));
    ASSERT_TRUE(db_->ZetInstelling("meldingen_per_team", "1"));
    auto perTeam = get(pad, beheerder_).body;
    EXPECT_THAT(perTeam, HasSubstr(dagen + "23\""));
    // The form's address must name the team as well, or a save would no longer say whose values it
    // holds.
    EXPECT_THAT(perTeam, HasSubstr("action=\"/instellingen?team=" + std::to_string(teamID) + "\""));
}

}  // namespace
}  // namespace orvanta::web
