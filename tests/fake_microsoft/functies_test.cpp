// The Microsoft 365 feature check against the fake: the choice, the scopes, the advice
// and wizard step per failure, the Intune line, and the stored outcome.
#include "msbeheer/functies.h"

#include <gmock/gmock.h>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "msgegevens/intune.h"
#include "store/testhulp.h"

namespace orvanta {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

class Functies : public store::test::StoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
        msgegevens::VergeetAppToken();
        store_->ZetKlok([] { return std::chrono::system_clock::now(); });  // the fake checks assertion times
        zet("graph_basis", fake::adres() + "/v1.0");
        zet("graph_login", fake::adres());
    }
    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetInstelling(k, w).has_value()); }
    void koppel() {
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t).has_value());
    }
    static void antwoord(const std::string& pad, int status, const json& body) {
        fake::stuur("script", {{"method", "GET"}, {"path", "/v1.0" + pad}, {"status", status}, {"body", body.dump()}});
    }
};

std::vector<std::string> regels(const std::vector<msbeheer::Uitslag>& lijst) {
    std::vector<std::string> uit;
    for (const auto& u : lijst) uit.push_back(u.Naam + "|" + u.Detail + "|" + u.Actie);
    return uit;
}

TEST_F(Functies, ResultsInTableOrderWhateverTheChoice) {
    const std::string aangemeld = "|nog niet aangemeld|aanmelden";
    const std::string geenCert =
        "Inventaris: serienummers|certificaat ontbreekt nog - dat maak je hieronder met "
        "één klik|certificaat";
    struct Geval {
        std::string keuze;
        std::vector<std::string> verwacht;
    };
    for (const auto& g : std::vector<Geval>{
             {"  ",
              {"Mail" + aangemeld, "Teams" + aangemeld, "Gebruikers" + aangemeld, "Inventaris" + aangemeld,
               "Inloggen" + aangemeld, geenCert}},
             {"teams, ,mail", {"Mail" + aangemeld, "Teams" + aangemeld}},
             {"onbekend", {}},
         }) {
        SCOPED_TRACE(g.keuze);
        zet("ms_functies", g.keuze);
        EXPECT_EQ(regels(msbeheer::ControleerFuncties(*store_)), g.verwacht);
    }
    EXPECT_TRUE(fake::verzoeken().empty()) << "nothing asked without a link";
}

TEST_F(Functies, ScopeForAChoice) {
    const std::string basis = "https://graph.microsoft.com/User.Read offline_access openid profile";
    EXPECT_EQ(msbeheer::ScopeVoorFuncties({"inloggen"}), basis);
    EXPECT_EQ(msbeheer::ScopeVoorFuncties({"inventaris", "gebruikers", "onbekend"}),
              basis +
                  " https://graph.microsoft.com/User.Read.All https://graph.microsoft.com/Group.Read.All "
                  "https://graph.microsoft.com/Device.Read.All");
}

TEST_F(Functies, AdviceAndStepRules) {
    struct Geval {
        std::string tekst, advies, stap;
    };
    const std::string lang = "onverwacht\n" + std::string(290, 'y');
    for (const auto& g : std::vector<Geval>{
             {"Microsoft weigerde het verzoek (401): x. Er ontbreekt een recht op de app-registratie; geef opnieuw "
              "toestemming.",
              "Microsoft weigert het token - meld opnieuw aan", "aanmelden"},
             {"Microsoft weigerde het verzoek (403): Forbidden.", "recht ontbreekt op de app-registratie", "rechten"},
             {"aanmelden als app mislukt: AADSTS700027: Client assertion contains an invalid signature.",
              "certificaat in Entra is niet hetzelfde - download het opnieuw en vervang het daar", "certificaat"},
             {"AADSTS65001: The user has not consented", "nog niet goedgekeurd - meld opnieuw aan", "aanmelden"},
             {"Microsoft weigerde het verzoek (404): weg.", "niet gevonden in deze omgeving", ""},
             {lang, "mislukt: onverwacht " + std::string(109, 'y') + "...", ""},
         }) {
        SCOPED_TRACE(g.tekst);
        EXPECT_EQ(msbeheer::uitlegRecht(g.tekst), g.advies);
        EXPECT_EQ(msbeheer::actieVoor(g.tekst), g.stap);
    }
}

