/*
 * Exercises Firewall from two sides. One fixture works on a real nftables rule set in a network
 * namespace and reads it back as JSON or tries real connections; the other tests put small shell
 * scripts in place of nft, ufw or firewall-cmd, which print canned answers and log how they were
 * called. The Opties given to each Firewall decide which tool it finds: a path that does not exist
 * rules a manager out, so the choice falls to the one under test. Answers are kept per Firewall
 * object, so several tests build a new one where an earlier answer must not count.
 */
#include "firewall/firewall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "firewall/testnaamruimte.h"

namespace orvanta::firewall {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The stream is a temporary, closed at the end of its statement, so the script is complete before
// it is made executable; Linux refuses to run a file that is still open for writing. An existing
// script is overwritten, which lets a test change a tool's behaviour halfway.
void schrijfScript(const fs::path& pad, const std::string& tekst) {
    std::ofstream(pad) << "#!/bin/sh\n" << tekst;
    fs::permissions(pad, fs::perms::owner_all);
}

// Gives the whole file as text, line ends included; a file that cannot be opened gives an empty
// string.
std::string lees(const fs::path& pad) {
    std::ifstream in(pad);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The rule set of a private network namespace of each test.
class NftNaamruimte : public ::testing::Test {
  protected:
    // Skipping here keeps the test body from running, so a body may count on the namespace and on
    // the fields copied below.
    void SetUp() override {
        ns_.emplace(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (!ns_->overslaan.empty()) GTEST_SKIP() << ns_->overslaan;
        map_ = ns_->map;
        root_ = ns_->root;
        opties_ = ns_->opties;
    }
    nlohmann::json regelset() { return ns_->regelset(); }
    std::vector<nlohmann::json> regels() { return ns_->regels(); }
    void nft(const std::string& opdracht) { ns_->nft(opdracht); }

    // Optional because it can only be built in SetUp, where the name of the running test is known.
    std::optional<test::NftNaamruimte> ns_;
    fs::path map_;
    bool root_ = false;
    Opties opties_;
};

// The set a rule matches on ("ip saddr { ... }") and the one of its ports, as text.
std::string matchTekst(const nlohmann::json& regel) {
    // Fits only rules whose matches compare a packet field: a match such as `ct state` has no
    // payload to read. Each match adds "field=value " with a trailing space, which the expected
    // texts therefore carry too. Object keys come out in alphabetical order, so the text is
    // stable.
    std::string uit;
    for (const auto& e : regel["expr"])
        if (e.contains("match"))
            uit += e["match"]["left"]["payload"]["field"].get<std::string>() + "=" + e["match"]["right"].dump() + " ";
    return uit;
}

TEST_F(NftNaamruimte, OpenPlaatstRegelVoorPriveBereikenEnSluitHaaltHemWeg) {
    Firewall fw(opties_);
    // Compared with false instead of tested as a condition, since an Uitkomst can also hold an
    // error, and a failed check must not pass for "no rule".
    EXPECT_EQ(fw.Bestaat(), false);
    // The ports are unsorted and 8484 is given twice, while the rules read back below must hold
    // [443,8484]. The true that follows also depends on Open dropping the false that was just
    // kept.
    ASSERT_TRUE(fw.Open({8484, 443, 8484}));
    EXPECT_EQ(fw.Bestaat(), true);

    auto r = regels();
    // One rule per address family, as an IPv4 and an IPv6 source cannot be matched by the same
    // set: r[0] holds the IPv4 ranges, r[1] the IPv6 ones.
    ASSERT_EQ(r.size(), 2u);
    for (const auto& regel : r) {
        EXPECT_EQ(regel["family"], "inet");
        EXPECT_EQ(regel["table"], "orvanta");
        EXPECT_EQ(regel["comment"], "Orvanta (LAN)");
        EXPECT_TRUE(regel["expr"].back().contains("accept"));
    }
    EXPECT_EQ(matchTekst(r[0]),
              R"(saddr={"set":[{"prefix":{"addr":"10.0.0.0","len":8}},{"prefix":{"addr":"169.254.0.0","len":16}},)"
              R"({"prefix":{"addr":"172.16.0.0","len":12}},{"prefix":{"addr":"192.168.0.0","len":16}}]} )"
              R"(dport={"set":[443,8484]} )");
    EXPECT_EQ(matchTekst(r[1]),
              R"(saddr={"set":[{"prefix":{"addr":"fc00::","len":7}},{"prefix":{"addr":"fe80::","len":10}}]} )"
              R"(dport={"set":[443,8484]} )");
    // The chain sits on the input hook and lets everything else pass as before.
    bool keten = false;
    // Held in a variable because the loop walks a reference into it; looping over
    // regelset()["nftables"] directly would leave that reference pointing into a destroyed
    // temporary.
    const nlohmann::json alles = regelset();
    for (const auto& item : alles["nftables"]) {
        if (!item.contains("chain")) continue;
        keten = true;
        EXPECT_EQ(item["chain"]["hook"], "input");
        EXPECT_EQ(item["chain"]["policy"], "accept");
    }
    EXPECT_TRUE(keten);

    // Opening again replaces the rule instead of adding a second one.
    ASSERT_TRUE(fw.Open({9000}));
    r = regels();
    ASSERT_EQ(r.size(), 2u);
    // A single port is listed as a plain number, not as a set, hence "dport=9000" without
    // brackets.
    EXPECT_THAT(matchTekst(r[0]), HasSubstr("dport=9000"));

    ASSERT_TRUE(fw.Sluit());
    EXPECT_EQ(fw.Bestaat(), false);
    // A count of one means that the table and chain are gone as well, not just the rules in them.
    EXPECT_TRUE(regelset()["nftables"].size() == 1) << regelset().dump();  // metainfo only
    EXPECT_TRUE(fw.Sluit()) << "closing without a rule is no error";
}

// By traffic, against a machine whose own table drops by default: refused before, admitted
// after (only the listed port), refused again once closed, and the machine's table intact.
TEST_F(NftNaamruimte, DeRegelLaatVerkeerToeOndanksEenTabelDieStandaardWeigert) {
    if (!root_) GTEST_SKIP() << "verkeer in de naamruimte vraagt root";
    ns_->zetAdres("10.9.0.1");
    // The baseline: without it, a refusal further on could just as well come from a missing
    // listener or address as from the rules.
    ASSERT_TRUE(ns_->verbindt("10.9.0.1", 8484)) << "without any rule set the port is open";
    // No firewall at all: nothing holds colleagues back, though our rule is absent.
    EXPECT_EQ(Firewall(opties_).Tegenhoudt(), false);
    nft("add table inet basis\n"
        "add chain inet basis invoer { type filter hook input priority 0; policy drop; }\n"
        "add rule inet basis invoer ct state established,related accept\n"
        "add table ip oud\n"
        "add chain ip oud invoer { type filter hook input priority 10; policy drop; }\n"
        "add rule ip oud invoer ct state established,related accept\n");
    EXPECT_FALSE(ns_->verbindt("10.9.0.1", 8484));

    // A new object, so the false that the temporary above found before the tables existed plays no
    // part.
    Firewall fw(opties_);
    EXPECT_EQ(fw.Tegenhoudt(), true);
    ASSERT_TRUE(fw.Open({8484}));
    EXPECT_TRUE(ns_->verbindt("10.9.0.1", 8484));
    EXPECT_FALSE(ns_->verbindt("10.9.0.1", 8485));
    EXPECT_EQ(fw.Bestaat(), true);

    ASSERT_TRUE(fw.Sluit());
    EXPECT_FALSE(ns_->verbindt("10.9.0.1", 8484));
    // Only our rules went: the machine's chains and their own rules stay.
    const auto over = regels();
    // The two that remain are the `ct state` rules, one from each table, which carry no comment.
    ASSERT_EQ(over.size(), 2u);
    for (const auto& r : over) EXPECT_FALSE(r.contains("comment")) << r.dump();
}

TEST_F(NftNaamruimte, RegelMetOudeNaamWordtGevondenVerwijderdEnNooitGemaakt) {
    // The chain names no policy and so accepts by default, which means Open has no reason to put
    // its rule in it. The rule with the former name stands in a table that is not ours: it has to
    // be found by its comment, wherever it is.
    nft("add table inet ander");
    nft("add chain inet ander in { type filter hook input priority 10; }");
    nft("add rule inet ander in tcp dport 22 accept");
    nft("add rule inet ander in tcp dport 8484 accept comment \"Brennick (LAN)\"");
    Firewall fw(opties_);
    EXPECT_EQ(fw.Bestaat(), true);

    ASSERT_TRUE(fw.Sluit());
    EXPECT_EQ(fw.Bestaat(), false);
    // Only the old rule went: the other table and its own rule stay.
    auto r = regels();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].contains("comment"));

    nft("add rule inet ander in tcp dport 8484 accept comment \"Brennick (LAN)\"");
    ASSERT_TRUE(fw.Open({8484}));
    r = regels();
    // Three: the port 22 rule plus our IPv4 and IPv6 rules. Our two stand next to each other, so
    // r[1] is one of them whichever table is listed first.
    ASSERT_EQ(r.size(), 3u);
    for (const auto& regel : r) EXPECT_NE(regel.value("comment", ""), "Brennick (LAN)");
    EXPECT_EQ(r[1]["comment"], "Orvanta (LAN)");
}

TEST_F(NftNaamruimte, ZonderRechtenDeMeldingOverVerhoogdeRechten) {
    if (!root_) GTEST_SKIP() << "een andere gebruiker aannemen kan alleen root";
    // Must be set before the Firewall is built, which keeps its own constant copy of the options.
    opties_.nft = (map_ / "nft-gebruiker").string();
    Firewall fw(opties_);
    auto open = fw.Open({8484});
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().tekst(), VerhoogdNodig);
}

