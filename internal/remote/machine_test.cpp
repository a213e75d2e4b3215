/*
 * Tests the package and firewall functions in two ways. The first fixture puts shell scripts in
 * front of the real tools on PATH; they log their arguments and give prepared answers, so a test
 * can compare the exact commands and their order without installing or removing anything. The
 * second runs the real nft inside a network namespace and judges the rules by what nft lists and
 * by whether TCP connections get through. Both steer the code through the same Machine value,
 * whose paths decide whether systemd-run is used and which firewall tool is found.
 */
#include "remote/machine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "firewall/testnaamruimte.h"
#include "platform/command.h"
#include "remote/testhulp.h"

namespace orvanta::remote {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder named after it, so leftovers of an earlier run cannot influence
// the result. Must be called while a test is running, because otherwise there is no current test
// to take the name from.
fs::path testMap(const std::string& soort) {
    fs::path map = fs::path(::testing::TempDir()) /
                   (soort + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(map);
    fs::create_directories(map);
    return map;
}

using test::leesBestand;
using test::schrijfScript;

// Stand-ins first on PATH for systemd-run, the package tools and nft. Each records its
// arguments in "aanroepen"; systemd-run records its own and then runs the command it
// was given, as --wait --pipe does.
class NepPakketbeheer : public ::testing::Test {
  protected:
    void SetUp() override {
        map = testMap("nep-pakket");
        fs::create_directories(map / "bin");
        fs::create_directories(map / "systemd");
        const std::string log = (map / "aanroepen").string();
        schrijfScript(
            map / "bin" / "systemd-run",
            "echo \"systemd-run $*\" >> " + log + "\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\nexec \"$@\"\n");
        // A dpkg -r that succeeds takes the package out of what dpkg-query reads.
        const std::string status = (map / "status").string();
        // Each script logs its call, prints the file "<name>.uit" if there is one and exits with
        // the number in "<name>.code", or 0 without that file. For dpkg a 0 also empties the
        // status file, so the version check that follows a removal finds no package.
        for (const char* naam : {"apt-get", "dpkg", "nft"}) {
            const fs::path p = map / "bin" / naam;
            schrijfScript(p, "echo \"" + std::string(naam) + " $*\" >> " + log + "\ncat " + p.string() +
                                 ".uit 2>/dev/null\ncode=$(cat " + p.string() + ".code 2>/dev/null || echo 0)\n" +
                                 (std::string(naam) == "dpkg" ? "[ \"$code\" = 0 ] && : > " + status + "\n" : "") +
                                 "exit $code\n");
        }
        zetStatus("install ok installed\t0.36.5");
        const char* pad = std::getenv("PATH");
        oudPad = pad ? pad : "/usr/bin:/bin";
        ::setenv("PATH", ((map / "bin").string() + ":" + oudPad).c_str(), 1);
        // This folder exists, which is what makes the code choose systemd-run; a test that wants
        // the direct route points it at a folder that does not.
        machine.systemdMap = (map / "systemd").string();
        machine.firewall.nft = "nft";
        // Neither this path nor the one for ufw exists, so nft is left as the firewall tool until
        // a test writes a script there.
        machine.firewall.firewallCmd = (map / "geen-firewall-cmd").string();
        machine.firewall.ufw = (map / "geen-ufw").string();
    }
    // PATH belongs to the whole process: without this, later tests would look for their tools in
    // this test's folder first.
    void TearDown() override { ::setenv("PATH", oudPad.c_str(), 1); }
    // Writes the text dpkg-query will print: the status words, a tab and the version, the same
    // layout the code asks for with its format option.
    void zetStatus(const std::string& status) {
        std::ofstream(map / "status") << status;
        schrijfScript(map / "bin" / "dpkg-query", "cat " + (map / "status").string() + "\n");
    }
    // Holds for every later call of that program in the test, whatever its arguments are.
    void antwoord(const std::string& programma, const std::string& uitvoer, int code) {
        std::ofstream(map / "bin" / (programma + ".uit")) << uitvoer;
        std::ofstream(map / "bin" / (programma + ".code")) << code;
    }
    // Everything logged since the start of the test or since the test last removed the file. Tests
    // that expect no call compare this with an empty string.
    std::string aanroepen() { return leesBestand(map / "aanroepen"); }

    fs::path map;
    std::string oudPad;
    Machine machine;
};

TEST_F(NepPakketbeheer, InstallsExactlyTheNamedFileThroughSystemdOrDirectly) {
    const fs::path deb = map / "netbird.deb";
    std::ofstream(deb) << "pakket";
    ASSERT_TRUE(Installeer(deb.string(), machine));
    // The second install takes the direct route, as this folder does not exist.
    machine.systemdMap = (map / "geen-systemd").string();
    ASSERT_TRUE(Installeer(deb.string(), machine));
    // Two installs give three lines: the first is logged by systemd-run and again by the apt-get
    // it starts, the second by apt-get alone. The full path at the end shows that the named file
    // is installed and not a package looked up by name.
    EXPECT_EQ(aanroepen(),
              "systemd-run --wait --pipe --collect --quiet --setenv=DEBIAN_FRONTEND=noninteractive apt-get install "
              "-y --no-install-recommends -o DPkg::Lock::Timeout=120 " +
                  deb.string() + "\napt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=120 " +
                  deb.string() + "\napt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=120 " +
                  deb.string() + "\n");
}

TEST_F(NepPakketbeheer, InstallErrorsNameTheStepAndTheToolsFirstLines) {
    auto weg = Installeer((map / "er-niet.deb").string(), machine);
    ASSERT_FALSE(weg);
    EXPECT_TRUE(weg.error().tekst().starts_with("installatiebestand niet gevonden: ")) << weg.error().tekst();
    // The file check comes before any tool is started.
    EXPECT_EQ(aanroepen(), "");

    const fs::path deb = map / "netbird.deb";
    std::ofstream(deb) << "pakket";
    antwoord("apt-get", "E: pakket kapot\nregel 2\nregel 3\nregel 4\n", 100);
    auto mis = Installeer(deb.string(), machine);
    ASSERT_FALSE(mis);
    EXPECT_EQ(mis.error().tekst(), "NetBird installeren mislukte: exit status 100: E: pakket kapot regel 2 regel 3");
}

TEST_F(NepPakketbeheer, RemoveOnlyAnInstalledPackageAndThenItsRule) {
    struct Geval {
        std::string status;
        std::optional<std::string> versie;
    };
    // A removed package whose configuration remains still has a version in the dpkg database, so
    // the status words must match exactly before the version counts.
    for (const Geval& g : {Geval{"deinstall ok config-files\t0.36.5", std::nullopt}, Geval{"", std::nullopt},
                           Geval{"install ok installed\t0.36.5", "0.36.5"}}) {
        SCOPED_TRACE(g.status);
        zetStatus(g.status);
        EXPECT_EQ(GeinstalleerdeVersie(), g.versie);
    }
    zetStatus("deinstall ok config-files\t0.36.5");
    auto niet = Verwijder(machine);
    ASSERT_FALSE(niet);
    EXPECT_EQ(niet.error().tekst(), "NetBird staat niet in de lijst met geïnstalleerde programma's");
    // A missing package ends the call before dpkg and also before the firewall is looked at.
    EXPECT_EQ(aanroepen(), "");

    zetStatus("install ok installed\t0.36.5");
    // The removal of the rule starts by listing the rule set as JSON, so nft must answer with a
    // document that can be parsed; an empty list means there are no copies to delete.
    antwoord("nft", R"({"nftables": []})", 0);
    ASSERT_TRUE(Verwijder(machine));
    // The order matters here: first the package, then the rule. The nft script is one argument
    // that itself ends in a newline, and echo adds another, hence the two at the end.
    EXPECT_EQ(aanroepen(),
              "systemd-run --wait --pipe --collect --quiet --setenv=DEBIAN_FRONTEND=noninteractive dpkg -r netbird\n"
              "dpkg -r netbird\n"
              "nft -j list ruleset\n"
              "nft add table inet orvanta_netbird\ndelete table inet orvanta_netbird\n\n");

    // The successful removal above emptied the status file, so the package has to be put back
    // first.
    zetStatus("install ok installed\t0.36.5");
    antwoord("dpkg", "dpkg: kan niet", 2);
    auto mis = Verwijder(machine);
    ASSERT_FALSE(mis);
    EXPECT_EQ(mis.error().tekst(), "NetBird verwijderen mislukte: exit status 2: dpkg: kan niet");

    // dpkg reports success, yet the package is still there: read back, not believed.
    schrijfScript(map / "bin" / "dpkg", "exit 0\n");
    auto blijft = Verwijder(machine);
    ASSERT_FALSE(blijft);
    EXPECT_EQ(blijft.error().tekst(), "NetBird verwijderen mislukte: versie 0.36.5 staat er nog");
}

TEST_F(NepPakketbeheer, RuleRefusesWhatIsNoMeshAddressOrPortAndRunsNothing) {
    // In turn: no address, a LAN address, a mesh address followed by extra nft text, a port below
    // 1 and a port above 65535. The third must be refused because the address ends up inside an
    // nft script.
    for (auto [adres, poort] :
         std::initializer_list<std::pair<std::string_view, int>>{{"", 8484},
                                                                 {"192.168.1.10", 8484},
                                                                 {"100.91.4.7; flush ruleset", 8484},
                                                                 {"100.91.4.7", 0},
                                                                 {"100.91.4.7", 70000}}) {
        SCOPED_TRACE(std::string(adres) + " " + std::to_string(poort));
        auto r = FirewallRegel(adres, poort, machine);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), "onbekend adres of poort voor de firewallregel");
    }
    // Refused before the code even asks which firewall manager is in charge.
    EXPECT_EQ(aanroepen(), "");
}