TEST_F(Functies, ProbesJudgedPerFeature) {
    koppel();
    zet("ms_functies", "inloggen,mail,teams,gebruikers");
    antwoord("/me/mailFolders/inbox", 403,
             {{"error", {{"code", "ErrorAccessDenied"}, {"message", "Access is denied. Check credentials."}}}});
    antwoord("/me/chats", 401, {{"error", {{"code", "InvalidAuthenticationToken"}, {"message", "expired"}}}});
    antwoord("/users", 200, {{"value", json::array({{{"id", "u1"}}})}});
    antwoord("/me", 404, {{"error", {{"code", "Request_ResourceNotFound"}, {"message", "gone"}}}});
    auto lijst = msbeheer::ControleerFuncties(*store_);
    EXPECT_THAT(regels(lijst), ElementsAre("Mail|recht ontbreekt op de app-registratie|rechten",
                                           "Teams|Microsoft weigert het token - meld opnieuw aan|aanmelden",
                                           "Gebruikers|werkt|", "Inloggen|niet gevonden in deze omgeving|"));
    ASSERT_EQ(lijst.size(), 4u);
    EXPECT_EQ(lijst[0].Rechten, "Mail.ReadWrite, Mail.Send");
    EXPECT_TRUE(lijst[2].Gelukt);
}

TEST_F(Functies, IntuneLineWithAndWithoutCertificate) {
    zet("ms_functies", "inventaris");
    koppel();
    const std::string pad = "/deviceManagement/managedDevices";
    fake::stuur("collectie", {{"path", "/devices"}, {"scope", ""}, {"items", json::array()}});
    fake::stuur("collectie", {{"path", pad},
                              {"scope", "DeviceManagementManagedDevices.Read.All"},
                              {"items", json::array({{{"id", "m1"}}})}});
    auto zonder = msbeheer::ControleerFuncties(*store_);
    ASSERT_EQ(zonder.size(), 2u);
    EXPECT_EQ(zonder[1].Rechten, "DeviceManagementManagedDevices.Read.All (applicatie)");
    EXPECT_EQ(zonder[1].Detail, "werkt (aangemelde gebruiker)");

    zet("ms_client", "intune-app");
    zet("ms_tenant", "contoso.onmicrosoft.com");
    auto cert = msgegevens::MaakIntuneCertificaat(*store_);
    ASSERT_TRUE(cert.has_value());
    fake::stuur("app", {{"client_id", "intune-app"}});  // the registration lacks the certificate
    EXPECT_THAT(regels({msbeheer::ControleerFuncties(*store_).back()}),
                ElementsAre("Inventaris: serienummers|certificaat in Entra is niet hetzelfde - download het opnieuw "
                            "en vervang het daar|certificaat"));
    fake::stuur(
        "app",
        {{"client_id", "intune-app"}, {"cert_pem", *cert}, {"roles", {"DeviceManagementManagedDevices.Read.All"}}});
    auto met = msbeheer::ControleerFuncties(*store_).back();
    EXPECT_TRUE(met.Gelukt);
    EXPECT_EQ(met.Detail, "werkt (app-identiteit met certificaat)");
}

TEST_F(Functies, StoredOutcome) {
    std::vector<msbeheer::Uitslag> lijst = {{"Mail", true, "werkt", "Mail.ReadWrite, Mail.Send", ""},
                                            {"Teams", false, "nog niet aangemeld", "Chat.ReadWrite", "aanmelden"}};
    ASSERT_TRUE(msbeheer::BewaarRechten(*store_, lijst).has_value());
    EXPECT_EQ(regels(msbeheer::LeesRechten(*store_)), regels(lijst));
    EXPECT_TRUE(msbeheer::LeesRechten(*store_)[0].Gelukt);
    ASSERT_TRUE(msbeheer::BewaarRechten(*store_, {}).has_value());
    EXPECT_EQ(store_->InstellingOf("ms_rechten", ""), "null");
    EXPECT_TRUE(msbeheer::LeesRechten(*store_).empty());
    zet("ms_rechten", "geen json");
    EXPECT_TRUE(msbeheer::LeesRechten(*store_).empty());
}

}  // namespace
}  // namespace orvanta