TEST(Firewall, OngeldigePoortlijst) {
    // With no tool at these paths a run could only give an error of its own, so the expected
    // messages must come from the check of the list itself.
    Firewall fw({.nft = "/bestaat/niet", .firewallCmd = "/bestaat/niet", .ufw = "/bestaat/niet"});
    // One bad port refuses the whole list and is named in the message: {8484, 0} fails on 0. 65536
    // is the first number past the 16-bit range.
    struct Geval {
        std::vector<int> poorten;
        std::string fout;
    } gevallen[] = {{{}, "geen poort opgegeven"}, {{8484, 0}, "ongeldige poort 0"}, {{65536}, "ongeldige poort 65536"}};
    for (const auto& g : gevallen) {
        auto open = fw.Open(g.poorten);
        ASSERT_FALSE(open);
        EXPECT_EQ(open.error().tekst(), g.fout);
    }
}

TEST(Firewall, Verklaar) {
    auto run = [](std::string uit, std::string fout) {
        platform::CommandResult r;
        r.output = std::move(uit);
        if (!fout.empty()) r.error = Fout(fout);
        return r;
    };
    // The cases follow the order of choice: a refusal for lack of rights is recognised in the
    // output, in two wordings, and becomes VerhoogdNodig; with no output the run's own error is
    // given; otherwise the first non-blank line, trimmed, follows the program name. So "\n
    // \nError: syntax error  \nmore" gives "nft: Error: syntax error".
    struct Geval {
        platform::CommandResult run;
        std::string tekst;
    } gevallen[] = {
        {run("Error: Could not process rule: Operation not permitted\nadd table", "exit status 1"),
         std::string(VerhoogdNodig)},
        {run("ERROR: You need to be root to run this script", "exit status 1"), std::string(VerhoogdNodig)},
        {run("", "timed out after 20s"), "timed out after 20s"},
        {run("\n  \nError: syntax error  \nmore", "exit status 1"), "nft: Error: syntax error"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(verklaar("nft", g.run), g.tekst);
}

// firewalld and ufw stand-ins: each answers that it is in charge and logs what it was asked.
class Beheerders : public ::testing::Test {
  protected:
    // The directory name holds only the process id, so the tests of this fixture share it one
    // after another; TearDown must remove it, or the next test would read the calls of the
    // previous one.
    void SetUp() override {
        map_ = fs::temp_directory_path() / ("orvanta-fwb-" + std::to_string(::getpid()));
        fs::create_directories(map_);
        log_ = map_ / "log";
    }
    void TearDown() override { fs::remove_all(map_); }
    // One string per call, in the order of the calls. The scripts log "$*", which joins the
    // arguments with spaces, so the text does not show where one argument ends and the next
    // begins.
    std::vector<std::string> aanroepen() {
        std::vector<std::string> uit;
        std::ifstream in(log_);
        for (std::string regel; std::getline(in, regel);) uit.push_back(regel);
        return uit;
    }
    fs::path map_, log_;
};

TEST_F(Beheerders, UfwMaaktRegelsPerBereikEnVerwijdertVanAchterNaarVoren) {
    // Calls that match no case print nothing and succeed. The numbered list never changes,
    // whatever is deleted. Rule 3 has the name in the middle of its comment and must stay; rule 12
    // has the former name and must go.
    schrijfScript(map_ / "ufw", "echo \"$*\" >> " + log_.string() +
                                    "\ncase \"$*\" in\n"
                                    "'status') echo 'Status: active' ;;\n"
                                    "'status numbered') printf 'Status: active\\n"
                                    "[ 1] 22/tcp ALLOW IN Anywhere\\n"
                                    "[ 2] 8484/tcp ALLOW IN 10.0.0.0/8 # Orvanta (LAN)\\n"
                                    "[ 3] 22/tcp ALLOW IN Anywhere # Orvanta (LAN) staat hier niet aan het eind\\n"
                                    "[12] 80/tcp ALLOW IN 192.168.0.0/16 # Brennick (LAN)\\n' ;;\n"
                                    "esac\n");
    Firewall fw({.nft = "/bestaat/niet", .firewallCmd = "/bestaat/niet", .ufw = (map_ / "ufw").string()});
    ASSERT_TRUE(fw.Open({8484, 443}));
    std::vector<std::string> verwijderd, gemaakt;
    for (const auto& a : aanroepen()) {
        if (a.starts_with("--force delete")) verwijderd.push_back(a);
        if (a.starts_with("allow")) gemaakt.push_back(a);
    }
    // Highest number first, because ufw renumbers after each deletion: with 2 removed first, rule
    // 12 would have become 11 and the second deletion would miss it.
    EXPECT_THAT(verwijderd, ElementsAre("--force delete 12", "--force delete 2"));
    // Six is one rule for each private range, four IPv4 and then two IPv6, with the ports together
    // in each rule in the order they were given.
    ASSERT_EQ(gemaakt.size(), 6u);
    EXPECT_EQ(gemaakt[0], "allow proto tcp from 10.0.0.0/8 to any port 8484,443 comment Orvanta (LAN)");
    EXPECT_EQ(gemaakt[5], "allow proto tcp from fe80::/10 to any port 8484,443 comment Orvanta (LAN)");
    EXPECT_EQ(fw.Bestaat(), false) << "status without the name";
    EXPECT_EQ(fw.Tegenhoudt(), true) << "ufw in charge keeps out what it does not let in";
}

TEST_F(Beheerders, FirewalldViaEigenDienstMetRijkeRegels) {
    schrijfScript(map_ / "firewall-cmd",
                  "echo \"$*\" >> " + log_.string() +
                      "\ncase \"$*\" in\n"
                      "'--state') echo running ;;\n"
                      "'--permanent --list-rich-rules') echo 'rule family=\"ipv4\" source address=\"10.0.0.0/8\" "
                      "service name=\"brennick-lan\" accept' ;;\n"
                      "esac\n");
    Firewall fw({.nft = "/bestaat/niet", .firewallCmd = (map_ / "firewall-cmd").string(), .ufw = "/bestaat/niet"});
    // The only rule listed names the service of the former name, so that alone must count as
    // existing.
    EXPECT_EQ(fw.Bestaat(), true);
    ASSERT_TRUE(fw.Open({8484}));
    std::vector<std::string> wijzigingen;
    // Leaves out the two questions that change nothing, so the indexes below count changes only.
    for (const auto& a : aanroepen())
        if (a != "--state" && a != "--permanent --list-rich-rules") wijzigingen.push_back(a);
    ASSERT_GE(wijzigingen.size(), 6u);
    // The rule goes before the service it refers to, and the new service is made before its short
    // name is set.
    EXPECT_EQ(wijzigingen[0],
              "--permanent --remove-rich-rule=rule family=\"ipv4\" source address=\"10.0.0.0/8\" service "
              "name=\"brennick-lan\" accept");
    EXPECT_EQ(wijzigingen[1], "--permanent --delete-service=brennick-lan");
    EXPECT_EQ(wijzigingen[3], "--permanent --new-service=orvanta-lan");
    EXPECT_EQ(wijzigingen[4], "--permanent --service=orvanta-lan --set-short=Orvanta (LAN)");
    EXPECT_THAT(wijzigingen, ::testing::Contains("--permanent --add-rich-rule=rule family=\"ipv6\" source "
                                                 "address=\"fc00::/7\" service name=\"orvanta-lan\" accept"));
    // Changes made with --permanent reach only the stored configuration; the reload puts them into
    // force, so it has to come after all of them.
    EXPECT_EQ(wijzigingen.back(), "--reload");
    for (const auto& w : wijzigingen) EXPECT_THAT(w, ::testing::Not(HasSubstr("new-service=brennick")));
}

TEST(Firewall, BestaatBewaartZijnAntwoordKort) {
    const fs::path map = fs::temp_directory_path() / ("orvanta-fwc-" + std::to_string(::getpid()));
    fs::create_directories(map);
    // Each run of the script adds one x, so the log counts how often the tool was really asked.
    // The empty list means there is no rule.
    schrijfScript(map / "nft", "echo x >> " + (map / "log").string() + "\necho '{\"nftables\": []}'\n");
    // A full minute, so that the second question surely falls within the time an answer is kept,
    // even on a slow machine.
    Firewall fw({.nft = (map / "nft").string(),
                 .firewallCmd = "/bestaat/niet",
                 .ufw = "/bestaat/niet",
                 .bewaarBestaat = std::chrono::minutes(1)});
    EXPECT_EQ(fw.Bestaat(), false);
    EXPECT_EQ(fw.Bestaat(), false);
    EXPECT_EQ(lees(map / "log"), "x\n");

    // A failing check is kept as well, and asked again once the time has passed.
    schrijfScript(map / "nft", "echo x >> " + (map / "log").string() + "\nexit 1\n");
    Firewall faalt({.nft = (map / "nft").string(),
                    .firewallCmd = "/bestaat/niet",
                    .ufw = "/bestaat/niet",
                    .bewaarBestaat = std::chrono::minutes(1)});
    EXPECT_FALSE(faalt.Bestaat().has_value());
    EXPECT_FALSE(faalt.Bestaat().has_value());
    // The log was not emptied: one x is from the first object and one from this one, so its two
    // failed checks took a single run.
    EXPECT_EQ(lees(map / "log"), "x\nx\n");
    fs::remove_all(map);
}

}  // namespace
}  // namespace orvanta::firewall
