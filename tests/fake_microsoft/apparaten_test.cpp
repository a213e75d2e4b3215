// The devices card's actions through the whole desk, against the fake directory: the
// group search partial, choosing groups, starting a run, the Intune certificate and its
// test, and who may do which.
#include <gmock/gmock.h>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "inventaris/inventaris.h"
#include "msgegevens/directory.h"
#include "msgegevens/intune.h"
#include "store/apparaten.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/desk_testhulp.h"

namespace orvanta {
namespace {

using fake::uitvoer;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using fake::kDirectoryScopes;

// Sends the requests a browser would send for the devices card, while a fake Microsoft directory
// in another process answers the desk. SetUp links the desk to that fake, chooses group g1 and
// signs in three users with different rights. A test then checks up to four places: the answer or
// page, the store, the status records read by code() and detail(), and the list of requests the
// fake received. The group list, the app token and a busy inventory run live outside the fixture,
// so SetUp forgets the first two and TearDown stops the last.
class Apparaten : public web::test::DeskTest {
  protected:
    void SetUp() override {
        // An ASSERT, because without the fake server nothing below can work; the test ends here
        // with a hint on how to start it.
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        DeskTest::SetUp();
        // Before the other commands to the fake, since the account, the token and the groups set
        // below have to survive it.
        fake::stuur("reset");
        // Both caches outlast a single test. Left filled, they could answer from the groups or the
        // token of the test before, without a request to the fake.
        msgegevens::VergeetGroepen();
        msgegevens::VergeetAppToken();
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        // The fake issues this refresh token itself, so it will recognise it later. Stored as
        // ms_refresh it makes the desk count as linked; the wizard test at the end empties it to
        // undo that.
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(db_->ZetGeheim("ms_refresh", t).has_value());
        // Points both the Graph calls and the sign-in at the fake. The Graph address carries the
        // version and a closing slash, the sign-in address neither.
        ASSERT_TRUE(db_->ZetInstelling("graph_basis", fake::adres() + "/v1.0/").has_value());
        ASSERT_TRUE(db_->ZetInstelling("graph_login", fake::adres()).has_value());
        // audits() counts rows in the audit table, so the audit log has to be on.
        ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1").has_value());
        // Three groups, of which g1 is chosen below. A search for "laptops" thus matches two
        // groups and may offer one.
        fake::stuur("collectie", {{"path", "/groups"},
                                  {"scope", kDirectoryScopes},
                                  {"items", json::array({{{"id", "g1"}, {"displayName", "Laptops Noord"}},
                                                         {{"id", "g2"}, {"displayName", "Laptops Zuid"}},
                                                         {{"id", "g3"}, {"displayName", "Printers"}}})}});
        ASSERT_TRUE(store::ZetInventarisBron(*db_, "g1", "Laptops Noord").has_value());
        int64_t id = 0;
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder", {}, &id);
        // The role list set here holds just agent, yet the tests rely on Bea still passing as
        // administrator.
        ASSERT_TRUE(store::ZetRollen(*db_, id, {"agent"}));
        // The right is given to the role manager, which makes Mia someone who may manage the links
        // without being an administrator. Anna has neither, so the three sessions cover the three
        // levels of access.
        ASSERT_TRUE(store::ZetRecht(*db_, "manager", "koppelingen.beheren", true));
        int64_t mia = 0;
        manager_ = sessie("Mia Manager", "mia@desk.nl", "agent", {}, &mia);
        ASSERT_TRUE(store::ZetRollen(*db_, mia, {"manager"}));
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent");
    }
    void TearDown() override {
        // Before the desk is taken down, because a run started by a test may still be busy and
        // would go on working while the fixture disappears.
        inventaris::Stop();
        DeskTest::TearDown();
    }
    // Gives -1 when the count cannot be read, so that a failed query is not taken for zero
    // entries.
    int64_t audits(std::string_view op) {
        return db_
            ->Schrijf([&](sqlite::Database& d) {
                return d.queryInt("SELECT count(*) FROM audit WHERE op = ?", std::string(op));
            })
            .value_or(-1);
    }
    // The code of the subject's status record; empty without one.
    std::string code(std::string_view onderwerp) {
        auto t = store::HaalToestand(*db_, onderwerp);
        return t ? t->Code : std::string();
    }
    // The precise reason kept with the status record, which the tests compare with what the page
    // shows; empty without a record.
    std::string detail(std::string_view onderwerp) {
        auto t = store::HaalToestand(*db_, onderwerp);
        return t ? t->Detail : std::string();
    }
    std::vector<std::string> groepIDs() {
        std::vector<std::string> uit;
        const auto bronnen = store::InventarisBronnen(*db_);
        // Records a failed read as a test failure, after which the loop runs over an empty list
        // instead of an absent value.
        EXPECT_TRUE(bronnen.has_value());
        for (const auto& b : bronnen.value_or(std::vector<store::InventarisBron>{})) uit.push_back(b.GroepID);
        return uit;
    }
    // A certificate and its key made by the openssl command line, as one PEM text.
    std::string openssl(const std::string& naam, const std::string& sleutelOpties) {
        // The name serves as the file name and as the CN of the certificate, so two certificates
        // in one test need different names.
        const std::string pad = map_.pad().string() + "/" + naam;
        uitvoer("openssl req -x509 -nodes -days 30 -subj /CN=" + naam + " " + sleutelOpties + " -keyout " + pad +
                ".key -out " + pad + ".crt 2>/dev/null");
        return uitvoer("cat " + pad + ".crt " + pad + ".key");
    }

