// The Intune app certificate against the openssl command line and the fake identity
// platform: making and uploading certificates, the signed client assertion, the app
// token cache, and the serial numbers read from Intune's managed devices.
#include "msgegevens/intune.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "crypto/crypto.h"
#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "store/testhulp.h"

namespace orvanta {
namespace {

using fake::uitvoer;

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kIntuneClient = "intune-app";
constexpr std::string_view kIntuneTenant = "contoso.onmicrosoft.com";

class Intune : public store::test::StoreTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        StoreTest::SetUp();
        fake::stuur("reset");
        msgegevens::VergeetAppToken();
        // The fake checks the assertion's times against the real clock.
        store_->ZetKlok([this] { return std::chrono::system_clock::now() + verschuiving_; });
        zet("graph_basis", fake::adres() + "/v1.0/");
        zet("graph_login", fake::adres() + "/");
        zet("ms_client", kIntuneClient);
        zet("ms_tenant", kIntuneTenant);
    }
    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetInstelling(k, w).has_value()); }
    // Writes a file in the test's folder; its path.
    std::string bestand(const std::string& naam, std::string_view inhoud) {
        std::string pad = map_.pad().string() + "/" + naam;
        std::ofstream(pad) << inhoud;
        return pad;
    }
    // A new certificate and key made by the openssl command line: certificate PEM, then key PEM.
    std::pair<std::string, std::string> openssl(const std::string& naam, const std::string& sleutelOpties) {
        std::string c = map_.pad().string() + "/" + naam + ".crt", k = map_.pad().string() + "/" + naam + ".key";
        uitvoer("openssl req -x509 -nodes -days 30 -subj /CN=" + naam + " " + sleutelOpties + " -keyout " + k +
                " -out " + c + " 2>/dev/null");
        return {uitvoer("cat " + c), uitvoer("cat " + k)};
    }
    void registreer(const std::string& certPem, const json& rollen = json::array()) {
        fake::stuur("app", {{"client_id", kIntuneClient}, {"cert_pem", certPem}, {"roles", rollen}});
    }
    void verzetKlok(std::chrono::seconds s) {
        verschuiving_ += s;
        fake::stuur("klok", {{"seconden", s.count()}});
    }
    static size_t tokenVerzoeken() { return fake::verzoeken("/oauth2/v2.0/token").size(); }

    std::chrono::seconds verschuiving_{0};
};

