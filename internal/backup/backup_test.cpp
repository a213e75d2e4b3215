/*
 * Runs backups and restores on real files: a store opened in a temporary data folder, with a clock
 * the tests move themselves. BackupTest lays down attachments, a key and one recognisable setting,
 * and its tests call Maak and its neighbours and then look at what lies on disk, partly with
 * outside programs such as sqlite3, tar and python3. HerstelTest adds the stop and start around a
 * restore: change the data, close the store, call VoerHerstelUit, and reopen with naam() before
 * the store is used again. The setting organisatie_naam marks which database is live, so comparing
 * its value shows whether a restore took place.
 */
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "backup/archief.h"
#include "backup/testhulp.h"
#include "sla/sla.h"
#include "store/databasebestand.h"
#include "store/store.h"
#include "store/testhulp.h"
#include "store/toestand.h"

namespace orvanta::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture around one open store. Its helpers reach the component through settings, status records
// and files, the same places where the component keeps what it knows.
class BackupTest : public store::test::StoreTest {
  protected:
    // The base set-up must run first, because the store and the data folder used here come from
    // it. One attachment lies in a sub-folder and one at the top, so a copy that does not descend
    // into folders is noticed.
    void SetUp() override {
        StoreTest::SetUp();
        data = map_.pad();
        schrijfBestand(data / "uploads" / "1" / "a.txt", "bijlage a");
        schrijfBestand(data / "uploads" / "b.txt", "bijlage b");
        // Sealing a value makes the desk's key.
        ASSERT_FALSE(store_->Verzegel("x").empty());
        // Kept in memory because later tests overwrite or delete the file and compare or put back
        // these 32 bytes.
        sleutel = leesBestand(data / "secret.key");
        ASSERT_EQ(sleutel.size(), 32u);
        zet("organisatie_naam", "voor de back-up");
    }

    // A failing ASSERT leaves only this helper, not the calling test; the test is marked as failed
    // but runs on with the old value.
    void zet(std::string_view k, std::string_view v) { ASSERT_TRUE(store::test::ZetRuw(*store_, k, v)); }
    // The moment of the last backup as its status record keeps it; empty: none.
    void zetLaatste(std::string_view moment) {
        // Without a moment the whole record is deleted, so an earlier failure disappears as well.
        // With one, the record becomes a success that holds a moment but no folder.
        if (moment.empty())
            ASSERT_TRUE(store::WisToestand(*store_, store::toestand::Backup));
        else
            ASSERT_TRUE(store::ZetToestand(*store_, store::toestand::Backup, store::ToestandSoort::ok, "",
                                           store::SchrijfWaarden({{"moment", std::string(moment)}})));
    }
    // The detail of the last failed backup; empty when the last one succeeded.
    std::string backupFout() {
        // Success and failure share one record, so its kind has to be checked before Detail may be
        // read as a failure.
        auto t = store::HaalToestand(*store_, store::toestand::Backup);
        return t && t->Soort == store::ToestandSoort::fout ? t->Detail : "";
    }

    // Today's folder: the store's clock stands on 2 March 2026, 10:00 in the desk's zone.
    fs::path vandaag() const { return data / "backups" / "2026-03-02"; }

    // Uses EXPECT since a fatal assertion cannot stand in a function that returns a value. After a
    // failure the result is an empty string, and the caller's own checks then fail too.
    std::string maak() {
        auto r = Maak(*store_);
        EXPECT_TRUE(r) << r.error().tekst();
        return r ? *r : "";
    }

    // Names of files and folders directly in a folder.
    static std::set<std::string> inhoud(const fs::path& map) {
        // Does not descend: "uploads" counts as one name whatever it holds. Comparing the whole
        // set also catches leftovers, which a check for a single file would not.
        std::set<std::string> namen;
        for (auto& e : fs::directory_iterator(map)) namen.insert(e.path().filename().string());
        return namen;
    }

    fs::path data;
    std::string sleutel;
};