// Where firewalld or ufw holds the firewall, the mesh rule goes through it as the LAN
// rule does: the old one of this name removed first, the new one to the mesh address only.
TEST_F(NepPakketbeheer, TheMeshRuleGoesThroughTheFirewallManagerInCharge) {
    const std::string log = (map / "aanroepen").string();
    // Writing this script at the path that was empty until now puts ufw in charge. Its numbered
    // list holds a LAN rule as 1 and a mesh rule as 2, so only "delete 2" is right; the list stays
    // the same after a delete because the answers are fixed.
    schrijfScript(machine.firewall.ufw, "echo \"ufw $*\" >> " + log +
                                            "\ncase \"$*\" in\n"
                                            "'status') echo 'Status: active' ;;\n"
                                            "'status numbered') printf 'Status: active\\n"
                                            "[ 1] 8484/tcp ALLOW IN 10.0.0.0/8 # Orvanta (LAN)\\n"
                                            "[ 2] 100.91.4.7 8484/tcp ALLOW IN Anywhere # Orvanta (NetBird)\\n' ;;\n"
                                            "esac\n");
    ASSERT_TRUE(FirewallRegel("100.91.4.7", 8443, machine));
    // The first status call finds out who is in charge, the numbered one finds the old rule. The
    // new rule comes after the delete and carries the new port, 8443 instead of 8484. The log
    // joins arguments with blanks, so the comment text shows no quotes.
    EXPECT_EQ(aanroepen(),
              "ufw status\nufw status numbered\nufw --force delete 2\n"
              "ufw allow proto tcp from any to 100.91.4.7 port 8443 comment Orvanta (NetBird)\n");
    // Clears the log so that the next comparison sees the calls of the removal alone.
    fs::remove(map / "aanroepen");
    ASSERT_TRUE(FirewallVerwijderen(machine));
    EXPECT_EQ(aanroepen(), "ufw status\nufw status numbered\nufw --force delete 2\n");

    fs::remove(map / "aanroepen");
    // With ufw gone again, firewalld is the manager that the next call finds.
    fs::remove(machine.firewall.ufw);
    schrijfScript(machine.firewall.firewallCmd,
                  "echo \"firewall-cmd $*\" >> " + log +
                      "\ncase \"$*\" in\n"
                      "'--state') echo running ;;\n"
                      "'--permanent --list-rich-rules') echo 'rule family=\"ipv4\" source address=\"10.0.0.0/8\" "
                      "service name=\"orvanta-lan\" accept' ;;\n"
                      "esac\n");
    ASSERT_TRUE(FirewallRegel("fd7a:115c:a1e0::1", 8484, machine));
    const std::string aan = aanroepen();
    EXPECT_EQ(aan.find("orvanta-lan\" accept\nfirewall-cmd --permanent --remove"), std::string::npos)
        << "the LAN rule stays: " << aan;
    // Each text is looked up on its own, so other calls may stand in between. The last one spans
    // two lines: the reload must follow directly on the rich rule, because permanent settings take
    // effect only after a reload.
    for (const char* regel :
         {"firewall-cmd --permanent --new-service=orvanta-netbird\n",
          "firewall-cmd --permanent --service=orvanta-netbird --set-short=Orvanta (NetBird)\n",
          "firewall-cmd --permanent --service=orvanta-netbird --add-port=8484/tcp\n",
          "firewall-cmd --permanent --add-rich-rule=rule family=\"ipv6\" destination address=\"fd7a:115c:a1e0::1\" "
          "service name=\"orvanta-netbird\" accept\nfirewall-cmd --reload\n"})
        EXPECT_NE(aan.find(regel), std::string::npos) << regel << aan;
    // With a manager in charge, the nft route must not be taken as well.
    EXPECT_EQ(aan.find("nft"), std::string::npos) << aan;
}

