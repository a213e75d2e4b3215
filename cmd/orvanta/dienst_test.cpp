#include "orvanta/dienst.h"
#include "testhulp/bestand.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in systemctl on PATH, a temporary unit folder, data folder and
// outcome folder, and short waits.
class Dienst : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run side by side out of each other's folder; an
        // earlier run may have had the same id, so leftovers are wiped first.
        root = fs::temp_directory_path() / ("dienst-" + std::to_string(::getpid()));
        fs::remove_all(root);
        // The "var" folder is left out on purpose: the data folder below it has to be made by the
        // install itself.
        for (const char* m : {"state", "units", "programma", "data", "polkit"}) fs::create_directories(root / m);
        setenv("FAKE_SYSTEMCTL_DIR", (root / "state").c_str(), 1);
        setenv("FAKE_SYSTEMCTL_UNITS", (root / "units").c_str(), 1);
        oudPath = std::getenv("PATH");
        setenv("PATH", (std::string(ORVANTA_PLATFORM_TESTDATA) + ":" + oudPath).c_str(), 1);
        setenv("LANG", "nl_NL.UTF-8", 1);
        // These variables outrank LANG, so a developer's own locale would otherwise decide the
        // language of the texts compared below.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANGUAGE");
        unsetenv("SERVICEDESK_DATA");

        omg.beheer = {.systemctl = "systemctl", .unitDir = root / "units", .timeout = 10s};
        passwd* pw = ::getpwuid(::geteuid());
        omg.account = pw ? pw->pw_name : "root";  // exists, so no account is made
        omg.programma = "/opt/orvanta/orvanta";
        omg.polkitMap = root / "polkit";
        omg.uitkomstMappen = {root / "programma"};
        // The space and the percent sign test the escaping: systemd splits on spaces and expands
        // "%", so the units must hold this path quoted and as "orvanta 100%%".
        omg.basis = {root / "var/orvanta 100%", root / "var/brennick"};
        // A limit of 1 s with steps of 10 ms leaves room for about a hundred polls, against a
        // default limit of a minute.
        omg.statusLimiet = 1s;
        omg.statusStap = 10ms;
        omg.updateLimiet = 2s;
        omg.updateStap = 10ms;
        omg.toon = [this](const std::string& tekst, bool isFout) {
            getoond = tekst;
            getoondAlsFout = isFout;
        };
    }
    void TearDown() override {
        setenv("PATH", oudPath.c_str(), 1);
        unsetenv("LANG");
        fs::remove_all(root);
    }
    // Overwrites the state with one word and a newline; staat() relies on that newline being
    // there.
    void zetStaat(const std::string& unit, const std::string& staat) {
        std::ofstream(root / "state" / (unit + ".service.state")) << staat << "\n";
    }
    void bekend(const std::string& unit) { std::ofstream(root / "state" / (unit + ".service.known")); }
    // Empty content counts as "inactive"; otherwise the last character, the newline, is cut off,
    // so "active\n" gives "active".
    std::string staat(const std::string& unit) {
        std::string s = testhulp::leesBestand(root / "state" / (unit + ".service.state"));
        return s.empty() ? "inactive" : s.substr(0, s.size() - 1);
    }
    std::string aanroepen() { return testhulp::leesBestand(root / "state/calls"); }
    std::string uitkomst() { return testhulp::leesBestand(root / "programma/orvanta-melding.txt"); }

    fs::path root;
    std::string oudPath;
    DienstOmgeving omg;
    std::string getoond;
    bool getoondAlsFout = false;
};