TEST_F(Intune, MadeCertificateAgreesWithOpenssl) {
    auto cert = msgegevens::MaakIntuneCertificaat(*store_);
    ASSERT_TRUE(cert.has_value()) << cert.error().tekst();
    EXPECT_THAT(*cert, StartsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_THAT(*cert, Not(HasSubstr("PRIVATE KEY")));
    EXPECT_THAT(store_->Geheim("intune_cert_pem"), HasSubstr("-----BEGIN PRIVATE KEY-----"));
    EXPECT_THAT(store_->InstellingOf("intune_cert_pem", ""), Not(HasSubstr("PRIVATE"))) << "kept sealed";

    auto [opgeslagen, stand] = msgegevens::IntuneCertificaatStand(*store_);
    ASSERT_TRUE(opgeslagen);
    EXPECT_EQ(stand.Onderwerp, "Orvanta");
    EXPECT_TRUE(stand.Geldig);
    EXPECT_THAT(stand.Vingerafdruk, ::testing::MatchesRegex("[0-9A-F]{40}"));

    std::string pad = bestand("gemaakt.crt", *cert);
    std::string regels = uitvoer("openssl x509 -noout -subject -enddate -fingerprint -sha1 -in " + pad);
    EXPECT_THAT(regels, HasSubstr("subject=CN = Orvanta\n"));
    std::string vinger = stand.Vingerafdruk, metDubbelepunt;
    for (size_t i = 0; i < vinger.size(); i += 2) metDubbelepunt += (i ? ":" : "") + vinger.substr(i, 2);
    EXPECT_THAT(regels, HasSubstr("Fingerprint=" + metDubbelepunt));
    std::string einde =
        uitvoer("date -u -d \"$(openssl x509 -noout -enddate -in " + pad + " | cut -d= -f2)\" +%d-%m-%Y");
    EXPECT_EQ(einde, stand.VerlooptTekst + "\n");
    EXPECT_EQ(einde, uitvoer("date -u -d '+2 years' +%d-%m-%Y")) << "two calendar years from today";
    std::string tekst = uitvoer("openssl x509 -noout -text -in " + pad);
    EXPECT_THAT(tekst, HasSubstr("Public-Key: (2048 bit)"));
    EXPECT_THAT(tekst, HasSubstr("CA:FALSE"));
    EXPECT_THAT(tekst, HasSubstr("Digital Signature\n"));

    auto cer = msgegevens::IntuneCer(*store_);
    ASSERT_TRUE(cer.has_value());
    EXPECT_EQ(*cer, *cert);
}

TEST_F(Intune, UploadsAcceptOnlyAnRsaCertificateWithItsOwnKey) {
    auto [rsaCert, rsaKey] = openssl("rsa", "-newkey rsa:2048");
    auto [andereCert, andereKey] = openssl("ander", "-newkey rsa:2048");
    auto [ecCert, ecKey] = openssl("ec", "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1");
    ASSERT_THAT(rsaKey, HasSubstr("BEGIN PRIVATE KEY"));
    ASSERT_THAT(ecKey, HasSubstr("BEGIN PRIVATE KEY"));
    std::string pkcs1 = uitvoer("openssl rsa -traditional -in " + map_.pad().string() + "/rsa.key 2>/dev/null");
    ASSERT_THAT(pkcs1, HasSubstr("BEGIN RSA PRIVATE KEY"));
    const std::string kapot = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

    struct Geval {
        std::string naam, pem, fout;
    };
    const std::vector<Geval> gevallen = {
        {"key before certificate", rsaKey + rsaCert, ""},
        {"second certificate parses", "tekst ervoor\n" + kapot + rsaCert + andereCert + rsaKey, ""},
        {"non-RSA PKCS #8 key, then PKCS #1", ecKey + pkcs1 + rsaCert, ""},
        {"ECDSA certificate", ecCert + rsaKey, "het certificaat gebruikt geen RSA"},
        {"ECDSA certificate with its own key", ecCert + ecKey, "geen prive-sleutel gevonden in het bestand"},
        {"key of another certificate", rsaCert + andereKey,
         "het certificaat en de prive-sleutel horen niet bij elkaar"},
        {"certificate alone", rsaCert, "geen prive-sleutel gevonden in het bestand"},
        {"no certificate", rsaKey, "geen certificaat gevonden in het bestand"},
    };
    auto gemaakt = msgegevens::MaakIntuneCertificaat(*store_);
    ASSERT_TRUE(gemaakt.has_value());
    const std::string bewaard = store_->Geheim("intune_cert_pem");
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto r = msgegevens::BewaarIntuneCertificaat(*store_, g.pem);
        if (g.fout.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().tekst();
            EXPECT_EQ(r->Onderwerp, "rsa");
            EXPECT_EQ(store_->Geheim("intune_cert_pem"), g.pem) << "stored as uploaded";
            ASSERT_TRUE(store_->ZetGeheim("intune_cert_pem", bewaard).has_value());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().tekst(), g.fout);
            EXPECT_EQ(store_->Geheim("intune_cert_pem"), bewaard) << "a refused upload stores nothing";
        }
    }
}

TEST_F(Intune, CertificateEndingBeyondTheClockSaturates) {
    auto [cert, sleutel] = openssl("lang", "-newkey rsa:2048 -days 100000");
    auto r = msgegevens::BewaarIntuneCertificaat(*store_, cert + sleutel);
    ASSERT_TRUE(r.has_value()) << r.error().tekst();
    EXPECT_EQ(r->Verloopt, store::Moment::max());
    EXPECT_THAT(r->VerlooptTekst, ::testing::EndsWith("-2300"));
    EXPECT_TRUE(r->Geldig);
}

