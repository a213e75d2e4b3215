/*
 * Pins down the exact text of generated systemd units and the exact systemctl calls that a
 * ServiceManager makes. The UnitFile test is pure string comparison and starts no process. The
 * FakeSystemctl tests put a test data folder at the front of PATH, so that "systemctl" resolves
 * there, and steer it through files in a state folder named by an environment variable. Both sides
 * share one temporary root: units are written under "units", while the state folder holds the
 * pretended service states and the log of calls.
 */
#include "platform/service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

std::string lees(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(UnitFile, ArgumentsSurviveSystemdQuoting) {
    EXPECT_EQ(QuoteExecArgument("/usr/bin/orvanta"), "\"/usr/bin/orvanta\"");
    // Quotes get a backslash and the percent sign is doubled, because systemd would otherwise
    // expand it as a specifier: 100% becomes 100%%.
    EXPECT_EQ(QuoteExecArgument("/srv/mijn \"data\" 100%"), R"("/srv/mijn \"data\" 100%%")");
    EXPECT_EQ(QuoteExecArgument("C:\\x$HOME"), R"("C:\\x$$HOME")");
    // A raw line feed would end the ExecStart line early, so line feeds and control bytes must
    // come out as visible escapes.
    EXPECT_EQ(QuoteExecArgument("a\nb\x01"), R"("a\nb\x01")");

    UnitSpec spec;
    spec.description = "Desk 100%";
    spec.execStart = {"/opt/orvanta/orvanta", "-data", "/srv/desk data"};
    spec.user = "orvanta";
    spec.type = "notify";
    spec.restartPreventExitStatus = {3};
    spec.memoryHigh = "256M";
    spec.capabilities = {"CAP_NET_BIND_SERVICE", "CAP_NET_ADMIN"};
    spec.startTimeout = std::chrono::seconds(90);
    spec.stopTimeout = std::chrono::seconds(15);
    spec.environment = {"MALLOC_ARENA_MAX=2"};
    // The comparison is on the whole text, so a change in order, spacing or a fixed line such as
    // RestartSec=5 fails here too. The description doubles its percent sign but, unlike the
    // arguments, gets no quotes.
    EXPECT_EQ(UnitFileText(spec),
              "[Unit]\n"
              "Description=Desk 100%%\n"
              "After=network-online.target\nWants=network-online.target\n"
              "StartLimitIntervalSec=0\n"
              "\n[Service]\n"
              "Type=notify\nNotifyAccess=main\n"
              "ExecStart=\"/opt/orvanta/orvanta\" \"-data\" \"/srv/desk data\"\n"
              "User=orvanta\n"
              "Restart=on-failure\nRestartSec=5\n"
              "RestartPreventExitStatus=3\n"
              "MemoryHigh=256M\n"
              "TimeoutStartSec=90\nTimeoutStopSec=15\n"
              "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_ADMIN\n"
              "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_ADMIN\n"
              "NoNewPrivileges=yes\n"
              "Environment=\"MALLOC_ARENA_MAX=2\"\n"
              "\n[Install]\nWantedBy=multi-user.target\n");

    // A service user without capabilities gets an empty set: systemd's "none".
    spec.capabilities.clear();
    // The line feeds around the pattern make it match whole lines, so a list with a value left in
    // it would not pass.
    EXPECT_NE(UnitFileText(spec).find("\nAmbientCapabilities=\nCapabilityBoundingSet=\n"), std::string::npos);
}

// Gives each test an empty state and unit folder and its own search path, and puts the path back
// afterwards.
class FakeSystemctl : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders;
        // the removal below clears what an earlier run with the same id left.
        root = fs::temp_directory_path() / ("platform-service-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "state");
        fs::create_directories(root / "units");
        setenv("FAKE_SYSTEMCTL_DIR", (root / "state").c_str(), 1);
        setenv("FAKE_SYSTEMCTL_UNITS", (root / "units").c_str(), 1);
        // Copied into a string before PATH is changed, since the pointer from getenv may not
        // survive setenv.
        oldPath = std::getenv("PATH");
        setenv("PATH", (std::string(ORVANTA_TEST_DATA) + "/testdata:" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        fs::remove_all(root);
    }
    ServiceManager manager(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return ServiceManager({.systemctl = "systemctl", .unitDir = root / "units", .timeout = timeout});
    }
    fs::path root;
    std::string oldPath;
};

// The steps run in a fixed order because the call log at the end is compared as a whole: an added
// or removed call to the manager changes the expected text.
TEST_F(FakeSystemctl, WriteStartStateDelete) {
    auto m = manager();
    EXPECT_FALSE(*m.Exists("desk"));
    UnitSpec spec;
    spec.execStart = {"/bin/true"};
    ASSERT_TRUE(m.WriteUnit("desk", spec));
    EXPECT_EQ(lees(root / "units/desk.service"), UnitFileText(spec));
    // Masked to the permission bits, this is 0644: anyone may read the unit, only its owner may
    // change it.
    EXPECT_EQ(fs::status(root / "units/desk.service").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(*m.Exists("desk"));
    EXPECT_EQ(*m.State("desk"), ServiceState::stopped);
    EXPECT_TRUE(m.Systemctl("start", "desk").ok());
    EXPECT_EQ(*m.State("desk"), ServiceState::running);
    // The temporary stream closes at the end of this statement, so the new state is on file before
    // State asks for it.
    std::ofstream(root / "state/desk.service.state") << "activating\n";
    EXPECT_EQ(*m.State("desk"), ServiceState::pending);
    std::ofstream(root / "state/desk.service.state") << "failed\n";
    EXPECT_EQ(*m.State("desk"), ServiceState::failed);

    ASSERT_TRUE(m.DeleteUnitFile("desk"));
    EXPECT_FALSE(fs::exists(root / "units/desk.service"));
    EXPECT_FALSE(*m.Exists("desk"));
    EXPECT_TRUE(m.DeleteUnitFile("desk")) << "a missing unit file is no error";
    // Each Exists shows up as "show", each State as "is-active", and each write or delete as
    // "daemon-reload". The last reload comes from the second delete, which reloads although the
    // file was already gone.
    EXPECT_EQ(lees(root / "state/calls"),
              "show --property=LoadState --value desk.service\ndaemon-reload\n"
              "show --property=LoadState --value desk.service\nis-active desk.service\n"
              "start desk.service\nis-active desk.service\nis-active desk.service\nis-active desk.service\n"
              "daemon-reload\nshow --property=LoadState --value desk.service\ndaemon-reload\n");
}

TEST_F(FakeSystemctl, AHangingSystemctlIsCutOff) {
    // An empty file is enough: its presence makes the is-active call hang.
    std::ofstream(root / "state/hang-is-active");
    // The limit of 300 milliseconds replaces the fixture's 10 seconds, so the test ends quickly
    // while still going through the real timeout.
    auto state = manager(std::chrono::milliseconds(300)).State("desk");
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().is(FoutSoort::tijdslimiet));
}

}  // namespace
}  // namespace orvanta::platform
