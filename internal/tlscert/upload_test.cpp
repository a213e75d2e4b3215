#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tlscert/testhulp.h"
#include "tlscert/tlscert.h"

namespace orvanta::tlscert {
namespace {

using namespace testhulp;
using std::chrono::days;

// What an organisation could upload, made with the openssl command line: a
// root, an intermediate, and leaves of several kinds signed by the intermediate.
class Uploads : public ::testing::Test {
  protected:
    static constexpr const char* kExtensies = R"([tussen]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
[server]
subjectAltName=DNS:*.desk.example,DNS:desk.example
extendedKeyUsage=serverAuth
[client]
subjectAltName=DNS:desk.example
extendedKeyUsage=clientAuth
[geen_eku]
subjectAltName=DNS:desk.example
[alleen_wild]
subjectAltName=DNS:*.desk.example,DNS:*.andere.example
)";

    void SetUp() override {
        map_.Schrijf("ext.cnf", kExtensies);
        Openssl(
            "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem "
            "-days 3650 -subj /CN=Test-Root -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign");
        Onderteken("tussen", "root", "tussen", "ec -pkeyopt ec_paramgen_curve:P-256", 3650);
        Onderteken("blad", "tussen", "server", "ec -pkeyopt ec_paramgen_curve:P-256", 365);
        Onderteken("client", "tussen", "client", "ec -pkeyopt ec_paramgen_curve:P-256", 365);
        Onderteken("geen_eku", "tussen", "geen_eku", "ec -pkeyopt ec_paramgen_curve:P-256", 365);
        Onderteken("wild", "tussen", "alleen_wild", "ec -pkeyopt ec_paramgen_curve:P-256", 365);
        Onderteken("rsa", "tussen", "server", "rsa:2048", 365);
        Onderteken("ed", "tussen", "server", "ed25519", 365);
        Onderteken("kort", "tussen", "server", "ec -pkeyopt ec_paramgen_curve:P-256", 1);
        Openssl("pkey -in rsa.key -traditional -out rsa_trad.key");
        Openssl("ec -in blad.key -out blad_sec1.key");
        Openssl("pkcs8 -topk8 -in blad.key -passout pass:geheim -out blad_versleuteld.key");
        Openssl("genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out ander.key");
        map_.Schrijf("keten.pem", Lees("tussen.pem") + Lees("root.pem"));
        Openssl("pkcs12 -export -inkey blad.key -in blad.pem -certfile keten.pem -passout pass:geheim -out blad.pfx");
        Openssl(
            "pkcs12 -export -legacy -inkey blad.key -in blad.pem -certfile keten.pem -passout pass:geheim "
            "-out legacy.pfx");
        Openssl("pkcs12 -export -nokeys -in blad.pem -certfile keten.pem -passout pass:geheim -out zonder.pfx");
    }

    // <naam>.pem and <naam>.key: a leaf or intermediate signed by <door>.
    void Onderteken(const std::string& naam, const std::string& door, const std::string& ext,
                    const std::string& sleutel, int dagen) {
        Openssl("req -new -newkey " + sleutel + " -nodes -keyout " + naam + ".key -out " + naam +
                ".csr -subj /CN=" + (ext == "tussen" ? std::string("Test-Tussen") : naam + ".desk.example"));
        Openssl("x509 -req -in " + naam + ".csr -CA " + door + ".pem -CAkey " + door + ".key -CAcreateserial " +
                "-CAserial serie.srl -days " + std::to_string(dagen) + " -extfile ext.cnf -extensions " + ext +
                " -out " + naam + ".pem");
    }

    void Openssl(const std::string& args) { map_.Openssl(args); }
    std::string Lees(const std::string& naam) const { return map_.Lees(naam); }