    // An app registration in the fake tenant with this certificate and the Intune read right,
    // and the desk set to use it.
    void appMetCertificaat(const std::string& certPem) {
        // The client_id here has to equal the ms_client setting below, and the scope of the
        // collection has to equal the role given to the app. The one device in it gives the Intune
        // test something to read.
        fake::stuur("app", {{"client_id", "intune-app"},
                            {"cert_pem", certPem},
                            {"roles", json::array({"DeviceManagementManagedDevices.Read.All"})}});
        fake::stuur("collectie", {{"path", "/deviceManagement/managedDevices"},
                                  {"scope", "DeviceManagementManagedDevices.Read.All"},
                                  {"items", json::array({{{"id", "m1"}, {"serialNumber", "S1"}}})}});
        ASSERT_TRUE(db_->ZetInstelling("ms_client", "intune-app").has_value());
        ASSERT_TRUE(db_->ZetInstelling("ms_tenant", "contoso.onmicrosoft.com").has_value());
    }

    // The sessions of the three users, given as the last argument to get, post and upload.
    std::string beheerder_, manager_, agent_;
};

TEST_F(Apparaten, GroupSearchLeavesOutChosenGroupsAndAsksNothingForABlankTerm) {
    // The term is " laptops " with encoded spaces. It matches both laptop groups, so the search
    // trims it; g1 is left out because SetUp already chose it.
    auto treffers = get("/koppelingen/apparaten/zoek?q=%20laptops%20", beheerder_);
    ASSERT_EQ(treffers.status, 200);
    EXPECT_THAT(treffers.body, AllOf(HasSubstr("Kies de groep die je wilt toevoegen:"), HasSubstr("Laptops Zuid"),
                                     HasSubstr(R"(name="groep_id" value="g2")"), Not(HasSubstr("Laptops Noord"))));

    // Matches the chosen group alone, so the answer is the text for no result and not an empty
    // list.
    auto alleenGekozen = get("/koppelingen/apparaten/zoek?q=noord", beheerder_);
    EXPECT_THAT(alleenGekozen.body, HasSubstr("Geen groep gevonden met „noord”."));
    EXPECT_THAT(alleenGekozen.body, Not(HasSubstr("groep_id")));

    // With the cache still filled, even a real search might send no request, and the equal count
    // below would prove nothing.
    msgegevens::VergeetGroepen();
    const size_t voor = fake::verzoeken("/groups").size();
    auto leeg = get("/koppelingen/apparaten/zoek?q=%20%20", beheerder_);
    EXPECT_EQ(leeg.status, 200);
    EXPECT_EQ(std::string(text::Trim(leeg.body)), "");
    EXPECT_EQ(fake::verzoeken("/groups").size(), voor);
}

TEST_F(Apparaten, AFailingGroupSearchShowsAReadableError) {
    // Makes the group request fail with a 500. The partial itself still answers 200, because the
    // error is shown in the place of the results.
    fake::stuur("script", {{"method", "GET"}, {"path", "/v1.0/groups"}, {"status", 500}, {"body", "{}"}});
    auto a = get("/koppelingen/apparaten/zoek?q=laptops", beheerder_);
    EXPECT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("Zoeken in Microsoft 365 lukte niet: "));
    EXPECT_THAT(a.body, Not(HasSubstr("groep_id")));
}

TEST_F(Apparaten, GroupsAreAddedOnceAndRemovedByID) {
    const std::string terug = "/koppelingen?melding=apparaatgroep#apparaten";
    struct Geval {
        std::string groep, naam;
        std::vector<std::string> daarna;
    };
    // The cases run in this order on one database, each starting from what the one before left; g1
    // is there from SetUp. The first case has spaces around both values, and a stored "g2" shows
    // that the id is trimmed.
    const std::vector<Geval> gevallen = {
        {" g2 ", " Laptops Zuid ", {"g1", "g2"}},
        {"g2", "Laptops Zuid", {"g1", "g2"}},  // once
        {"  ", "Niemand", {"g1", "g2"}},       // an empty id stores nothing
    };
    for (const Geval& g : gevallen) {
        auto a =
            post("/koppelingen/apparaten/groep", web::test::V({{"groep_id", g.groep}, {"naam", g.naam}}), beheerder_);
        EXPECT_EQ(a.status, 303) << g.groep;
        // The redirect is the same whether or not a group was stored, so the list of ids below is
        // what tells the cases apart.
        EXPECT_EQ(a.headers.Get("Location"), terug) << g.groep;
        EXPECT_THAT(groepIDs(), ::testing::UnorderedElementsAreArray(g.daarna)) << g.groep;
    }
    // The number of the stored row and not the directory's id "g1": removal works with the row
    // number.
    const int64_t g1 = store::InventarisBronnen(*db_).value().front().ID;
    // None of these is the number of a row. They get the usual redirect, and both groups must
    // still be there afterwards.
    for (std::string id : {"0", "-1", "x"}) {
        auto a = post("/koppelingen/apparaten/groep/verwijderen", web::test::V({{"id", id}}), beheerder_);
        EXPECT_EQ(a.headers.Get("Location"), terug);
    }
    EXPECT_EQ(groepIDs().size(), 2u);
    auto a = post("/koppelingen/apparaten/groep/verwijderen", web::test::V({{"id", std::to_string(g1)}}), beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), terug);
    EXPECT_EQ(groepIDs().size(), 1u);
    EXPECT_THAT(get("/koppelingen?melding=apparaatgroep", beheerder_).body, HasSubstr("De groepen zijn opgeslagen."));
}