// Starts from a machine where the former service is installed and running, so one install has to
// clear the old name as well as set up the new one.
TEST_F(Dienst, InstallReplacesTheFormerServiceAndStartsTheNewOne) {
    bekend("brennick");
    zetStaat("brennick", "active");
    ASSERT_TRUE(installeerService(omg));

    fs::path data = root / "var/orvanta 100%";
    std::string unit = testhulp::leesBestand(root / "units/orvanta.service");
    EXPECT_NE(
        unit.find("ExecStart=\"/opt/orvanta/orvanta\" \"-data\" \"" + (root / "var/orvanta 100%%").string() + "\"\n"),
        std::string::npos)
        << unit;
    // Restart=on-failure restarts after exit code 1, and status 3 is exempt because it is
    // afsluitStartMislukt; the two numbers must stay equal. Both capability lines carry
    // dienstRechten: the ambient set hands them to a process that is not root, the bounding set
    // keeps it from gaining others.
    for (const char* regel :
         {"Restart=on-failure\n", "RestartSec=5\n", "RestartPreventExitStatus=3\n", "MemoryHigh=256M\n",
          "Type=notify\n", "RuntimeDirectory=orvanta\n", "TimeoutStartSec=90\n", "TimeoutStopSec=15\n",
          "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_ADMIN\n",
          "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_ADMIN\n", "NoNewPrivileges=yes\n"})
        EXPECT_NE(unit.find(regel), std::string::npos) << regel;
    // The leading newline ties the match to the start of a line, so a longer key ending in "User="
    // cannot satisfy it.
    EXPECT_NE(unit.find("\nUser=" + omg.account + "\n"), std::string::npos);
    // The root work: a path unit on the request file starts the update unit, which runs this program.
    EXPECT_NE(testhulp::leesBestand(root / "units/orvanta-update.path")
                  .find("PathExists=" + (root / "var/orvanta 100%%/updates/installeren.verzoek").string() +
                        "\nUnit=orvanta-update.service\n"),
              std::string::npos);
    const std::string update = testhulp::leesBestand(root / "units/orvanta-update.service");
    EXPECT_NE(update.find("Type=oneshot\nExecStart=\"/opt/orvanta/orvanta\" \"-data\" \"" +
                          (root / "var/orvanta 100%%").string() + "\" \"-service\" \"update-installeren\"\n"),
              std::string::npos)
        << update;
    // Without a User= line a system unit runs as root, which apt and dpkg need.
    EXPECT_EQ(update.find("User="), std::string::npos);
    // For a oneshot unit the whole run counts as starting, so 900 seconds is the limit for a
    // complete installation. The sandbox lines are spelled out here, so a change to rootZandbak
    // has to be repeated in this text.
    EXPECT_TRUE(
        update.ends_with("TimeoutStartSec=900\nProtectSystem=strict\nReadWritePaths=/usr /etc /opt /var /run\n"
                         "PrivateTmp=yes\nProtectHome=yes\nNoNewPrivileges=yes\nUMask=0022\n"))
        << update;
    // The same for the remote-access agent: its own request file, its own command.
    EXPECT_NE(testhulp::leesBestand(root / "units/orvanta-netbird.path")
                  .find("PathExists=" + (root / "var/orvanta 100%%/remote/agent.verzoek").string() +
                        "\nUnit=orvanta-netbird.service\n"),
              std::string::npos);
    const std::string netbird = testhulp::leesBestand(root / "units/orvanta-netbird.service");
    EXPECT_NE(netbird.find("Type=oneshot\nExecStart=\"/opt/orvanta/orvanta\" \"-data\" \"" +
                           (root / "var/orvanta 100%%").string() + "\" \"-service\" \"netbird-beheren\"\n"),
              std::string::npos)
        << netbird;
    EXPECT_EQ(netbird.find("User="), std::string::npos);
    EXPECT_TRUE(netbird.ends_with(std::string(rootZandbak))) << netbird;
    EXPECT_TRUE(fs::is_directory(data)) << "the data folder is made for the service account";
    // Compares the full mode: one group or other bit beyond 0700 fails.
    EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
    EXPECT_EQ(staat("brennick"), "inactive");
    EXPECT_EQ(staat("orvanta"), "active");
    // pkexec may run exactly the installed program.
    const std::string actie = testhulp::leesBestand(root / "polkit/nl.orvanta.dienst.policy");
    EXPECT_NE(actie.find("<annotate key=\"org.freedesktop.policykit.exec.path\">/opt/orvanta/orvanta</annotate>"),
              std::string::npos)
        << actie;
    EXPECT_NE(actie.find("<allow_active>auth_admin</allow_active>"), std::string::npos);
    // The complete log, so an extra or reordered call fails too. Both names are cleared first; the
    // five reloads in a row match the five unit files (the service, plus a service and a path unit
    // for each of the two root units). The path units are enabled before the service starts, so
    // its first request is already being watched for.
    EXPECT_EQ(aanroepen(),
              "disable --now orvanta.service\ndaemon-reload\n"
              "disable --now brennick.service\ndaemon-reload\n"
              "daemon-reload\ndaemon-reload\ndaemon-reload\ndaemon-reload\ndaemon-reload\nenable orvanta.service\n"
              "enable --now orvanta-update.path\nenable --now orvanta-netbird.path\nstart orvanta.service\n");

    // -remove takes the root units away with the service.
    ASSERT_TRUE(verwijderService(omg));
    for (const char* bestand :
         {"orvanta-update.path", "orvanta-update.service", "orvanta-netbird.path", "orvanta-netbird.service"})
        EXPECT_FALSE(fs::exists(root / "units" / bestand)) << bestand;
    EXPECT_NE(aanroepen().find("disable --now orvanta-netbird.path\n"), std::string::npos) << aanroepen();
}

