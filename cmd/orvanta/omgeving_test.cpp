/*
 * Checks the settings taken from the environment, with temporary folders standing in for the two
 * data folders and tables of cases for the folder choice, durations and mail interval. Environment
 * variables and the working directory belong to the whole process, so each test sets the state it
 * needs first and clears its variables at the end.
 */
#include "orvanta/omgeving.h"
#include "store/databasebestand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The steps build on each other: every change to the folders adds to the state the previous check
// left, so their order matters.
TEST(Omgeving, DefaultDataFolder) {
    fs::path root = fs::temp_directory_path() / ("datamap-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    DataMapBasis basis{root / "orvanta", root / "brennick"};
    unsetenv("SERVICEDESK_DATA");

    EXPECT_EQ(standaardDataMap(basis), basis.nieuw.string()) << "neither exists";
    fs::create_directories(basis.oud);
    EXPECT_EQ(standaardDataMap(basis), basis.nieuw.string()) << "the former folder without a database";
    std::ofstream(basis.oud / store::kDatabaseBestand) << "x";
    EXPECT_EQ(standaardDataMap(basis), basis.oud.string()) << "the former folder holds the database";
    // The new folder is empty, yet it wins over the former one with a database: its existence
    // alone decides.
    fs::create_directories(basis.nieuw);
    EXPECT_EQ(standaardDataMap(basis), basis.nieuw.string()) << "the new folder exists";

    // This path is returned as given; whether it exists is not looked at.
    setenv("SERVICEDESK_DATA", "/srv/eigen", 1);
    EXPECT_EQ(standaardDataMap(basis), "/srv/eigen");
    setenv("SERVICEDESK_DATA", "", 1);
    EXPECT_EQ(standaardDataMap(basis), basis.nieuw.string()) << "an empty variable counts as absent";
    unsetenv("SERVICEDESK_DATA");
    fs::remove_all(root);
}

// The data folder is absolute whichever way it was given, so that a restore
// request written into it still names the backup after a change of directory.
TEST(Omgeving, TheDataFolderIsMadeAbsolute) {
    const fs::path eerder = fs::current_path();
    // The temporary folder may be reached through a symbolic link, while the working directory is
    // reported with links resolved. Without the canonical form the expected paths could differ in
    // spelling only.
    fs::path root = fs::weakly_canonical(fs::temp_directory_path()) / ("datamap-abs-" + std::to_string(::getpid()));
    fs::create_directories(root);
    fs::current_path(root);
    unsetenv("SERVICEDESK_DATA");
    const DataMapBasis basis{"rel/orvanta", "rel/brennick"};
    // One row is the flag, the variable (empty: unset) and the expected folder. The rows cover the
    // order of choice: flag, then environment, then default.
    struct Geval {
        std::string vlag, omgeving, verwacht;
    } gevallen[] = {
        {"data", "", (root / "data").string()},          // relative to the working directory
        {"./a/../data/", "", (root / "data").string()},  // cleaned
        {"/srv/eigen/", "", "/srv/eigen"},               // absolute already
        {"", "omg", (root / "omg").string()},            // from the environment
        {"", "", (root / "rel/orvanta").string()},       // the default
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.vlag + " | " + g.omgeving);
        if (g.omgeving.empty())
            unsetenv("SERVICEDESK_DATA");
        else
            setenv("SERVICEDESK_DATA", g.omgeving.c_str(), 1);
        auto map = kiesDataMap(g.vlag, basis);
        ASSERT_TRUE(map);
        EXPECT_EQ(*map, g.verwacht);
    }
    unsetenv("SERVICEDESK_DATA");
    // Back to the earlier directory before the removal, so that later tests do not run in a
    // deleted one.
    fs::current_path(eerder);
    fs::remove_all(root);
}

TEST(Omgeving, DurationsAndTheMailInterval) {
    // The refused rows each fail at a different point: "1" has no unit, "1e3ms" has the unknown
    // unit "e", " 1ms" starts without a digit, and 99999999999 hours is about 3.6e23 ns, past the
    // 64-bit range.
    struct Geval {
        const char* tekst;
        std::optional<std::chrono::nanoseconds> duur;
    } gevallen[] = {
        {"1500ms", 1500ms},
        {"1.5ms", 1500us},
        {".5s", 500ms},
        {"5.ms", 5ms},
        {"1h2m3.5s", 1h + 2min + 3500ms},
        {"-2.5us", -2500ns},
        {"0", 0ns},
        {"2µs", 2us},
        {"", std::nullopt},
        {".ms", std::nullopt},
        {"1", std::nullopt},
        {"1e3ms", std::nullopt},
        {" 1ms", std::nullopt},
        {"1msms", std::nullopt},
        {"99999999999h", std::nullopt},
    };
    for (const auto& g : gevallen) EXPECT_EQ(leesDuur(g.tekst), g.duur) << g.tekst;

    struct Mail {
        const char* waarde;  // null: unset
        std::chrono::nanoseconds interval;
    } mail[] = {
        {nullptr, 60s},   {"1500", 1500ms}, {"2500", 2500ms},
        {"letters", 60s}, {"0", 0ns},                     // each worker turns it into 60 s
        {"-5", -5ms},     {"0.5", 500us},   {"1h", 60s},  // "1hms" does not read
    };
    // A null row has to remove the variable, or the value of the row before it would still be
    // read.
    for (const auto& m : mail) {
        if (m.waarde) {
            setenv("SERVICEDESK_MAIL_MS", m.waarde, 1);
        } else {
            unsetenv("SERVICEDESK_MAIL_MS");
        }
        EXPECT_EQ(mailInterval(), m.interval) << (m.waarde ? m.waarde : "(unset)");
    }
    unsetenv("SERVICEDESK_MAIL_MS");
}

TEST(Omgeving, ProcessCapsAndTheirOverrides) {
    unsetenv("ORVANTA_THREADS");
    unsetenv("ORVANTA_MEMORY_LIMIT");
    auto g = leesProcesgrenzen();
    // The default depends on the machine's thread count, so only its bounds can be checked.
    EXPECT_GE(g.draden, 1);
    EXPECT_LE(g.draden, 4);
    EXPECT_EQ(g.geheugen, 256u << 20);

    setenv("ORVANTA_THREADS", "12", 1);
    setenv("ORVANTA_MEMORY_LIMIT", "512", 1);
    g = leesProcesgrenzen();
    EXPECT_EQ(g.draden, 12);
    EXPECT_EQ(g.geheugen, 512u << 20);

    // An unreadable number falls back to the computed cap of at most 4, not to the 12 set before.
    setenv("ORVANTA_THREADS", "veel", 1);
    setenv("ORVANTA_MEMORY_LIMIT", "off", 1);
    g = leesProcesgrenzen();
    EXPECT_LE(g.draden, 4);
    EXPECT_EQ(g.geheugen, 0u);
    unsetenv("ORVANTA_THREADS");
    unsetenv("ORVANTA_MEMORY_LIMIT");
}

}  // namespace
}  // namespace orvanta::app
