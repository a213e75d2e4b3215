/*
 * Runs the request protocol end to end through real files in a temporary folder, with shell
 * scripts in place of the package tools and the agent. The test thread calls a service-side
 * function, which writes the request and waits, while a second thread or the test itself calls
 * VoerAgentVerzoekUit to answer it. The scripts append their calls to one log, so a test checks
 * both the answer and which programs ran. Log, package database and failure scripts live as long
 * as the fixture, so tests that loop over cases clear what they depend on first. The last two
 * tests need root and skip without it.
 */
#include "remote/agentverzoek.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/rootmap_testhulp.h"
#include "remote/feed_testhulp.h"
#include "remote/testhulp.h"

namespace orvanta::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::hashVan;
using test::leesBestand;
using test::schrijfScript;

// `taken` bounds the wait until the request is picked up, `done` the wait for its outcome. The 20
// s lie well above the time limits the tests give the root side, so a hanging tool ends with the
// root side's own message and not with the service giving up.
constexpr platform::RootWait kVlot{.taken = 2s, .done = 20s, .step = 20ms};

// The feed, the service's data folder and stand-ins first on PATH for the package
// tools. The package database is one file: apt-get puts the agent in it, dpkg -r
// takes it out, dpkg-query reads it. Each tool records its call and fails as told.
class AgentRoot : public test::ReleaseFeed {
  protected:
    // The base goes first, as `map`, `basis` and `feed` come from it. A fatal failure in the base
    // only returns from the base's SetUp, hence the check before anything is built on it.
    void SetUp() override {
        ReleaseFeed::SetUp();
        ASSERT_FALSE(HasFailure());
        data = map / "data";
        bin = map / "bin";
        werk = map / "werk";
        for (const fs::path& p : {data, bin, werk}) fs::create_directories(p);
        const std::string log = (map / "aanroepen").string(), db = (map / "pakketten").string();
        // Each script logs its name and arguments first, then sources `<name>.faal` if that
        // exists, then does its normal work. Because the file is sourced, an `exit` in it ends the
        // tool itself, while text that does not exit falls through to the success part.
        auto nep = [&](const std::string& naam, const std::string& gelukt) {
            const fs::path p = bin / naam;
            schrijfScript(p, "echo \"" + naam + " $*\" >> " + log + "\n[ -f " + p.string() + ".faal ] && . " +
                                 p.string() + ".faal\n" + gelukt + "\n");
        };
        // Writes the status and the version with a tab between them, the same line the dpkg-query
        // script prints back. The version reported after an install therefore comes from this file
        // and not from the tool's output.
        nep("apt-get", "printf 'install ok installed\\t0.9.1' > " + db);
        // Empties the database file, so dpkg-query prints nothing and the agent counts as not
        // installed.
        nep("dpkg", ": > " + db);
        nep("dpkg-deb", "if [ \"$3\" = Version ]; then echo 0.9.1; else echo netbird; fi");
        // Unlike the others this one leaves no line in the log and has no failure hook, so version
        // checks do not disturb the exact log comparisons below.
        schrijfScript(bin / "dpkg-query", "cat " + db + " 2>/dev/null\n");
        // The agent: records its arguments and the setup key it sees in its environment.
        schrijfScript(bin / "netbird", "echo \"netbird $* key=$NB_SETUP_KEY\" >> " + log + "\n[ -f " +
                                           (bin / "netbird.faal").string() + " ] && . " +
                                           (bin / "netbird.faal").string() +
                                           "\ncase \"$1\" in version) echo 0.36.5;; status) echo "
                                           "'{\"netbirdIp\":\"100.91.4.7/16\",\"fqdn\":\"desk.netbird.cloud\"}';; "
                                           "esac\n");
        // Copied into a string before setenv, which may make the pointer from getenv invalid. The
        // fallback keeps cat, rm and sleep within reach of the scripts when PATH is not set.
        const char* pad = std::getenv("PATH");
        oudPad = pad ? pad : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + oudPad).c_str(), 1);
        opties.feed = feed;
        opties.werkBasis = werk;
        // Short enough to cut off the `sleep 30` of the hanging cases and far below the 20 s the
        // service waits.
        opties.pakketLimiet = 2s;
        // None of these three programs is ever created, so dropping the mesh rule after a removal
        // cannot touch the firewall of the machine that runs the tests.
        machine.firewall.nft = (bin / "geen-nft").string();
        machine.firewall.firewallCmd = (bin / "geen-firewall-cmd").string();
        machine.firewall.ufw = (bin / "geen-ufw").string();
        // Publishes the package under its true hash. The checksum case breaks this by publishing
        // another one.
        release(basis + "/pakket", hashVan("pakket-inhoud"));
    }
    // PATH belongs to the whole process, so it has to be put back for tests that follow in the
    // same run.
    void TearDown() override { ::setenv("PATH", oudPad.c_str(), 1); }

    // Makes `programma` run `tekst` (e.g. print and exit 100) in place of its success.
    void faalt(const std::string& programma, const std::string& tekst) {
        // A second call for the same program replaces the first text, and the text stays in force
        // until the file is removed.
        std::ofstream(bin / (programma + ".faal")) << tekst << "\n";
    }
    // Marks the agent as installed without running apt-get, so the log stays free of a call the
    // test did not mean.
    void geinstalleerd() { std::ofstream(map / "pakketten") << "install ok installed\t0.9.1"; }
    std::string aanroepen() { return leesBestand(map / "aanroepen"); }

    // The path unit: runs the root side once the request file is there.
    std::jthread padEenheid() {
        // Answers one request and then ends, so a further request needs a new unit. The caller
        // must keep the returned thread: its destructor asks it to stop and joins it, which ends
        // the loop if no request came and otherwise lets the root side finish before the scope is
        // left.
        return std::jthread([this](std::stop_token stop) {
            const fs::path verzoek = VerzoekMap(data) / AgentVerzoekBestand;
            while (!stop.stop_requested() && !fs::exists(verzoek)) std::this_thread::sleep_for(10ms);
            if (!stop.stop_requested()) {
                EXPECT_TRUE(VoerAgentVerzoekUit(data, opties));
            }
        });
    }

    // `data` plays the service's data folder and `werk` the folder only root may write. The tests
    // expect `werk` to be empty again after success and failure alike.
    fs::path data, bin, werk;
    std::string oudPad;
    AgentRootOpties opties;
    Machine machine;
};