TEST_F(Dienst, InstallReportsAFailingStartWithItsOutput) {
    std::ofstream(root / "state/orvanta.service.startfails");
    auto r = installeerService(omg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(),
              "starten: exit status 1: Job for orvanta.service failed because the control process exited with error "
              "code.");
}

TEST_F(Dienst, RemoveFindsTheFormerNameWhenOnlyItExists) {
    bekend("brennick");
    zetStaat("brennick", "active");
    // A planted action file shows that removal takes it away even when the service carries the
    // former name.
    std::ofstream(root / "polkit/nl.orvanta.dienst.policy") << "<policyconfig/>";
    ASSERT_TRUE(verwijderService(omg));
    EXPECT_EQ(staat("brennick"), "inactive");
    EXPECT_FALSE(fs::exists(root / "polkit/nl.orvanta.dienst.policy"));
    EXPECT_NE(aanroepen().find("stop brennick.service\ndisable brennick.service\n"), std::string::npos) << aanroepen();

    // Nothing installed at all: the delete step fails with systemctl's words.
    fs::remove(root / "state/brennick.service.known");
    // With neither name known, the removal falls back on the current one, hence orvanta in the
    // message.
    auto r = verwijderService(omg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), "exit status 1: Failed to disable unit: Unit file orvanta.service does not exist.");
}

TEST_F(Dienst, RestartFromTheBrowserStopsTheProgramAndLeavesTheStartToTheUnit) {
    std::ofstream(root / "units/orvanta.service") << "[Unit]\n";
    zetStaat("orvanta", "active");
    int gestopt = 0;
    // herstartHaak only returns the hook; the second pair of parentheses runs it. It must call the
    // given stop exactly once.
    herstartHaak([&] { ++gestopt; })();
    EXPECT_EQ(gestopt, 1);
    // The service account may not command its own unit: nothing is asked of systemctl.
    EXPECT_EQ(aanroepen().find("restart"), std::string::npos) << aanroepen();
}

// The cases run in order on one state folder and lean on each other: the fail-stop marker planted
// by the fourth is removed by the fifth, so moving a case can change its result. The unit file
// makes orvanta count as installed.
TEST_F(Dienst, ServiceCommandsAndTheirOutcomes) {
    std::ofstream(root / "units/orvanta.service") << "[Unit]\n";
    fs::path data = root / "data";
    struct Geval {
        std::string naam;
        std::function<void()> voor;
        std::string opdracht;
        int code;
        std::string tekst;
        std::string staatNa;
        bool gestart;  // a start was asked of systemctl
    } gevallen[] = {
        {"start while running", [&] { zetStaat("orvanta", "active"); }, "start", 0, "Orvanta is gestart.", "active",
         true},
        {"stop", [&] { zetStaat("orvanta", "active"); }, "stop", 0, "Orvanta is gestopt.", "inactive", false},
        {"restart", [&] { zetStaat("orvanta", "active"); }, "herstart", 0, "Orvanta is opnieuw gestart.", "active",
         true},
        {"restart whose stop fails does not start",
         [&] {
             // The error must end the command before the start step: starting after a failed stop
             // would report a restart that never took place.
             zetStaat("orvanta", "inactive");
             std::ofstream(root / "state/fail-stop") << "Access denied";
         },
         "herstart", 1, "Orvanta stoppen lukte niet: exit status 1: Access denied", "inactive", false},
        {"a start whose program gives up",
         [&] {
             // The expected text names the folder from omg.basis, not the data folder handed to
             // beheerService.
             fs::remove(root / "state/fail-stop");
             std::ofstream(root / "state/orvanta.service.startfails");
         },
         "start", 1,
         "Orvanta startte niet. Kijk in app.log in " + (root / "var/orvanta 100%").string() +
             " of in het systeemlogboek (journalctl -u orvanta).",
         "failed", true},
        {"update while stopped", [&] { zetStaat("orvanta", "inactive"); }, "bijwerken", 1,
         "Orvanta draait niet. Start hem eerst; daarna kan hij zich bijwerken.", "inactive", false},
        {"unknown command", [] {}, "Start\"\n", 1,
         "onbekende opdracht \"Start\\\"\\n\" (start, stop, herstart of bijwerken)", "inactive", false},
    };
    for (const auto& g : gevallen) {
        g.voor();
        // An old outcome lies ready, so a command that writes nothing, or appends, fails the
        // comparison.
        std::ofstream(root / "programma/orvanta-melding.txt") << "oude uitkomst";
        fs::remove(root / "state/calls");
        EXPECT_EQ(beheerService(g.opdracht, data, true, omg), g.code) << g.naam;
        EXPECT_EQ(uitkomst(), g.tekst) << g.naam;
        EXPECT_EQ(staat("orvanta"), g.staatNa) << g.naam;
        // The newline in front lets the first log line match too and keeps "restart
        // orvanta.service" from counting as a start.
        EXPECT_EQ(("\n" + aanroepen()).find("\nstart orvanta.service") != std::string::npos, g.gestart) << g.naam;
    }
    EXPECT_FALSE(fs::exists(data / "bijwerken.verzoek")) << "no request while the service is stopped";

    // Without the tray flag the outcome is shown, with the error icon for a failure.
    fs::remove(root / "programma/orvanta-melding.txt");
    // The language is looked up again at the call, so switching it halfway through the test works.
    setenv("LANG", "en_GB.UTF-8", 1);
    EXPECT_EQ(beheerService("opnieuw", data, false, omg), 1);
    EXPECT_EQ(getoond, "unknown command \"opnieuw\" (start, stop, herstart or bijwerken)");
    EXPECT_TRUE(getoondAlsFout);
    EXPECT_FALSE(fs::exists(root / "programma/orvanta-melding.txt"));
}

