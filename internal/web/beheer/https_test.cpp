/*
 * Drives the HTTPS wizard through real requests and checks its helper functions on their own. Most
 * page tests post a form and then look in three places: the redirect or the 422 page, the stored
 * settings, and the port the HTTPS listener reports. The fixture gives each test its own free
 * ports and a firewall hook whose outcome the test can set. The tests of names and scripts need no
 * server; the lookup tests put a small "getent" script first on PATH and must put PATH back before
 * they end.
 */
#include "web/beheer/https.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "firewall/testnaamruimte.h"
#include "http/test_support.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/firewallhaken.h"

namespace orvanta::web::test {
namespace {

using namespace std::chrono_literals;

// Runs the desk with an HTTPS listener on free ports. The firewall hook answers from
// firewallFout_, so a test decides whether opening the firewall succeeds without touching the
// machine's own rules.
class HTTPSWizard : public BeheerTest {
  protected:
    // The order matters: opties_ is filled before the base SetUp, and the hook is placed after it
    // because it needs web_ to exist.
    void SetUp() override {
        standaard_ = http::testing::FreePort();
        // The form value 443 ends up on standaard_ here, so the tests can choose the standard port
        // without the right to bind a low one. Any other port in a form is used as given.
        opties_.https = {.adres = "127.0.0.1",
                         .standaardPoort = standaard_,
                         .reservePoort = http::testing::FreePort(),
                         .poort80 = http::testing::FreePort(),
                         .eersteRonde = 1h};
        BeheerTest::SetUp();
        // An empty firewallFout_ means success, any other text is returned as the error. The lock
        // is needed because the hook runs on a request thread while the test thread sets the text.
        zetFirewallHaken(*web_, {.open = [this](const std::vector<int>&) -> Leeg {
            std::lock_guard lock(mu_);
            if (!firewallFout_.empty()) return fout(firewallFout_);
            return {};
        }});
    }
    // HTTPS stops before the base class takes down the rest. web_ can still be empty when SetUp
    // ended early, hence the check.
    void TearDown() override {
        if (web_) web_->StopHTTPS();
        BeheerTest::TearDown();
    }
    http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) { return V(paren); }
    // Empty when the answer is no redirect, so comparing it with an address also fails on a form
    // that came back with an error. That is why many checks print the body.
    std::string plek(const http::ClientResponse& a) { return std::string(a.headers.Get("Location")); }
    // The own road for 127.0.0.1 on the standard port.
    void eigenAan() {
        auto a = post("/instellingen/https/eigen",
                      velden({{"naam", "127.0.0.1"}, {"poort", "443"}, {"doorsturen", "on"}}), beheerder_);
        // An ASSERT in a helper leaves just the helper: after a failure here the calling test
        // still runs on, and its later checks may fail as a result.
        ASSERT_EQ(plek(a), "/instellingen/https?stap=status&melding=aan") << a.body;
    }