TEST_F(AgentRoot, InstallsTheDownloadedAgentAndReportsTheVersionReadBack) {
    // Has to run before the next call, which blocks until an outcome is there or its wait runs
    // out.
    auto eenheid = padEenheid();
    auto r = InstalleerViaRoot(data, "", {}, kVlot);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(*r, "0.9.1");
    // Installed from the root side's own download, never from the service's folder, which is then cleaned up.
    const std::string log = aanroepen();
    // The first logged call is the package check, on a file below the root side's own folder. The
    // rest of the folder's name is left open.
    EXPECT_TRUE(log.starts_with("dpkg-deb -f " + werk.string() + "/orvanta-netbird-")) << log;
    // The searched text spans two log lines, so it also proves the order: the version is read from
    // the package, and the next logged call is the install.
    EXPECT_NE(log.find("/pakket/netbird_0.9_linux_amd64.deb Version\napt-get install -y --no-install-recommends -o "
                       "DPkg::Lock::Timeout=120 " +
                       werk.string() + "/orvanta-netbird-"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_empty(werk));
    // Neither request nor outcome stays behind, so a later wait finds no old answer.
    EXPECT_TRUE(fs::is_empty(VerzoekMap(data)));
}

// Every way the root side can fail reaches the service as that failure, and what the
// root side refused never reached apt-get.
TEST_F(AgentRoot, EveryInstallFailureComesBackAsAFailure) {
    // `voor` arranges the failure just before the request. `fout` is only the start of the
    // expected text, and `aptGet` tells whether apt-get must have run: true for failures during or
    // after the install, false for refusals before it.
    struct Geval {
        const char* naam;
        std::function<void()> voor;
        std::string tag, fout;
        bool aptGet;
    } gevallen[] = {
        {"apt-get exits with an error", [this] { faalt("apt-get", "echo 'E: pakket kapot'; exit 100"); }, "",
         "NetBird installeren mislukte: exit status 100: E: pakket kapot", true},
        {"apt-get has no rights",
         [this] {
             faalt("apt-get",
                   "echo 'E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: "
                   "Permission denied)'; exit 100");
         },
         "", "NetBird installeren mislukte: exit status 100: E: Could not open lock file", true},
        {"apt-get hangs", [this] { faalt("apt-get", "sleep 30"); }, "",
         "NetBird installeren mislukte: apt-get deed er te lang over", true},
        {"apt-get reports success but nothing is installed", [this] { faalt("apt-get", "exit 0"); }, "",
         "NetBird installeren mislukte: het pakket staat er na de installatie niet", true},
        {"the package is another one", [this] { faalt("dpkg-deb", "echo sshd-achterdeur; exit 0"); }, "",
         "NetBird installeren mislukte: het pakket heet \"sshd-achterdeur\", niet netbird", false},
        {"dpkg-deb cannot read it", [this] { faalt("dpkg-deb", "echo 'not a debian archive'; exit 2"); }, "",
         "NetBird installeren mislukte: dpkg-deb: exit status 2: not a debian archive", false},
        {"the download does not match its checksum", [this] { release(basis + "/pakket", hashVan("iets anders")); }, "",
         "checksum klopt niet", false},
        {"a tag that would change the feed's address", nullptr, "../../elders",
         "NetBird installeren mislukte: ongeldige release", false},
        {"a release other than the one the feed calls current", nullptr, "v0.8",
         "NetBird installeren mislukte: release \"v0.8\" is niet de huidige (v0.9)", false},
        {"a package older than the installed agent",
         [this] {
             // In Debian's version order a tilde sorts before the end of the text, so 0.9.1~rc1 is
             // older than 0.9.1, although a plain text comparison would call it newer.
             geinstalleerd();
             // Answers only the Version question. For the package name the test in brackets is
             // false, the script goes on to its normal part and prints netbird, so the name check
             // passes and the version check is reached.
             faalt("dpkg-deb", "[ \"$3\" = Version ] && { echo 0.9.1~rc1; exit 0; }");
         },
         "", "NetBird installeren mislukte: versie 0.9.1~rc1 is ouder dan de geïnstalleerde 0.9.1", false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // The rows share one fixture, so log, database and failure scripts of the row before are
        // cleared first.
        fs::remove(map / "aanroepen");
        fs::remove(map / "pakketten");
        for (const char* p : {"apt-get", "dpkg-deb"}) fs::remove(bin / (std::string(p) + ".faal"));
        // Restored before `voor` runs, since the checksum row publishes another hash. The other
        // way round this would undo it.
        release(basis + "/pakket", hashVan("pakket-inhoud"));
        if (g.voor) g.voor();
        // Started after the failure is in place, and joined at the end of the row, so it cannot
        // still be running while the next row clears up.
        auto eenheid = padEenheid();
        auto r = InstalleerViaRoot(data, g.tag, {}, kVlot);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().tekst().starts_with(g.fout)) << r.error().tekst();
        // Compared both ways: a refusal must leave apt-get out of the log, and an install failure
        // must show that it ran.
        EXPECT_EQ(aanroepen().find("apt-get") != std::string::npos, g.aptGet) << aanroepen();
        EXPECT_TRUE(fs::is_empty(werk));
    }
}

TEST_F(AgentRoot, RemovesOnlyTheAgentAndReadsBackThatItIsGone) {
    // An empty `dpkg` keeps the tool's normal success and an empty `fout` means the removal must
    // work. `keer` is checked only in the rows that succeed.
    struct Geval {
        const char* naam;
        bool installeer;
        std::string dpkg, fout;
        // In the row with the locked database the script deletes its own .faal file and exits with
        // 2, so the first run fails, the second succeeds and the log holds two lines.
        int keer = 1;  // runs of dpkg
    } gevallen[] = {
        {"not installed", false, "", "NetBird staat niet in de lijst met geïnstalleerde programma's"},
        {"dpkg exits with an error", true, "echo 'dpkg: kan niet'; exit 2",
         "NetBird verwijderen mislukte: exit status 2: dpkg: kan niet"},
        {"dpkg has no rights", true, "echo 'dpkg: error: requested operation requires superuser privilege'; exit 2",
         "NetBird verwijderen mislukte: exit status 2: dpkg: error: requested operation requires superuser"},
        {"dpkg hangs", true, "sleep 30", "NetBird verwijderen mislukte: dpkg deed er te lang over"},
        {"dpkg reports success but the agent stays", true, "exit 0",
         "NetBird verwijderen mislukte: versie 0.9.1 staat er nog"},
        {"removed", true, "", ""},
        {"removed once another program let go of the package database", true,
         "rm " + (bin / "dpkg.faal").string() +
             "; echo 'dpkg: error: dpkg frontend lock was locked by another process with pid 4242'; exit 2",
         "", 2},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        fs::remove(map / "aanroepen");
        fs::remove(map / "pakketten");
        fs::remove(bin / "dpkg.faal");
        if (g.installeer) geinstalleerd();
        if (!g.dpkg.empty()) faalt("dpkg", g.dpkg);
        auto eenheid = padEenheid();
        auto r = VerwijderViaRoot(data, machine, {}, kVlot);
        if (g.fout.empty()) {
            ASSERT_TRUE(r) << r.error().tekst();
            // The whole log is compared, so any other logged tool, another package name or one try
            // too many fails the row.
            std::string verwacht;
            for (int i = 0; i < g.keer; ++i) verwacht += "dpkg -r netbird\n";
            EXPECT_EQ(aanroepen(), verwacht);
            // Asks dpkg-query again from the test itself, apart from what the root side reported.
            EXPECT_FALSE(GeinstalleerdeVersie());
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().tekst().starts_with(g.fout)) << r.error().tekst();
        }
    }
}