// A network namespace of the test's own: nft runs inside it, so the machine's
// rule set is never touched.
class MeshNaamruimte : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips instead of failing where the tools are missing or, below, where no namespace can
        // be made, for instance without root.
        if (!platform::FindExecutable("nft") || !platform::FindExecutable("ip")) GTEST_SKIP() << "nft of ip ontbreekt";
        // Namespace names are shared by the whole machine; the process number keeps test programs
        // that run side by side apart.
        naam = "orvanta-nb-" + std::to_string(::getpid());
        auto maak = platform::RunCommand({"ip", "netns", "add", naam});
        if (!maak.ok()) GTEST_SKIP() << "geen netwerknaamruimte te maken: " << maak.trimmedOutput();
        // TearDown also runs after a skip in SetUp, so this flag makes sure that a namespace is
        // deleted only if this test made it.
        gemaakt = true;
        map = testMap("mesh-ns");
        // The code under test takes just a path to nft. This wrapper passes all arguments on
        // unchanged, but inside the namespace.
        schrijfScript(map / "nft", "exec ip netns exec " + naam + " nft \"$@\"\n");
        machine.firewall.nft = (map / "nft").string();
        machine.firewall.firewallCmd = (map / "geen-firewall-cmd").string();
        machine.firewall.ufw = (map / "geen-ufw").string();
    }
    void TearDown() override {
        if (gemaakt) (void)platform::RunCommand({"ip", "netns", "del", naam});
    }
    // Every rule in the namespace: its table, its matches as text and its comment.
    std::vector<std::string> regels() {
        auto run = platform::RunCommand({machine.firewall.nft, "-j", "list", "ruleset"});
        EXPECT_TRUE(run.ok()) << run.output;
        std::vector<std::string> uit;
        const nlohmann::json doc = nlohmann::json::parse(run.output);
        for (const auto& item : doc["nftables"]) {
            // The listing also holds the tables, the chains and a header entry.
            if (!item.contains("rule")) continue;
            const auto& r = item["rule"];
            std::string tekst = r["family"].get<std::string>() + " " + r["table"].get<std::string>() + ":";
            for (const auto& e : r["expr"]) {
                // Reads matches on packet fields, such as daddr and dport. A match on connection
                // state has no "payload" member, so this helper does not suit a rule set that
                // contains one. The value is dumped as JSON, which is why an address appears in
                // quotes and a port does not.
                if (e.contains("match"))
                    tekst += " " + e["match"]["left"]["payload"]["field"].get<std::string>() + "=" +
                             e["match"]["right"].dump();
                if (e.contains("accept")) tekst += " accept";
            }
            uit.push_back(tekst + " # " + r.value("comment", ""));
        }
        return uit;
    }

    // Runs `ip` inside the namespace.
    void ip(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"ip", "netns", "exec", naam, "ip"});
        auto run = platform::RunCommand(argv);
        EXPECT_TRUE(run.ok()) << run.output;
    }
    // Whether a TCP connection from `adres` to `adres`:`poort` inside the namespace is
    // accepted within a second; a dropped one times out.
    bool verbindt(const std::string& adres, int poort) {
        // "ip netns add" makes a named namespace available as a file under /run/netns.
        return firewall::test::VerbindtInNaamruimte("/run/netns/" + naam, adres, poort);
    }

    std::string naam;
    bool gemaakt = false;
    fs::path map;
    Machine machine;
};