TEST_F(BackupTest, MapEnControleer) {
    // Without a setting the answer is the default in the data folder; the second case shows that
    // white space around a configured path is dropped.
    EXPECT_EQ(Map(*store_), (data / "backups").string());
    zet("backup_map", "  /srv/back-up  ");
    EXPECT_EQ(Map(*store_), "/srv/back-up");

    TijdelijkeMap tmp;
    schrijfBestand(tmp.pad() / "bestand", "x");
    // A folder under the name of the trial file makes writing fail whatever rights the test runs
    // with, so the refusal also appears when the tests run as root.
    fs::create_directories(tmp.pad() / "bezet" / ".orvanta-schrijftest");
    struct Geval {
        std::string pad;
        std::string fout;  // empty: accepted
    };
    // The last two texts end in a colon because a cause from the system follows; that is why
    // errors are compared by their beginning. A path of blanks counts as empty, thus as the
    // default, and "./backups" is refused because it is still relative.
    const std::vector<Geval> gevallen = {
        {"", ""},
        {"   ", ""},
        {(tmp.pad() / "nieuw" / "diep").string(), ""},
        {"backups", std::string(VolledigPadTekst)},
        {"./backups", std::string(VolledigPadTekst)},
        {(tmp.pad() / "bestand" / "onder").string(), "de map kan niet worden aangemaakt: "},
        {(tmp.pad() / "bezet").string(), "Orvanta kan niet in deze map schrijven: "},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pad);
        auto r = Controleer(g.pad);
        // Accepted cases need a branch of their own: any text starts with an empty string, so the
        // prefix check would let every error through.
        if (g.fout.empty()) {
            EXPECT_TRUE(r) << r.error().tekst();
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().tekst().starts_with(g.fout)) << r.error().tekst();
        }
    }
    // Checking a path has a lasting effect: the folders are really made, two levels deep here. The
    // trial file, however, has to be gone again.
    EXPECT_TRUE(fs::is_directory(tmp.pad() / "nieuw" / "diep"));
    EXPECT_FALSE(fs::exists(tmp.pad() / "nieuw" / "diep" / ".orvanta-schrijftest"));
}

TEST_F(BackupTest, NodigNaDrieEnTwintigUur) {
    const auto zone = *sla::Zone::Zoek("Europe/Amsterdam");
    struct Geval {
        std::string dagelijks, laatste;
        bool nodig;
    };
    // The clock stands at 10:00, so the limit lies at 11:00 the day before: a backup of 11:01 is
    // not yet due for renewal, one of 10:59:59 is. The same moment written in UTC gives the same
    // answer. "2026-03-02 08:00:00" is only two hours old but is not RFC 3339, so it counts as no
    // backup at all. Switched off wins over age, even at 48 hours.
    const std::vector<Geval> gevallen = {
        {"", "", true},
        {"1", "", true},
        {"0", "", false},
        {"nee", "", false},
        {"", rfc3339(nu - 22h - 59min, zone), false},
        {"", rfc3339(nu - 23h - 1s, zone), true},
        {"", rfc3339(nu - 23h - 1s, sla::Zone::UTC()), true},
        {"", "2026-03-02 08:00:00", true},
        {"0", rfc3339(nu - 48h, zone), false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.dagelijks + " / " + g.laatste);
        // As stored, also what the settings save would refuse ("nee").
        ASSERT_TRUE(store_->Schrijf([&](sqlite::Database& db) {
            return db.run("INSERT OR REPLACE INTO settings (key, value) VALUES ('backup_dagelijks', ?)", g.dagelijks);
        }));
        // The row was written straight into the table, past the store's settings functions, so the
        // store must drop the settings it remembers or Nodig would judge the previous case.
        store_->VergeetInstellingen();
        zetLaatste(g.laatste);
        EXPECT_EQ(Nodig(*store_), g.nodig);
    }
    EXPECT_EQ(rfc3339(nu, zone), "2026-03-02T10:00:00+01:00");
    EXPECT_EQ(rfc3339(nu, sla::Zone::UTC()), "2026-03-02T09:00:00Z");
    // An offset behind UTC is added when reading: 14:00 at -02:30 is 16:30 UTC, and ".5" becomes
    // 500 ms. Fractions are accepted on reading although rfc3339 writes whole seconds.
    EXPECT_EQ(leesRfc3339("2026-07-01T14:00:00.5-02:30"),
              std::chrono::sys_days{std::chrono::year{2026} / 7 / 1} + 16h + 30min + 500ms);
}

