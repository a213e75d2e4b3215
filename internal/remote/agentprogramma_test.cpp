/*
 * Runs the real command path of the agent functions against a shell script named netbird that is
 * put first on PATH. Each test writes the script's answers into a folder, calls the functions, and
 * compares the results or the recorded calls. PATH belongs to the whole process, so the fixture
 * saves and restores it around each test; the last test does the same by hand with a PATH that has
 * no agent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "remote/agent.h"

namespace orvanta::remote {
namespace {

namespace fs = std::filesystem;

// A stand-in `netbird` first on PATH: it records each call's arguments and the
// setup key it sees in its environment, and answers from files the test writes.
class NepAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        map = fs::path(::testing::TempDir()) /
              ("nep-netbird-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Files left from an earlier run would add old calls to the record or old answers to this
        // test.
        fs::remove_all(map);
        fs::create_directories(map);
        // For `up` the script logs the call, prints "uit-up" if it exists, and exits with the
        // number in "code-up", or 0 without that file.
        std::ofstream(map / "netbird") << "#!/bin/sh\n"
                                          "d='"
                                       << map.string()
                                       << "'\n"
                                          "echo \"$* key=$NB_SETUP_KEY\" >> \"$d/aanroepen\"\n"
                                          "[ -f \"$d/uit-$1\" ] && cat \"$d/uit-$1\"\n"
                                          "exit $(cat \"$d/code-$1\" 2>/dev/null || echo 0)\n";
        // The search on PATH needs an executable file, and a new stream file is not one.
        fs::permissions(map / "netbird", fs::perms::owner_all);
        const char* pad = std::getenv("PATH");
        // The old PATH stays behind the test folder, because the script itself needs `cat`.
        oudPad = pad ? pad : "/usr/bin:/bin";
        ::setenv("PATH", (map.string() + ":" + oudPad).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", oudPad.c_str(), 1); }
    // Sets the answer for one subcommand until the next call for it; both files are overwritten,
    // so an earlier exit code does not linger.
    void antwoord(const std::string& opdracht, const std::string& uitvoer, int code = 0) {
        std::ofstream(map / ("uit-" + opdracht)) << uitvoer;
        std::ofstream(map / ("code-" + opdracht)) << code;
    }
    std::string aanroepen() {
        std::stringstream ss;
        ss << std::ifstream(map / "aanroepen").rdbuf();
        return ss.str();
    }

    fs::path map;
    std::string oudPad;
};

// The part before "key=" is the full argument list and the part after it comes from the
// environment, so one line proves both where the key is and where it is not. The three calls also
// cover a cloud address, an empty host name and an empty management address.
TEST_F(NepAgent, UpPassesTheKeyOnlyThroughTheEnvironment) {
    ASSERT_TRUE(Up("SLEUTEL-1", "https://api.netbird.io", "desk"));
    ASSERT_TRUE(Up("SLEUTEL-2", "https://nb.example.nl:33073", ""));
    ASSERT_TRUE(Up("SLEUTEL-3", "", "desk"));
    EXPECT_EQ(aanroepen(),
              "up --hostname desk key=SLEUTEL-1\n"
              "up --management-url https://nb.example.nl:33073 key=SLEUTEL-2\n"
              "up --hostname desk key=SLEUTEL-3\n");

    // The leading newline is trimmed before lines are counted, so the three kept lines start at
    // "login failed" and "regel 4" falls away.
    antwoord("up", "\nlogin failed: invalid setup key\nregel 2\nregel 3\nregel 4\n", 1);
    EXPECT_EQ(Up("X", "", "desk").error().tekst(),
              "aanmelden bij NetBird mislukte: exit status 1: login failed: invalid setup key regel 2 regel 3");
    antwoord("down", "", 2);
    EXPECT_EQ(Down().error().tekst(), "loskoppelen mislukte: exit status 2");
}

TEST_F(NepAgent, StatusCarriesTheVersion) {
    antwoord("version", "\n  0.36.5 \nextra\n");
    antwoord("status", R"({"netbirdIp":"100.91.4.7/16","fqdn":"desk.netbird.cloud"})");
    auto status = LeesStatus();
    ASSERT_TRUE(status) << status.error().tekst();
    EXPECT_EQ(status->IP, "100.91.4.7");
    EXPECT_EQ(status->Versie, "0.36.5");
    EXPECT_EQ(Detect().value_or(""), "0.36.5");

    // The command succeeds with no output, so the failure comes from the parser and lacks the
    // "status ophalen mislukte" prefix that the next case has.
    antwoord("status", "");
    EXPECT_EQ(LeesStatus().error().tekst(), "netbird gaf geen leesbare status: leeg");
    antwoord("status", "daemon not running", 1);
    EXPECT_EQ(LeesStatus().error().tekst(), "status ophalen mislukte: exit status 1: daemon not running");
    antwoord("version", "", 1);
    EXPECT_FALSE(Detect());
}

TEST(GeenAgent, EveryOperationSaysItIsNotInstalled) {
    const char* pad = std::getenv("PATH");
    // The scripts of the other tests sit in subfolders of the temporary folder, which a search on
    // PATH does not enter.
    std::string oud = pad ? pad : "/usr/bin:/bin";
    ::setenv("PATH", ::testing::TempDir().c_str(), 1);
    EXPECT_FALSE(Detect());
    EXPECT_EQ(Up("k", "", "h").error().tekst(), "NetBird is niet geïnstalleerd");
    EXPECT_EQ(LeesStatus().error().tekst(), "NetBird is niet geïnstalleerd");
    EXPECT_EQ(Down().error().tekst(), "NetBird is niet geïnstalleerd");
    ::setenv("PATH", oud.c_str(), 1);
}

}  // namespace
}  // namespace orvanta::remote
