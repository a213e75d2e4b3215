// The inventory run from the assets page through the whole desk, against the fake
// directory: the run button, the progress answer the page polls, and the refusals.
#include <gmock/gmock.h>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "inventaris/inventaris.h"
#include "store/apparaten.h"
#include "store/gebruikers.h"
#include "web/desk_testhulp.h"

namespace orvanta {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class InventarisPagina : public web::test::DeskTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        DeskTest::SetUp();
        fake::stuur("reset");
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(db_->ZetGeheim("ms_refresh", t).has_value());
        ASSERT_TRUE(db_->ZetInstelling("graph_basis", fake::adres() + "/v1.0/").has_value());
        ASSERT_TRUE(db_->ZetInstelling("graph_login", fake::adres()).has_value());
        ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1").has_value());
        const std::string directory = "User.Read.All|Group.Read.All|Device.Read.All";
        fake::stuur(
            "collectie",
            {{"path", "/groups/g1/transitiveMembers"}, {"scope", directory}, {"items", json::array({{{"id", "d1"}}})}});
        fake::stuur("collectie",
                    {{"path", "/devices"},
                     {"scope", directory},
                     {"items", json::array({{{"id", "d1"}, {"displayName", "PC-1"}, {"accountEnabled", true}}})}});
        fake::stuur("collectie", {{"path", "/deviceManagement/managedDevices"},
                                  {"scope", "DeviceManagementManagedDevices.Read.All"},
                                  {"items", json::array()}});
        ASSERT_TRUE(store::ZetInventarisBron(*db_, "g1", "Laptops").has_value());
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent");
        int64_t id = 0;
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder", {}, &id);
        ASSERT_TRUE(store::ZetRollen(*db_, id, {"agent"}));
    }
    void TearDown() override {
        inventaris::Stop();
        DeskTest::TearDown();
    }
    json stand() {
        auto a = get("/koppelingen/apparaten/status", beheerder_);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
        EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
        return json::parse(a.body, nullptr, false);
    }

    std::string agent_, beheerder_;
};

TEST_F(InventarisPagina, OnlyAdministratorsStartAndFollowARun) {
    EXPECT_THAT(get("/inventaris", agent_).body, Not(HasSubstr("/inventaris/bijwerken")));
    auto geweigerd = post("/inventaris/bijwerken", http::Values{}, agent_);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_FALSE(inventaris::Bezig());
    auto stand = get("/koppelingen/apparaten/status", agent_);
    EXPECT_EQ(stand.status, 403);
    EXPECT_THAT(stand.body, HasSubstr("Alleen een beheerder kan dit."));
}

TEST_F(InventarisPagina, TheButtonStartsARunThatThePagePollsUntilItEnds) {
    EXPECT_THAT(get("/inventaris", beheerder_).body, HasSubstr("action=\"/inventaris/bijwerken\""));
    // Every token request of the run takes a while, so the run is still going on below.
    fake::stuur("instellingen", {{"token_vertraging_ms", 1500}});
    auto gestart = post("/inventaris/bijwerken", http::Values{}, beheerder_);
    EXPECT_EQ(gestart.status, 303);
    EXPECT_EQ(gestart.headers.Get("Location"), "/inventaris");

    auto pagina = get("/inventaris", beheerder_);
    EXPECT_THAT(pagina.body, HasSubstr("id=\"inventaris-stap\""));
    EXPECT_THAT(pagina.body, HasSubstr("/koppelingen/apparaten/status"));
    EXPECT_THAT(pagina.body, Not(HasSubstr("action=\"/inventaris/bijwerken\""))) << "no second start while busy";
    json bezig = stand();
    EXPECT_EQ(bezig["bezig"], true);
    EXPECT_FALSE(bezig["stap"].get<std::string>().empty());

    auto nogmaals = post("/inventaris/bijwerken", http::Values{}, beheerder_);
    EXPECT_EQ(nogmaals.headers.Get("Location"), "/inventaris?melding=apparatenloopt");
    EXPECT_THAT(get("/inventaris?melding=apparatenloopt", beheerder_).body,
                HasSubstr("Er loopt al een inventarisatie; de voortgang staat hieronder."));

    inventaris::WachtOpRun();
    auto klaar = get("/koppelingen/apparaten/status", beheerder_);
    EXPECT_THAT(klaar.body, HasSubstr(R"({"bezig":false,"stap":"","resultaat":"1 nieuw, 0 bijgewerkt, 0 uitgezet, )"
                                      R"(0 verwijderd","fout":"De 1 apparaten zijn binnengehaald)"));
    EXPECT_THAT(get("/inventaris?melding=klaar", beheerder_).body, HasSubstr("1 nieuw, 0 bijgewerkt"));
    EXPECT_EQ(
        db_->Schrijf([](sqlite::Database& d) {
               return d.queryInt(
                   "SELECT count(*) FROM audit WHERE op = 'apparaten.bijgewerkt' AND object_soort = 'inventaris'");
           })
            .value_or(-1),
        1);
}

}  // namespace
}  // namespace orvanta