TEST_F(BackupTest, GewoneEnVersleuteldeBackupVanEenDagVervangenElkaar) {
    // Plain, without the key by default.
    EXPECT_EQ(maak(), vandaag().string());
    // The comparison covers the full folder, so it also proves that no secret.key was copied along
    // while the setting is empty.
    EXPECT_EQ(inhoud(vandaag()), (std::set<std::string>{store::kDatabaseBestand, "uploads"}));
    EXPECT_EQ(bestandenIn(vandaag() / "uploads"),
              (std::map<std::string, std::string>{{"1/a.txt", "bijlage a"}, {"b.txt", "bijlage b"}}));
    // Read by the sqlite3 program and not through the store, which shows that the copy is a
    // complete database by itself, including the setting written just before.
    EXPECT_EQ(voerUit("sqlite3 " + (vandaag() / store::kDatabaseBestand).string() +
                      " \"SELECT value FROM settings WHERE key='organisatie_naam'\""),
              "voor de back-up\n");
    EXPECT_EQ(LaatsteBackup(*store_), "2026-03-02T10:00:00+01:00");
    EXPECT_EQ(store::HaalToestandWaarden(*store_, store::toestand::Backup)["map"], vandaag().string());

    // With the key, when asked.
    zet("backup_sleutel_mee", "1");
    maak();
    EXPECT_EQ(leesBestand(vandaag() / "secret.key"), sleutel);

    // Encrypted: only the archive is left, and it carries the key.
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "wachtwoord"));
    // Switched off on purpose: the setting governs plain backups only, and the archive opened
    // below must contain the key all the same.
    zet("backup_sleutel_mee", "0");
    maak();
    EXPECT_EQ(inhoud(vandaag()), (std::set<std::string>{std::string(ArchiefNaam)}));
    // The intermediate database in the data folder is an unencrypted copy, so it may not remain
    // after an encrypted backup.
    EXPECT_FALSE(fs::exists(data / "backup-bezig.db"));
    TijdelijkeMap uit;
    ASSERT_TRUE(pakUit(vandaag() / ArchiefNaam, "wachtwoord", uit.pad() / "x"));
    EXPECT_EQ(leesBestand(uit.pad() / "x" / "secret.key"), sleutel);
    EXPECT_EQ(leesBestand(uit.pad() / "x" / "uploads" / "1" / "a.txt"), "bijlage a");

    // Plain again, the key switched off: no archive, no key; attachments merge.
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", ""));
    // This first plain run copies 1/a.txt and b.txt. Then b.txt is removed and c.txt added, and
    // the second run of the same day merges: the backup holds three attachments while the data
    // folder has two.
    maak();
    fs::remove(data / "uploads" / "b.txt");
    schrijfBestand(data / "uploads" / "c.txt", "bijlage c");
    maak();
    EXPECT_EQ(inhoud(vandaag()), (std::set<std::string>{store::kDatabaseBestand, "uploads"}));
    EXPECT_EQ(bestandenIn(vandaag() / "uploads").size(), 3u);
    // Six runs on one day still count as one backup, because the folder is named after the date.
    EXPECT_EQ(backupNamen(data / "backups"), std::vector<std::string>{"2026-03-02"});
}

TEST_F(BackupTest, EenSleutelDieMeeMoetMaarNietMeekanLaatDeBackupMislukken) {
    zet("backup_sleutel_mee", "1");
    // The key is copied by way of the name "secret.key.bezig". A folder there, with something in
    // it so that a simple remove does not clear it either, makes precisely this step fail.
    fs::create_directories(vandaag() / "secret.key.bezig" / "in de weg");
    auto r = Maak(*store_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().tekst().starts_with("sleutel kopiëren: ")) << r.error().tekst();
    // A failed run may not count as the last success, otherwise Nodig would hold off the next
    // attempt for 23 hours.
    EXPECT_EQ(LaatsteBackup(*store_), "");
    EXPECT_FALSE(fs::exists(vandaag() / "secret.key"));
}

TEST_F(BackupTest, OpruimenHoudtBackupAantal) {
    struct Geval {
        std::string aantal;
        std::size_t over;
    };
    // Each case starts with 16 backups. Empty, zero, negative and non-numeric values fall back to
    // 14, so a typing error does not wipe the folder; 40 is more than there are, so all 16 stay.
    for (const auto& g : std::vector<Geval>{{"3", 3}, {"", 14}, {"0", 14}, {"-2", 14}, {"woord", 14}, {"40", 16}}) {
        SCOPED_TRACE(g.aantal);
        // A folder per case, so that what an earlier case deleted does not influence the count.
        const fs::path map = data / ("opruimen" + g.aantal);
        for (int d = 1; d <= 16; ++d) {
            char naam[16];
            std::snprintf(naam, sizeof naam, "2026-01-%02d", d);
            // Odd days get a plain database and even days an archive, which shows that pruning
            // counts both kinds in one sequence.
            schrijfBestand(map / naam / (d % 2 ? store::kDatabaseBestand : std::string(ArchiefNaam)), "x");
        }
        fs::create_directories(map / "notities");
        // By name this would be the newest of all. Without a database or archive it is no backup,
        // so it neither takes up one of the places to keep nor gets deleted.
        schrijfBestand(map / "9999-99-99" / "iets.txt", "geen back-up");
        zet("backup_aantal", g.aantal);
        ruimOp(*store_, map);
        auto namen = backupNamen(map);
        ASSERT_EQ(namen.size(), g.over);
        EXPECT_EQ(namen.front(), "2026-01-16");
        EXPECT_TRUE(fs::exists(map / "notities"));
        EXPECT_TRUE(fs::exists(map / "9999-99-99"));
    }
}