// The service's side of the wait: a request nobody takes, one taken without an outcome,
// the desk stopping, and a request the root side does not know.
TEST_F(AgentRoot, TheServiceSeesEveryWayTheWaitEnds) {
    const fs::path verzoek = VerzoekMap(data) / AgentVerzoekBestand;
    // No unit runs here, so the 100 ms for taking the request run out first and the failure is of
    // kind geweigerd.
    auto niet = InstalleerViaRoot(data, "", {}, {.taken = 100ms, .done = 5s, .step = 10ms});
    ASSERT_FALSE(niet);
    EXPECT_TRUE(niet.error().is(FoutSoort::geweigerd));
    EXPECT_EQ(niet.error().tekst(),
              "NetBird installeren mislukte: de NetBird-eenheid nam het verzoek niet aan "
              "(orvanta-netbird.path niet actief?)");
    // The service withdraws a request nobody took, so a unit that starts later does not carry it
    // out after all.
    EXPECT_FALSE(fs::exists(verzoek));

    // Removes one request, writes no outcome and ends, so it cannot take the requests further
    // down.
    std::jthread neemtAlleen([&](std::stop_token stop) {
        while (!stop.stop_requested() && !fs::exists(verzoek)) std::this_thread::sleep_for(10ms);
        fs::remove(verzoek);
    });
    // The request is taken in time, then 300 ms pass without an outcome. That gives kind
    // tijdslimiet, which tells it apart from a request nobody took.
    auto stil = VerwijderViaRoot(data, machine, {}, {.taken = 2s, .done = 300ms, .step = 10ms});
    ASSERT_FALSE(stil);
    EXPECT_TRUE(stil.error().is(FoutSoort::tijdslimiet));
    EXPECT_EQ(stil.error().tekst(),
              "NetBird verwijderen mislukte: de NetBird-eenheid gaf geen uitkomst binnen de tijd");

    std::stop_source stop;
    // Uses the default waits. The stop is asked for only once the request file exists, so it hits
    // a wait that is under way and not a call that has yet to begin.
    auto wachter = std::async(std::launch::async, [&] { return InstalleerViaRoot(data, "", stop.get_token()); });
    while (!fs::exists(verzoek)) std::this_thread::sleep_for(10ms);
    const auto begin = std::chrono::steady_clock::now();
    stop.request_stop();
    auto gestopt = wachter.get();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    ASSERT_FALSE(gestopt);
    EXPECT_EQ(gestopt.error().tekst(), "NetBird installeren mislukte: de service stopt");

    std::ofstream(verzoek) << "alles wissen\n";
    // Called directly, as no service is waiting: the outcome file stays where it is and can be
    // compared byte for byte.
    ASSERT_TRUE(VoerAgentVerzoekUit(data, opties));
    EXPECT_EQ(leesBestand(VerzoekMap(data) / AgentUitkomstBestand),
              "FOUT onbekend verzoek aan de NetBird-eenheid\nsoort " +
                  std::to_string(static_cast<int>(FoutSoort::geweigerd)) + "\n");
    EXPECT_EQ(aanroepen(), "");
}

