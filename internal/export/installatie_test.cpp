/*
 * Pins down the text formats of the export first, as plain input and output pairs, and then runs
 * whole exports on a temporary store and inspects the archives from outside. The fixture fills the
 * store and data folder with awkward values, a logo, an attachment and two secrets. Its tests call
 * `Maak` or `MaakInMap` and look into the result with `unzip`, `sha256sum` and a Python script, so
 * the archive is judged by other programs than the one that wrote it. The later tests cover a
 * concurrent writer, failures, two exports under one name, the clean-up at start and the recorded
 * time.
 */
#include "export/installatie.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "export/formaat.h"
#include "export/zip_testhulp.h"
#include "store/testhulp.h"
#include "testhulp/bestand.h"

namespace orvanta::export_ {
namespace {

namespace fs = std::filesystem;

// The exponent form appears for large and small values, while the digits are not cut to six:
// 123456 stays plain, 1234567 becomes 1.234567e+06 with all seven digits, and 1/3 keeps sixteen.
// At the small end 0.0001 is still plain and 0.00001234 is not. An exponent has at least two
// digits, as in 1.234e-05.
TEST(ExportFormaat, Getallen) {
    const std::pair<double, const char*> gevallen[] = {
        {0, "0"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {123456, "123456"},
        {1234567, "1.234567e+06"},
        {1e21, "1e+21"},
        {0.0001, "0.0001"},
        {0.00001234, "1.234e-05"},
        {100, "100"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& [waarde, tekst] : gevallen) EXPECT_EQ(GetalTekst(waarde), tekst) << waarde;
}

// Quoting depends on the separator in use: "a;b" is quoted under ';' but not under ','. A leading
// space, the non-breaking one included, also forces quotes, and so does a field that is exactly
// `\.`, whereas `\.x` stays bare. An inner quote is doubled.
TEST(ExportFormaat, CsvVeldenEnJsonTeksten) {
    const std::tuple<std::string, char, std::string> csv[] = {
        {"", ';', ""},
        {"gewoon", ';', "gewoon"},
        {"a;b", ';', "\"a;b\""},
        {"a;b", ',', "a;b"},
        {"a,b", ',', "\"a,b\""},
        {"a\tb", '\t', "\"a\tb\""},
        {"zeg \"hoi\"", ';', "\"zeg \"\"hoi\"\"\""},
        {"r\nb", ';', "\"r\nb\""},
        {" voor", ';', "\" voor\""},
        {"\xc2\xa0nbsp", ';', "\"\xc2\xa0nbsp\""},
        {"\\.", ';', "\"\\.\""},
        {"\\.x", ';', "\\.x"},
    };
    for (const auto& [in, sep, uit] : csv) EXPECT_EQ(CsvVeld(in, sep), uit) << in;

    EXPECT_EQ(JsonTekst("<a href=\"x\">&</a>\n\\"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\n\\")");
    // The stray byte FF becomes one replacement character, and the valid two-byte é after it
    // passes through unescaped.
    EXPECT_EQ(JsonTekst(std::string("\x01\xff\xc3\xa9", 4)), R"("\u0001\ufffdé")");
    EXPECT_EQ(JsonTekst("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")");  // a surrogate is not UTF-8
}

class ExportMaak : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a store that may not exist.
        if (HasFatalFailure()) return;
        // The rows gather the hard cases: the separator, a quote, a line break and a leading space
        // inside a value, NULL next to an empty text, a byte that is not UTF-8 (FF, through the
        // CAST), and numbers on both sides of the exponent form. The expected files in testdata
        // and the row count in the read-me test depend on them.
        sql("INSERT INTO suppliers (id, naam, contact, telefoon, email, notities, actief) VALUES "
            "(1, 'a;b', NULL, '', '<x>&y', 'regel\nbreuk', 1), "
            "(2, ' spatie', 'zeg \"hoi\"', '\\.', 'é', CAST(X'41FF' AS TEXT), 1234567.5), "
            "(3, 'x', 'y', NULL, NULL, NULL, 0.00001)");
        testhulp::schrijfBestand(map_.pad() / "logo" / "logo.png", "PNG");
        testhulp::schrijfBestand(map_.pad() / "uploads" / "7" / "a.txt", "bijlage");
        ASSERT_TRUE(store_->ZetGeheim("backup_wachtwoord", "back-up"));
        ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "smtp"));
    }
    fs::path doel() const { return map_.pad() / "export.zip"; }
    std::string uitgepakt(const std::string& naam) { return test::draai("unzip -p " + doel().string() + " " + naam); }
};

// Compares byte for byte with stored files, so a change in quoting, number form, column order or
// the fixture's rows shows up here.
TEST_F(ExportMaak, FormatenZoalsVastgelegd) {
    auto r = Maak(*store_, doel(), {.versie = "1.0", .scheiding = "puntkomma"});
    ASSERT_TRUE(r) << r.error().tekst();
    const std::string data = std::string(ORVANTA_TEST_DATA) + "/testdata/";
    EXPECT_EQ(uitgepakt("data-csv/suppliers.csv"), testhulp::leesBestand(data + "suppliers.csv"));
    EXPECT_EQ(uitgepakt("data-json/suppliers.jsonl"), testhulp::leesBestand(data + "suppliers.jsonl"));
}

TEST_F(ExportMaak, InhoudChecksumsEnGeheimen) {
    // The spaces around the passphrase are deliberate: the script at the end opens the secrets
    // with the same ' zin ', which fails if either side trims it.
    auto r = Maak(*store_, doel(), {.versie = "1.0", .scheiding = "komma", .geheimen = true, .wachtwoord = " zin "});
    ASSERT_TRUE(r) << r.error().tekst();

    // Entries in walk order; logo always, attachments only on request, no archive tables.
    const std::string lijst = test::draai("unzip -Z1 " + doel().string());
    // Takes everything before the settings entry. An attachment would be listed between the logo
    // and config/, so the exact match also proves that the upload from the fixture stayed out.
    EXPECT_EQ(lijst.substr(0, lijst.find("config/instellingen.json")),
              "LEESMIJ.md\nbestanden/logo/logo.png\nconfig/geheimen.enc\n");
    EXPECT_EQ(lijst.find("_archief"), std::string::npos);
    EXPECT_TRUE(lijst.ends_with("manifest.json\nvelden.json\n")) << lijst;

    const auto manifest = nlohmann::json::parse(uitgepakt("manifest.json"));
    EXPECT_EQ(manifest["geheimen"], true);
    EXPECT_EQ(manifest["scheidingsteken"], "komma");
    EXPECT_EQ(r->tabellen, static_cast<int>(manifest["tabellen"].size()));
    fs::create_directories(map_.pad() / "uit");
    // With -q a successful unzip prints nothing; output that begins with "rc" stops the test
    // before the checksums are compared.
    ASSERT_NE(test::draai("cd " + (map_.pad() / "uit").string() + " && unzip -q " + doel().string()).find("rc"), 0u);
    for (const auto& [tabel, b] : manifest["tabellen"].items()) {
        // Running inside the unpacked folder makes sha256sum print the same relative names as the
        // archive uses, in the order of its arguments, so the whole output can be compared in one
        // go.
        const std::string som = test::draai("cd " + (map_.pad() / "uit").string() + " && sha256sum data-csv/" + tabel +
                                            ".csv data-json/" + tabel + ".jsonl");
        EXPECT_EQ(som, b["sha256_csv"].get<std::string>() + "  data-csv/" + tabel + ".csv\n" +
                           b["sha256_jsonl"].get<std::string>() + "  data-json/" + tabel + ".jsonl\n");
    }

    // Password hashes stay out; the naming column of the rules comes along, as the schema needs it.
    const auto velden = nlohmann::json::parse(uitgepakt("velden.json"));
    const std::string users = velden["users"].dump(), regels = velden["meldingsregels"].dump();
    EXPECT_EQ(users.find("wachtwoord_hash"), std::string::npos);
    EXPECT_EQ(users.find("totp_geheim"), std::string::npos);
    EXPECT_NE(regels.find("\"sleutel\""), std::string::npos);
    EXPECT_TRUE(uitgepakt("data-csv/meldingsregels.csv").starts_with("id,sleutel,"));

    // Every sealed setting stays out of the settings file, also those without a secret word in the name.
    const auto instellingen = nlohmann::json::parse(uitgepakt("config/instellingen.json"));
    for (const std::string& sleutel : store::Store::GeheimeSleutels())
        EXPECT_FALSE(instellingen.contains(sleutel)) << sleutel;
    // Guards the loop above, which would also pass on an empty settings object.
    EXPECT_FALSE(instellingen.empty());

    const std::string leesmij = uitgepakt("LEESMIJ.md");
    EXPECT_NE(leesmij.find("| `config/geheimen.enc` |"), std::string::npos);
    EXPECT_NE(leesmij.find("scheidingsteken: komma, UTF-8"), std::string::npos);
    EXPECT_NE(leesmij.find("- `suppliers` — 3 regels — Leveranciers\n"), std::string::npos);

    const std::string script = std::string(ORVANTA_TEST_DATA) + "/testdata/open_geheimen.py";
    EXPECT_EQ(
        test::draai("/usr/bin/python3 " + script + " " + (map_.pad() / "uit/config/geheimen.enc").string() +
                    " ' zin '"),
        R"({"formaat":"brennick-geheimen-1","instellingen":{"backup_wachtwoord":"back-up","smtp_geheim":"smtp"}})");
}

TEST_F(ExportMaak, OptiesBijlagenEnArchief) {
    ASSERT_TRUE(Maak(*store_, doel(), {.scheiding = "tab", .bijlagen = true, .archief = true}));
    const std::string lijst = test::draai("unzip -Z1 " + doel().string());
    EXPECT_NE(lijst.find("bestanden/uploads/7/a.txt\n"), std::string::npos);
    EXPECT_NE(lijst.find("data-json/tickets_archief.jsonl\n"), std::string::npos);
    EXPECT_EQ(lijst.find("geheimen.enc"), std::string::npos);
    EXPECT_EQ(uitgepakt("LEESMIJ.md").find("geheimen.enc"), std::string::npos);
    EXPECT_EQ(uitgepakt("bestanden/uploads/7/a.txt"), "bijlage");
}

// Tickets and comments grow by one each per commit, so their counts are equal in every committed
// state. An export that read the two tables in separate transactions could miss a ticket whose
// comment it does include.
TEST_F(ExportMaak, EenMomentopnameTerwijlErGeschrevenWordt) {
    // Another writer adds tickets with one comment each, every pair in one transaction.
    std::atomic<bool> stop = false;
    std::jthread schrijver([&] {
        for (int i = 100; !stop; ++i) {
            const std::string n = std::to_string(i);
            (void)store_->Transactie([&](sqlite::Database& db) -> Leeg {
                PROBEER(db.run("INSERT INTO tickets (id, nummer, onderwerp) VALUES (?, ?, 'x')", i, "T-" + n));
                return db.run("INSERT INTO comments (ticket_id, tekst) VALUES (?, 'y')", i);
            });
        }
    });
    for (int ronde = 0; ronde < 3; ++ronde) {
        ASSERT_TRUE(Maak(*store_, doel(), {.scheiding = "komma"}));
        // Counting line breaks counts records, because JSON escapes a line break inside a value.
        // The CSV would not do, since a quoted field there may span lines.
        const auto regels = [&](const std::string& naam) {
            const std::string tekst = uitgepakt(naam);
            return std::count(tekst.begin(), tekst.end(), '\n');
        };
        EXPECT_EQ(regels("data-json/tickets.jsonl"), regels("data-json/comments.jsonl"));
    }
    stop = true;
}

TEST_F(ExportMaak, FoutenEindigenDeExport) {
    // A passphrase of only white space counts as missing, although one with spaces around a word
    // is accepted as typed.
    const auto blanco = Maak(*store_, doel(), {.geheimen = true, .wachtwoord = " \t "});
    ASSERT_FALSE(blanco);
    EXPECT_EQ(blanco.error().tekst(), "voor de geheimen is een wachtwoordzin nodig");
    // A full disk while the archive is written, its closing directory included, is a failure.
    EXPECT_FALSE(Maak(*store_, "/dev/full", {}));
}

TEST_F(ExportMaak, TweeExportsInDezelfdeMinuutHoudenElkHunEigenBestand) {
    const fs::path map = map_.pad() / "exports";
    fs::create_directories(map);
    // Both start as errors, so a thread that never stored its result fails the assertions below.
    Uitkomst<ExportResultaat> a = fout("niet gedraaid"), b = fout("niet gedraaid");
    {
        // Each thread writes only its own result, and both are joined at the closing brace, before
        // the results are read. Which of the two gets the plain name is left open.
        std::jthread eerste([&] { a = MaakInMap(*store_, map, "orvanta-export-2026-03-02-0900.zip", {}); });
        std::jthread tweede([&] { b = MaakInMap(*store_, map, "orvanta-export-2026-03-02-0900.zip", {}); });
    }
    ASSERT_TRUE(a) << a.error().tekst();
    ASSERT_TRUE(b) << b.error().tekst();
    std::set<std::string> namen;
    // The iterator also returns hidden names, so the exact set proves that no temporary file
    // stayed behind.
    for (const auto& e : fs::directory_iterator(map)) namen.insert(e.path().filename().string());
    EXPECT_EQ(namen,
              (std::set<std::string>{"orvanta-export-2026-03-02-0900.zip", "orvanta-export-2026-03-02-0900-2.zip"}));
    EXPECT_NE(a->pad, b->pad);
    // `unzip -tq` tests every entry and begins its line with "No errors" when the archive is
    // intact.
    for (const auto& r : {*a, *b}) EXPECT_EQ(test::draai("unzip -tq " + r.pad.string()).substr(0, 2), "No") << r.pad;

    // A failing export leaves nothing of its own and never touches another's file.
    const auto mislukt = MaakInMap(*store_, map, "orvanta-export-2026-03-02-0900.zip", {.geheimen = true});
    ASSERT_FALSE(mislukt);
    std::set<std::string> daarna;
    for (const auto& e : fs::directory_iterator(map)) daarna.insert(e.path().filename().string());
    EXPECT_EQ(daarna, namen);
}

// What an export or import killed midway leaves under its hidden names goes at the next
// start; finished archives stay.
TEST_F(ExportMaak, OnvoltooideExportEnImportGaanBijDeStartWeg) {
    const fs::path map = ExportMap(map_.pad());
    const auto [fd, upload] = MaakImportBestand(map_.pad());
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(upload.parent_path(), map);
    EXPECT_TRUE(upload.filename().string().starts_with(".import-")) << upload;
    // The mask keeps just the nine permission bits, so this demands exactly 0600: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(fs::status(upload).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A staging folder with a file two levels down, so the clean-up has to remove whole trees and
    // not just files or empty folders.
    testhulp::schrijfBestand(map / ".staging-abc123" / "data-csv" / "users.csv", "id");
    testhulp::schrijfBestand(map / ".orvanta-export-2026-03-02-0900.zip-Xy12ab", "half");
    ASSERT_TRUE(MaakInMap(*store_, map, "orvanta-export-2026-03-02-0900.zip", {}));

    RuimOnvoltooidOp(map_.pad());
    std::set<std::string> namen;
    for (const auto& e : fs::directory_iterator(map)) namen.insert(e.path().filename().string());
    // The upload, the staging folder and the half archive are gone. The last one differs from the
    // finished archive by its leading dot and its suffix.
    EXPECT_EQ(namen, (std::set<std::string>{"orvanta-export-2026-03-02-0900.zip"}));
    RuimOnvoltooidOp(map_.pad() / "nergens");  // no export folder yet: nothing to do
}

TEST_F(ExportMaak, ManifestEnInvoerDragenHetMoment) {
    // Moves the test clock off the whole second; the manifest must still show 09:00:00Z, without a
    // fraction.
    nu += std::chrono::milliseconds{789};
    ASSERT_TRUE(Maak(*store_, doel(), {}));
    EXPECT_EQ(nlohmann::json::parse(uitgepakt("manifest.json"))["gemaakt_op"], "2026-03-02T09:00:00Z");
    // zipinfo -T shows each entry's stored date as yyyymmdd.hhmmss: the server's local time.
    const std::time_t sec = std::chrono::system_clock::to_time_t(nu);
    std::tm lokaal{};
    ::localtime_r(&sec, &lokaal);
    char verwacht[32];
    std::strftime(verwacht, sizeof verwacht, "%Y%m%d.%H%M%S", &lokaal);
    const std::string lijst = test::draai("unzip -Z -T " + doel().string() + " manifest.json");
    // The DOS time in a zip counts in steps of two seconds, and the even second 0 used here can be
    // stored exactly.
    EXPECT_NE(lijst.find(verwacht), std::string::npos) << lijst;
}

}  // namespace
}  // namespace orvanta::export_