TEST_F(BackupTest, LijstToontDeOudeStandaardmapNaDeHuidige) {
    maak();
    TijdelijkeMap elders;
    zet("backup_map", elders.pad().string());
    // Moves the clock to 3 March, so the second backup gets a different name and its place in the
    // list cannot be confused with the first.
    nu += 24h;
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "wachtwoord"));
    maak();
    auto lijst = Lijst(*store_);
    // The order comes from the folder and not only from the date: first what lies in the
    // configured folder, then what stayed behind in the default one, marked with Oud.
    ASSERT_EQ(lijst.size(), 2u);
    EXPECT_EQ(lijst[0].Pad, (elders.pad() / "2026-03-03").string());
    EXPECT_TRUE(lijst[0].Versleuteld);
    EXPECT_FALSE(lijst[0].Oud);
    EXPECT_EQ(lijst[1].Pad, vandaag().string());
    EXPECT_FALSE(lijst[1].Versleuteld);
    EXPECT_TRUE(lijst[1].Oud);

    // The same folder written differently is the same folder; another case is another folder.
    for (auto [map, oud] : std::vector<std::pair<std::string, std::size_t>>{{(data / "." / "backups" / "").string(), 0},
                                                                            {(data / "." / "Backups").string(), 1}}) {
        zet("backup_map", map);
        std::size_t n = 0;
        // Adds a bool as 0 or 1, so n is the number of backups marked Oud. The path with "." and a
        // closing slash is the default folder itself and gives 0; "Backups" is a different folder,
        // so the one backup in "backups" is listed as old.
        for (const auto& b : Lijst(*store_)) n += b.Oud;
        EXPECT_EQ(n, oud) << map;
    }
}

TEST_F(BackupTest, TweeBackupsTegelijkLopenNaElkaar) {
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "wachtwoord"));
    std::vector<std::jthread> draden;
    std::atomic<int> gelukt{0};
    for (int i = 0; i < 4; ++i)
        draden.emplace_back([&] {
            // The four runs aim at the same day folder, the same archive and the same intermediate
            // files. Overlapping runs would get in each other's way there, so four successes and
            // an archive that opens show that they waited for each other.
            auto r = Maak(*store_);
            if (r) {
                ++gelukt;
            } else {
                ADD_FAILURE() << r.error().tekst();
            }
        });
    // Destroying the threads joins them; only after that is the counter final and the archive
    // complete.
    draden.clear();
    EXPECT_EQ(gelukt.load(), 4);
    TijdelijkeMap uit;
    EXPECT_TRUE(pakUit(vandaag() / ArchiefNaam, "wachtwoord", uit.pad() / "x"));
}

// An encrypted backup whose password the key in place cannot open fails and
// writes nothing; with the right key it is an archive python3 decrypts.
TEST_F(BackupTest, EenVersleuteldeBackupWordtNooitGewoon) {
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "wachtwoord"));
    // Has the length of a real key, so it is refused because it does not open the password and not
    // because of its size.
    const std::string anders(32, 'a');
    for (const std::optional<std::string>& sleutelBestand :
         {std::optional<std::string>(anders), std::optional<std::string>()}) {
        SCOPED_TRACE(sleutelBestand ? "een andere sleutel" : "geen sleutel");
        fs::remove(data / "secret.key");
        if (sleutelBestand) schrijfBestand(data / "secret.key", *sleutelBestand);
        auto r = Maak(*store_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), WachtwoordOnleesbaarTekst);
        // The password is examined before anything is written: not even the day folder exists. A
        // plain backup in its place would expose data that the administrator wanted encrypted.
        EXPECT_FALSE(fs::exists(vandaag()));
        EXPECT_EQ(LaatsteBackup(*store_), "");
    }

    // With the original key back the stored password opens again; nothing has to be entered anew.
    schrijfBestand(data / "secret.key", sleutel);
    maak();
    EXPECT_EQ(inhoud(vandaag()), (std::set<std::string>{std::string(ArchiefNaam)}));
    TijdelijkeMap uit;
    // Decrypts with a separate Python script, so the archive format is checked against a second
    // implementation and not only against pakUit, which could share an error with the writer.
    const std::string script = std::string(ORVANTA_TEST_DATA) + "/testdata/ontsleutel.py";
    voerUit("/usr/bin/python3 " + script + " " + (vandaag() / ArchiefNaam).string() + " wachtwoord > " +
            (uit.pad() / "b.tar").string());
    voerUit("tar -xf " + (uit.pad() / "b.tar").string() + " -C " + uit.pad().string());
    EXPECT_EQ(leesBestand(uit.pad() / "secret.key"), sleutel);
    EXPECT_EQ(voerUit("sqlite3 " + (uit.pad() / store::kDatabaseBestand).string() +
                      " \"SELECT value FROM settings WHERE key='organisatie_naam'\""),
              "voor de back-up\n");
}