// The agent's daemon and socket are root's: joining, its status and leaving run on the
// root side. The setup key reaches the agent only through its environment, and the
// request that carried it is gone.
TEST_F(AgentRoot, TheAgentsCommandsRunOnTheRootSide) {
    const std::string key = "8C1F5A0E-6B2D-4F0A-9D3E-7A1B2C3D4E5F";
    {
        // No unit thread in this block. The request stays put until the test calls the root side
        // itself, which leaves time to look at the file's mode.
        auto vraag = std::async(std::launch::async, [&] {
            return AanmeldenViaRoot(data, key, "https://nb.example.nl:33073", "desk", {}, kVlot);
        });
        // The request holds the key: the service's own file, for nobody else to read.
        const fs::path verzoek = VerzoekMap(data) / AgentVerzoekBestand;
        while (!fs::exists(verzoek)) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(fs::status(verzoek).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(VoerAgentVerzoekUit(data, opties));
        auto r = vraag.get();
        ASSERT_TRUE(r) << r.error().tekst();
    }
    // The agent's script prints the key from its environment after `key=`. The arguments before it
    // do not hold the key, and the exact comparison shows that nothing else was logged.
    EXPECT_EQ(aanroepen(), "netbird up --hostname desk --management-url https://nb.example.nl:33073 key=" + key + "\n");
    EXPECT_TRUE(fs::is_empty(VerzoekMap(data)));
    {
        auto eenheid = padEenheid();
        auto status = StatusViaRoot(data, {}, kVlot);
        ASSERT_TRUE(status) << status.error().tekst();
        EXPECT_EQ(status->IP, "100.91.4.7");
        EXPECT_EQ(status->FQDN, "desk.netbird.cloud");
        EXPECT_EQ(status->Versie, "0.36.5");
    }
    {
        auto eenheid = padEenheid();
        ASSERT_TRUE(LoskoppelenViaRoot(data, {}, kVlot));
    }
    // The log still holds the earlier calls, hence only its end. The root side runs in this same
    // process, so an empty `key=` also shows that the join left no key behind in the environment.
    EXPECT_TRUE(aanroepen().ends_with("netbird down key=\n")) << aanroepen();
}

// The agent failing on the root side, and a request root refuses, reach the service as
// that failure and of its kind; a refused request never runs the agent.
TEST_F(AgentRoot, EveryAgentFailureComesBackWithItsKind) {
    const std::string key = "8C1F5A0E-6B2D-4F0A-9D3E-7A1B2C3D4E5F";
    // Only the status command hangs in a row below; its 2 s end the `sleep 30` long before the
    // service's 20 s are over.
    opties.tijden = {.up = 10s, .status = 2s, .down = 10s};
    // Returns the call for later. The copies are needed because the parameters are gone by the
    // time the loop runs it.
    const auto aanmelden = [&](std::string beheer, std::string naam, std::string k) {
        return [=, this] { return AanmeldenViaRoot(data, k, beheer, naam, {}, kVlot); };
    };
    // Drops the status itself so that the call fits `vraag`, which gives only success or an error.
    const auto status = [this]() -> Leeg {
        PROBEER(StatusViaRoot(data, {}, kVlot));
        return {};
    };
    // `faal` is shell text for the agent's script, except "rm", which takes the agent away
    // altogether. An empty `soort` leaves the kind unchecked, and `agentLiep` tells whether the
    // agent must show up in the log.
    struct Geval {
        const char* naam;
        std::string faal;
        std::function<Leeg()> vraag;
        std::string fout;
        std::optional<FoutSoort> soort;
        bool agentLiep = true;
    } gevallen[] = {
        {"up refuses the key", "[ \"$1\" = up ] && { echo 'login failed: invalid setup key'; exit 1; }",
         aanmelden("", "desk", key), "aanmelden bij NetBird mislukte: exit status 1: login failed: invalid setup key",
         std::nullopt},
        {"status has no rights on the socket",
         "[ \"$1\" = status ] && { echo 'dial unix /var/run/netbird.sock: connect: permission denied'; exit 1; }",
         status, "status ophalen mislukte: exit status 1: dial unix /var/run/netbird.sock: connect: permission denied",
         std::nullopt},
        {"status hangs", "[ \"$1\" = status ] && sleep 30", status,
         "status ophalen mislukte: netbird deed er te lang over", FoutSoort::tijdslimiet},
        {"the agent is not there", "rm", [this] { return LoskoppelenViaRoot(data, {}, kVlot); },
         "NetBird is niet geïnstalleerd", FoutSoort::nietGevonden, false},
        {"a setup key with a blank", "", aanmelden("", "desk", "8C1F5A0E 6B2D"),
         "aanmelden bij NetBird mislukte: ongeldig verzoek", FoutSoort::geweigerd, false},
        {"a host name taken for an option", "", aanmelden("", "-x", key),
         "aanmelden bij NetBird mislukte: ongeldig verzoek", FoutSoort::geweigerd, false},
        {"a management address that is no web address", "", aanmelden("file:///etc/shadow", "desk", key),
         "aanmelden bij NetBird mislukte: ongeldig verzoek", FoutSoort::geweigerd, false},
    };
    // Kept before the loop, as one row deletes the script and the next rows need it back.
    const std::string agent = leesBestand(bin / "netbird");
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        fs::remove(map / "aanroepen");
        fs::remove(bin / "netbird.faal");
        // The first line is cut off because schrijfScript puts its own in front again.
        schrijfScript(bin / "netbird", agent.substr(agent.find('\n') + 1));
        if (g.faal == "rm")
            fs::remove(bin / "netbird");
        else if (!g.faal.empty())
            faalt("netbird", g.faal);
        auto eenheid = padEenheid();
        const Leeg r = g.vraag();
        ASSERT_FALSE(r);
        // Compared in full, where the install and removal tests look at the start only.
        EXPECT_EQ(r.error().tekst(), g.fout);
        if (g.soort) {
            EXPECT_EQ(r.error().soort(), *g.soort);
        }
        // The script logs before it sources its failure text, so a failing agent is in the log
        // too. Absence means it never started.
        EXPECT_EQ(aanroepen().find("netbird") != std::string::npos, g.agentLiep) << aanroepen();
        EXPECT_TRUE(fs::is_empty(VerzoekMap(data)));
    }
}