TEST_F(Apparaten, ASecondStartWhileARunIsBusyWritesNoAuditEntry) {
    // Empty collections for the members of g1 and for the devices, so that the run has answers to
    // finish on once its token arrives.
    fake::stuur("collectie",
                {{"path", "/groups/g1/transitiveMembers"}, {"scope", kDirectoryScopes}, {"items", json::array()}});
    fake::stuur("collectie", {{"path", "/devices"}, {"scope", kDirectoryScopes}, {"items", json::array()}});
    // Every token request of the run waits, so the run is still busy at the second start.
    fake::stuur("instellingen", {{"token_vertraging_ms", 1500}});
    // Started by the manager and then again by the administrator, so the refusal below comes from
    // the busy run and not from a missing right.
    auto eerste = post("/koppelingen/apparaten/bijwerken", http::Values{}, manager_);
    EXPECT_EQ(eerste.status, 303);
    EXPECT_EQ(eerste.headers.Get("Location"), "/koppelingen#apparaten");
    auto tweede = post("/koppelingen/apparaten/bijwerken", http::Values{}, beheerder_);
    EXPECT_EQ(tweede.headers.Get("Location"), "/koppelingen?melding=apparatenloopt#apparaten");
    // Counts both starts together: the first wrote its entry and the second added none.
    EXPECT_EQ(audits("apparaten.bijgewerkt"), 1);

    // Has to be fetched before the wait below, while the run is busy: the page then shows the
    // progress step in place of the start button, and afterwards the other way round.
    auto pagina = get("/koppelingen?melding=apparatenloopt", beheerder_);
    EXPECT_THAT(pagina.body, AllOf(HasSubstr("Er loopt al een inventarisatie"), HasSubstr("id=\"apparaten-stap\""),
                                   Not(HasSubstr("action=\"/koppelingen/apparaten/bijwerken\""))));
    inventaris::WachtOpRun();
    EXPECT_THAT(get("/koppelingen", beheerder_).body, AllOf(Not(HasSubstr("id=\"apparaten-stap\"")),
                                                            HasSubstr("action=\"/koppelingen/apparaten/bijwerken\"")));
}