// Adds a stop and a start to the backup fixture. After wijzigEnHerstart there is no open store, so
// naam() has to come before zet, melding or another backup.
class HerstelTest : public BackupTest {
  protected:
    // Changes everything a restore puts back, closes the store as a stop would,
    // and carries out the restore as the next start does.
    void wijzigEnHerstart(Leeg verwacht = {}, const Kopieerstap& stap = kopieer) {
        // The database, an existing attachment, an added attachment and the key each get a value
        // that differs from the backup, so every piece shows separately whether it was put back.
        zet("organisatie_naam", "na de back-up");
        schrijfBestand(data / "uploads" / "1" / "a.txt", "gewijzigd");
        schrijfBestand(data / "uploads" / "nieuw.txt", "na de back-up toegevoegd");
        schrijfBestand(data / "secret.key", std::string(32, 'n'));
        // The restore renames the database file, so the store must be closed and released first,
        // as at a real start where nothing has opened it yet.
        ASSERT_TRUE(store_->Close());
        store_.reset();
        auto r = VoerHerstelUit(data, stap);
        ASSERT_EQ(r.has_value(), verwacht.has_value()) << (r ? "" : r.error().tekst());
        if (!r) {
            // Compares the beginning only, because a damaged database adds its cause to the fixed
            // text.
            EXPECT_TRUE(r.error().tekst().starts_with(verwacht.error().tekst())) << r.error().tekst();
        }
    }

    std::string naam() {
        // Opens the database that is now in place and makes it the fixture's store, with the test
        // clock set again because a new store does not know it.
        auto s = store::Store::Open((data / store::kDatabaseBestand).string());
        EXPECT_TRUE(s);
        store_ = std::move(*s);
        store_->ZetKlok([this] { return nu; });
        return store_->Instelling("organisatie_naam");
    }

    // What a restore leaves for the administrator once the database is open.
    std::string melding() {
        // Passes on the failure that VoerHerstelUit left behind, as a start does once the database
        // is open. An empty result means that no failure is recorded.
        EXPECT_TRUE(MeldHerstelFout(*store_));
        auto t = store::HaalToestand(*store_, store::toestand::Herstel);
        return t && t->Soort == store::ToestandSoort::fout ? t->Detail : "";
    }

    std::string naamIn(const fs::path& db) {
        // The program ends its output with a line break, so expected values need "\n" at the end.
        return voerUit("sqlite3 " + db.string() + " \"SELECT value FROM settings WHERE key='organisatie_naam'\"");
    }
};

TEST_F(HerstelTest, GewoneEnVersleuteldeBackupKomenTerugBijDeStart) {
    for (bool versleuteld : {false, true}) {
        SCOPED_TRACE(versleuteld);
        zet("organisatie_naam", "voor de back-up");
        schrijfBestand(data / "uploads" / "1" / "a.txt", "bijlage a");
        // The previous round ended with a restart, so name, attachment and key are set explicitly
        // to the state that this round's backup has to contain.
        schrijfBestand(data / "secret.key", sleutel);
        zet("backup_sleutel_mee", "1");
        if (versleuteld) {
            ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "wachtwoord"));
        }
        const std::string pad = maak();
        // The stored password is used when none is given.
        ASSERT_TRUE(VraagHerstel(*store_, pad, ""));
        // Only an encrypted backup is unpacked beforehand; a plain one is read from its own folder
        // at the start.
        EXPECT_EQ(fs::exists(data / "herstel-klaar"), versleuteld);
        wijzigEnHerstart();
        EXPECT_EQ(naam(), "voor de back-up");
        EXPECT_EQ(leesBestand(data / "secret.key"), sleutel);
        EXPECT_EQ(leesBestand(data / "uploads" / "1" / "a.txt"), "bijlage a");
        // Attachments are merged on a restore: a file added after the backup stays, while a.txt
        // goes back to its old content.
        EXPECT_EQ(leesBestand(data / "uploads" / "nieuw.txt"), "na de back-up toegevoegd");
        // The database that was replaced remains available under this name, with the value from
        // just before the restore.
        EXPECT_EQ(voerUit("sqlite3 " + (data / "brennick-voor-herstel.db").string() +
                          " \"SELECT value FROM settings WHERE key='organisatie_naam'\""),
                  "na de back-up\n");
        EXPECT_FALSE(fs::exists(data / "herstel.flag"));
        EXPECT_FALSE(fs::exists(data / "herstel-klaar"));
    }
}

// A pending request names its backup by date until it is withdrawn; the next
// start then keeps the data as it is.
TEST_F(HerstelTest, EenIngetrokkenVerzoekZetNietsTerug) {
    EXPECT_EQ(WachtendHerstel(*store_), std::nullopt);
    // Withdrawing without a request succeeds, so a caller need not look first whether one is
    // waiting.
    EXPECT_TRUE(TrekHerstelIn(*store_));
    for (bool versleuteld : {false, true}) {
        SCOPED_TRACE(versleuteld);
        zet("organisatie_naam", "voor de back-up");
        ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", versleuteld ? "wachtwoord" : ""));
        const std::string pad = maak();
        ASSERT_TRUE(VraagHerstel(*store_, pad, ""));
        EXPECT_EQ(WachtendHerstel(*store_), "2026-03-02");

        ASSERT_TRUE(TrekHerstelIn(*store_));
        EXPECT_EQ(WachtendHerstel(*store_), std::nullopt);
        EXPECT_FALSE(fs::exists(data / "herstel-klaar"));
        // Without a request VoerHerstelUit succeeds and does nothing, so the changed name must
        // survive the restart.
        wijzigEnHerstart();
        EXPECT_EQ(naam(), "na de back-up");
    }
}