// Links planted at every name and folder root works with, and the folder swapped for a
// link while apt-get runs: root reads and writes nothing outside the service's folder.
// Run as root against folders of another account, as the installed unit is.
// The service writes every request for itself alone; one that others may read (a
// setup key in it would be out) or change was not the service's, and runs nothing.
TEST_F(AgentRoot, ARequestOthersCanReadIsRefused) {
    // Each mode is 0600 plus one bit, giving 0640, 0604 and 0620, so every bit has to be enough
    // for a refusal by itself.
    for (const auto modus : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write}) {
        fs::create_directories(VerzoekMap(data));
        fs::permissions(VerzoekMap(data), fs::perms::owner_all);
        const fs::path verzoek = VerzoekMap(data) / AgentVerzoekBestand;
        // Apart from its mode this is a complete join request, so the empty log below shows that
        // the mode stopped it and not its content.
        std::ofstream(verzoek) << "aanmelden\nhttps://nb.example.nl\ndesk\n8C1F5A0E-6B2D-4F0A-9D3E-7A1B2C3D4E5F\n";
        fs::permissions(verzoek, modus);
        ASSERT_TRUE(VoerAgentVerzoekUit(data, opties));
        const std::string uitkomst = leesBestand(VerzoekMap(data) / AgentUitkomstBestand);
        EXPECT_NE(uitkomst.find("niet alleen voor de service leesbaar"), std::string::npos) << uitkomst;
        EXPECT_EQ(aanroepen(), "");
        // No service side collects the outcome here. Left in place, it could make the next mode
        // pass on the text of this one.
        fs::remove(VerzoekMap(data) / AgentUitkomstBestand);
    }
}

