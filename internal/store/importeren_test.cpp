/*
 * Runs the user and device imports against the fixture's store and compares both the outcome and
 * the rows left behind. A case is mostly two strings: the counts as telling writes them, and the
 * stored row as the tekst helper reads it back with SQL. Cases of one test share one database, so
 * what an earlier case wrote is still there for a later one. The last test starts the same import
 * from two threads to hold the runs to adding a row once.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/importeren.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::store {
namespace {

// The counts of a run in one line, the changed fields after them.
std::string telling(const ImportUitkomst& u) {
    // Overgeslagen is left out because the runs do not set it. New rows add no field counts, so a
    // line for a purely new device ends after the failures.
    std::string s = "nieuw " + std::to_string(u.Nieuw) + ", bijgewerkt " + std::to_string(u.Bijgewerkt) +
                    ", ongewijzigd " + std::to_string(u.Ongewijzigd) + ", dubbel " + std::to_string(u.Dubbel) +
                    ", mislukt " + std::to_string(u.Mislukt);
    // WijzigingLijst goes by field name, which makes the text independent of the order in which an
    // import compares its columns: "actief 1; afdeling 1".
    for (const auto& v : u.WijzigingLijst()) s += "; " + v.Veld + " " + std::to_string(v.Aantal);
    return s;
}

class Importeren : public test::StoreTest {
  protected:
    // A failing query comes back as its error text in parentheses, so the comparison fails with
    // the cause in view instead of reading an empty result.
    std::string tekst(const std::string& sql) {
        auto r = store_->Schrijf([&](sqlite::Database& db) { return db.queryText(sql); });
        return r ? *r : "(" + r.error().tekst() + ")";
    }
    // Takes the new id straight from the result, so the creation must succeed. `extra` is a piece
    // of SQL placed after SET, for columns such as bron and afdeling that the creation call is not
    // given here.
    int64_t gebruiker(const std::string& naam, const std::string& email, const std::string& rol,
                      const std::string& extra = "") {
        int64_t id = *MaakGebruiker(*store_, naam, email, rol, "");
        if (!extra.empty()) sql("UPDATE users SET " + extra + " WHERE id = " + std::to_string(id));
        return id;
    }
};

// Each case has a user of its own, so no case depends on what another wrote. The runs all write;
// only `overschrijven` varies.
TEST_F(Importeren, UsersAreFilledAndChangedOnlyWhereTheFileMay) {
    // In SQL, NULL joined to a text gives NULL, so one unset column would blank the whole line;
    // coalesce turns it into an empty part, as in "Kim||||1".
    const std::string velden =
        "naam || '|' || coalesce(voornaam, '') || '|' || coalesce(afdeling, '') || '|' || "
        "coalesce(functie, '') || '|' || actief";
    gebruiker("Piet", "piet@x.nl", "melder", "afdeling = 'Inkoop'");
    gebruiker("Pia", "pia@x.nl", "melder", "afdeling = 'Inkoop'");
    // bron 'entra' marks Eva as a directory user. Her file row offers four values with overwriting
    // on, yet only Eef becomes Eva, which gives "voornaam 1" and leaves ICT in place.
    gebruiker("Eva", "eva@x.nl", "melder", "bron = 'entra', afdeling = 'ICT', voornaam = 'Eef'");
    gebruiker("Ad", "ad@x.nl", "agent");
    gebruiker("Kees", "kees@x.nl", "melder");
    gebruiker("Kim", "kim@x.nl", "melder");
    // `uitkomst` counts rows first and fields after them: Kees changes in two fields but is one
    // updated row, hence "bijgewerkt 1" with "actief 1; afdeling 1".
    struct Geval {
        std::string naam;
        ImportGebruiker rij;
        bool overschrijven;
        std::string uitkomst, opgeslagen;
    } gevallen[] = {
        {"an empty cell never clears; an empty field is filled",
         {.Email = "piet@x.nl", .Afdeling = " ", .Functie = "Inkoper"},
         false,
         "nieuw 0, bijgewerkt 1, ongewijzigd 0, dubbel 0, mislukt 0; functie 1",
         "Piet||Inkoop|Inkoper|1"},
        {"a filled field is kept without overwriting",
         {.Email = "PIA@x.nl", .Afdeling = "Verkoop", .Actief = false},
         false,
         "nieuw 0, bijgewerkt 0, ongewijzigd 1, dubbel 0, mislukt 0",
         "Pia||Inkoop||1"},
        {"the directory keeps its fields, but not the first name",
         {.Email = "eva@x.nl", .Naam = "Eva Anders", .Voornaam = "Eva", .Afdeling = "Zaken", .Actief = false},
         true,
         "nieuw 0, bijgewerkt 1, ongewijzigd 0, dubbel 0, mislukt 0; voornaam 1",
         "Eva|Eva|ICT||1"},
        {"an agent's active flag is never the file's",
         {.Email = "ad@x.nl", .Actief = false},
         true,
         "nieuw 0, bijgewerkt 0, ongewijzigd 1, dubbel 0, mislukt 0",
         "Ad||||1"},
        {"a caller's active flag follows the file with overwriting",
         {.Email = "kees@x.nl", .Afdeling = "Bouw", .Actief = false},
         true,
         "nieuw 0, bijgewerkt 1, ongewijzigd 0, dubbel 0, mislukt 0; actief 1; afdeling 1",
         "Kees||Bouw||0"},
        {"and stays without it",
         {.Email = "kim@x.nl", .Actief = false},
         false,
         "nieuw 0, bijgewerkt 0, ongewijzigd 1, dubbel 0, mislukt 0",
         "Kim||||1"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto u = ImporteerGebruikers(*store_, {g.rij}, g.overschrijven, true);
        EXPECT_EQ(u.Soort, "gebruikers");
        EXPECT_EQ(telling(u), g.uitkomst);
        EXPECT_EQ(tekst("SELECT " + velden + " FROM users WHERE email = lower('" + g.rij.Email + "')"), g.opgeslagen);
    }
}

TEST_F(Importeren, NewUsersBecomeCallersOnceAndTakeTheirTickets) {
    // A ticket from an address that has no user yet; the import below must link it to the user it
    // creates.
    ASSERT_TRUE(Maak(*store_, {.Onderwerp = "Van vroeger", .MelderEmail = "nieuw@x.nl"}));
    // Keys are compared trimmed and in lower case, so the first two rows are one user. The last
    // two both come down to an empty key, which makes the fourth a duplicate of the third.
    const std::vector<ImportGebruiker> rijen = {{.Email = " Nieuw@X.nl", .Afdeling = "Bouw"},
                                                {.Email = "nieuw@x.nl", .Naam = "Tweede keer"},
                                                {.Email = "", .Naam = "Zonder adres"},
                                                {.Email = " ", .Naam = "Nog een zonder adres"}};
    // A dry run does not try the creation, so the row without an address counts as new here: 2 new
    // and 2 double. The writing run below splits that into 1 new and 1 failed.
    auto proef = ImporteerGebruikers(*store_, rijen, false, false);
    EXPECT_EQ(telling(proef), "nieuw 2, bijgewerkt 0, ongewijzigd 0, dubbel 2, mislukt 0");
    EXPECT_EQ(tekst("SELECT count(*) FROM users WHERE email = 'nieuw@x.nl'"), "0") << "a dry run writes nothing";

    auto u = ImporteerGebruikers(*store_, rijen, false, true);
    EXPECT_EQ(telling(u), "nieuw 1, bijgewerkt 0, ongewijzigd 0, dubbel 2, mislukt 1");
    // One error, not two: the fourth row is set aside as a duplicate before anything is tried with
    // it.
    ASSERT_EQ(u.Fouten.size(), 1u);
    EXPECT_EQ(u.Fouten[0].Sleutel, "");
    EXPECT_EQ(u.Fouten[0].Code, "toestand.fout_ongeldig");
    EXPECT_EQ(u.Fouten[0].Detail, "naam en e-mailadres zijn verplicht");
    // The first row has no name, and the "Tweede keer" of its duplicate is not used to fill it.
    EXPECT_EQ(tekst("SELECT naam || '|' || rol || '|' || bron || '|' || afdeling || '|' || actief FROM users "
                    "WHERE email = 'nieuw@x.nl'"),
              "nieuw|melder|import|Bouw|1")
        << "the name is the address's mailbox part";
    EXPECT_EQ(tekst("SELECT count(*) FROM tickets t JOIN users u ON u.id = t.melder_id WHERE u.email = 'nieuw@x.nl'"),
              "1");
}

// These cases share devices and locations and must run in this order: the last one expects the new
// location to get the id right after Utrecht, which holds only if the dry run before it added
// none.
TEST_F(Importeren, DevicesAreFoundBySerialNumberElseByName) {
    const int64_t utrecht = *MaakLocatie(*store_, "Utrecht");
    const int64_t piet = gebruiker("Piet Melder", "piet@x.nl", "melder");
    // DUP and dup are equal apart from case, so a file row with "Dup" fits two devices and neither
    // may be chosen. Zonder plek has no serial number and can be found by its name alone.
    sql("INSERT INTO assets (naam, serienummer, bron) VALUES ('Laptop-1', 'SN-1', 'import'), "
        "('Dubbel-a', 'DUP', 'import'), ('Dubbel-b', 'dup', 'import'), ('Zonder plek', NULL, 'handmatig');"
        "INSERT INTO assets (naam, serienummer, model, bron) VALUES ('Entra-PC', 'SN-E', 'M1', 'entra')");
    // eigenaar_id is the linked user and eigenaar the text beside it. An unknown owner leaves 0
    // with the file's text; a found one gives the id with the user's own name, even when the file
    // held his address.
    const std::string velden =
        "naam || '|' || coalesce(model, '') || '|' || coalesce(locatie_id, 0) || '|' || "
        "coalesce(eigenaar_id, 0) || '|' || coalesce(eigenaar, '')";
    struct Geval {
        std::string naam;
        std::vector<ImportApparaat> rijen;
        bool overschrijven, schrijven;
        std::string uitkomst, waar, opgeslagen;
    } gevallen[] = {
        {"serial number in other case; the owner found by name",
         {{.Serienummer = "sn-1", .Model = "X1", .Locatie = "utrecht", .Eigenaar = "Piet Melder"}},
         false,
         true,
         "nieuw 0, bijgewerkt 1, ongewijzigd 0, dubbel 0, mislukt 0; eigenaar 1; locatie 1; model 1",
         "serienummer = 'SN-1'",
         "Laptop-1|X1|" + std::to_string(utrecht) + "|" + std::to_string(piet) + "|Piet Melder"},
        {"a serial number on two devices makes a new one",
         {{.Naam = "Derde", .Serienummer = "Dup", .Eigenaar = "Onbekend Persoon"}},
         false,
         true,
         "nieuw 1, bijgewerkt 0, ongewijzigd 0, dubbel 0, mislukt 0",
         "naam = 'Derde'",
         "Derde||0|0|Onbekend Persoon"},
        {"the directory owns the model",
         {{.Naam = "Ander", .Serienummer = "SN-E", .Model = "M2"}},
         true,
         true,
         "nieuw 0, bijgewerkt 0, ongewijzigd 1, dubbel 0, mislukt 0",
         "serienummer = 'SN-E'",
         "Entra-PC|M1|0|0|"},
        {"a dry run counts an unknown location and adds none",
         {{.Naam = "zonder PLEK", .Locatie = "Nieuwe Plek"}},
         false,
         false,
         "nieuw 0, bijgewerkt 1, ongewijzigd 0, dubbel 0, mislukt 0; locatie 1",
         "naam = 'Zonder plek'",
         "Zonder plek||0|0|"},
        {"names that differ in case are one device; a new location; the owner by address",
         {{.Naam = "Printer", .Locatie = "Amsterdam", .Eigenaar = " PIET@x.nl"}, {.Naam = "PRINTER"}},
         false,
         true,
         "nieuw 1, bijgewerkt 0, ongewijzigd 0, dubbel 1, mislukt 0",
         "naam = 'Printer'",
         "Printer||" + std::to_string(utrecht + 1) + "|" + std::to_string(piet) + "|Piet Melder"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto u = ImporteerApparaten(*store_, g.rijen, g.overschrijven, g.schrijven);
        EXPECT_EQ(u.Soort, "apparaten");
        EXPECT_EQ(telling(u), g.uitkomst);
        EXPECT_EQ(tekst("SELECT " + velden + " FROM assets WHERE " + g.waar), g.opgeslagen);
    }
    // The dry run reported "locatie 1" for this place, so the count alone does not show whether a
    // location was added.
    EXPECT_EQ(tekst("SELECT count(*) FROM locations WHERE naam = 'Nieuwe Plek'"), "0");
    // A dry run still lists the locations a writing run would add, trimmed: "Nieuwe Plek " loses
    // its last space.
    EXPECT_EQ(
        ImporteerApparaten(*store_, {{.Naam = "X", .Locatie = "Nieuwe Plek ", .Eigenaar = "Niemand"}}, false, false)
            .NieuweLocaties,
        std::vector<std::string>{"Nieuwe Plek"});
}

TEST_F(Importeren, FailedRowsAreCountedAndTheFirstFiveDescribed) {
    // RAISE(ABORT) undoes the single INSERT and returns the given text as the error, so each new
    // device fails while the run itself goes on.
    sql("CREATE TRIGGER weiger BEFORE INSERT ON assets BEGIN SELECT RAISE(ABORT, 'geweigerd'); END");
    std::vector<ImportApparaat> rijen;
    // Six rows, one more than the outcome keeps: Mislukt must reach 6 while Fouten stops at 5.
    for (int i = 1; i <= 6; ++i) rijen.push_back({.Naam = "pc" + std::to_string(i)});
    auto u = ImporteerApparaten(*store_, rijen, false, true);
    EXPECT_EQ(telling(u), "nieuw 0, bijgewerkt 0, ongewijzigd 0, dubbel 0, mislukt 6");
    ASSERT_EQ(u.Fouten.size(), 5u);
    EXPECT_EQ(u.Fouten[0].Sleutel, "pc1");
    EXPECT_TRUE(u.Fouten[0].Detail.starts_with("geweigerd")) << u.Fouten[0].Detail;
}

TEST_F(Importeren, TwoWritingRunsOfOneFileAtOnceAddEveryDeviceAndUserOnce) {
    // A double click: the same small file twice, started together, in many rounds.
    int64_t nieuw = 0, ongewijzigd = 0, mislukt = 0;
    for (int ronde = 0; ronde < 20; ++ronde) {
        const std::string n = std::to_string(ronde);
        // PC-n is matched by name and Laptop by serial number. The name Laptop returns in each
        // round with another number, so it must become a new device each time.
        const std::vector<ImportApparaat> apparaten = {{.Naam = "PC-" + n}, {.Naam = "Laptop", .Serienummer = "SN" + n}};
        const std::vector<ImportGebruiker> gebruikers = {{.Email = "g" + n + "@x.nl", .Naam = "G" + n}};
        // Holds both threads until the second has arrived, so that their runs overlap. A latch
        // cannot be reset, hence a new one per round.
        std::latch start(2);
        // Thread i writes only u[i] and u[i + 2], so the threads share no element and need no
        // lock; the counts are read after both joins.
        ImportUitkomst u[4];
        const auto run = [&](int i) {
            start.arrive_and_wait();
            u[i] = ImporteerApparaten(*store_, apparaten, false, true);
            u[i + 2] = ImporteerGebruikers(*store_, gebruikers, false, true);
        };
        std::thread eerste(run, 0), tweede(run, 1);
        eerste.join();
        tweede.join();
        for (const auto& x : u) {
            nieuw += x.Nieuw;
            ongewijzigd += x.Ongewijzigd;
            mislukt += x.Mislukt;
        }
    }
    EXPECT_EQ(tekst("SELECT count(*) FROM assets"), "40");
    EXPECT_EQ(tekst("SELECT count(*) FROM users WHERE email LIKE 'g%@x.nl'"), "20");
    // Per round two runs handle two devices and one user, 6 rows; over 20 rounds that is 120. Half
    // are new, and the run that comes second must find the other's row and count it unchanged, not
    // fail on it.
    EXPECT_EQ(nieuw, 60);
    EXPECT_EQ(ongewijzigd, 60);
    EXPECT_EQ(mislukt, 0);
}

}  // namespace
}  // namespace orvanta::store