    int standaard_ = 0;
    std::mutex mu_;
    std::string firewallFout_;
};

// Requests the same page with different steps, first with HTTPS off and then with it on. Asking
// for the status step is honoured once there is a status to show.
TEST_F(HTTPSWizard, TheStepFollowsTheQueryOnlyWhileItCanBeShown) {
    // Two markers tell the pages apart: the link to the own road stands on the choice page, the id
    // on the status step.
    const std::string kies = "href=\"/instellingen/https?stap=eigen\"", status = "id=\"status\"";
    auto pagina = [&](std::string_view pad) { return get(pad, beheerder_).body; };
    // With nothing turned on, both the bare address and an explicit status step give the choice
    // page.
    EXPECT_NE(pagina("/instellingen/https").find(kies), std::string::npos);
    EXPECT_NE(pagina("/instellingen/https?stap=status").find(kies), std::string::npos);
    eigenAan();
    // Once HTTPS is on, the bare address and an unknown step both fall back to the status, while
    // the choice page and the other roads stay reachable by name.
    EXPECT_NE(pagina("/instellingen/https").find(status), std::string::npos);
    EXPECT_NE(pagina("/instellingen/https?stap=onzin").find(status), std::string::npos);
    EXPECT_NE(pagina("/instellingen/https?stap=kies").find(kies), std::string::npos);
    EXPECT_NE(pagina("/instellingen/https?stap=upload").find("name=\"wachtwoord\""), std::string::npos);

    // A manager is refused the page itself, also while HTTPS is on.
    auto weigering = get("/instellingen/https", manager_);
    EXPECT_EQ(weigering.status, 403);
}

// A refusal answers with the form again: its error, and everything typed as it was typed.
TEST_F(HTTPSWizard, OwnRoadRefusesBadInputWithTheFormAsTypedAndKeepsWhatWasStoredBefore) {
    http::testing::BusyPort bezet;  // held on 127.0.0.1, so the desk cannot open it either
    // The first case fails on its names although its port is fine: "*.wild" and "x_y" are both
    // dropped, which leaves no name. The others have a good name and fail on the port: the desk's
    // own plain port, one below the range, one above it, and one that is taken.
    const struct {
        const char* naam;
        http::Values form;
        std::string fout;
    } gevallen[] = {
        {"no names", V({{"extra", "*.wild, x_y"}, {"poort", "8443"}}), "Kies of vul minstens één naam in."},
        {"plain port", V({{"naam", "127.0.0.1"}, {"poort", std::to_string(poort_)}}), "Kies een poort tussen 1"},
        {"port 0", V({{"naam", "127.0.0.1"}, {"poort", "0"}}), "Kies een poort tussen 1"},
        {"port 70000", V({{"naam", "127.0.0.1"}, {"poort", "70000"}, {"doorsturen", "on"}}), "Kies een poort tussen 1"},
        {"taken port", V({{"naam", "127.0.0.1"}, {"poort", std::to_string(bezet.Port())}}),
         "Die poort is al in gebruik. Kies een andere poort."},
    };
    for (const auto& g : gevallen) {
        // Names the case in a failure message, since the same checks run for all of them.
        SCOPED_TRACE(g.naam);
        auto a = post("/instellingen/https/eigen", g.form, beheerder_);
        // A refused form is answered directly with 422 and not by a redirect, so the typed values
        // can come back in the same answer.
        EXPECT_EQ(a.status, 422);
        EXPECT_NE(a.body.find(g.fout), std::string::npos) << a.body;
        EXPECT_EQ(a.body.find("listen tcp"), std::string::npos);  // the system's reason is for the log
        EXPECT_NE(
            a.body.find("name=\"poort\" min=\"1\" max=\"65535\" value=\"" + std::string(g.form.Get("poort")) + "\""),
            std::string::npos);
        // Nothing asked to open the firewall, so the box stays empty; forwarding as ticked.
        EXPECT_EQ(a.body.find("name=\"firewall\" checked"), std::string::npos);
        // Compares both ways: the port 70000 case must come back ticked, the cases without the
        // field must come back unticked.
        EXPECT_EQ(a.body.find("name=\"doorsturen\" checked") != std::string::npos, g.form.Has("doorsturen"));
        // The case with "extra" must return its text unchanged in the text area, bad names
        // included; the other cases must return their name as a ticked box.
        const std::string getypt = g.form.Has("extra") ? ">*.wild, x_y</textarea>" : "value=\"127.0.0.1\" checked";
        EXPECT_NE(a.body.find(getypt), std::string::npos);
        // Checked within the loop because the cases share one database: a case that stored its
        // source would otherwise show up under a later one.
        EXPECT_EQ(db_->Instelling(store::inst::HttpsBron), "");
    }
    // A fresh page ticks the firewall box and has no error.
    auto vers = get("/instellingen/https?stap=eigen", beheerder_);
    // The box is ticked by default on a new page, yet a refused form without it stays unticked, so
    // the default must not be applied to a form that was sent.
    EXPECT_NE(vers.body.find("name=\"firewall\" checked"), std::string::npos);
    EXPECT_EQ(vers.body.find("al in gebruik"), std::string::npos);
}

// The reverse names of the machine's addresses are looked up beside the page, never while it
// waits: a view starts the look-up and a later view shows what it found.
TEST_F(HTTPSWizard, TheOwnRoadShowsReverseNamesLookedUpBesideThePage) {
    // The script in this folder prints its second argument, the address, followed by a fixed name.
    // First on PATH, it is found before the system's getent, so the outcome does not depend on the
    // network's DNS.
    const std::filesystem::path map = std::filesystem::path(::testing::TempDir()) / "pagina-getent";
    std::filesystem::create_directories(map);
    std::ofstream(map / "getent") << "#!/bin/sh\necho \"$2   omgekeerd.voorbeeld.test\"\n";
    std::filesystem::permissions(map / "getent", std::filesystem::perms::owner_all);
    // Copied into a string before setenv, which may make the pointer from getenv invalid.
    const std::string pad = std::getenv("PATH");
    ::setenv("PATH", (map.string() + ":" + pad).c_str(), 1);
    // This first view starts the look-up. Only its status is checked, as the name may or may not
    // be there yet.
    auto pagina = get("/instellingen/https?stap=eigen", beheerder_);
    EXPECT_EQ(pagina.status, 200);
    bool adres = false;  // an IPv4 address besides loopback and link-local, whose name is looked up
    ifaddrs* lijst = nullptr;
    if (::getifaddrs(&lijst) == 0) {
        for (ifaddrs* i = lijst; i; i = i->ifa_next) {
            // An interface can have no address at all, so the pointer is checked before its family
            // is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            const uint32_t h = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            adres = adres || ((h >> 24) != 127 && (h >> 16) != 0xA9FE);
        }
        ::freeifaddrs(lijst);
    }
    // Without such an address no name can appear and the wait below would run its full ten
    // seconds. PATH is put back first because GTEST_SKIP leaves the test at once.
    if (!adres) {
        ::setenv("PATH", pad.c_str(), 1);
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    }
    const auto tot = std::chrono::steady_clock::now() + 10s;
    // Asks for the page again every 50 ms until the name appears or ten seconds have passed. The
    // loop itself does not fail; the check after it does, once PATH has been restored.
    while (pagina.body.find("omgekeerd.voorbeeld.test") == std::string::npos &&
           std::chrono::steady_clock::now() < tot) {
        std::this_thread::sleep_for(50ms);
        pagina = get("/instellingen/https?stap=eigen", beheerder_);
    }
    ::setenv("PATH", pad.c_str(), 1);
    EXPECT_NE(pagina.body.find("value=\"omgekeerd.voorbeeld.test\""), std::string::npos);
}

// A good save with a failing firewall: HTTPS must start all the same, and the redirect carries the
// failure to the status step.
TEST_F(HTTPSWizard, OwnRoadStoresCleanNamesStartsAndShowsAFailedFirewallOnTheStatus) {
    {
        // Set under the lock because the hook reads it on a request thread; the block releases the
        // lock before the post, which would otherwise block in the hook.
        std::lock_guard lock(mu_);
        firewallFout_ = "nft: geen toegang";
    }
    // The extra names are split on comma, space, semicolon and tab. "Desk.Example.ORG." loses its
    // capitals and final dot, and "*.wild" and "x_y" are left out without refusing the form, since
    // good names remain.
    auto a = post("/instellingen/https/eigen",
                  V({{"naam", "127.0.0.1"},
                     {"extra", "Desk.Example.ORG., 10.0.0.7;*.wild\tx_y"},
                     {"poort", "443"},
                     {"firewall", "on"}}),
                  beheerder_);
    EXPECT_EQ(plek(a), "/instellingen/https?stap=status&fout=firewall");
    EXPECT_EQ(db_->Instelling(store::inst::HttpsNamen), "desk.example.org,127.0.0.1,10.0.0.7");
    EXPECT_EQ(db_->Instelling(store::inst::HttpsBron), "eigen");
    // The form had no "doorsturen" field, as a browser sends none for an empty box, and that is
    // stored as "0".
    EXPECT_EQ(db_->Instelling(store::inst::HttpsDoorsturen), "0");
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);
    auto pagina = get("/instellingen/https?stap=status&fout=firewall", beheerder_).body;
    // The firewall's failure by its kind; the tool's own words stay in the log.
    EXPECT_NE(pagina.find("De firewall van deze server kon niet worden aangepast: er ging iets mis"), std::string::npos);
    EXPECT_EQ(pagina.find("nft: geen toegang"), std::string::npos);
    EXPECT_NE(pagina.find("HTTPS staat aan."), std::string::npos);
    EXPECT_NE(pagina.find("/instellingen/https/Orvanta-CA.cer"), std::string::npos);
}

