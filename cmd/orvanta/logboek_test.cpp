/*
 * Exercises the rotating log on real files in a temporary folder of its own. The fixture empties
 * that folder before each test and removes it afterwards. The tests plant older files or looser
 * modes, open the log directly or through startLogbestand, then read the files back. Since
 * startLogbestand also redirects the process-wide logger, the teardown has to undo that.
 */
#include "orvanta/logboek.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

class Logboek : public ::testing::Test {
protected:
    // The folder is removed first because one left by an earlier process with the same id would
    // bring old log files into the rotation.
    void SetUp() override {
        map = fs::temp_directory_path() / ("logboek-" + std::to_string(::getpid()));
        fs::remove_all(map);
        fs::create_directories(map);
        pad = map / "app.log";
    }
    // A failed ASSERT leaves a test before its Close, so the sink is reset here; otherwise later
    // tests could still log into this one's file.
    void TearDown() override {
        log::SetSink(nullptr);
        fs::remove_all(map);
    }
    // A missing file reads as an empty string, so absence has to be checked with fs::exists.
    std::string lees(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void schrijf(const fs::path& p, const std::string& inhoud) { std::ofstream(p, std::ios::binary) << inhoud; }
    std::uintmax_t grootte(const fs::path& p) { return fs::file_size(p); }

    fs::path map, pad;
};

TEST_F(Logboek, ExactlyTheMaximumStaysTheNextByteRotates) {
    auto lb = *logboek::Open(pad, 100, 3);
    ASSERT_TRUE(lb->Write(std::string(60, 'a')));
    ASSERT_TRUE(lb->Write(std::string(40, 'b')));
    // 60 + 40 is exactly 100 and rotation needs more than the maximum; the next byte would make
    // 101.
    EXPECT_EQ(grootte(pad), 100u);
    EXPECT_FALSE(fs::exists(pad.string() + ".1"));
    ASSERT_TRUE(lb->Write("c"));
    EXPECT_EQ(lees(pad), "c");
    EXPECT_EQ(lees(pad.string() + ".1"), std::string(60, 'a') + std::string(40, 'b'));
    // A write larger than the maximum goes whole into a fresh file.
    ASSERT_TRUE(lb->Write(std::string(150, 'd')));
    EXPECT_EQ(lees(pad), std::string(150, 'd'));
    EXPECT_EQ(lees(pad.string() + ".1"), "c");
}

TEST_F(Logboek, RotationKeepsThreeOlderFilesAndDropsTheOldest) {
    schrijf(pad.string() + ".1", "een");
    schrijf(pad.string() + ".2", "twee");
    schrijf(pad.string() + ".3", "drie");
    auto lb = *logboek::Open(pad, 10, 3);
    ASSERT_TRUE(lb->Write("nul-nul"));
    // 7 + 4 bytes exceed the maximum of 10, so ".3" is deleted, ".2" and ".1" move up one, and the
    // live file becomes ".1".
    ASSERT_TRUE(lb->Write("vers"));
    EXPECT_EQ(lees(pad), "vers");
    EXPECT_EQ(lees(pad.string() + ".1"), "nul-nul");
    EXPECT_EQ(lees(pad.string() + ".2"), "een");
    EXPECT_EQ(lees(pad.string() + ".3"), "twee");
    EXPECT_FALSE(fs::exists(pad.string() + ".4"));
}

TEST_F(Logboek, StartRotatesAnOversizedLogBeforeTheStartLine) {
    // The real maximum: a log of 5 MiB found at start.
    schrijf(pad, std::string(5u << 20, 'x'));
    ::chmod(pad.c_str(), 0644);
    auto lb = startLogbestand(map, "1.2.3");
    ASSERT_TRUE(lb) << lb.error().tekst();
    EXPECT_EQ(grootte(pad.string() + ".1"), 5u << 20);
    EXPECT_EQ(lees(pad), "\n=== Orvanta 1.2.3 gestart ===\n");

    log::Line("database: /x/brennick.db");
    std::string inhoud = lees(pad);
    EXPECT_TRUE(inhoud.ends_with(" database: /x/brennick.db\n")) << inhoud;
    // The start line is 31 bytes long, so index 35 is the fifth character of the logged line: the
    // slash after a four-digit year.
    EXPECT_EQ(inhoud[31 + 4], '/') << "a date prefix in front: " << inhoud;

    struct stat st;
    ASSERT_EQ(::stat(pad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "fresh log for owner and group only";

    ASSERT_TRUE((*lb)->Close());
    log::Line("na het sluiten");  // goes to standard error now
    EXPECT_EQ(lees(pad).find("na het sluiten"), std::string::npos);
    auto na = (*lb)->Write("x");
    ASSERT_FALSE(na);
    EXPECT_NE(na.error().tekst().find("file already closed"), std::string::npos);
}

TEST_F(Logboek, AnExistingWorldReadableLogLosesOtherRights) {
    schrijf(pad, "oud\n");
    ::chmod(pad.c_str(), 0666);
    auto lb = *logboek::Open(pad);
    struct stat st;
    ASSERT_EQ(::stat(pad.c_str(), &st), 0);
    // 0666 has bits in 0137, so opening masks the mode with 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_TRUE(lb->Write("nieuw\n"));
    EXPECT_EQ(lees(pad), "oud\nnieuw\n") << "appended, not replaced";
}

TEST_F(Logboek, StartFailsWhenTheFolderCannotBeMade) {
    // A regular file in the path stops the folder's creation whatever rights the user has.
    schrijf(map / "bestand", "x");
    EXPECT_FALSE(startLogbestand(map / "bestand" / "data", "1"));
}

}  // namespace
}  // namespace orvanta::app