TEST_F(Intune, FakeAcceptsOurAssertionAndRefusesAChangedOne) {
    auto cert = msgegevens::MaakIntuneCertificaat(*store_);
    ASSERT_TRUE(cert.has_value());
    registreer(*cert);
    const std::string adres = fake::adres() + "/" + std::string(kIntuneTenant) + "/oauth2/v2.0/token";
    auto verklaring = msgegevens::verklaringVoorPem(store_->Geheim("intune_cert_pem"), kIntuneClient, adres,
                                                    std::chrono::system_clock::now());
    ASSERT_TRUE(verklaring.has_value());

    auto vraag = [&](const std::string& assertion) {
        http::Values form;
        form.Add("grant_type", "client_credentials");
        form.Add("client_id", std::string(kIntuneClient));
        form.Add("scope", "https://graph.microsoft.com/.default");
        form.Add("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
        form.Add("client_assertion", assertion);
        auto a = graph::postForm(adres, form);
        return a ? json::parse(*a, nullptr, false) : json();
    };
    EXPECT_TRUE(vraag(*verklaring).contains("access_token"));

    // The same signature over other claims: a longer lifetime.
    auto punt = verklaring->find('.'), punt2 = verklaring->rfind('.');
    auto claims =
        json::parse(*crypto::Base64Decode(verklaring->substr(punt + 1, punt2 - punt - 1), crypto::Base64Form::RawUrl));
    claims["exp"] = claims["exp"].get<int64_t>() + 3600;
    std::string veranderd = verklaring->substr(0, punt + 1) +
                            crypto::Base64Encode(claims.dump(), crypto::Base64Form::RawUrl) + verklaring->substr(punt2);
    json geweigerd = vraag(veranderd);
    EXPECT_FALSE(geweigerd.contains("access_token"));
    EXPECT_THAT(geweigerd.value("error_description", ""), HasSubstr("AADSTS700027"));

    // Through the desk: the test request reaches Intune with the app token.
    registreer(*cert, {"DeviceManagementManagedDevices.Read.All"});
    fake::stuur("collectie", {{"path", "/deviceManagement/managedDevices"},
                              {"scope", "DeviceManagementManagedDevices.Read.All"},
                              {"items", json::array({{{"id", "m1"}, {"serialNumber", "S1"}}})}});
    auto test = msgegevens::TestIntuneApp(*store_);
    ASSERT_TRUE(test.has_value()) << test.error().tekst();
    EXPECT_GT(*test, 0u);
}

TEST_F(Intune, AppTokenCachedPerClientAndTenantUntilAMinuteBeforeItEnds) {
    auto cert = msgegevens::MaakIntuneCertificaat(*store_);
    ASSERT_TRUE(cert.has_value());
    registreer(*cert);
    fake::stuur("app", {{"client_id", "tweede-app"}, {"cert_pem", *cert}});
    verzetKlok(std::chrono::seconds(0));

    auto eerste = msgegevens::intuneToegangstoken(*store_);
    ASSERT_TRUE(eerste.has_value()) << eerste.error().tekst();
    EXPECT_EQ(tokenVerzoeken(), 1u);
    verzetKlok(std::chrono::seconds(3538));
    EXPECT_EQ(msgegevens::intuneToegangstoken(*store_).value_or(""), *eerste) << "expires_in 3599: reused for 3539 s";
    EXPECT_EQ(tokenVerzoeken(), 1u);
    verzetKlok(std::chrono::seconds(2));
    ASSERT_TRUE(msgegevens::intuneToegangstoken(*store_).has_value());
    EXPECT_EQ(tokenVerzoeken(), 2u) << "asked again from 3539 s on";

    zet("ms_tenant", "fabrikam.onmicrosoft.com");
    ASSERT_TRUE(msgegevens::intuneToegangstoken(*store_).has_value());
    EXPECT_EQ(tokenVerzoeken(), 3u) << "another tenant never takes the cached token";
    EXPECT_THAT(fake::verzoeken("/oauth2/v2.0/token").back()["path"].get<std::string>(),
                HasSubstr("fabrikam.onmicrosoft.com"));
    zet("ms_client", "tweede-app");
    ASSERT_TRUE(msgegevens::intuneToegangstoken(*store_).has_value());
    EXPECT_EQ(tokenVerzoeken(), 4u) << "another client never takes the cached token";

    fake::stuur("instellingen", {{"levensduur", 30}});
    msgegevens::VergeetAppToken();
    ASSERT_TRUE(msgegevens::intuneToegangstoken(*store_).has_value());
    verzetKlok(std::chrono::seconds(29));
    ASSERT_TRUE(msgegevens::intuneToegangstoken(*store_).has_value());
    EXPECT_EQ(tokenVerzoeken(), 5u) << "expires_in 30: reused for 30 s";
    verzetKlok(std::chrono::seconds(1));
    ASSERT_TRUE(msgegevens::intuneToegangstoken(*store_).has_value());
    EXPECT_EQ(tokenVerzoeken(), 6u);
}

TEST_F(Intune, AppTokenFailures) {
    // No certificate stored.
    auto geen = msgegevens::intuneToegangstoken(*store_);
    ASSERT_FALSE(geen.has_value());
    EXPECT_EQ(geen.error().tekst(), "certificaat: geen certificaat gevonden in het bestand");

    // Made three years ago: stored, but expired.
    store_->ZetKlok([] { return std::chrono::system_clock::now() - std::chrono::hours(24 * 365 * 3); });
    ASSERT_TRUE(msgegevens::MaakIntuneCertificaat(*store_).has_value());
    store_->ZetKlok({});  // the system clock
    auto [opgeslagen, stand] = msgegevens::IntuneCertificaatStand(*store_);
    EXPECT_TRUE(opgeslagen);
    EXPECT_FALSE(stand.Geldig);
    auto verlopen = msgegevens::intuneToegangstoken(*store_);
    ASSERT_FALSE(verlopen.has_value());
    EXPECT_EQ(verlopen.error().tekst(), "het certificaat is verlopen op " + stand.VerlooptTekst);
    EXPECT_EQ(tokenVerzoeken(), 0u);

    // A certificate the app registration does not carry: Microsoft's words, shortened.
    ASSERT_TRUE(msgegevens::MaakIntuneCertificaat(*store_).has_value());
    fake::stuur("app", {{"client_id", kIntuneClient}});
    auto onbekend = msgegevens::intuneToegangstoken(*store_);
    ASSERT_FALSE(onbekend.has_value());
    EXPECT_THAT(onbekend.error().tekst(), StartsWith("aanmelden als app mislukt: AADSTS700027"));
    EXPECT_THAT(onbekend.error().tekst(), Not(HasSubstr("Trace ID")));

    zet("ms_client", " ");
    EXPECT_EQ(msgegevens::intuneToegangstoken(*store_).error().tekst(),
              "er is nog geen app-registratie (client-id) ingesteld");
    zet("ms_client", kIntuneClient);
    zet("ms_tenant", "");
    EXPECT_EQ(msgegevens::intuneToegangstoken(*store_).error().tekst(),
              "er is nog geen Microsoft 365-domein ingesteld");
}

TEST_F(Intune, ShortMicrosoftErrorsAndHints) {
    struct Geval {
        std::string in, uit;
    };
    const std::string lang(250, 'x');
    for (const auto& g : std::vector<Geval>{
             {"AADSTS700027: fout.\r\nTrace ID: 1\r\nCorrelation ID: 2", "AADSTS700027: fout."},
             {"Trace ID aan het begin", "Trace ID aan het begin"},
             {lang, std::string(200, 'x') + "..."},
         })
        EXPECT_EQ(msgegevens::korteMicrosoftFout(g.in), g.uit);
    EXPECT_THAT(msgegevens::intuneHint(Fout("AADSTS65001: The user or administrator has not consented")),
                StartsWith("Intune-rechten zijn nog niet goedgekeurd."));
    EXPECT_EQ(msgegevens::intuneHint(Fout("Microsoft 365 is nog niet gekoppeld")),
              "nog niet gekoppeld; meld eerst aan bij Microsoft 365.");
    EXPECT_EQ(msgegevens::intuneHint(Fout("iets\nanders")), "iets anders");
}

json toestel(std::string id, std::string naam, std::string serie, std::string upn = "") {
    return {{"azureADDeviceId", id},    {"deviceName", naam},
            {"serialNumber", serie},    {"manufacturer", "Dell"},
            {"model", "Latitude 5440"}, {"operatingSystem", "Windows"},
            {"userPrincipalName", upn}, {"userDisplayName", upn.empty() ? "" : "Piet"}};
}

TEST_F(Intune, SerialNumbersByIdAndByName) {
    auto cert = msgegevens::MaakIntuneCertificaat(*store_);
    ASSERT_TRUE(cert.has_value());
    registreer(*cert, {"DeviceManagementManagedDevices.Read.All"});
    fake::stuur("collectie", {{"path", "/deviceManagement/managedDevices"},
                              {"scope", "DeviceManagementManagedDevices.Read.All"},
                              {"items", json::array({
                                            toestel(" AB-1 ", "PC-1", "", "Piet@Contoso.nl"),
                                            toestel("ab-1", "PC-1b", "SER-2", "jan@contoso.nl"),
                                            toestel("", "Zonder-id", "SER-3"),
                                            toestel("cd-2", "pc-1", "SER-4"),
                                        })}});
    auto s = msgegevens::IntuneSerienummers(*store_);
    EXPECT_TRUE(s.fouten.empty());
    EXPECT_THAT(s.notities, ::testing::ElementsAre("app (certificaat): 2 apparaten"));
    ASSERT_EQ(s.perID.size(), 2u);
    const auto& eerste = s.perID.at("ab-1");
    EXPECT_EQ(eerste.Serienummer, "SER-2") << "the second fills what the first left empty";
    EXPECT_EQ(eerste.Naam, "PC-1");
    EXPECT_EQ(eerste.Model, "Dell Latitude 5440");
    EXPECT_EQ(eerste.EigenaarMail, "piet@contoso.nl");
    EXPECT_EQ(s.perNaam.count("zonder-id"), 0u) << "no id: absent from both maps";
    ASSERT_EQ(s.perNaam.count("pc-1"), 1u);
    EXPECT_EQ(s.perNaam.at("pc-1").ID, "cd-2") << "a later device of the same name replaces";
    EXPECT_EQ(s.perNaam.at("pc-1b").Serienummer, "SER-2");
    auto verzoek = fake::verzoeken("/deviceManagement/managedDevices");
    ASSERT_FALSE(verzoek.empty());
}

TEST_F(Intune, SerialNumbersWithoutCertificateOrDelegatedRight) {
    auto s = msgegevens::IntuneSerienummers(*store_);
    EXPECT_TRUE(s.perID.empty());
    EXPECT_TRUE(s.notities.empty());
    EXPECT_THAT(s.fouten, ::testing::ElementsAre("nog niet gekoppeld; meld eerst aan bij Microsoft 365."));
}

}  // namespace
}  // namespace orvanta