// The firewall box with the real nftables inside a namespace of the test: the rule
// admits the plain and the HTTPS port; a firewall that refuses (nft as an
// unprivileged user) still starts HTTPS and shows why on the status.
TEST_F(HTTPSWizard, FirewallBoxPlacesTheRuleForBothPortsInANamespace) {
    // Skips with the reason given in overslaan when the namespace cannot be made.
    firewall::test::NftNaamruimte ns("https-wizard");
    if (!ns.overslaan.empty()) GTEST_SKIP() << ns.overslaan;
    firewall::Firewall fw(ns.opties);
    // Replaces the fixture's hook, so the ports the wizard asks for reach a real Firewall that
    // works in the namespace.
    zetFirewallHaken(*web_, {.open = [&fw](const std::vector<int>& poorten) { return fw.Open(poorten); }});
    const int poort = http::testing::FreePort();
    auto a = post("/instellingen/https/eigen",
                  V({{"naam", "127.0.0.1"}, {"poort", std::to_string(poort)}, {"firewall", "on"}}), beheerder_);
    ASSERT_EQ(plek(a), "/instellingen/https?stap=status&melding=aan") << a.body;
    auto regels = ns.regels();
    ASSERT_EQ(regels.size(), 2u);  // IPv4 and IPv6 private ranges
    // The set lists its ports in ascending order, while the two free ports come in any order. With
    // HTTPS on 39000 and plain on 41000 the text is "[39000,41000]", and swapping the two gives
    // the same.
    const std::string poorten =
        "[" + std::to_string(std::min<int>(poort, poort_)) + "," + std::to_string(std::max<int>(poort, poort_)) + "]";
    for (const auto& regel : regels)
        EXPECT_NE(regel.dump().find("\"set\":" + poorten), std::string::npos) << regel.dump();

    if (!ns.root) return;  // taking another user's identity needs root
    // Same namespace, but with the nft program replaced by one that runs as another user, so that
    // the refusal comes from nft itself.
    firewall::Opties zonderRechten = ns.opties;
    zonderRechten.nft = (ns.map / "nft-gebruiker").string();
    firewall::Firewall geweigerd(zonderRechten);
    zetFirewallHaken(*web_, {.open = [&geweigerd](const std::vector<int>& p) { return geweigerd.Open(p); }});
    // Saves again on the port HTTPS already holds. The desk's own listener must not count as a
    // port in use.
    a = post("/instellingen/https/eigen",
             V({{"naam", "127.0.0.1"}, {"poort", std::to_string(poort)}, {"firewall", "on"}}), beheerder_);
    EXPECT_EQ(plek(a), "/instellingen/https?stap=status&fout=firewall");
    EXPECT_EQ(web_->HTTPSPoort(), poort);
    auto pagina = get("/instellingen/https?stap=status&fout=firewall", beheerder_).body;
    EXPECT_NE(
        pagina.find("De firewall van deze server kon niet worden aangepast: " + std::string(firewall::VerhoogdNodig)),
        std::string::npos);
}

