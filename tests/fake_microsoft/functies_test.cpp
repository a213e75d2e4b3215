// The Microsoft 365 feature check against the fake: the choice, the scopes, the advice
// and wizard step per failure, the Intune line, and the stored outcome.
#include "msbeheer/functies.h"

#include <gmock/gmock.h>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "msgegevens/intune.h"
#include "store/testhulp.h"
#include "store/toestand.h"

namespace orvanta {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// The fixture gives each test a new store whose two Microsoft settings point at the fake. A test
// picks its features through the setting ms_functies, prepares the fake with koppel, antwoord or a
// control request, and then runs the real check on store_. The check's lines come back as a list
// that regels turns into short texts to compare.
class Functies : public store::test::StoreTest {
  protected:
    // The order matters: without an address no control request can be sent, and zet needs the
    // store that StoreTest::SetUp makes.
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
        msgegevens::VergeetAppToken();
        store_->ZetKlok([] { return std::chrono::system_clock::now(); });  // the fake checks assertion times
        // The Graph base carries the version and the login address does not, which is why antwoord
        // puts "/v1.0" before its paths.
        zet("graph_basis", fake::adres() + "/v1.0");
        zet("graph_login", fake::adres());
    }
    // A failed ASSERT here ends this helper and not the calling test, which then runs on without
    // the setting.
    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetInstelling(k, w).has_value()); }
    // Links the desk as a signed-in user: the fake learns the account, hands out a refresh token
    // for the public client, and the store keeps it as ms_refresh. Without this call the check
    // reports "niet_aangemeld" for the parts that need a user.
    void koppel() {
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        // If the control request fails, stuur returns null and the conversion to a string throws,
        // so no empty token is stored.
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t).has_value());
    }
    // Scripts the fake's answer to one Graph GET. The path is given without its version, so
    // "/me/chats" becomes "/v1.0/me/chats", and the body goes along as text that is itself JSON.
    static void antwoord(const std::string& pad, int status, const json& body) {
        fake::stuur("script", {{"method", "GET"}, {"path", "/v1.0" + pad}, {"status", status}, {"body", body.dump()}});
    }
};

// One line per verdict, as part, code and step:
// "mail|koppelingen.ms_uitslag_recht_ontbreekt|rechten". A verdict without a step ends in a bar.
// Gelukt, Waarden, Rechten and Detail are left out, so a test that cares about them must check
// them itself.
std::vector<std::string> regels(const std::vector<msbeheer::Uitslag>& lijst) {
    std::vector<std::string> uit;
    for (const auto& u : lijst) uit.push_back(u.Deel + "|" + u.Code + "|" + u.Actie);
    return uit;
}

TEST_F(Functies, ResultsInTableOrderWhateverTheChoice) {
    // This is a tail that is put after each part's name, while geenCert below is a complete line,
    // because the Intune part asks for a certificate and not for a sign-in.
    const std::string aangemeld = "|koppelingen.ms_uitslag_niet_aangemeld|aanmelden";
    const std::string geenCert = "intune|koppelingen.ms_uitslag_certificaat_ontbreekt|certificaat";
    struct Geval {
        std::string keuze;
        std::vector<std::string> verwacht;
    };
    // A blank choice counts as every feature, with the Intune line after the five others. "teams,
    // ,mail" skips its blank entry and still gives mail before teams, and an unknown name gives no
    // line.
    for (const auto& g : std::vector<Geval>{
             {"  ",
              {"mail" + aangemeld, "teams" + aangemeld, "gebruikers" + aangemeld, "inventaris" + aangemeld,
               "inloggen" + aangemeld, geenCert}},
             {"teams, ,mail", {"mail" + aangemeld, "teams" + aangemeld}},
             {"onbekend", {}},
         }) {
        SCOPED_TRACE(g.keuze);
        zet("ms_functies", g.keuze);
        EXPECT_EQ(regels(msbeheer::ControleerFuncties(*store_)), g.verwacht);
    }
    // The log is not cleared between the cases, so this one check covers the three of them.
    EXPECT_TRUE(fake::verzoeken().empty()) << "nothing asked without a link";
}

TEST_F(Functies, ScopeForAChoice) {
    const std::string basis = "https://graph.microsoft.com/User.Read offline_access openid profile";
    EXPECT_EQ(msbeheer::ScopeVoorFuncties({"inloggen"}), basis);
    // The exact text fixes order and spacing too: inventaris is named before gebruikers, yet
    // Device.Read.All comes last, and the unknown name adds nothing.
    EXPECT_EQ(msbeheer::ScopeVoorFuncties({"inventaris", "gebruikers", "onbekend"}),
              basis +
                  " https://graph.microsoft.com/User.Read.All https://graph.microsoft.com/Group.Read.All "
                  "https://graph.microsoft.com/Device.Read.All");
}