// By traffic, against a machine whose own table drops by default: the mesh address's port is
// refused before, admitted after, refused again once the rule is gone; the machine's table stays.
TEST_F(MeshNaamruimte, RuleAdmitsTrafficWhereTheMachineDropsByDefault) {
    // The mesh address on loopback stands in for the mesh interface (no kernel module needed).
    ip({"link", "set", "lo", "up"});
    ip({"addr", "add", "100.91.4.7/32", "dev", "lo"});
    // The chain lets replies through but drops the first packet of a new connection. A connection
    // therefore depends on whether something in this chain accepts that first packet, which is
    // exactly what the mesh rule has to do.
    auto basis =
        platform::RunCommand({machine.firewall.nft,
                              "add table inet basis\n"
                              "add chain inet basis invoer { type filter hook input priority 0; policy drop; }\n"
                              "add rule inet basis invoer ct state established,related accept\n"});
    ASSERT_TRUE(basis.ok()) << basis.output;
    // Without this check a later success would prove nothing, as the port might have been open all
    // along.
    EXPECT_FALSE(verbindt("100.91.4.7", 8484));

    ASSERT_TRUE(FirewallRegel("100.91.4.7", 8484, machine));
    EXPECT_TRUE(verbindt("100.91.4.7", 8484));
    // The neighbouring port stays shut, so the rule opens one port and not the whole address.
    EXPECT_FALSE(verbindt("100.91.4.7", 8485));
    // The rules with our comment, by table: ours and the copy in the machine's chain.
    auto onze = [&] {
        auto run = platform::RunCommand({machine.firewall.nft, "-j", "list", "ruleset"});
        std::vector<std::string> tabellen;
        const nlohmann::json doc = nlohmann::json::parse(run.output);
        for (const auto& item : doc["nftables"])
            if (item.contains("rule") && item["rule"].value("comment", "") == MeshRegelNaam)
                tabellen.push_back(item["rule"]["table"].get<std::string>());
        return tabellen;
    };
    // An accept in one table does not spare a packet the chains of other tables on the same hook,
    // and a drop there is final. That is why a copy must stand in "basis" next to the rule in the
    // own table.
    EXPECT_EQ(onze(), (std::vector<std::string>{"basis", "orvanta_netbird"}));
    // Placed again: replaced, not doubled.
    ASSERT_TRUE(FirewallRegel("100.91.4.7", 8484, machine));
    // The copy is found by its comment and deleted by its handle, while the own table is dropped
    // as a whole. If either were left out, the count would be 3 or more here.
    EXPECT_EQ(onze().size(), 2u);

    ASSERT_TRUE(FirewallVerwijderen(machine));
    // The refusal also shows that the machine's own dropping chain is still there after the
    // removal.
    EXPECT_FALSE(verbindt("100.91.4.7", 8484));
    EXPECT_TRUE(onze().empty());
}