// Covers both rules for the ticks: without stored names everything found is ticked, and with
// stored names just those are.
TEST(HTTPSNamen, StoredNamesComeFirstAndAloneAreTicked) {
    const auto gevonden = tlscert::SplitsNamen({"desk.local", "10.0.0.5"});
    const auto geen = namenVoorWizard({}, gevonden);
    ASSERT_EQ(geen.size(), 2u);
    EXPECT_TRUE(geen[0].Aan && geen[1].Aan);

    const auto keuzes = namenVoorWizard(tlscert::SplitsNamen({"10.0.0.5", "oud.local"}), gevonden);
    std::vector<std::pair<std::string, bool>> zo;
    for (const auto& k : keuzes) zo.emplace_back(k.Naam, k.Aan);
    EXPECT_EQ(zo, (std::vector<std::pair<std::string, bool>>{
                      {"oud.local", true}, {"10.0.0.5", true}, {"desk.local", false}}));
}

// Checks first against the system's own resolver, then with a script whose timing is known.
TEST(HTTPSNamen, ReverseLookupsRunTogetherWithinOneLimit) {
    // The hosts file of every machine names 127.0.0.1.
    const auto lokaal = omgekeerdeNamen({"127.0.0.1"}, 2s);
    // Searched anywhere in the result, as a hosts file may list more names for the address or put
    // them in another order.
    EXPECT_NE(std::find(lokaal.begin(), lokaal.end(), "localhost"), lokaal.end());

    // A stand-in resolver: one address hangs, another answers with a name and an alias.
    const std::filesystem::path map = std::filesystem::path(::testing::TempDir()) / "omgekeerd-getent";
    std::filesystem::create_directories(map);
    std::ofstream(map / "getent") << "#!/bin/sh\n"
                                     "case \"$2\" in\n"
                                     "10.9.9.9) exec sleep 30 ;;\n"
                                     "10.1.1.1) echo '10.1.1.1        pc.voorbeeld.test pc' ;;\n"
                                     "*) exit 2 ;;\n"
                                     "esac\n";
    std::filesystem::permissions(map / "getent", std::filesystem::perms::owner_all);
    const std::string pad = std::getenv("PATH");
    ::setenv("PATH", (map.string() + ":" + pad).c_str(), 1);
    const auto begin = std::chrono::steady_clock::now();
    const auto namen = omgekeerdeNamen({"10.9.9.9", "10.1.1.1", "10.2.2.2", "10.9.9.9"}, 500ms);
    const auto duur = std::chrono::steady_clock::now() - begin;
    ::setenv("PATH", pad.c_str(), 1);
    // The address at the start of the line is left out; the name and its alias both count, in the
    // order they were printed.
    EXPECT_EQ(namen, (std::vector<std::string>{"pc.voorbeeld.test", "pc"}));
    EXPECT_LT(duur, 5s);  // two hanging lookups share the limit instead of adding up
}