    Map map_;
};

std::string CrLf(std::string tekst) {
    std::string uit;
    for (char c : tekst) {
        if (c == '\n') uit += '\r';
        uit += c;
    }
    return uit;
}

TEST_F(Uploads, Tabel) {
    const auto nu = std::chrono::system_clock::now();
    const std::string blad = Lees("blad.pem"), sleutel = Lees("blad.key");
    const std::string tussen = Lees("tussen.pem"), root = Lees("root.pem");
    const std::vector<std::string> bladTussen{"blad.desk.example", "Test-Tussen"};
    struct Geval {
        std::string wat;
        std::string bestand;
        std::string sleutelBestand;
        std::string wachtwoord;
        std::chrono::system_clock::time_point nu;
        std::optional<Weigering> weigering;  // nothing: accepted
        std::vector<std::string> keten;      // common names of the stored chain
    } gevallen[] = {
        {"PFX, right password", Lees("blad.pfx"), "", "geheim", nu, {}, bladTussen},
        {"PFX, wrong password", Lees("blad.pfx"), "", "fout", nu, Weigering::verkeerdWachtwoord, {}},
        {"legacy PFX (RC2, 3DES, SHA-1 MAC)", Lees("legacy.pfx"), "", "geheim", nu, {}, bladTussen},
        {"legacy PFX, wrong password", Lees("legacy.pfx"), "", "fout", nu, Weigering::verkeerdWachtwoord, {}},
        {"PFX without key", Lees("zonder.pfx"), "", "geheim", nu, Weigering::geenSleutel, {}},
        {"PFX, the key file is ignored", Lees("blad.pfx"), "rommel", "geheim", nu, {}, bladTussen},
        {"neither PFX nor PEM", "dit is geen certificaat", "", "", nu, Weigering::geenCertificaat, {}},
        {"PEM root, intermediate, leaf and a key file", root + tussen + blad, sleutel, "", nu, {}, bladTussen},
        {"PEM leaf and key in one file", blad + sleutel, "", "", nu, {}, {"blad.desk.example"}},
        // Only the first certificate of the key is the leaf; a later one is kept as an ordinary one.
        {"PEM with the leaf twice", blad + sleutel + blad, "", "", nu, {}, {"blad.desk.example", "blad.desk.example"}},
        {"PEM with CR LF lines", CrLf(root + tussen + blad + sleutel), "", "", nu, {}, bladTussen},
        {"PEM key first, SEC 1", Lees("blad_sec1.key") + blad, "", "", nu, {}, {"blad.desk.example"}},
        {"PEM certificates without a key", blad + tussen, "", "", nu, Weigering::geenSleutel, {}},
        {"RSA leaf with a PKCS #1 key", Lees("rsa.pem"), Lees("rsa_trad.key"), "", nu, {}, {"rsa.desk.example"}},
        {"Ed25519 leaf", Lees("ed.pem") + tussen, Lees("ed.key"), "", nu, {}, {"ed.desk.example", "Test-Tussen"}},
        {"encrypted key", blad, Lees("blad_versleuteld.key"), "geheim", nu, Weigering::sleutelBeveiligd, {}},
        {"encrypted key after a plain one",
         blad + sleutel,
         Lees("blad_versleuteld.key"),
         "",
         nu,
         Weigering::sleutelBeveiligd,
         {}},
        {"key of another certificate", blad + tussen, Lees("ander.key"), "", nu, Weigering::sleutelPastNiet, {}},
        {"only a key", sleutel, "", "", nu, Weigering::geenCertificaat, {}},
        {"a certificate block that does not parse",
         "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
         sleutel,
         "",
         nu,
         Weigering::geenCertificaat,
         {}},
        {"client authentication only",
         Lees("client.pem"),
         Lees("client.key"),
         "",
         nu,
         Weigering::nietVoorWebserver,
         {}},
        {"no extended key usage", Lees("geen_eku.pem"), Lees("geen_eku.key"), "", nu, {}, {"geen_eku.desk.example"}},
        {"expired", Lees("kort.pem"), Lees("kort.key"), "", nu + days(3), Weigering::verlopen, {}},
        {"not yet valid", Lees("kort.pem"), Lees("kort.key"), "", nu - days(2), Weigering::verlopen, {}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.wat);
        auto upload = LeesUpload(g.bestand, g.sleutelBestand, g.wachtwoord, g.nu);
        if (g.weigering) {
            ASSERT_FALSE(upload);
            EXPECT_EQ(upload.error().weigering, *g.weigering) << upload.error().fout.tekst();
            continue;
        }
        ASSERT_TRUE(upload) << upload.error().fout.tekst();
        EXPECT_THAT(CNs(upload->certPEM), ::testing::ElementsAreArray(g.keten));
        ASSERT_TRUE(upload->cert);
        EXPECT_EQ(X509_cmp(upload->cert.get(), LeesCertificaat(upload->certPEM)->get()), 0) << "cert is the leaf";
        EXPECT_TRUE(upload->sleutelPEM.starts_with("-----BEGIN PRIVATE KEY-----\n")) << upload->sleutelPEM;
        EXPECT_EQ(upload->sleutelPEM.find("-----BEGIN", 1), std::string::npos);
        EXPECT_TRUE(Paar(upload->certPEM, upload->sleutelPEM));
        // The test root is in no trust store of this machine.
        EXPECT_FALSE(upload->vertrouwd);
    }
}

TEST_F(Uploads, WeigeringenHebbenHunEigenTekst) {
    const auto nu = std::chrono::system_clock::now();
    struct Geval {
        std::string bestand, sleutel, wachtwoord;
        Weigering weigering;
        std::string tekst;
    } gevallen[] = {
        {"geen", "", "", Weigering::geenCertificaat, "geen certificaat gevonden"},
        {Lees("zonder.pfx"), "", "geheim", Weigering::geenSleutel, "geen sleutel gevonden"},
        {Lees("blad.pfx"), "", "x", Weigering::verkeerdWachtwoord, "het wachtwoord van het PFX-bestand klopt niet"},
        {Lees("blad.pem"), Lees("ander.key"), "", Weigering::sleutelPastNiet,
         "de sleutel hoort niet bij het certificaat"},
        {Lees("client.pem"), Lees("client.key"), "", Weigering::nietVoorWebserver,
         "het certificaat is niet bedoeld voor een webserver"},
        {Lees("blad.pem"), Lees("blad_versleuteld.key"), "", Weigering::sleutelBeveiligd,
         "de sleutel is met een wachtwoord beveiligd; exporteer hem zonder wachtwoord, of upload een PFX"},
    };
    for (const auto& g : gevallen) {
        auto upload = LeesUpload(g.bestand, g.sleutel, g.wachtwoord, nu);
        ASSERT_FALSE(upload) << g.tekst;
        EXPECT_EQ(upload.error().weigering, g.weigering) << g.tekst;
        EXPECT_EQ(upload.error().fout.tekst(), g.tekst);
    }
    auto verlopen = LeesUpload(Lees("kort.pem"), Lees("kort.key"), "", nu + days(2));
    ASSERT_FALSE(verlopen);
    EXPECT_EQ(verlopen.error().fout.tekst(), "het certificaat is verlopen of nog niet geldig");

    // A key block that does not parse is no refusal of its own: OpenSSL's reason is shown.
    auto kapot = LeesUpload(Lees("blad.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "", nu);
    ASSERT_FALSE(kapot);
    EXPECT_EQ(kapot.error().weigering, Weigering::anders);
}

// The machine's trusted roots decide `vertrouwd`; OpenSSL takes them from
// SSL_CERT_FILE when that is set, which lets the test root stand in for them.
TEST_F(Uploads, VertrouwdDoorDeWortelsVanDeMachine) {
    const auto nu = std::chrono::system_clock::now();
    ASSERT_EQ(setenv("SSL_CERT_FILE", (map_ / "root.pem").c_str(), 1), 0);
    ASSERT_EQ(setenv("SSL_CERT_DIR", (map_ / "leeg").c_str(), 1), 0);
    struct Geval {
        std::string wat;
        std::string bestand;
        bool vertrouwd;
    } gevallen[] = {
        {"leaf with its intermediate", Lees("blad.pfx"), true},
        {"leaf without its intermediate", Lees("blad.pem") + Lees("blad.key"), false},
        // Trusted without a host name: the leaf is for blad.desk.example only.
        {"no extended key usage", Lees("geen_eku.pem") + Lees("geen_eku.key") + Lees("tussen.pem"), true},
    };
    for (const auto& g : gevallen) {
        auto upload = LeesUpload(g.bestand, "", "geheim", nu);
        ASSERT_TRUE(upload) << g.wat << ": " << upload.error().fout.tekst();
        EXPECT_EQ(upload->vertrouwd, g.vertrouwd) << g.wat;
    }
    // Verified at the given moment, not at the clock's.
    map_.Schrijf("kort_keten.pem", Lees("kort.pem") + Lees("tussen.pem"));
    auto later = LeesUpload(Lees("kort_keten.pem"), Lees("kort.key"), "", nu + std::chrono::hours(12));
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->vertrouwd);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

TEST_F(Uploads, NamenVanEenCertificaat) {
    const std::string blad = Lees("blad.pem"), wild = Lees("wild.pem");
    EXPECT_EQ(EersteNaam(blad), "desk.example");
    EXPECT_EQ(EersteNaam(wild), "");
    EXPECT_EQ(EersteNaam(Lees("blad.key")), "");

    struct Geval {
        std::string host;
        bool dekt;
    } gevallen[] = {
        {"desk.example", true},    {"www.desk.example", true},  {"a.b.desk.example", false},
        {"andere.example", false}, {"blad.desk.example", true}, {"10.0.0.1", false},
    };
    for (const auto& g : gevallen) EXPECT_EQ(DektNaam(blad, g.host), g.dekt) << g.host;

    auto ca = MaakCA("", SplitsNamen({"10.0.0.1", "fd00::1"}));
    ASSERT_TRUE(ca);
    auto server = MaakServer(ca->cert, ca->sleutel, SplitsNamen({"10.0.0.1", "fd00::1"}));
    ASSERT_TRUE(server);
    EXPECT_TRUE(DektNaam(server->cert, "10.0.0.1"));
    EXPECT_TRUE(DektNaam(server->cert, "fd00:0::1"));
    EXPECT_FALSE(DektNaam(server->cert, "10.0.0.2"));
    EXPECT_FALSE(DektNaam("geen certificaat", "desk.example"));
}

}  // namespace
}  // namespace orvanta::tlscert
