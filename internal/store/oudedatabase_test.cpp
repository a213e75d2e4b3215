/*
 * Drives Import with real SQLite files, built by the sqlite3 command-line shell from SQL text or
 * spoiled on purpose. A test prepares a path in the fixture's directory, runs Import on the
 * fixture's store, and then checks both the returned tallies and the rows the store now holds. The
 * cases are a normal takeover with a repeat of it, paths that hold no database, and a file with
 * broken page links. The tests that build a file need the sqlite3 shell on the PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "store/importeren.h"
#include "store/testhulp.h"

namespace orvanta::store {
namespace {

namespace fs = std::filesystem;

// A database of the former layout, made by the sqlite3 shell as the old version left
// it: settings under sleutel and waarde, columns the new layout dropped or spells in
// another case, no suppliers table, a problems table that shares no column, a
// category whose id the seeding already took, a comment of a ticket that is not
// there, and secrets in plain text.
constexpr const char* kOudeDatabase = R"(
CREATE TABLE users (id INTEGER PRIMARY KEY, naam TEXT, EMAIL TEXT, rol TEXT, oud_veld TEXT);
INSERT INTO users VALUES (50, 'Oude Agent', 'agent@oud.nl', 'agent', 'weg');
CREATE TABLE categories (id INTEGER PRIMARY KEY, naam TEXT);
INSERT INTO categories VALUES (1, 'Bezet'), (100, 'Oude categorie');
CREATE TABLE settings (sleutel TEXT PRIMARY KEY, waarde TEXT);
INSERT INTO settings VALUES ('organisatie', 'Oud BV'), ('smtp_geheim', 'smtp-wachtwoord');
CREATE TABLE tickets (id INTEGER PRIMARY KEY, nummer TEXT, onderwerp TEXT, beschrijving TEXT, melder_id INTEGER,
                      status TEXT, prioriteit INTEGER, created_at TEXT);
INSERT INTO tickets VALUES (70, 'T-0070', 'Printer kapot', 'papierstoring lade twee', 50, 'wacht', 3,
                            '2019-04-01T08:00:00.000Z');
CREATE TABLE comments (id INTEGER PRIMARY KEY, ticket_id INTEGER, user_id INTEGER, tekst TEXT);
INSERT INTO comments VALUES (1, 70, 50, 'Wij kijken ernaar'), (2, 999, 50, 'Van een verdwenen ticket');
CREATE TABLE problems (x TEXT, y TEXT);
INSERT INTO problems VALUES ('a', 'b');
CREATE TABLE mail_accounts (id INTEGER PRIMARY KEY, adres TEXT, protocol TEXT, host TEXT, gebruiker TEXT, geheim TEXT);
INSERT INTO mail_accounts VALUES (3, 'helpdesk@oud.nl', 'imap', 'imap.oud.nl', 'helpdesk', 'imap-wachtwoord');
)";

// The readers tel and tekst run raw SQL on the store's own connection, so a check sees the tables
// themselves and not what a lookup function makes of them.
class OudeDatabase : public test::StoreTest {
  protected:
    fs::path maakOud(const std::string& sql) {
        const fs::path pad = map_.pad() / "brennick-oud.db", script = map_.pad() / "oud.sql";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the shell reads the script.
        std::ofstream(script) << sql;
        // The single quotes keep a path with spaces in one piece; the path itself must not hold a
        // single quote.
        const std::string opdracht = "sqlite3 '" + pad.string() + "' < '" + script.string() + "'";
        // An ASSERT would not compile here, as it returns void from the function; a failure is
        // recorded and the path is still returned.
        EXPECT_EQ(std::system(opdracht.c_str()), 0) << opdracht;
        return pad;
    }
    int64_t tel(const std::string& sql) {
        return *store_->Schrijf([&](sqlite::Database& db) { return db.queryInt(sql); });
    }
    std::string tekst(const std::string& sql) {
        return *store_->Schrijf([&](sqlite::Database& db) { return db.queryText(sql); });
    }
};

TEST_F(OudeDatabase, TakesTheRowsOverByColumnNameAndCountsOnlyWhatItWrote) {
    const fs::path oud = maakOud(kOudeDatabase);
    // Must be read before the import replaces it; it serves only the failure message below.
    const std::string gezaaid = store_->Instelling("organisatie");
    auto uit = Import(*store_, oud.string());
    ASSERT_TRUE(uit) << uit.error().tekst();

    // The whole map is compared, so it also shows which tables have no entry: Import records a
    // count only when it is above zero, and a table that fails goes to Fouten instead.
    const std::map<std::string, int64_t> verwacht = {{"users", 1},   {"categories", 1}, {"settings", 2},
                                                     {"tickets", 1}, {"comments", 1},   {"mail_accounts", 1}};
    EXPECT_EQ(uit->Aantallen, verwacht) << "the taken id and the orphaned comment are not counted";
    EXPECT_EQ(uit->Fouten.at("suppliers"), "de tabel ontbreekt in de oude database");
    EXPECT_EQ(uit->Fouten.at("problems"), "geen kolom gemeen met de nieuwe tabel");
    EXPECT_FALSE(uit->Fouten.contains("users"));

    // The seeded value was read through the same call before the import, so this also relies on
    // Import dropping the cached settings.
    EXPECT_EQ(store_->Instelling("organisatie"), "Oud BV") << "the old value replaces the seeded " << gezaaid;
    // In SQL, || with a NULL gives NULL, so a single column left without a value would fail the
    // comparison.
    EXPECT_EQ(tekst("SELECT email || '|' || actief || '|' || tfa_verplicht FROM users WHERE id = 50"),
              "agent@oud.nl|1|1")
        << "a column in other case is matched; columns only the new layout has take their defaults";
    EXPECT_NE(tekst("SELECT naam FROM categories WHERE id = 1"), "Bezet") << "a taken id keeps the seeded row";
    EXPECT_EQ(tekst("SELECT status || '|' || prioriteit || '|' || created_at || '|' || melder_id FROM tickets "
                    "WHERE id = 70"),
              "wacht|3|2019-04-01T08:00:00.000Z|50")
        << "values and ids come over as they are";
    // The copying code never writes to ticket_zoek, so the plain insert into tickets has to be
    // enough to make the row searchable.
    EXPECT_EQ(tel("SELECT rowid FROM ticket_zoek WHERE ticket_zoek MATCH 'papierstoring'"), 70)
        << "an imported ticket can be found";
    EXPECT_EQ(tel("SELECT count(*) FROM comments WHERE ticket_id = 999"), 0);

    // A second run copies the settings again and adds no second copy of anything.
    const int64_t rijen =
        tel("SELECT (SELECT count(*) FROM users) + (SELECT count(*) FROM tickets) + "
            "(SELECT count(*) FROM comments) + (SELECT count(*) FROM categories)");
    auto opnieuw = Import(*store_, oud.string());
    ASSERT_TRUE(opnieuw) << opnieuw.error().tekst();
    // OR IGNORE skips the ids that are already there, which leaves those tables at zero and out of
    // the map; OR REPLACE counts a settings row as written even when its value is unchanged.
    EXPECT_EQ(opnieuw->Aantallen, (std::map<std::string, int64_t>{{"settings", 2}}));
    EXPECT_EQ(tel("SELECT (SELECT count(*) FROM users) + (SELECT count(*) FROM tickets) + "
                  "(SELECT count(*) FROM comments) + (SELECT count(*) FROM categories)"),
              rijen);
}

TEST_F(OudeDatabase, AnUnreadablePathChangesNothingAndCreatesNoFile) {
    std::ofstream(map_.pad() / "tekst.db") << "dit is geen database, maar wel een bestand van enige lengte\n";
    const fs::path geen = map_.pad() / "bestaat-niet.db";
    // A missing file, a text file and a directory: each must end in the same wrapped error.
    for (const fs::path& pad : {geen, map_.pad() / "tekst.db", map_.pad()}) {
        auto uit = Import(*store_, pad.string());
        ASSERT_FALSE(uit) << pad;
        EXPECT_TRUE(uit.error().tekst().starts_with("oude database niet leesbaar: ")) << uit.error().tekst();
        // Longer than the prefix alone means that the underlying cause is in the message too.
        EXPECT_GT(uit.error().tekst().size(), std::string("oude database niet leesbaar: ").size());
    }
    EXPECT_FALSE(fs::exists(geen));
    EXPECT_EQ(tel("SELECT count(*) FROM tickets"), 0);
}

TEST_F(OudeDatabase, ARowThatCannotBeReadFailsAloneAndTheRestComesOver) {
    // Row 2's text runs over pages of its own at the end of the file; one of them is damaged.
    const fs::path oud = maakOud(
        "PRAGMA page_size = 1024;\n"
        "CREATE TABLE tickets (id INTEGER PRIMARY KEY, nummer TEXT, onderwerp TEXT, beschrijving TEXT);\n"
        "INSERT INTO tickets VALUES (1, 'T-1', 'Een', 'kort'), (3, 'T-3', 'Drie', 'kort');\n"
        "INSERT INTO tickets VALUES (2, 'T-2', 'Twee', hex(zeroblob(6000)));\n");
    {
        // The enclosing block closes the stream, which writes the bytes out before the import
        // opens the file.
        std::fstream f(oud, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const std::streamoff pagina = 1024, paginas = f.tellg() / pagina;
        // The 12000 characters of row 2 fill more than ten pages of 1024 bytes. Counting from 0,
        // the loop hits pages paginas - 6 to paginas - 2; the last page ends the chain and has no
        // next page to break. 0x7fffffff lies far beyond the file, so following the chain fails.
        for (std::streamoff p = paginas - 6; p < paginas - 1; ++p) {  // their "next page" numbers
            f.seekp(p * pagina);
            f.write("\x7f\xff\xff\xff", 4);
        }
    }
    auto uit = Import(*store_, oud.string());
    ASSERT_TRUE(uit) << uit.error().tekst();
    // The at() in the message is evaluated only when the check fails, which is when the key
    // exists.
    EXPECT_FALSE(uit->Fouten.contains("tickets")) << uit->Fouten.at("tickets");
    EXPECT_EQ(uit->Aantal("tickets"), 2);
    EXPECT_EQ(uit->Onleesbaar, (std::map<std::string, int64_t>{{"tickets", 1}}));
    // Row 2 is read between the others, so T-3 shows that the copying went on after the failure.
    EXPECT_EQ(tekst("SELECT group_concat(nummer) FROM (SELECT nummer FROM tickets ORDER BY id)"), "T-1,T-3");
}

}  // namespace
}  // namespace orvanta::store