TEST_F(Apparaten, ARightHolderSearchesAndRunsButNoCertificateAction) {
    EXPECT_EQ(get("/koppelingen/apparaten/zoek?q=printers", manager_).status, 200);
    EXPECT_EQ(get("/koppelingen/apparaten/status", manager_).status, 200);
    // A usable RSA certificate with its key, so the upload further down can be refused for the
    // user's role and not for the contents of the file.
    const std::string pem = openssl("rsa", "-newkey rsa:2048");
    struct Verzoek {
        std::string methode, pad;
    };
    for (const Verzoek& v : std::vector<Verzoek>{{"POST", "/koppelingen/intune/certificaat"},
                                                 {"POST", "/koppelingen/intune/certificaat/maken"},
                                                 {"GET", "/koppelingen/intune/certificaat/cer"},
                                                 {"POST", "/koppelingen/intune/certificaat/wissen"}}) {
        // The path that ends in "certificaat" is the upload and needs a file in the form; "/maken"
        // and "/wissen" get an empty post, and "/cer" is a GET.
        auto a = v.methode == "GET"               ? get(v.pad, manager_)
                 : v.pad.ends_with("certificaat") ? upload(v.pad, {{"certificaat", "eigen.pem", pem}}, {}, manager_)
                                                  : post(v.pad, http::Values{}, manager_);
        EXPECT_EQ(a.status, 403) << v.pad;
        EXPECT_THAT(a.body, HasSubstr("Alleen een beheerder kan dit.")) << v.pad;
    }
    EXPECT_FALSE(msgegevens::IntuneCertificaatStand(*db_).first) << "nothing was stored";
    // Without the right nobody searches or starts anything.
    EXPECT_EQ(get("/koppelingen/apparaten/zoek?q=printers", agent_).status, 403);
    EXPECT_EQ(post("/koppelingen/apparaten/bijwerken", http::Values{}, agent_).status, 403);
    // Checks that the refused request started no run in the background either.
    EXPECT_FALSE(inventaris::Bezig());
}