TEST(HTTPSScript, BatchTextsAreEscapedInOnePass) {
    // One pass matters because the escape sign is itself escaped: "(" becomes "^(" and must stay
    // so, where a second pass over "^" would make it "^^(". The "^" typed in "a^b" does become
    // "^^".
    const struct {
        const char* in;
        const char* uit;
    } gevallen[] = {
        {"100% klaar (echt) & goed", "100%% klaar ^(echt^) ^& goed"},
        {"a^b|c<d>e", "a^^b^|c^<d^>e"},
        {"twee\nregels", "twee regels"},
        {"%%", "%%%%"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(cmdTekst(g.in), g.uit) << g.in;
}

// Binary mode keeps the CR LF line ends as they are, so a changed line end counts as a difference.
TEST(HTTPSScript, InstallerMatchesTheGoldenFileByteForByte) {
    std::ifstream in(std::string(ORVANTA_TEST_DATA) + "/testdata/installeren.cmd", std::ios::binary);
    // Stops here when the file cannot be opened, instead of comparing the script with an empty
    // text.
    ASSERT_TRUE(in);
    std::stringstream golden;
    golden << in.rdbuf();
    // The certificate has stray spaces round its lines and bare line feeds, and the titles hold
    // signs that are special in a batch file, so the golden file also fixes how these come out.
    const std::string ca = "-----BEGIN CERTIFICATE-----\n  MIIBxTCCAWug\nAwIBAgIU  \n-----END CERTIFICATE-----\n";
    EXPECT_EQ(installatieScript(ca, "Root (100%) & meer", "Klaar ^_^", "Mislukt\nhelaas"), golden.str());
}

// Both downloads answer 404 until the own road has made a root, and then serve the one that is
// stored.
TEST_F(HTTPSWizard, DownloadsExistOnlyWithAnOwnRoot) {
    EXPECT_EQ(get("/instellingen/https/Orvanta-CA.cer", beheerder_).status, 404);
    EXPECT_EQ(get("/instellingen/https/certificaat-installeren.cmd", beheerder_).status, 404);
    eigenAan();
    auto cer = get("/instellingen/https/Orvanta-CA.cer", beheerder_);
    ASSERT_EQ(cer.status, 200);
    EXPECT_EQ(cer.headers.Get("Content-Type"), "application/pkix-cert");
    EXPECT_EQ(cer.headers.Get("Content-Disposition"), "attachment; filename=\"Orvanta-CA.cer\"");
    EXPECT_EQ(static_cast<unsigned char>(cer.body[0]), 0x30);  // DER: a SEQUENCE, not PEM text
    // The stored root is text; the download must be exactly its DER form, byte for byte.
    EXPECT_EQ(cer.body, *tlscert::CAAlsDER(db_->Instelling(store::inst::HttpsCaCert)));
    auto cmd = get("/instellingen/https/certificaat-installeren.cmd", beheerder_);
    ASSERT_EQ(cmd.status, 200);
    EXPECT_EQ(cmd.headers.Get("Content-Disposition"), "attachment; filename=\"Orvanta-certificaat-installeren.cmd\"");
    EXPECT_TRUE(cmd.body.starts_with("@echo off\r\nchcp 65001 >nul\r\necho Orvanta-rootcertificaat installeren\r\n"))
        << cmd.body.substr(0, 80);
}

// Each bad upload must give its own message and store nothing, after which a good pair starts
// HTTPS on the same server.
TEST_F(HTTPSWizard, UploadRoadNamesEachRefusalAndStartsOnAGoodPair) {
    auto ca = tlscert::MaakCA("Test", tlscert::SplitsNamen({"desk.example.org"}));
    ASSERT_TRUE(ca.has_value());
    auto paar = tlscert::MaakServer(ca->cert, ca->sleutel, tlscert::SplitsNamen({"desk.example.org"}));
    // A second certificate for the same name from the same root. Its key differs from the first in
    // nothing but the key itself, so the mismatch case cannot fail on names or issuer.
    auto ander = tlscert::MaakServer(ca->cert, ca->sleutel, tlscert::SplitsNamen({"desk.example.org"}));
    ASSERT_TRUE(paar.has_value() && ander.has_value());
    const struct {
        const char* naam;
        Bestanden bestanden;
        const char* fout;
    } gevallen[] = {
        {"no file", {}, "Kies een certificaatbestand."},
        {"no key", {{"bestand", "desk.pem", paar->cert}}, "Bij het certificaat zit geen privésleutel."},
        {"key of another certificate",
         {{"bestand", "desk.pem", paar->cert}, {"sleutel", "k.key", ander->sleutel}},
         "De sleutel hoort niet bij het certificaat."},
        {"no certificate",
         {{"bestand", "desk.pem", "-----BEGIN NIETS-----\n-----END NIETS-----\n"}},
         "In het bestand staat geen certificaat"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // Port 8443 is valid, so the refusal comes from the files, and the typed port must come
        // back in the form.
        auto a = upload("/instellingen/https/upload", g.bestanden, V({{"poort", "8443"}}), beheerder_);
        EXPECT_EQ(a.status, 422);
        EXPECT_NE(a.body.find(g.fout), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("value=\"8443\""), std::string::npos);
    }
    // One check after the loop is enough here: had one of the refused uploads been stored, the
    // source would no longer be empty.
    EXPECT_EQ(db_->Instelling(store::inst::HttpsBron), "");

    auto a = upload("/instellingen/https/upload",
                    {{"bestand", "desk.pem", paar->cert}, {"sleutel", "desk.key", paar->sleutel}},
                    V({{"poort", "443"}, {"doorsturen", "on"}}), beheerder_);
    EXPECT_EQ(plek(a), "/instellingen/https?stap=status&melding=aan") << a.body;
    EXPECT_EQ(db_->Instelling(store::inst::HttpsBron), "upload");
    // The root behind this pair was made in this test, so the upload is stored as not trusted.
    EXPECT_EQ(db_->Instelling(store::inst::HttpsUploadVertrouwd), "0");
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);

    // An uploaded certificate is never renewed by the desk.
    const std::string cert = db_->Instelling(store::inst::HttpsCert);
    // The redirect goes to the plain page without a message, and the stored certificate must be
    // the very same text as before.
    EXPECT_EQ(plek(post("/instellingen/https/vernieuwen", {}, beheerder_)), "/instellingen/https");
    EXPECT_EQ(db_->Instelling(store::inst::HttpsCert), cert);
}

// Turning off clears the source and stops the listener, but leaves what the own road had stored.
TEST_F(HTTPSWizard, TurningOffLandsOnThePlainAddressAndKeepsTheNamesAndRoot) {
    eigenAan();
    const std::string ca = db_->Instelling(store::inst::HttpsCaCert);
    auto a = post("/instellingen/https/uit", {}, beheerder_);
    // A full address with scheme and plain port, because a relative one would keep a browser on
    // the HTTPS address that is going away.
    EXPECT_EQ(plek(a), "http://127.0.0.1:" + std::to_string(poort_) + "/instellingen/https?melding=uit");
    // The listener may still be stopping when the answer arrives, so the port is polled for at
    // most 50 times 100 ms, five seconds, until it reads 0.
    for (int i = 0; i < 50 && web_->HTTPSPoort() != 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(web_->HTTPSPoort(), 0);
    EXPECT_EQ(db_->Instelling(store::inst::HttpsBron), "");
    EXPECT_EQ(db_->Instelling(store::inst::HttpsNamen), "127.0.0.1");
    EXPECT_EQ(db_->Instelling(store::inst::HttpsCaCert), ca);
}

}  // namespace
}  // namespace orvanta::web::test