// Microsoft's refusals that the desk can explain get their advice; any other failure is
// named by its kind (with a refusal's status), never by its own words.
TEST_F(Functies, AdviceAndStepRules) {
    struct Geval {
        Fout fout;
        std::string code, stap;
        store::ToestandWaarden waarden = {};
    };
    // 301 characters with a line break, used below under three kinds of error. The text is the
    // same each time, so the different codes can only come from the kind.
    const std::string lang = "onverwacht\n" + std::string(290, 'y');
    // A status is recognised in the text, as "(403)", and also from the error's own status field
    // when the text lacks it. The first case also speaks of a missing right, but its 401 must win
    // and lead to a new sign-in. The 409 has no advice of its own, so its number travels as a
    // value beside a general code.
    for (const auto& g : std::vector<Geval>{
             {Fout("Microsoft weigerde het verzoek (401): x. Er ontbreekt een recht op de app-registratie; geef "
                   "opnieuw toestemming."),
              "koppelingen.ms_uitslag_token_geweigerd", "aanmelden"},
             {Fout("Microsoft weigerde het verzoek (403): Forbidden."), "koppelingen.ms_uitslag_recht_ontbreekt",
              "rechten"},
             {Fout("geen toegang tot de postbus", FoutSoort::extern_, 403), "koppelingen.ms_uitslag_recht_ontbreekt",
              "rechten"},
             {Fout("aanmelden als app mislukt: AADSTS700027: Client assertion contains an invalid signature."),
              "koppelingen.ms_uitslag_certificaat_anders", "certificaat"},
             {Fout("AADSTS65001: The user has not consented"), "koppelingen.ms_uitslag_niet_goedgekeurd",
              "aanmelden"},
             {Fout("Microsoft weigerde het verzoek (404): weg."), "koppelingen.ms_uitslag_niet_gevonden", ""},
             {Fout("Graph geeft 409: {\"error\":\"conflict\"}", FoutSoort::extern_, 409),
              "toestand.fout_weigering_status", "", {{"status", "409"}}},
             {Fout(lang, FoutSoort::verbinding), "toestand.fout_verbinding", ""},
             {Fout(lang, FoutSoort::tijdslimiet), "toestand.fout_tijdslimiet", ""},
             {Fout(lang), "toestand.fout_algemeen", ""},
             {Fout("Microsoft is nog niet gekoppeld"), "koppelingen.ms_uitslag_niet_aangemeld", "aanmelden"},
         }) {
        SCOPED_TRACE(g.fout.tekst());
        const msbeheer::Uitslag u = msbeheer::oordeelVoor(g.fout);
        EXPECT_FALSE(u.Gelukt);
        EXPECT_EQ(u.Code, g.code);
        EXPECT_EQ(u.Waarden, g.waarden);
        EXPECT_EQ(u.Actie, g.stap);
        // Equality also proves that the long text is neither cut nor flattened.
        EXPECT_EQ(u.Detail, g.fout.tekst()) << "the own words are kept for the log";
    }
}

TEST_F(Functies, ProbesJudgedPerFeature) {
    // Four features get four different answers in one run, so a refusal of one must not stop or
    // colour the others. The choice starts with inloggen, but its line comes last, in table order.
    koppel();
    zet("ms_functies", "inloggen,mail,teams,gebruikers");
    antwoord("/me/mailFolders/inbox", 403,
             {{"error", {{"code", "ErrorAccessDenied"}, {"message", "Access is denied. Check credentials."}}}});
    antwoord("/me/chats", 401, {{"error", {{"code", "InvalidAuthenticationToken"}, {"message", "expired"}}}});
    antwoord("/users", 200, {{"value", json::array({{{"id", "u1"}}})}});
    antwoord("/me", 404, {{"error", {{"code", "Request_ResourceNotFound"}, {"message", "gone"}}}});
    auto lijst = msbeheer::ControleerFuncties(*store_);
    EXPECT_THAT(regels(lijst), ElementsAre("mail|koppelingen.ms_uitslag_recht_ontbreekt|rechten",
                                           "teams|koppelingen.ms_uitslag_token_geweigerd|aanmelden",
                                           "gebruikers|koppelingen.ms_uitslag_werkt|",
                                           "inloggen|koppelingen.ms_uitslag_niet_gevonden|"));
    // ElementsAre above does not stop the test, so the size is asserted before the list is
    // indexed.
    ASSERT_EQ(lijst.size(), 4u);
    // The rights a feature needs are named on a failed line too.
    EXPECT_EQ(lijst[0].Rechten, "Mail.ReadWrite, Mail.Send");
    EXPECT_TRUE(lijst[2].Gelukt);
}

