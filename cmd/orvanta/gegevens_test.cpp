/*
 * Checks the recognition and the moving aside of an old database on real files in a temporary
 * folder. Each test builds small SQLite files with just the columns that decide the layout, calls
 * the functions directly and then looks at which files exist and what they hold. The companions
 * are plain text files with the right names, since the move looks at names and not at content.
 */
#include "orvanta/gegevens.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sqlite/sqlite.h"
#include "store/databasebestand.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The process id in the name keeps test processes that
// run at the same time apart.
class Gegevens : public ::testing::Test {
  protected:
    void SetUp() override {
        map = fs::temp_directory_path() / ("gegevens-" + std::to_string(::getpid()));
        // A folder left by an aborted run with the same process id would otherwise bring old files
        // into the test.
        fs::remove_all(map);
        fs::create_directories(map);
    }
    void TearDown() override { fs::remove_all(map); }
    // The connection is local to this function, so callers get the path of a finished file and no
    // handle to it.
    fs::path maak(const std::string& naam, const std::string& sql) {
        fs::path pad = map / naam;
        auto db = sqlite::Database::Open(pad.string());
        EXPECT_TRUE(db);
        EXPECT_TRUE(db->exec(sql));
        return pad;
    }
    fs::path map;
};

// Both conditions must hold: a settings column spelled exactly `sleutel`, and a tickets table
// without `melder_naam`. The spelling with a capital checks that the column name is compared with
// regard to case.
TEST_F(Gegevens, PreviousLayoutIsRecognisedByItsColumns) {
    struct Geval {
        std::string sql;
        bool oud;
    } gevallen[] = {
        {"CREATE TABLE settings (sleutel TEXT, waarde TEXT); CREATE TABLE tickets (id INTEGER, onderwerp TEXT);", true},
        {"CREATE TABLE settings (key TEXT, value TEXT); CREATE TABLE tickets (id INTEGER, melder_naam TEXT);", false},
        // sleutel present but tickets already has the new column.
        {"CREATE TABLE settings (sleutel TEXT); CREATE TABLE tickets (id INTEGER, melder_naam TEXT);", false},
        // No settings column sleutel: opened in place, whatever else it holds.
        {"CREATE TABLE settings (Sleutel TEXT); CREATE TABLE tickets (id INTEGER);", false},
        {"CREATE TABLE iets (a);", false},
    };
    int n = 0;
    for (const auto& g : gevallen) {
        fs::path pad = maak("db" + std::to_string(n++) + ".db", g.sql);
        auto doel = isOudeDatabase(pad);
        EXPECT_EQ(doel.has_value(), g.oud) << g.sql;
        if (doel) {
            EXPECT_EQ(*doel, map / "brennick-oud.db");
        }
    }
    EXPECT_FALSE(isOudeDatabase(map / "bestaat-niet.db"));
    // This one passes the regular-file check, so the layout check itself has to turn it down.
    std::ofstream(map / "tekst.db") << "dit is geen database";
    EXPECT_FALSE(isOudeDatabase(map / "tekst.db"));
}

TEST_F(Gegevens, MovedAsideWithItsCompanions) {
    fs::path pad =
        maak(store::kDatabaseBestand, "CREATE TABLE settings (sleutel TEXT); CREATE TABLE tickets (id INTEGER);");
    std::ofstream(map / "brennick.db-wal") << "wal";
    ASSERT_TRUE(zetOudeDatabaseOpzij(pad, map / "brennick-oud.db"));
    EXPECT_FALSE(fs::exists(pad));
    EXPECT_FALSE(fs::exists(map / "brennick.db-wal"));
    EXPECT_TRUE(fs::exists(map / "brennick-oud.db"));
    EXPECT_TRUE(fs::exists(map / "brennick-oud.db-wal"));
    EXPECT_FALSE(fs::exists(map / "brennick-oud.db-shm")) << "a missing companion is passed over";
}

// Gives the whole file as text; a file that cannot be opened gives an empty string.
std::string inhoud(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Gegevens, FailedMoveTouchesNothing) {
    fs::path pad =
        maak(store::kDatabaseBestand, "CREATE TABLE settings (sleutel TEXT); CREATE TABLE tickets (id INTEGER);");
    std::ofstream(map / "brennick.db-wal") << "wal";
    // The target's "-wal" is taken: the database file itself moved first and must come back.
    std::ofstream(map / "elders.db-wal") << "van een eerdere keer";
    auto z = zetOudeDatabaseOpzij(pad, map / "elders.db");
    ASSERT_FALSE(z);
    // The error has to name the file that was in the way, not just the database as a whole.
    EXPECT_NE(z.error().tekst().find("elders.db-wal"), std::string::npos) << z.error().tekst();
    EXPECT_TRUE(fs::exists(pad));
    EXPECT_EQ(inhoud(map / "brennick.db-wal"), "wal");
    EXPECT_FALSE(fs::exists(map / "elders.db"));
    EXPECT_EQ(inhoud(map / "elders.db-wal"), "van een eerdere keer");

    // A target folder that does not exist.
    EXPECT_FALSE(zetOudeDatabaseOpzij(pad, map / "weg" / "oud.db"));
    // Here the very first rename fails, so there is nothing to put back.
    EXPECT_TRUE(fs::exists(pad));
}

// One earlier name is held by a main file and the other only by a "-shm" file; both must be
// skipped, which leaves number 3.
TEST_F(Gegevens, EarlierMovedAsideFileIsKept) {
    std::ofstream(map / "brennick-oud.db") << "eerste";
    std::ofstream(map / "brennick-oud-2.db-shm") << "tweede";
    maak(store::kDatabaseBestand, "CREATE TABLE settings (sleutel TEXT); CREATE TABLE tickets (id INTEGER);");
    auto doel = isOudeDatabase(map / store::kDatabaseBestand);
    ASSERT_TRUE(doel);
    EXPECT_EQ(*doel, map / "brennick-oud-3.db");
    ASSERT_TRUE(zetOudeDatabaseOpzij(map / store::kDatabaseBestand, *doel));
    EXPECT_EQ(inhoud(map / "brennick-oud.db"), "eerste");
    EXPECT_EQ(inhoud(map / "brennick-oud-2.db-shm"), "tweede");
    EXPECT_TRUE(fs::exists(map / "brennick-oud-3.db"));
}

}  // namespace
}  // namespace orvanta::app