TEST_F(AgentRoot, NoLinkLeadsRootOutOfTheServicesFolder) {
    // An install swaps while apt-get runs, a join while the agent runs.
    for (const auto& [inhoud, programma] : {std::pair<std::string, std::string>{"installeren\n", "apt-get"},
                                            {"aanmelden\n\ndesk\n8C1F5A0E-6B2D-4F0A-9D3E-7A1B2C3D4E5F\n", "netbird"}}) {
        // An empty data folder makes VerzoekMap give the path relative to it, which the attacks
        // then apply to the folder they set up themselves.
        const platform::test::RootNamen namen{.map = VerzoekMap("").string(),
                                              .verzoek = std::string(AgentVerzoekBestand),
                                              .uitkomst = std::string(AgentUitkomstBestand),
                                              .tijdelijk = std::string(AgentUitkomstBestand) + ".nieuw",
                                              .verzoekInhoud = inhoud};
        fs::remove_all(map / "aanval");  // what the attacks of the round before left
        for (const auto& aanval : platform::test::RootAanvallen(namen)) {
            SCOPED_TRACE(programma + ": " + aanval.naam);
            platform::test::RootOpzet o;
            if (!platform::test::MaakRootOpzet(o, map / "aanval", namen, {}))
                GTEST_SKIP() << "needs root and the account nobody, as the root unit has";
            // Both programs, because the second request swaps through another program than the
            // first and a swap script left behind would run in a later attack.
            for (const char* p : {"apt-get", "netbird"}) fs::remove(bin / (std::string(p) + ".faal"));
            // An attack that plants links does so before root starts. The others have no `plant`:
            // their swap runs from the program's failure script, so it happens in the middle of
            // root's work.
            if (aanval.plant)
                aanval.plant(o);
            else
                faalt(programma, o.WisselCommando());
            // Taken after planting, so the attacker's own preparations do not count as a change.
            // The result of the root side is ignored, since an attack may spoil the outcome; what
            // counts is the state afterwards.
            const auto voor = platform::test::Momentopname(o.buiten);
            (void)VoerAgentVerzoekUit(o.data, opties);
            platform::test::ControleerNaAanval(o, aanval, voor);
        }
    }
}