TEST_F(HerstelTest, VerzoekenDieNietKunnen) {
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "wachtwoord"));
    const std::string pad = maak();
    // The archive stays encrypted but the stored password is gone, so an empty password in the
    // request has nothing to fall back on.
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", ""));
    struct Geval {
        std::string pad, wachtwoord, fout;
    };
    // A closing slash already makes the path unknown: it is compared as text with the listed Pad,
    // so a request cannot point at a folder outside the list.
    const std::vector<Geval> gevallen = {
        {pad + "/", "wachtwoord", std::string(OnbekendeBackupTekst)},
        {(data / "backups" / "2026-03-0X").string(), "wachtwoord", std::string(OnbekendeBackupTekst)},
        {pad, "", std::string(VersleuteldZonderWachtwoordTekst)},
        {pad, "verkeerd", std::string(WachtwoordFoutTekst)},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pad + " " + g.wachtwoord);
        auto r = VraagHerstel(*store_, g.pad, g.wachtwoord);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), g.fout);
        // A refusal may leave neither unpacked files nor a request, or the next start would act on
        // them.
        EXPECT_FALSE(fs::exists(data / "herstel-klaar"));
        EXPECT_FALSE(fs::exists(data / "herstel.flag"));
    }
}

TEST_F(HerstelTest, EenMapZonderDatabaseWordtOvergeslagen) {
    fs::create_directories(data / "backups" / "2026-01-01");
    // Written by hand, with a space and a line break around the date. The error below names the
    // date without them, so the content is trimmed. The folder exists but holds no database, which
    // counts as not found.
    schrijfBestand(data / "herstel.flag", " 2026-01-01\n");
    wijzigEnHerstart(fout("de back-up 2026-01-01 is niet gevonden"));
    EXPECT_EQ(naam(), "na de back-up");
    EXPECT_FALSE(fs::exists(data / "herstel.flag"));
}

TEST_F(HerstelTest, EenDatumnaamHersteltUitDeBackupsVanDeGegevensmap) {
    maak();
    // The request holds just a date here, not a full path; it is then looked up in "backups" in
    // the data folder.
    schrijfBestand(data / "herstel.flag", "2026-03-02");
    wijzigEnHerstart();
    EXPECT_EQ(naam(), "voor de back-up");
    // A plain backup without the key leaves the key in place.
    EXPECT_EQ(leesBestand(data / "secret.key"), std::string(32, 'n'));
}

// The attachments' copy fails after the database and key were laid out: the
// live data stays as it was, the request is gone, and the next start neither
// tries again nor touches the copy of before.
TEST_F(HerstelTest, EenMisluktTerugzettenLaatAllesZoalsHetWasEnKomtNietTerug) {
    zet("backup_sleutel_mee", "1");
    const std::string pad = maak();
    ASSERT_TRUE(VraagHerstel(*store_, pad, ""));
    // Fails for sources under the backup's uploads folder and copies the rest normally, so the
    // restore stops after the database and key have already been laid out.
    const Kopieerstap schijfVol = [&](const fs::path& bron, const fs::path& doel) -> Leeg {
        if (bron.string().starts_with(pad + "/uploads/")) return fout("schijf vol");
        return kopieer(bron, doel);
    };
    // The reason is built from the outside in: the step of the restore, then the file as
    // kopieerMap reports it, then the cause from the failing copy.
    const std::string reden = "bijlagen terugzetten: bijlage 1/a.txt: schijf vol";
    wijzigEnHerstart(fout(reden), schijfVol);
    EXPECT_EQ(naam(), "na de back-up");
    EXPECT_EQ(leesBestand(data / "secret.key"), std::string(32, 'n'));
    EXPECT_EQ(bestandenIn(data / "uploads"), (std::map<std::string, std::string>{
                                                 {"1/a.txt", "gewijzigd"},
                                                 {"b.txt", "bijlage b"},
                                                 {"nieuw.txt", "na de back-up toegevoegd"},
                                             }));
    EXPECT_FALSE(fs::exists(data / "herstel.flag"));
    EXPECT_FALSE(fs::exists(data / "herstel-bezig"));
    EXPECT_EQ(melding(), reden);

    // The second start: what was entered since stays, and so does the copy of before.
    zet("organisatie_naam", "na de eerste start");
    ASSERT_TRUE(store_->Close());
    store_.reset();
    // Uses the normal copy step, with which the restore would have worked. That the data stays
    // unchanged is therefore due to the request being gone, not to a second failure.
    ASSERT_TRUE(VoerHerstelUit(data));
    EXPECT_EQ(naam(), "na de eerste start");
    // Still holds the name from before the first attempt. A second attempt would have written "na
    // de eerste start" over it.
    EXPECT_EQ(naamIn(data / "brennick-voor-herstel.db"), "na de back-up\n");
    // The notice now comes from the status record in the database; the file that carried it across
    // the start has been used up, as the next check shows.
    EXPECT_EQ(melding(), reden);
    EXPECT_FALSE(fs::exists(data / "herstel-fout"));
    // A new request clears the notice.
    ASSERT_TRUE(VraagHerstel(*store_, pad, ""));
    EXPECT_FALSE(store::HaalToestand(*store_, store::toestand::Herstel));
}