// Three stages on one store: no certificate, a certificate the registration does not know, and one
// it does. Each stage builds on the settings of the one before.
TEST_F(Functies, IntuneLineWithAndWithoutCertificate) {
    zet("ms_functies", "inventaris");
    koppel();
    const std::string pad = "/deviceManagement/managedDevices";
    fake::stuur("collectie", {{"path", "/devices"}, {"scope", ""}, {"items", json::array()}});
    fake::stuur("collectie", {{"path", pad},
                              {"scope", "DeviceManagementManagedDevices.Read.All"},
                              {"items", json::array({{{"id", "m1"}}})}});
    auto zonder = msbeheer::ControleerFuncties(*store_);
    // The choice inventaris gives two lines, its own and the Intune line after it, hence index 1
    // here and back() below.
    ASSERT_EQ(zonder.size(), 2u);
    EXPECT_EQ(zonder[1].Rechten, "DeviceManagementManagedDevices.Read.All");
    EXPECT_EQ(zonder[1].Code, "koppelingen.ms_uitslag_werkt_gebruiker");

    // The user's link from koppel stays in place, yet the next verdict is about the certificate:
    // once there is one, its refusal is not hidden behind the working user route.
    zet("ms_client", "intune-app");
    zet("ms_tenant", "contoso.onmicrosoft.com");
    auto cert = msgegevens::MaakIntuneCertificaat(*store_);
    ASSERT_TRUE(cert.has_value());
    fake::stuur("app", {{"client_id", "intune-app"}});  // the registration lacks the certificate
    EXPECT_THAT(regels({msbeheer::ControleerFuncties(*store_).back()}),
                ElementsAre("intune|koppelingen.ms_uitslag_certificaat_anders|certificaat"));
    fake::stuur(
        "app",
        {{"client_id", "intune-app"}, {"cert_pem", *cert}, {"roles", {"DeviceManagementManagedDevices.Read.All"}}});
    // The check succeeds straight after the refusal, so an earlier failure must not linger.
    auto met = msbeheer::ControleerFuncties(*store_).back();
    EXPECT_TRUE(met.Gelukt);
    EXPECT_EQ(met.Code, "koppelingen.ms_uitslag_werkt_certificaat");
}

// The verdicts are a status record: codes and values, a failure when a part failed, and
// the failures' own words only in the log.
TEST_F(Functies, StoredOutcome) {
    // The failed part has its values, step and detail filled in, so that the round trip shows what
    // is kept and what is dropped.
    const std::vector<msbeheer::Uitslag> lijst = {
        {.Deel = "mail", .Gelukt = true, .Code = "koppelingen.ms_uitslag_werkt", .Rechten = "Mail.ReadWrite"},
        {.Deel = "teams",
         .Code = "toestand.fout_weigering_status",
         .Waarden = {{"status", "403"}},
         .Rechten = "Chat.ReadWrite",
         .Actie = "aanmelden",
         .Detail = "Graph geeft 403: {\"error\":{}}"}};
    constexpr std::string_view onderwerp = store::toestand::MsRechten;
    ASSERT_TRUE(msbeheer::BewaarUitslagen(*store_, onderwerp, lijst).has_value());
    const auto gelezen = msbeheer::LeesUitslagen(*store_, onderwerp);
    // The lines can be equal although Detail is lost, because regels does not include it; the
    // checks below look at the other fields.
    EXPECT_EQ(regels(gelezen), regels(lijst));
    ASSERT_EQ(gelezen.size(), 2u);
    EXPECT_TRUE(gelezen[0].Gelukt);
    EXPECT_EQ(gelezen[1].Waarden, lijst[1].Waarden);
    EXPECT_EQ(gelezen[1].Rechten, "Chat.ReadWrite");
    EXPECT_EQ(gelezen[1].Detail, "");
    const auto t = store::HaalToestand(*store_, onderwerp);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Soort, store::ToestandSoort::fout);
    // Searches the raw stored value, since an empty Detail after reading would not prove that the
    // words were left out when writing.
    EXPECT_EQ(t->Waarde.find("Graph geeft"), std::string::npos) << "Graph's words stay out of the value";

    // Saving an empty list replaces the earlier failure: with no failed part the record is ok.
    ASSERT_TRUE(msbeheer::BewaarUitslagen(*store_, onderwerp, {}).has_value());
    EXPECT_TRUE(msbeheer::LeesUitslagen(*store_, onderwerp).empty());
    EXPECT_EQ(store::HaalToestand(*store_, onderwerp)->Soort, store::ToestandSoort::ok);
    // A value that is not JSON must read as no verdicts, not as an error.
    ASSERT_TRUE(store::ZetToestand(*store_, onderwerp, store::ToestandSoort::ok, "", "geen json"));
    EXPECT_TRUE(msbeheer::LeesUitslagen(*store_, onderwerp).empty());
}

}  // namespace
}  // namespace orvanta