// A real package named as the agent, built here, served by the feed, installed by apt-get
// as root and removed by dpkg. Needs root, as the root unit has; never on a machine
// where the agent itself is installed.
TEST_F(AgentRoot, InstallsAndRemovesABuiltPackageEndToEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::setenv("PATH", oudPad.c_str(), 1);
    // Asked with the real PATH back in place, otherwise the script would answer from the test's
    // own database file.
    if (GeinstalleerdeVersie()) GTEST_SKIP() << "the agent is installed on this machine";
    const fs::path bron = map / "bron";
    fs::create_directories(bron / "DEBIAN");
    // This version differs from the 0.9.1 of the scripts, so the result can only come from the
    // real package tools.
    std::ofstream(bron / "DEBIAN" / "control") << "Package: netbird\nVersion: 0.0.1-proef\nArchitecture: all\n"
                                                  "Maintainer: Test <t@example.org>\nDescription: test package\n";
    const fs::path deb = map / "netbird.deb";
    ASSERT_EQ(std::system(("dpkg-deb --root-owner-group -Zgzip --build " + bron.string() + " " + deb.string() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string inhoud = leesBestand(deb);
    std::string hash;
    {
        // sha256sum prints 64 hex digits before the file name. Exactly those are read, and the
        // zeroed 65th byte ends the text.
        std::unique_ptr<FILE, int (*)(FILE*)> uit(::popen(("sha256sum " + deb.string()).c_str(), "r"), ::pclose);
        char buf[65] = {};
        ASSERT_TRUE(uit && std::fread(buf, 1, 64, uit.get()) == 64);
        hash = buf;
    }
    release(basis + "/pakket", hash, inhoud);
    // A real install needs more time than the scripts. The service waits 150 s, longer than this
    // limit, so the root side gets to report its own timeout.
    opties.pakketLimiet = 120s;
    auto installeren = padEenheid();
    auto r = InstalleerViaRoot(data, "", {}, {.taken = 5s, .done = 150s, .step = 50ms});
    installeren.join();
    // Kept in a variable and not asserted yet: leaving the test here would leave the package on
    // the machine.
    const bool erop = GeinstalleerdeVersie().has_value();
    auto verwijderen = padEenheid();
    auto weg = VerwijderViaRoot(data, machine, {}, {.taken = 5s, .done = 150s, .step = 50ms});
    // A last clean-up in case the removal under test failed. The assertions come after it for the
    // same reason.
    if (GeinstalleerdeVersie()) std::system("dpkg -r netbird >/dev/null 2>&1");
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(*r, "0.0.1-proef");
    EXPECT_TRUE(erop);
    ASSERT_TRUE(weg) << weg.error().tekst();
    EXPECT_FALSE(GeinstalleerdeVersie());
}

}  // namespace
}  // namespace orvanta::remote