// A database that cannot be read, is not the desk's or is of a newer version is
// refused when the restore is asked for, and again at the start.
TEST_F(HerstelTest, EenOnbruikbareDatabaseWordtGeweigerd) {
    const fs::path goed = maak();
    // Four ways to be unusable: cut off halfway, a valid database without the desk's tables, a
    // higher layout version, and a file that is no database. {goed} and {db} stand for the paths
    // of the good backup and of the damaged one being made.
    struct Geval {
        std::string naam, maak, fout;
    } gevallen[] = {
        {"2026-01-01", "head -c $(( $(stat -c %s {goed}) / 2 )) {goed} > {db}", std::string(BeschadigdTekst)},
        {"2026-01-02", "sqlite3 {db} 'CREATE TABLE x (a); INSERT INTO x VALUES (1)'",
         std::string(VreemdeDatabaseTekst)},
        {"2026-01-03", "cp {goed} {db} && sqlite3 {db} 'INSERT INTO schema_versie VALUES (2)'",
         std::string(NieuwereVersieTekst)},
        {"2026-01-04", "printf 'geen database' > {db}", std::string(BeschadigdTekst)},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const fs::path map = data / "backups" / g.naam;
        fs::create_directories(map);
        std::string opdracht = g.maak;
        // Replaces repeatedly, since {goed} occurs twice in the first command. The loop ends
        // because the paths filled in do not contain the marks themselves.
        for (auto [van, naar] : {std::pair{"{goed}", (goed / store::kDatabaseBestand).string()},
                                 std::pair{"{db}", (map / store::kDatabaseBestand).string()}})
            for (std::size_t i; (i = opdracht.find(van)) != std::string::npos;)
                opdracht.replace(i, std::string_view(van).size(), naar);
        ASSERT_EQ(std::system(opdracht.c_str()), 0) << opdracht;

        auto gevraagd = VraagHerstel(*store_, map.string(), "");
        ASSERT_FALSE(gevraagd);
        EXPECT_TRUE(gevraagd.error().tekst().starts_with(g.fout)) << gevraagd.error().tekst();
        EXPECT_FALSE(fs::exists(data / "herstel.flag"));

        // Asked for by hand all the same: refused at the start, the live data untouched.
        schrijfBestand(data / "herstel.flag", g.naam);
        // The start examines the database itself and does not rely on the check at the request,
        // because the file may have changed in between or the request may have been written by
        // hand.
        wijzigEnHerstart(fout(g.fout));
        EXPECT_EQ(naam(), "na de back-up");
        EXPECT_EQ(leesBestand(data / "uploads" / "1" / "a.txt"), "gewijzigd");
        EXPECT_FALSE(fs::exists(data / "herstel.flag"));
        EXPECT_TRUE(melding().starts_with(g.fout));
    }
}

// A start that stopped between the renames finds the data of before set aside
// and puts it back.
TEST_F(HerstelTest, EenOnderbrokenTerugzettenWordtTeruggedraaid) {
    const fs::path backup = maak();
    zet("organisatie_naam", "levend");
    ASSERT_TRUE(store_->Close());
    store_.reset();
    // Builds the state of a start that stopped halfway: the old database and key are set aside in
    // "oud", those of the backup are already in place, and there is no request any more.
    const fs::path oud = data / "herstel-bezig" / "oud";
    fs::create_directories(oud);
    fs::rename(data / store::kDatabaseBestand, oud / store::kDatabaseBestand);
    // The write-ahead log belongs to its own database and can hold recent changes, so it moves
    // along; "levend" could otherwise be lost.
    if (fs::exists(data / "brennick.db-wal")) fs::rename(data / "brennick.db-wal", oud / "brennick.db-wal");
    fs::copy_file(backup / store::kDatabaseBestand, data / store::kDatabaseBestand);
    fs::rename(data / "secret.key", oud / "secret.key");
    schrijfBestand(data / "secret.key", std::string(32, 'b'));
    // An empty marker for a piece that did not exist before the restore. There is nothing to put
    // back for it, so rolling back means deleting the uploads folder now in place.
    schrijfBestand(oud / "uploads.ontbrak", "");
    // Rolls back although no request waits. The result is an error even though the data is whole
    // again, so that the administrator learns that the restore did not go through.
    auto r = VoerHerstelUit(data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), OnderbrokenTekst);
    EXPECT_EQ(naam(), "levend");
    EXPECT_EQ(leesBestand(data / "secret.key"), sleutel);
    // The data folder had no attachments before: the restored ones go again.
    EXPECT_FALSE(fs::exists(data / "uploads"));
    EXPECT_FALSE(fs::exists(data / "herstel-bezig"));
    EXPECT_EQ(melding(), OnderbrokenTekst);
}