TEST_F(MeshNaamruimte, RuleAdmitsThePortOnTheMeshAddressOnlyAndIsReplacedWhole) {
    // The prefix length is accepted but left out of the rule, which gets the bare address. No
    // chain drops by default in this namespace, so there is one rule and no copy.
    ASSERT_TRUE(FirewallRegel("100.91.4.7/16", 8484, machine));
    EXPECT_EQ(regels(), std::vector<std::string>{
                            R"(inet orvanta_netbird: daddr="100.91.4.7" dport=8484 accept # Orvanta (NetBird))"});
    // The LAN rule lives beside it and is left alone when the mesh rule changes or goes.
    firewall::Firewall lan(machine.firewall);
    // Opening the LAN side adds two rules, so with the single mesh rule the list below must hold
    // three.
    ASSERT_TRUE(lan.Open({8484}));
    // Changes both the address family and the port; the old IPv4 rule must disappear, otherwise
    // there would be four rules.
    ASSERT_TRUE(FirewallRegel("fd7a:115c:a1e0::1", 9000, machine));
    auto na = regels();
    ASSERT_EQ(na.size(), 3u);
    // Last in the listing because replacing the rule deletes the table and makes it anew, after
    // the LAN table.
    EXPECT_EQ(na.back(), R"(inet orvanta_netbird: daddr="fd7a:115c:a1e0::1" dport=9000 accept # Orvanta (NetBird))");

    ASSERT_TRUE(FirewallVerwijderen(machine));
    ASSERT_TRUE(FirewallVerwijderen(machine));  // nothing left to remove is no error
    na = regels();
    ASSERT_EQ(na.size(), 2u);
    // What remains must be the two LAN rules, recognised by their comment.
    for (const auto& r : na) EXPECT_TRUE(r.ends_with("# Orvanta (LAN)")) << r;
}

}  // namespace
}  // namespace orvanta::remote