TEST_F(Apparaten, UploadKeepsOnlyAnRsaCertificateWithItsKey) {
    struct Geval {
        std::string naam, pem, fout;
    };
    // The first file has its key but is not RSA. The second is RSA, but its key went to /dev/null
    // and only the certificate reached the output.
    const std::vector<Geval> gevallen = {
        {"ECDSA", openssl("ec", "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"), "prive-sleutel"},
        {"certificate without key",
         uitvoer("openssl req -x509 -nodes -days 1 -subj /CN=los -newkey rsa:2048 "
                 "-keyout /dev/null 2>/dev/null"),
         "geen prive-sleutel gevonden in het bestand"},
    };
    for (const Geval& g : gevallen) {
        auto a = upload("/koppelingen/intune/certificaat", {{"certificaat", "eigen.pem", g.pem}}, {}, beheerder_);
        EXPECT_EQ(a.status, 303) << g.naam;
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen#apparaten") << g.naam;
        EXPECT_EQ(db_->Geheim("intune_cert_pem"), "") << g.naam;
        // The precise reason goes to the log; the page names the refusal in the reader's words.
        EXPECT_EQ(code("intune_cert"), "koppelingen.intune_cert_ongeldig") << g.naam;
        EXPECT_THAT(detail("intune_cert"), HasSubstr(g.fout)) << g.naam;
    }
    auto pagina = get("/koppelingen", beheerder_).body;
    EXPECT_THAT(pagina, AllOf(HasSubstr("id=\"intune-cert-fout\""),
                              HasSubstr("het moet een RSA-certificaat met de bijbehorende prive-sleutel bevatten"),
                              Not(HasSubstr("geen prive-sleutel gevonden"))));

    // A form without a file gets a code of its own, so the page can ask for a file instead of
    // calling the certificate wrong.
    auto zonderBestand = upload("/koppelingen/intune/certificaat", {}, {}, beheerder_);
    EXPECT_EQ(zonderBestand.status, 303);
    EXPECT_EQ(code("intune_cert"), "koppelingen.intune_cert_geen_bestand");
    EXPECT_THAT(get("/koppelingen", beheerder_).body,
                HasSubstr("Kies eerst een bestand met het certificaat en de sleutel."));

    // Planted so that the check below means something: a new certificate has to clear the result
    // of a test done with the previous one.
    ASSERT_TRUE(store::ZetToestand(*db_, "intune_test", store::ToestandSoort::ok, "koppelingen.intune_test_gelukt")
                    .has_value());
    auto goed = upload("/koppelingen/intune/certificaat",
                       {{"certificaat", "eigen.pem", openssl("Desk", "-newkey rsa:2048")}}, {}, beheerder_);
    EXPECT_EQ(goed.status, 303);
    EXPECT_TRUE(msgegevens::IntuneCertificaatStand(*db_).first);
    // The refusals above left an error under intune_cert; a good upload removes it.
    EXPECT_FALSE(store::HaalToestand(*db_, "intune_cert"));
    EXPECT_FALSE(store::HaalToestand(*db_, "intune_test"));
    // "Desk" is the CN given to openssl() above, so the message names the holder read from the
    // certificate.
    EXPECT_EQ(toestandTekst(store::toestand::MsMelding, store::ToestandSoort::ok),
              "Certificaat bewaard voor Desk. Klik op Intune controleren om te zien of het werkt.");
}