TEST_F(BackupTest, DeWerkerMaaktDeDagelijkseBackupEnBewaartEenFout) {
    store_->ZetKlok({});
    {
        auto werker = StartWorker(*store_, {.eerste = 10ms, .interval = 10ms});
        // Waits at most about ten seconds, 1000 times 10 ms, and stops at the first recorded
        // success. Leaving the block then joins the worker, so no backup is running during the
        // checks.
        for (int i = 0; i < 1000 && LaatsteBackup(*store_).empty(); ++i) std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(LaatsteBackup(*store_).empty());
    EXPECT_EQ(backupNamen(data / "backups").size(), 1u);

    // The success from the first half would keep Nodig at no, and the second worker would then not
    // try at all.
    zetLaatste("");
    // Points the backup folder at an ordinary file, so that making the day folder beneath it
    // fails.
    zet("backup_map", (data / "uploads" / "b.txt").string());
    {
        auto werker = StartWorker(*store_, {.eerste = 10ms, .interval = 10ms});
        for (int i = 0; i < 1000 && backupFout().empty(); ++i) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(backupFout().starts_with("mkdir ")) << backupFout();
    // This failure has no name of its own among the explained ones, so the code is the general one
    // and the text stays in the record's detail.
    EXPECT_EQ(store::ToestandFoutCode(*store_, store::toestand::Backup), "toestand.fout_algemeen");
    EXPECT_EQ(LaatsteBackup(*store_), "");
}

// A backup killed halfway leaves no half archive under the final name, and the
// next backup succeeds.
TEST_F(BackupTest, EenAfgebrokenBackupLaatGeenHalfArchief) {
    std::string groot(48 << 20, '\0');
    // Puts a number in the first byte of each block of 4096. The file has 48 << 20 = 50,331,648
    // bytes, so 12,288 blocks; as a char the number starts again after 256 blocks.
    for (std::size_t i = 0; i < groot.size(); i += 4096) groot[i] = static_cast<char>(i >> 12);
    schrijfBestand(data / "uploads" / "groot.bin", groot);
    ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "wachtwoord"));
    const fs::path bezig = vandaag() / (std::string(ArchiefNaam) + ".bezig");

    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
        // The child makes backups with a store of its own until it is killed.
        auto st = store::Store::Open((data / store::kDatabaseBestand).string());
        // Ends the child without running destructors or exit handlers, which belong to the test
        // process it was copied from.
        if (!st) ::_exit(2);
        for (;;)
            if (!Maak(**st)) ::_exit(3);
    }
    std::error_code ec;
    bool halverwege = false;
    for (int i = 0; i < 60000 && !halverwege; ++i) {
        halverwege = fs::file_size(bezig, ec) > 4 * BlokGrootte;
        if (!halverwege) std::this_thread::sleep_for(1ms);
    }
    ::kill(kind, SIGKILL);
    int status = 0;
    ::waitpid(kind, &status, 0);
    ASSERT_TRUE(halverwege);
    // Confirms that the signal ended the child. Had it left by itself with 2 or 3, opening the
    // store or a backup would have failed.
    ASSERT_TRUE(WIFSIGNALED(status));

    TijdelijkeMap uit;
    // An earlier round of the child may have finished an archive. If the final name exists, it
    // must therefore open completely.
    if (fs::exists(vandaag() / ArchiefNaam)) {
        EXPECT_TRUE(pakUit(vandaag() / ArchiefNaam, "wachtwoord", uit.pad() / "a"));
    }
    // The next run has to cope with whatever the killed one left, both the unfinished archive and
    // the intermediate database, and clear it away.
    maak();
    EXPECT_FALSE(fs::exists(bezig));
    EXPECT_FALSE(fs::exists(data / "backup-bezig.db"));
    ASSERT_TRUE(pakUit(vandaag() / ArchiefNaam, "wachtwoord", uit.pad() / "b"));
    EXPECT_EQ(fs::file_size(uit.pad() / "b" / "uploads" / "groot.bin"), groot.size());
}

}  // namespace
}  // namespace orvanta::backup
