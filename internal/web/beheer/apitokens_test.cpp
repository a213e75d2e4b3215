/*
 * Checks who may make an API token and what happens to it afterwards. A table covers the two role
 * functions; the fixture tests follow a token from the form post through the redirect and the
 * single showing to its use on the API and its revocation. The token can be read only from the
 * page that shows it, so that page must be fetched first and its text kept for the later steps.
 */
#include "web/beheer/apitokens.h"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(RouteTable, APITokensArea) {
    EXPECT_EQ(test::routesVan(routesAPITokens), (test::RouteLijst{{"POST /instellingen/api", Bewaking::agent}}));
}

TEST(TokenRol, NobodyHandsOutMoreThanHeHolds) {
    store::Gebruiker beheerder{.Rol = "beheerder", .Rollen = "beheerder"};
    // His base role is agent and manager stands only in the list, so the rows with this user show
    // that the list decides.
    store::Gebruiker manager{.Rol = "agent", .Rollen = "agent,manager"};
    store::Gebruiker agent{.Rol = "agent", .Rollen = "agent"};
    struct Geval {
        const store::Gebruiker* g;
        std::string gevraagd, rol;
        bool mag;
    } gevallen[] = {
        {&beheerder, "beheerder", "beheerder", true},
        {&beheerder, "manager", "manager", true},
        {&manager, "beheerder", "beheerder", false},
        {&manager, "manager", "manager", true},
        {&manager, "Beheerder", "agent", true},
        {&agent, "manager", "manager", false},
        {&agent, "", "agent", true},
        {&agent, "servicemanager", "agent", true},
    };
    // Both functions are chained as the handler chains them, so "Beheerder" from a manager is
    // judged as agent and allowed, while "beheerder" is refused.
    for (const auto& c : gevallen) {
        EXPECT_EQ(tokenRol(c.gevraagd), c.rol) << c.gevraagd;
        EXPECT_EQ(magTokenRol(*c.g, tokenRol(c.gevraagd)), c.mag) << c.g->Rollen << " " << c.gevraagd;
    }
}

class APITokensTest : public test::BeheerTest {};

TEST_F(APITokensTest, TokenIsShownOnceStoredAsHashAndOpensTheAPI) {
    // `this->` is needed because the new constant already hides the fixture's method of the same
    // name.
    const int64_t team = this->team("Facilitair");
    auto a = formulier("/instellingen/api",
                       {{"actie", "nieuw"}, {"naam", "Monitoring"}, {"rol", "manager"}, {"team", std::to_string(team)}},
                       beheerder_);
    // The post answers with a redirect, so a reload never makes a second token; the page
    // it leads to shows the token once.
    ASSERT_EQ(a.status, 303);
    const std::string naPost(a.headers.Get("Location"));
    // The reference has 32 hex digits and the token 64, so the two cannot be mistaken for each
    // other.
    EXPECT_THAT(naPost, ::testing::MatchesRegex("/instellingen/koppelingen\\?token=[0-9a-f]{32}#api"));
    // The part from "#" on is for the browser and does not belong in a request path.
    const std::string paginaPad = naPost.substr(0, naPost.find('#'));
    auto getoond = get(paginaPad, beheerder_);
    ASSERT_EQ(getoond.status, 200);
    // The match points into `getoond.body`, which must therefore stay alive until the token has
    // been copied out of it.
    std::smatch m;
    const std::regex patroon(R"(id="nieuw-token">([^<]*)<)");
    ASSERT_TRUE(std::regex_search(getoond.body, m, patroon)) << getoond.body.substr(0, 500);
    const std::string token = m[1];
    EXPECT_THAT(naPost, Not(HasSubstr(token)));
    EXPECT_FALSE(std::regex_search(get(paginaPad, beheerder_).body, patroon)) << "shown a second time";
    EXPECT_EQ(tel("SELECT count(*) FROM api_tokens"), 1);
    EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{64}"));
    // The hash is taken over the 64 characters as shown, not over the bytes they encode.
    EXPECT_EQ(tekst("SELECT token_hash FROM api_tokens WHERE naam = 'Monitoring'"),
              crypto::HexEncode(crypto::Sha256(token)));
    EXPECT_EQ(tekst("SELECT rol || ' ' || team_id FROM api_tokens WHERE naam = 'Monitoring'"),
              "manager " + std::to_string(team));
    EXPECT_EQ(tel("SELECT count(*) FROM api_tokens WHERE token_hash = '" + token + "'"), 0);

    // Sent without a session, so only the token can open the API. The same request after the
    // revocation must give 401.
    auto api = get("/api/v1/teams", {}, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(api.status, 200) << api.body;
    // The settings page lists the token by name only.
    auto pagina = get("/instellingen/koppelingen", beheerder_);
    EXPECT_THAT(pagina.body, HasSubstr("Monitoring"));
    EXPECT_THAT(pagina.body, Not(HasSubstr(token)));

    const std::string id = std::to_string(tel("SELECT id FROM api_tokens WHERE naam = 'Monitoring'"));
    a = formulier("/instellingen/api", {{"actie", "verwijder"}, {"id", id}}, beheerder_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=api#api");
    EXPECT_EQ(get("/api/v1/teams", {}, {{"Authorization", "Bearer " + token}}).status, 401);
    // Revoking one that is gone answers the same.
    EXPECT_EQ(formulier("/instellingen/api", {{"actie", "verwijder"}, {"id", id}}, beheerder_).status, 303);
}

TEST_F(APITokensTest, NoTokenAboveTheMakersRole) {
    // Without this right the first check would refuse the manager, and the role check would not be
    // reached.
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "koppelingen.beheren", true));
    auto a = formulier("/instellingen/api", {{"actie", "nieuw"}, {"naam", "Stiekem"}, {"rol", "beheerder"}}, manager_);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(tel("SELECT count(*) FROM api_tokens"), 0);
    // Without the settings right the page that shows a new token refuses him, so no token
    // is made that nobody would ever see.
    a = formulier("/instellingen/api", {{"actie", "nieuw"}, {"naam", "Eigen"}, {"rol", "manager"}}, manager_);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Je mag de instellingen niet beheren.\n");
    EXPECT_EQ(tel("SELECT count(*) FROM api_tokens"), 0);
    // Another user cannot take a token shown once to someone else.
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "instellingen.beheren", true));
    a = formulier("/instellingen/api", {{"actie", "nieuw"}, {"naam", "Eigen"}, {"rol", "manager"}}, manager_);
    ASSERT_EQ(a.status, 303);
    const std::string locatie(a.headers.Get("Location"));
    const std::string pad = locatie.substr(0, locatie.find('#'));
    // The administrator tries first on purpose: the manager still sees the token afterwards, so a
    // stranger's attempt does not use it up.
    EXPECT_THAT(get(pad, beheerder_).body, Not(HasSubstr("nieuw-token")));
    EXPECT_THAT(get(pad, manager_).body, HasSubstr("nieuw-token"));

    std::string agent = sessie("Ab Agent", "ab@example.nl", "agent");
    // No role is posted, which counts as agent and is a role he may give; what stops him is the
    // missing right to manage couplings.
    a = formulier("/instellingen/api", {{"actie", "nieuw"}, {"naam", "X"}}, agent);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "Alleen een beheerder kan dit.\n");
}

}  // namespace
}  // namespace orvanta::web