TEST_F(Apparaten, MadeCertificateDownloadsUntilItIsRemoved) {
    // An old upload error, planted to show that making a certificate clears it as well.
    ASSERT_TRUE(store::ZetToestand(*db_, "intune_cert", store::ToestandSoort::fout, "koppelingen.intune_cert_ongeldig")
                    .has_value());
    auto gemaakt = post("/koppelingen/intune/certificaat/maken", http::Values{}, beheerder_);
    EXPECT_EQ(gemaakt.status, 303);
    EXPECT_FALSE(store::HaalToestand(*db_, "intune_cert"));
    EXPECT_THAT(toestandTekst(store::toestand::MsMelding, store::ToestandSoort::ok),
                StartsWith("Certificaat gemaakt."));

    auto cer = get("/koppelingen/intune/certificaat/cer", beheerder_);
    ASSERT_EQ(cer.status, 200);
    EXPECT_EQ(cer.headers.Get("Content-Type"), "application/x-pem-file");
    EXPECT_THAT(cer.headers.Get("Content-Disposition"), HasSubstr("attachment; filename=\"orvanta-intune.cer\""));
    EXPECT_EQ(cer.headers.Get("Cache-Control"), "no-store");
    EXPECT_THAT(cer.body, StartsWith("-----BEGIN CERTIFICATE-----"));
    // The stored secret holds the private key too, so the download has to leave that part out.
    EXPECT_THAT(cer.body, Not(HasSubstr("PRIVATE KEY")));
    const auto [er, stand] = msgegevens::IntuneCertificaatStand(*db_);
    ASSERT_TRUE(er);
    // The fingerprint on the page must be that of the stored certificate, next to the link to
    // download it.
    EXPECT_THAT(get("/koppelingen", beheerder_).body,
                AllOf(HasSubstr(stand.Vingerafdruk), HasSubstr("/koppelingen/intune/certificaat/cer")));

    // An app registration that carries this certificate: the test succeeds and caches the app token.
    appMetCertificaat(cer.body);
    ASSERT_EQ(post("/koppelingen/intune/test", http::Values{}, manager_).status, 303);
    // An ASSERT, because the rest of the test is about what happens to the token that this success
    // left behind.
    ASSERT_EQ(code("intune_test"), "koppelingen.intune_test_gelukt");
    EXPECT_THAT(get("/koppelingen", manager_).body, HasSubstr("app (certificaat): gelukt ("));
    auto weg = post("/koppelingen/intune/certificaat/wissen", http::Values{}, beheerder_);
    EXPECT_EQ(weg.headers.Get("Location"), "/koppelingen#apparaten");
    EXPECT_EQ(db_->Geheim("intune_cert_pem"), "");
    // The result of the test goes together with the certificate it was about.
    EXPECT_FALSE(store::HaalToestand(*db_, "intune_test"));
    auto geen = get("/koppelingen/intune/certificaat/cer", beheerder_);
    EXPECT_EQ(geen.status, 404);
    EXPECT_THAT(geen.body, HasSubstr("Er is nog geen certificaat gemaakt."));

    // The test now reports the missing certificate, not the token it got with it.
    const size_t tokens = fake::verzoeken("/oauth2/v2.0/token").size();
    auto test = post("/koppelingen/intune/test", http::Values{}, manager_);
    EXPECT_EQ(test.headers.Get("Location"), "/koppelingen#apparaten");
    EXPECT_EQ(code("intune_test"), "koppelingen.intune_test_geen_certificaat");
    EXPECT_THAT(get("/koppelingen", manager_).body,
                AllOf(HasSubstr("app (certificaat): geen certificaat gevonden"), Not(HasSubstr("gelukt ("))));
    // An equal count shows that the desk stopped at the missing certificate without asking
    // Microsoft for a token.
    EXPECT_EQ(fake::verzoeken("/oauth2/v2.0/token").size(), tokens);
}