TEST_F(Dienst, MissingServiceAndUnreachableManager) {
    // No unit file or marker exists here. The former name is tried last, which is why the message
    // speaks of brennick.
    auto r = beheerService("stop", root / "data", true, omg);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(uitkomst(), "de service Orvanta is niet gevonden: unit brennick.service not found");

    // Makes the status query hang, so only the time-out can end it. A manager that does not answer
    // gets another sentence than a service that is not there.
    std::ofstream(root / "state/hang-show");
    omg.beheer.timeout = 200ms;
    EXPECT_EQ(beheerService("start", root / "data", true, omg), 1);
    EXPECT_EQ(uitkomst(), "geen toegang tot de services: systemctl: timed out after 200ms");
}

TEST_F(Dienst, UpdateRequestAndAnswerThroughTheDataFolder) {
    std::ofstream(root / "units/orvanta.service") << "[Unit]\n";
    zetStaat("orvanta", "active");
    fs::path data = root / "data";
    // A leftover answer from an earlier request; taking it for the new one would turn this update
    // into a failure.
    std::ofstream(data / "bijwerken.uitkomst") << "FOUT een oude uitkomst";

    // The running service: waits for the request, removes it and answers.
    std::string verzoekInhoud;
    std::jthread dienst([&](std::stop_token stop) {
        while (!stop.stop_requested() && !fs::exists(data / "bijwerken.verzoek")) std::this_thread::sleep_for(5ms);
        verzoekInhoud = testhulp::leesBestand(data / "bijwerken.verzoek");
        fs::remove(data / "bijwerken.verzoek");
        // Written under a temporary name and then renamed, so the waiting side finds either no
        // answer or a whole one.
        std::ofstream(data / "bijwerken.uitkomst.tmp") << "GESTART 2.0.1\n";
        fs::rename(data / "bijwerken.uitkomst.tmp", data / "bijwerken.uitkomst");
    });
    auto antwoord = vraagUpdate(data, omg);
    dienst.join();
    ASSERT_TRUE(antwoord) << antwoord.error().tekst();
    EXPECT_EQ(*antwoord, "De update naar 2.0.1 is gestart. Orvanta is zo even weg en start daarna vanzelf weer.");
    EXPECT_FALSE(fs::exists(data / "bijwerken.uitkomst")) << "the answer is taken away";
    // RFC 3339 with seconds and a zone: 2026-12-14T14:05:09+01:00 or ...Z
    EXPECT_TRUE(verzoekInhoud.size() == 20 || verzoekInhoud.size() == 25) << verzoekInhoud;
    EXPECT_EQ(verzoekInhoud[10], 'T') << verzoekInhoud;

    // No answer in time: the request is taken back, so a later look finds none.
    omg.updateLimiet = 100ms;
    // Nobody answers now, so the 100 ms run out. The sentence is fixed text and names the default
    // limit of ten minutes.
    auto stil = vraagUpdate(data, omg);
    ASSERT_FALSE(stil);
    EXPECT_EQ(stil.error().tekst(),
              "Orvanta gaf binnen tien minuten geen antwoord. Kijk bij Koppelingen → Updates hoe het ging.");
    EXPECT_FALSE(fs::exists(data / "bijwerken.verzoek"));

    // A refusal of the service is a failure with its sentence.
    std::jthread weigeraar([&](std::stop_token stop) {
        while (!stop.stop_requested() && !fs::exists(data / "bijwerken.verzoek")) std::this_thread::sleep_for(5ms);
        std::ofstream(data / "bijwerken.uitkomst") << "BEZIG";
    });
    // Back to 2 s, as the 100 ms set above would still hold and could run out before the thread
    // has answered.
    omg.updateLimiet = 2s;
    EXPECT_EQ(beheerService("bijwerken", data, true, omg), 1);
    EXPECT_EQ(uitkomst(), "Er loopt al een update; probeer het over een paar minuten opnieuw.");
}

