#include "tlscert/tlscert.h"
#include "tlscert/testhulp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanta::tlscert {
namespace {

using namespace testhulp;
using std::chrono::days;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The first certificate block of a chain text.
std::string EersteBlok(const std::string& pem) {
    const std::string eind = "-----END CERTIFICATE-----\n";
    return pem.substr(0, pem.find(eind) + eind.size());
}

// ---- names ------------------------------------------------------------------------

TEST(Namen, GeldigeNaam) {
    const std::string label63(63, 'a');
    // Four labels of 63 and dots: 255; trimmed to 253 and 254 characters.
    const std::string lang = label63 + "." + label63 + "." + label63 + "." + label63;
    struct Geval {
        std::string naam;
        bool geldig;
    } gevallen[] = {
        {"desk", true},
        {"desk.example.org", true},
        {"a-b.example", true},
        {"xn--bcher-kva.example", true},
        {label63 + ".example", true},
        {label63 + "a.example", false},
        {lang.substr(0, 253), true},
        {lang.substr(0, 254), false},
        {"", false},
        {"Desk.example", false},
        {"a_b.example", false},
        {"*.example", false},
        {"-a.example", false},
        {"a-.example", false},
        {"a..example", false},
        {".example", false},
        {"example.", false},
        {"bücher.example", false},
    };
    for (const auto& g : gevallen) EXPECT_EQ(GeldigeNaam(g.naam), g.geldig) << g.naam;
}

TEST(Namen, SplitsNamen) {
    const std::string label63(63, 'b');
    struct Geval {
        std::vector<std::string> invoer;
        std::vector<std::string> lijst;
        size_t adressen;
    } gevallen[] = {
        {{"  Desk.Example.  ", "desk.example", "DESK.EXAMPLE"}, {"desk.example"}, 0},
        {{"10.0.0.1", "desk", "10.0.0.1"}, {"desk", "10.0.0.1"}, 1},
        {{"[FD00::1]", "[::1]."}, {"fd00::1", "::1"}, 2},
        // Two spellings of one IPv6 address both stay; names keep their order.
        {{"::1", "0:0::1", "b.example", "a.example"}, {"b.example", "a.example", "::1", "::1"}, 2},
        {{"a_b.example", "*.example", "", "  ", "a..b", "-x.example", label63 + "b.example"}, {}, 0},
        {{label63 + ".example"}, {label63 + ".example"}, 0},
        // Not addresses (a leading zero, a byte over 255, a zone): judged as names.
        {{"010.0.0.1", "10.0.0.256", "fe80::1%eth0"}, {"010.0.0.1", "10.0.0.256"}, 0},
    };
    for (const auto& g : gevallen) {
        Namen n = SplitsNamen(g.invoer);
        EXPECT_THAT(n.Lijst(), ElementsAreArray(g.lijst)) << ::testing::PrintToString(g.invoer);
        EXPECT_EQ(n.adressen.size(), g.adressen) << ::testing::PrintToString(g.invoer);
    }
}

// ---- the own authority and its server certificates -------------------------------

TEST(EigenCA, ZonderNamenGeweigerd) {
    auto ca = MaakCA("Voorbeeld", Namen{});
    ASSERT_FALSE(ca);
    EXPECT_EQ(ca.error().tekst(), "geen namen opgegeven");
}

TEST(EigenCA, OpenSSLLeestWatWeMaken) {
    Map map;
    const Namen namen = SplitsNamen({"desk.example", "10.1.2.3", "fd00::1"});
    auto ca = MaakCA("  Voorbeeld BV ", namen);
    ASSERT_TRUE(ca) << ca.error().tekst();
    EXPECT_THAT(ca->sleutel, HasSubstr("-----BEGIN EC PRIVATE KEY-----"));
    map.Schrijf("ca.pem", ca->cert);
    const std::string tekst = map.Openssl("x509 -noout -text -in ca.pem");
    EXPECT_THAT(tekst, HasSubstr("Subject: CN = Orvanta-CA Voorbeeld BV, O = Orvanta"));
    EXPECT_THAT(tekst, HasSubstr("NIST CURVE: P-256"));
    EXPECT_THAT(tekst, HasSubstr("CA:TRUE, pathlen:0"));
    EXPECT_THAT(tekst, HasSubstr("X509v3 Name Constraints: critical"));
    EXPECT_THAT(tekst, HasSubstr("DNS:desk.example"));
    EXPECT_THAT(tekst, HasSubstr("IP:10.1.2.3/255.255.255.255"));
    EXPECT_THAT(tekst, HasSubstr("IP:FD00:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"));
    EXPECT_THAT(tekst, HasSubstr("Certificate Sign, CRL Sign"));

    auto server = MaakServer(ca->cert, ca->sleutel, namen);
    ASSERT_TRUE(server) << server.error().tekst();
    // The chain is the new certificate followed by the authority text as given.
    const std::string blad = EersteBlok(server->cert);
    EXPECT_EQ(server->cert, blad + ca->cert);
    map.Schrijf("server.pem", blad);
    const std::string stekst = map.Openssl("x509 -noout -text -in server.pem");
    EXPECT_THAT(stekst, HasSubstr("Subject: CN = desk.example"));
    EXPECT_THAT(stekst, HasSubstr("TLS Web Server Authentication"));
    EXPECT_THAT(stekst, HasSubstr("DNS:desk.example, IP Address:10.1.2.3, IP Address:FD00:0:0:0:0:0:0:1"));
    EXPECT_THAT(map.Openssl("verify -CAfile ca.pem server.pem"), HasSubstr("server.pem: OK"));
    EXPECT_TRUE(Paar(server->cert, server->sleutel)) << "the made pair loads";
    EXPECT_FALSE(Paar(server->cert, ca->sleutel)) << "the authority's key is not the leaf's";
}

// Signs a leaf for `san` with the openssl command line and the authority's key.
Uitvoer VerifieerVreemdBlad(const Map& map, const std::string& san) {
    map.Schrijf("vreemd.cnf", "[ext]\nsubjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n");
    map.Openssl(
        "req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout vreemd.key -out vreemd.csr "
        "-subj /O=Buiten");
    map.Openssl(
        "x509 -req -in vreemd.csr -CA ca.pem -CAkey ca.key -CAcreateserial -CAserial ca.srl -days 30 "
        "-extfile vreemd.cnf -extensions ext -out vreemd.pem");
    return Draai("cd '" + map / "" + "' && openssl verify -CAfile ca.pem vreemd.pem");
}

TEST(EigenCA, NaambeperkingenHoudenStand) {
    struct Geval {
        std::string wat;
        std::vector<std::string> namen;
        std::string san;  // of a leaf the authority must not vouch for
    } gevallen[] = {
        {"host names", {"desk.example", "10.0.0.1"}, "DNS:evil.example"},
        {"host names, outside the IP range", {"desk.example", "10.0.0.1"}, "IP:10.0.0.2"},
        // Without host names the authority must still vouch for no host name.
        {"addresses only", {"10.0.0.1", "fd00::1"}, "DNS:evil.example"},
        {"addresses only, a name under the address", {"10.0.0.1"}, "DNS:desk.example"},
        {"IPv6 only", {"fd00::1"}, "DNS:evil.example"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.wat);
        Map map;
        const Namen namen = SplitsNamen(g.namen);
        auto ca = MaakCA("", namen);
        ASSERT_TRUE(ca) << ca.error().tekst();
        map.Schrijf("ca.pem", ca->cert);
        map.Schrijf("ca.key", ca->sleutel);
        auto server = MaakServer(ca->cert, ca->sleutel, namen);
        ASSERT_TRUE(server) << server.error().tekst();
        map.Schrijf("server.pem", server->cert);
        EXPECT_THAT(map.Openssl("verify -CAfile ca.pem server.pem"), HasSubstr("server.pem: OK"));

        Uitvoer vreemd = VerifieerVreemdBlad(map, g.san);
        EXPECT_NE(vreemd.rc, 0) << vreemd.tekst;
        EXPECT_THAT(vreemd.tekst, HasSubstr("subtree violation"));
    }
}

TEST(EigenCA, ServerVoorAlleenEenAdres) {
    Map map;
    const Namen namen = SplitsNamen({"192.168.1.20"});
    auto ca = MaakCA("", namen);
    ASSERT_TRUE(ca);
    auto server = MaakServer(ca->cert, ca->sleutel, namen);
    ASSERT_TRUE(server);
    EXPECT_THAT(CNs(server->cert), ElementsAre("192.168.1.20", "Orvanta-CA"));
}

TEST(EigenCA, MaakServerFouten) {
    auto ca = MaakCA("", SplitsNamen({"desk"}));
    ASSERT_TRUE(ca);
    auto geenCA = MaakServer(ca->sleutel, ca->sleutel, SplitsNamen({"desk"}));
    ASSERT_FALSE(geenCA);
    EXPECT_EQ(geenCA.error().tekst(), "basiscertificaat: geen certificaat");
    auto geenSleutel = MaakServer(ca->cert, "", SplitsNamen({"desk"}));
    ASSERT_FALSE(geenSleutel);
    EXPECT_EQ(geenSleutel.error().tekst(), "sleutel van het basiscertificaat: geen sleutel");
    auto verkeerd = MaakServer(ca->cert, ca->cert, SplitsNamen({"desk"}));
    ASSERT_FALSE(verkeerd);
    EXPECT_THAT(verkeerd.error().tekst(), HasSubstr("sleutel van het basiscertificaat: "));
}

TEST(EigenCA, CADekt) {
    const auto gemaakt = std::chrono::system_clock::now();
    auto ca = MaakCA("", SplitsNamen({"example.org", "10.0.0.1", "fd00::1"}), gemaakt);
    ASSERT_TRUE(ca);
    auto adressen = MaakCA("", SplitsNamen({"10.0.0.1"}), gemaakt);
    ASSERT_TRUE(adressen);
    const auto einde = gemaakt + days(7300);
    struct Geval {
        std::string wat;
        const std::string& ca;
        std::vector<std::string> namen;
        std::chrono::system_clock::time_point nu;
        bool dekt;
    } gevallen[] = {
        {"same names", ca->cert, {"example.org", "10.0.0.1", "fd00::1"}, gemaakt, true},
        {"sub-domain of a permitted domain", ca->cert, {"desk.example.org"}, gemaakt, true},
        {"fewer names", ca->cert, {"10.0.0.1"}, gemaakt, true},
        {"365 days left", ca->cert, {"example.org"}, einde - days(365), true},
        {"364 days left", ca->cert, {"example.org"}, einde - days(364), false},
        {"other domain", ca->cert, {"example.com"}, gemaakt, false},
        {"suffix without a dot", ca->cert, {"badexample.org"}, gemaakt, false},
        {"other IPv4 address", ca->cert, {"10.0.0.2"}, gemaakt, false},
        {"other IPv6 address", ca->cert, {"fd00::2"}, gemaakt, false},
        {"IPv4 address in IPv6 form", ca->cert, {"::ffff:10.0.0.1"}, gemaakt, true},
        {"host name on an address-only authority", adressen->cert, {"desk.example"}, gemaakt, false},
        {"not a certificate", ca->sleutel, {"example.org"}, gemaakt, false},
    };
    for (const auto& g : gevallen) EXPECT_EQ(CADekt(g.ca, SplitsNamen(g.namen), g.nu), g.dekt) << g.wat;
}

TEST(PemTeksten, VingerafdrukEnDER) {
    Map map;
    auto ca = MaakCA("", SplitsNamen({"desk"}));
    ASSERT_TRUE(ca);
    map.Schrijf("ca.pem", ca->cert);
    std::string verwacht = map.Openssl("x509 -noout -fingerprint -sha1 -in ca.pem");
    verwacht = verwacht.substr(verwacht.find('=') + 1);
    std::erase(verwacht, ':');
    std::erase(verwacht, '\n');
    const std::string vinger = Vingerafdruk(ca->cert);
    EXPECT_EQ(vinger, verwacht);
    EXPECT_THAT(vinger, ::testing::MatchesRegex("[0-9A-F]{40}"));
    EXPECT_EQ(Vingerafdruk("geen pem"), "");
    EXPECT_EQ(Vingerafdruk(ca->sleutel + ca->cert), "");

    map.Openssl("x509 -in ca.pem -outform DER -out ca.der");
    auto der = CAAlsDER(ca->cert);
    ASSERT_TRUE(der);
    EXPECT_EQ(*der, map.Lees("ca.der"));
    EXPECT_FALSE(CAAlsDER("geen pem"));
}

TEST(PemTeksten, LeesCertificaatKijktAlleenNaarHetEersteBlok) {
    auto ca = MaakCA("", SplitsNamen({"desk"}));
    ASSERT_TRUE(ca);
    EXPECT_TRUE(LeesCertificaat(ca->cert + ca->sleutel));
    for (const std::string& tekst : {ca->sleutel + ca->cert, std::string(), std::string("tekst zonder blok")}) {
        auto c = LeesCertificaat(tekst);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().tekst(), "geen certificaat");
    }
    // A certificate block that does not parse is OpenSSL's error, not "geen certificaat".
    auto kapot = LeesCertificaat("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    ASSERT_FALSE(kapot);
    EXPECT_NE(kapot.error().tekst(), "geen certificaat");
}

// A free port on 127.0.0.1: bound to port 0, read back, released.
int VrijePoort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(s);
        return -1;
    }
    close(s);
    return ntohs(a.sin_port);
}