TEST_F(Apparaten, ANewOrUploadedCertificateIsUsedAtOnce) {
    ASSERT_EQ(post("/koppelingen/intune/certificaat/maken", http::Values{}, beheerder_).status, 303);
    // The full PEM with its key, kept to upload again at the end. The app registration below gets
    // the downloaded certificate and keeps it for the whole test.
    const std::string bekend = db_->Geheim("intune_cert_pem");
    appMetCertificaat(get("/koppelingen/intune/certificaat/cer", beheerder_).body);
    // Runs the Intune test and returns the resulting code. It uses EXPECT because ASSERT needs a
    // function that returns void.
    auto intuneTest = [&] {
        EXPECT_EQ(post("/koppelingen/intune/test", http::Values{}, manager_).status, 303);
        return code("intune_test");
    };
    // This success caches a token for the first certificate, which is what the next step must not
    // fall back on.
    ASSERT_EQ(intuneTest(), "koppelingen.intune_test_gelukt");

    // A certificate the app registration does not carry: refused by Microsoft, not hidden behind
    // the token of the one before.
    ASSERT_EQ(post("/koppelingen/intune/certificaat/maken", http::Values{}, beheerder_).status, 303);
    // Microsoft's answer goes to the log only; the page says that Microsoft refused.
    EXPECT_EQ(intuneTest(), "koppelingen.intune_test_mislukt");
    EXPECT_THAT(detail("intune_test"), HasSubstr("AADSTS700027"));
    EXPECT_THAT(get("/koppelingen", manager_).body,
                AllOf(HasSubstr("app (certificaat): Microsoft weigerde de test."), Not(HasSubstr("AADSTS700027"))));
    // Asked a second time to show that the failure was not stored as if it were a usable token.
    ASSERT_EQ(intuneTest(), "koppelingen.intune_test_mislukt");
    ASSERT_THAT(detail("intune_test"), HasSubstr("AADSTS700027")) << "a failed request leaves no token behind";

    // The known certificate uploaded again works at once.
    ASSERT_EQ(upload("/koppelingen/intune/certificaat", {{"certificaat", "eigen.pem", bekend}}, {}, beheerder_).status,
              303);
    EXPECT_EQ(intuneTest(), "koppelingen.intune_test_gelukt");
    // Counted after a success with the same certificate, so the next test can be served from the
    // cache and the number has to stay equal.
    const size_t tokens = fake::verzoeken("/oauth2/v2.0/token").size();
    EXPECT_EQ(intuneTest(), "koppelingen.intune_test_gelukt");
    EXPECT_EQ(fake::verzoeken("/oauth2/v2.0/token").size(), tokens) << "an unchanged certificate keeps its token";
}

// The card names the interval the worker uses, also outside the range the settings page offers.
TEST_F(Apparaten, TheCardShowsTheIntervalTheScheduleUses) {
    // Empty text and text that is not a number fall back to 24. Numbers are shown as stored, also
    // 0 and 1000.
    const struct {
        std::string opgeslagen, getoond;
    } gevallen[] = {{"", "24"}, {"onzin", "24"}, {"0", "0"}, {"6", "6"}, {"1000", "1000"}};
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.opgeslagen);
        // Written past the catalogue's checks, as an older desk or a hand in the database left it.
        ASSERT_TRUE(db_->Schrijf([&](sqlite::Database& d) {
            return d.run("INSERT OR REPLACE INTO settings (key, value) VALUES ('inventaris_interval_uren', ?)",
                         g.opgeslagen);
        }));
        // The row was written with SQL, past ZetInstelling, so the desk has to drop its remembered
        // settings before the page shows the new value.
        db_->VergeetInstellingen();
        const std::string pagina = get("/koppelingen", beheerder_).body;
        const size_t hint = pagina.find("Dat gebeurt elke ");
        ASSERT_NE(hint, std::string::npos);
        // Compares the text from the hint up to the next tag as a whole, so 6 must give "Dat
        // gebeurt elke 6 uur vanzelf." with nothing before or after the number.
        EXPECT_EQ(pagina.substr(hint, pagina.find('<', hint) - hint),
                  "Dat gebeurt elke " + g.getoond + " uur vanzelf.");
    }
}

TEST_F(Apparaten, CertificateActionsReturnToTheWizardWhileItIsOpen) {
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", "").has_value());  // nothing linked: the wizard shows
    // The same action returns to "/koppelingen#apparaten" when the desk is linked; here it goes
    // back to the certificate step of the wizard.
    auto gemaakt = post("/koppelingen/intune/certificaat/maken", http::Values{}, beheerder_);
    EXPECT_EQ(gemaakt.headers.Get("Location"), "/koppelingen?stap=certificaat#ms");
    auto test = post("/koppelingen/intune/test", http::Values{}, beheerder_);
    // Only the return address matters here. No app registration was set up for this test, so its
    // outcome is not checked.
    EXPECT_EQ(test.headers.Get("Location"), "/koppelingen?stap=test#ms");
}

}  // namespace
}  // namespace orvanta