// Elevated, the tray's command works in the data folder with the rights of the folder's
// owner: a link or a hard link the service plants at the request's temporary name or
// at the answer neither changes a file of root's nor brings its content beside the
// program. Run as root against a folder of another account, as pkexec runs it.
TEST_F(Dienst, TheElevatedUpdateRequestFollowsNoLinkOfTheService) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
    std::ofstream(root / "units/orvanta.service") << "[Unit]\n";
    zetStaat("orvanta", "active");
    const fs::path data = root / "data", buiten = root / "buiten";
    fs::create_directories(buiten);
    struct Geval {
        const char* naam;
        std::string plant;  // shell steps of the service, once the request is there
        bool vooraf;        // planted before the request is written
    } gevallen[] = {
        {"a link at the request's temporary name", "ln -s " + (buiten / "passwd").string() + " bijwerken.verzoek.tmp",
         true},
        {"a link as the answer", "ln -s " + (buiten / "shadow").string() + " bijwerken.uitkomst", false},
        {"a hard link as the answer", "ln " + (buiten / "shadow").string() + " bijwerken.uitkomst", false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        fs::remove_all(data);
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        // The folder's owner decides which rights the command lowers itself to, so it must be an
        // account other than root.
        ASSERT_EQ(::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        std::ofstream(buiten / "passwd") << "root:x:0:0:root:/root:/bin/bash\n";
        // Shaped like a real refusal: if the command did read this file as the answer,
        // "geheime-regel" would end up in the outcome and be caught below.
        std::ofstream(buiten / "shadow") << "FOUT geheime-regel\n";
        // Mode 0600 and owned by root, so the folder's owner cannot read it, whichever kind of
        // link leads there.
        fs::permissions(buiten / "shadow", fs::perms::owner_read | fs::perms::owner_write);
        // The service is another process: the command's lowered rights hold for all its threads.
        const std::string dienst = "cd '" + data.string() + "' && " + (g.vooraf ? g.plant + " && " : std::string()) +
                                   "for i in $(seq 200); do [ -e bijwerken.verzoek ] && break; sleep 0.01; done; " +
                                   (g.vooraf ? std::string("true") : g.plant);
        // The child turns into the shell at once. Its loop waits at most about 2 s (200 times 0.01
        // s), longer than the command's own limit of 1 s, and plants the answer as soon as the
        // request shows up.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", dienst.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        omg.updateLimiet = 1s;
        const int code = beheerService("bijwerken", data, true, omg);
        // Waiting for the child keeps its shell from still working in the data folder when the
        // next case wipes it.
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(uitkomst().find("geheime-regel"), std::string::npos) << uitkomst();
        EXPECT_EQ(testhulp::leesBestand(buiten / "passwd"), "root:x:0:0:root:/root:/bin/bash\n");
        EXPECT_EQ(testhulp::leesBestand(buiten / "shadow"), "FOUT geheime-regel\n");
        // The next case needs them as well: its chown and the files outside the data folder only
        // work as root.
        EXPECT_EQ(::geteuid(), 0u) << "root's rights come back";
    }
}

}  // namespace
}  // namespace orvanta::app