// `openssl s_server` on 127.0.0.1, stopped when this goes out of scope.
class TlsServer {
  public:
    TlsServer(const Map& map, int poort) {
        int pijp[2];
        if (pipe(pijp) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pijp[1], 1);
            dup2(pijp[1], 2);
            close(pijp[0]);
            const std::string accept = "127.0.0.1:" + std::to_string(poort);
            const std::string cert = map / "server.pem", ca = map / "ca.pem", key = map / "server.key";
            execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-cert_chain",
                   ca.c_str(), "-key", key.c_str(), "-www", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pijp[1]);
        // Ready once it says it accepts; it prints that after binding.
        FILE* uit = fdopen(pijp[0], "r");
        char regel[512];
        while (uit && fgets(regel, sizeof regel, uit)) {
            log_ += regel;
            if (std::string_view(regel).starts_with("ACCEPT")) {
                klaar_ = true;
                break;
            }
        }
        uit_ = uit;
    }
    ~TlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (uit_) fclose(uit_);
    }
    bool klaar() const { return klaar_; }
    const std::string& log() const { return log_; }

  private:
    pid_t pid_ = -1;
    FILE* uit_ = nullptr;
    bool klaar_ = false;
    std::string log_;
};

TEST(EigenCA, HandshakeMetDeGemaakteKeten) {
    Map map;
    const Namen namen = SplitsNamen({"localhost", "127.0.0.1"});
    auto ca = MaakCA("Test", namen);
    ASSERT_TRUE(ca);
    auto server = MaakServer(ca->cert, ca->sleutel, namen);
    ASSERT_TRUE(server);
    map.Schrijf("ca.pem", ca->cert);
    map.Schrijf("server.pem", server->cert);
    map.Schrijf("server.key", server->sleutel);

    const int poort = VrijePoort();
    ASSERT_GT(poort, 0);
    TlsServer s(map, poort);
    ASSERT_TRUE(s.klaar()) << s.log();
    const std::string client = "openssl s_client -connect 127.0.0.1:" + std::to_string(poort) + " -CAfile '" +
                               (map / "ca.pem") + "' -verify_return_error -showcerts ";
    for (const char* controle : {"-verify_ip 127.0.0.1", "-verify_hostname localhost"}) {
        Uitvoer u = Draai(client + controle + " </dev/null");
        EXPECT_EQ(u.rc, 0) << controle << "\n" << u.tekst;
        EXPECT_THAT(u.tekst, HasSubstr("Verify return code: 0 (ok)")) << controle;
        // The authority travels with the leaf.
        EXPECT_THAT(u.tekst, HasSubstr(" 1 s:CN = Orvanta-CA Test, O = Orvanta")) << controle;
    }
    Uitvoer anders = Draai(client + "-verify_hostname andere.example </dev/null");
    EXPECT_NE(anders.rc, 0) << anders.tekst;
    EXPECT_THAT(anders.tekst, Not(HasSubstr("Verify return code: 0 (ok)")));
}

}  // namespace
}  // namespace orvanta::tlscert
