/*
 * Builds a filled installation A, exports it with Maak, imports the archive into a fresh
 * installation B and checks what B then holds in its database, settings, secrets and data folder.
 * The fixture makes both installations and the archive again for each test, so a test may damage
 * them freely. Archives are altered through small python3 scripts: pasAan appends entries, while
 * herschrijf writes the archive anew from a dictionary. Several tests of a refused import also
 * check that B still has its own data.
 */
#include "export/importeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "export/geheimen.h"
#include "export/installatie.h"
#include "export/zip_testhulp.h"
#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "testhulp/bestand.h"

namespace orvanta::export_ {
namespace {

namespace fs = std::filesystem;

// Installation A with data exports; B is a fresh installation with its first administrator.
class ImportTest : public store::test::StoreTest {
  protected:
    // The order matters: A must be complete before Maak runs, because the archive holds only what
    // A had at that moment. B gets its own publieke_url and administrator, so that a test can tell
    // A's values from B's.
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        // Ans has a password hash and a second factor and Bob has neither, so both filled and
        // empty secret columns make the trip. Ans is the only beheerder: changing that role leaves
        // the archive without an administrator.
        sql("INSERT INTO users (id, naam, email, rol, wachtwoord_hash, totp_aan) VALUES "
            "(11, 'Ans', 'ans@a.nl', 'beheerder', 'hash-van-ans', 1), (12, 'Bob', 'bob@a.nl', 'melder', NULL, 0)");
        ASSERT_TRUE(store::ZetTotpGeheim(*store_, 11, "JBSWY3DPEHPK3PXP"));
        sql("INSERT INTO tickets (id, nummer, onderwerp, beschrijving, melder_id) VALUES (5, 'T-0005', 'Printer & "
            "<scherm>', 'Kapot', 12)");
        // An empty text differs from no value: the JSON lines write it as "" and NULL as null,
        // while in the CSV both are an empty field.
        sql("INSERT INTO comments (ticket_id, user_id, tekst) VALUES (5, 11, '')");
        ASSERT_TRUE(store_->ZetInstelling("publieke_url", "https://desk.a.nl"));
        ASSERT_TRUE(store_->ZetGeheim("smtp_geheim", "smtp-a"));
        testhulp::schrijfBestand(map_.pad() / "logo" / "logo.png", "PNG");
        testhulp::schrijfBestand(map_.pad() / "uploads" / "T-0005" / "foto.jpg", "JPEG");
        // The separator matters to ZonderJsonRegelsUitCsv, which edits the CSV by searching for
        // 5;T-0005. The option bijlagen brings the photo in; the logo goes in either way.
        auto r = Maak(*store_, archief(),
                      {.scheiding = "puntkomma", .bijlagen = true, .geheimen = true, .wachtwoord = "zin"});
        ASSERT_TRUE(r) << r.error().tekst();

        auto b = store::Store::Open((mapB_.pad() / store::kDatabaseBestand).string());
        ASSERT_TRUE(b) << b.error().tekst();
        b_ = std::move(*b);
        ASSERT_TRUE(b_->Seed());
        ASSERT_TRUE(b_->ZetInstelling("publieke_url", "https://b.nl"));
        ASSERT_TRUE(b_->Schrijf([](sqlite::Database& db) {
            return db.exec("INSERT INTO users (id, naam, email, rol) VALUES (1, 'Eerste', 'eerste@b.nl', 'beheerder')");
        }));
    }
    void TearDown() override {
        if (b_) (void)b_->Close();
        StoreTest::TearDown();
    }
    fs::path archief() const { return map_.pad() / "export.zip"; }
    int64_t telB(const std::string& sql) {
        return b_->Lees([&](sqlite::Database& db) { return db.queryInt(sql); }).value();
    }
    // Whether foreign keys are enforced on B's write connection, the one the import switched.
    int64_t sleutelsAan() {
        return b_->Schrijf([](sqlite::Database& db) { return db.queryInt("PRAGMA foreign_keys"); }).value();
    }
    // Runs python3 over the archive with `code`, where `z` is the archive opened for appending.
    void pasAan(const std::string& code) {
        // Appending a name that is already in the archive adds a second entry beside the first,
        // and zipfile warns about that. The warning is silenced so that empty output still means
        // success.
        const fs::path script = map_.pad() / "pas_aan.py";
        testhulp::schrijfBestand(
            script,
            "import sys, warnings, zipfile\nwarnings.simplefilter('ignore')\nz = zipfile.ZipFile(sys.argv[1], 'a')\n" +
                code + "\nz.close()\n");
        ASSERT_EQ(test::draai("/usr/bin/python3 " + script.string() + " " + archief().string()), "");
    }

    // Declared before b_, so that the store is destroyed before the folder it works in.
    store::test::TijdelijkeMap mapB_;
    std::unique_ptr<store::Store> b_;
};

TEST_F(ImportTest, RondreisBrengtAllesTerug) {
    auto r = Importeer(*b_, archief(), "zin");
    ASSERT_TRUE(r) << r.error().tekst();
    // The message may call front() because gtest evaluates it only on failure, when the list has
    // an entry.
    EXPECT_TRUE(r->afwijkingen.empty()) << r->afwijkingen.front().tabel;
    EXPECT_TRUE(r->geheimenNietBewaard.empty());
    EXPECT_TRUE(r->metWachtwoorden);
    EXPECT_EQ(r->bestanden, 2);
    EXPECT_EQ(r->regels.at("tickets"), 1);
    // B's first administrator had another id and address than A's users, so it is gone only
    // because the import emptied the table.
    EXPECT_EQ(
        b_->Lees([](sqlite::Database& db) { return db.queryText("SELECT group_concat(email) FROM users"); }).value(),
        "ans@a.nl,bob@a.nl");
    EXPECT_EQ(telB("SELECT count(*) FROM tickets WHERE nummer = 'T-0005' AND onderwerp = 'Printer & <scherm>' "
                   "AND melder_id = 12"),
              1);
    EXPECT_EQ(telB("SELECT count(*) FROM comments WHERE tekst = '' AND user_id = 11"), 1);
    // Seeded rows come back as A had them, with their naming keys.
    for (const char* tabel : {"meldingsregels", "rechten", "teams", "categories"}) {
        // Equal counts show that A's rows replaced the ones B was seeded with and were not added
        // to them.
        const std::string q = std::string("SELECT count(*) FROM ") + tabel;
        EXPECT_EQ(telB(q), store_->Lees([&](sqlite::Database& db) { return db.queryInt(q); }).value()) << tabel;
    }
    EXPECT_EQ(b_->Instelling("publieke_url"), "https://desk.a.nl");
    EXPECT_EQ(b_->Geheim("smtp_geheim"), "smtp-a");
    // A's users sign in on B: the password hash and the second factor, sealed again under B's key.
    EXPECT_EQ(telB("SELECT count(*) FROM users WHERE id = 11 AND wachtwoord_hash = 'hash-van-ans' AND totp_aan = 1"),
              1);
    EXPECT_EQ(store::TotpGeheim(*b_, 11).value(), "JBSWY3DPEHPK3PXP");
    EXPECT_EQ(telB("SELECT count(*) FROM users WHERE id = 12 AND wachtwoord_hash IS NULL AND totp_aan = 0"), 1);
    EXPECT_EQ(sleutelsAan(), 1);
    std::ifstream foto(mapB_.pad() / "uploads" / "T-0005" / "foto.jpg");
    EXPECT_TRUE(foto.good());
    EXPECT_TRUE(fs::exists(mapB_.pad() / "logo" / "logo.png"));
    // Files are written beside nothing of the desk's own: only the placed files remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(mapB_.pad() / "uploads" / "T-0005"), {}), 1);
    EXPECT_TRUE(fs::is_empty(ExportMap(mapB_.pad())));
}

TEST_F(ImportTest, GeweigerdVoordatIetsVerandert) {
    // The first two cases leave the archive unusable. The third puts this good copy back, so that
    // only the state of B can be the reason for its refusal.
    const fs::path kopie = map_.pad() / "kopie.zip";
    fs::copy_file(archief(), kopie);
    // One byte of a stored entry: deflate output changes, so the checksum no longer matches.
    const std::string gewijzigd = test::draai(
        "/usr/bin/python3 -c \"import zipfile,sys;a=zipfile.ZipFile(sys.argv[1]);b=zipfile.ZipFile(sys.argv[2],'w');"
        "[b.writestr(i, a.read(i).replace(b'T-0005', b'T-0006') if i.filename.endswith('tickets.jsonl') else a.read(i))"
        " for i in a.infolist()];b.close()\" " +
        kopie.string() + " " + archief().string());
    ASSERT_EQ(gewijzigd, "");
    const struct {
        std::function<void()> voorbereiden;
        std::string fout, code;
    } gevallen[] = {
        {[] {}, "data-json/tickets.jsonl is beschadigd (controlegetal klopt niet)", "beschadigd"},
        {[&] { testhulp::schrijfBestand(archief(), "geen zip"); }, "dit is geen geldig exportbestand", "geen_export"},
        {[&] {
             ASSERT_TRUE(b_->Schrijf([](sqlite::Database& db) {
                 return db.exec("INSERT INTO users (naam, email) VALUES ('Twee', 'twee@b.nl')");
             }));
             fs::copy_file(kopie, archief(), fs::copy_options::overwrite_existing);
         },
         "deze installatie is niet leeg; importeren kan alleen in een nieuwe installatie", "niet_leeg"},
    };
    // The cases build on each other and must stay in this order. The count is taken after
    // voorbereiden because the third case adds a user itself: B has 2 users both before and after
    // that refusal.
    for (const auto& g : gevallen) {
        g.voorbereiden();
        const int64_t gebruikers = telB("SELECT count(*) FROM users");
        auto r = Importeer(*b_, archief(), "zin");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), g.fout);
        EXPECT_EQ(FoutCode(r.error()), "soevereiniteit.fout_" + g.code);
        EXPECT_EQ(telB("SELECT count(*) FROM users"), gebruikers);
        EXPECT_EQ(b_->Instelling("publieke_url"), "https://b.nl");
    }
}

// The checksums of tickets are blanked in the manifest, so the changed file passes the check and
// the failure comes from the insert: ids 5 and 6 both carry nummer T-0005.
TEST_F(ImportTest, FoutHalverwegeLaatAllesZoalsHetWas) {
    // A second ticket whose number is taken: its insert fails after the first one went in.
    pasAan(R"(
import json
m = json.loads(z.read('manifest.json'))
m['tabellen']['tickets']['sha256_jsonl'] = ''
m['tabellen']['tickets']['sha256_csv'] = ''
z.writestr('manifest.json', json.dumps(m))
t = z.read('data-json/tickets.jsonl').decode()
z.writestr('data-json/tickets.jsonl', t + t.replace('"id":5', '"id":6'))
)");
    // python's zipfile keeps the first entry with a name last: move the new ones to the front.
    const std::string naar = (map_.pad() / "voor.zip").string();
    // Walking infolist backwards meets the newest entry of each name first, and the set z drops
    // the older ones. The call z.add returns None, so the "or" goes on to writestr.
    ASSERT_EQ(test::draai("/usr/bin/python3 -c \"import "
                          "zipfile,sys;a=zipfile.ZipFile(sys.argv[1]);b=zipfile.ZipFile(sys.argv[2],'w');"
                          "l=a.infolist()[::-1];z=set();[z.add(i.filename) or b.writestr(i,a.read(i)) for i in l if "
                          "i.filename not in z];b.close()\" " +
                          archief().string() + " " + naar),
              "");
    fs::rename(naar, archief());

    // Emptying B belongs to the same transaction as the loading, so these seeded rows must come
    // back together with the first administrator.
    const auto voor = telB("SELECT count(*) FROM meldingsregels");
    auto r = Importeer(*b_, archief(), "zin");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().tekst().starts_with("tickets regel 3: ")) << r.error().tekst();
    EXPECT_EQ(telB("SELECT count(*) FROM users WHERE email = 'eerste@b.nl'"), 1);
    EXPECT_EQ(telB("SELECT count(*) FROM users"), 1);
    EXPECT_EQ(telB("SELECT count(*) FROM tickets"), 0);
    EXPECT_EQ(telB("SELECT count(*) FROM meldingsregels"), voor);
    EXPECT_EQ(sleutelsAan(), 1);
}

// Rewrites the archive through python3: `code` may change `m` (the manifest) and `items`
// (entry name to bytes; an entry set to None is left out).
std::string herschrijf(const fs::path& archief, const std::string& code) {
    // The script writes m over items['manifest.json'] at the end, so a change to the manifest has
    // to be made in m and not in items.
    const fs::path script = archief.parent_path() / "herschrijf.py";
    testhulp::schrijfBestand(script,
                             "import json, sys, zipfile\n"
                             "a = zipfile.ZipFile(sys.argv[1])\n"
                             "items = {i.filename: a.read(i) for i in a.infolist()}\n"
                             "m = json.loads(items['manifest.json'])\n" +
                                 code +
                                 "\nitems['manifest.json'] = json.dumps(m).encode()\n"
                                 "b = zipfile.ZipFile(sys.argv[1] + '.nieuw', 'w')\n"
                                 "[b.writestr(k, v) for k, v in items.items() if v is not None]\n"
                                 "b.close()\n");
    const std::string uit = test::draai("/usr/bin/python3 " + script.string() + " " + archief.string());
    // Throws when the script stopped before it created the new file, so a test does not go on with
    // the old archive.
    fs::rename(archief.string() + ".nieuw", archief);
    return uit;
}

// Without the JSON lines the rows come from the CSV. Row 6 and a row 7 of only two fields are
// appended; row 6 loads and row 7 does not, so 2 loaded rows stand against the manifest's 1. That
// is reported as a deviation and does not refuse the import.
TEST_F(ImportTest, ZonderJsonRegelsUitCsv) {
    ASSERT_EQ(herschrijf(archief(), R"(
items['data-json/tickets.jsonl'] = None
m['tabellen']['tickets']['sha256_jsonl'] = ''
m['tabellen']['tickets']['sha256_csv'] = ''
items['data-csv/tickets.csv'] += items['data-csv/tickets.csv'].split(b'\n')[1].replace(b'5;T-0005', b'6;T-0006') + b'\n7;kort\n'
)"),
              "");
    auto r = Importeer(*b_, archief(), "zin");
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->afwijkingen, (std::vector<Afwijking>{{"tickets", 1, 2}}));
    EXPECT_EQ(telB("SELECT count(*) FROM tickets WHERE onderwerp = 'Printer & <scherm>' AND toegewezen_id IS NULL"), 2);

    // The empty checksums leave the check nothing to verify for locations, so the missing files
    // are noticed only when the table is loaded.
    ASSERT_EQ(herschrijf(archief(), R"(
items['data-json/locations.jsonl'] = items['data-csv/locations.csv'] = None
m['tabellen']['locations'] = {'regels': 0, 'sha256_csv': '', 'sha256_jsonl': ''}
)"),
              "");
    // B must count as fresh again: the tickets go, and of the users only 11, the administrator,
    // stays.
    ASSERT_TRUE(b_->Schrijf(
        [](sqlite::Database& db) { return db.exec("DELETE FROM tickets; DELETE FROM users WHERE id > 11"); }));
    auto weg = Importeer(*b_, archief(), "zin");
    ASSERT_FALSE(weg);
    EXPECT_EQ(weg.error().tekst(), "locations: data-csv/locations.csv ontbreekt");
}

// Each case changes one thing in a new copy of the good archive, so its error has a single cause.
// With an empty tabellen no checksum can fail, and the refusal is about the missing users.
TEST_F(ImportTest, ManifestBepaaltOfHetMag) {
    const fs::path kopie = map_.pad() / "kopie.zip";
    fs::copy_file(archief(), kopie);
    const struct {
        std::string code, tekst, klasse;
    } gevallen[] = {
        {"m['formaat'] = 2", "dit exportbestand komt uit een nieuwere versie van Orvanta", "nieuwer"},
        {"m['product'] = 'Ander'", "dit bestand komt niet uit Orvanta", "ander_product"},
        {"m['tabellen'] = []", "het manifest is niet leesbaar", "manifest"},
        {"m['tabellen']['locations']['sha256_csv'] = '0' * 64",
         "data-csv/locations.csv is beschadigd (controlegetal klopt niet)", "beschadigd"},
        {"items['data-json/teams.jsonl'] = None", "data-json/teams.jsonl ontbreekt in het bestand", "onvolledig"},
        {"m['tabellen'] = {}", "het exportbestand bevat geen gebruikers; na het importeren kan niemand meer inloggen",
         "geen_gebruikers"},
    };
    for (const auto& g : gevallen) {
        fs::copy_file(kopie, archief(), fs::copy_options::overwrite_existing);
        ASSERT_EQ(herschrijf(archief(), g.code), "");
        auto r = Importeer(*b_, archief(), "zin");
        ASSERT_FALSE(r) << g.code;
        EXPECT_EQ(r.error().tekst(), g.tekst);
        EXPECT_EQ(FoutCode(r.error()), "soevereiniteit.fout_" + g.klasse);
    }
    EXPECT_EQ(telB("SELECT count(*) FROM users WHERE email = 'eerste@b.nl'"), 1);
    // The refused archives changed nothing, so B still accepts an import. This manifest has
    // another product name and no formaat, and is loaded all the same.
    fs::copy_file(kopie, archief(), fs::copy_options::overwrite_existing);
    ASSERT_EQ(herschrijf(archief(), "m['product'] = 'Brennick'\ndel m['formaat']"), "");
    EXPECT_TRUE(Importeer(*b_, archief(), "zin"));
}

// Entry names decide where files land. Names that leave the allowed folders are passed over
// without refusing the import, so the whole data folder is listed afterwards.
TEST_F(ImportTest, VijandigeInvoerWordtNietGeschreven) {
    // This secrets file carries publieke_url, which is no secret setting, beside bot_geheim, which
    // is. Only the second may be taken from it.
    const std::string vreemd =
        verzegelMetWachtwoord(R"({"formaat":"brennick-geheimen-1","instellingen":{"publieke_url":"x",)"
                              R"("bot_geheim":"bot"}})",
                              "zin")
            .value();
    const fs::path kopie = map_.pad() / "kopie.zip";
    // Without its own secrets file, so that the crafted one is the first of its name.
    ASSERT_TRUE(Maak(*store_, kopie, {.bijlagen = true}));
    fs::rename(kopie, archief());
    // Names with .. are passed over even where they would end inside uploads, as via-logo does. So
    // are the absolute name, the folder andere and the link, which is marked by its Unix mode in
    // the upper 16 bits. Backslashes are read as separators, so goed.txt is placed.
    pasAan(R"(
z.writestr('bestanden/uploads/../../secret.key', 'x')
z.writestr('bestanden/logo/../uploads/via-logo', 'x')
z.writestr('bestanden/uploads/a/../../../buiten', 'x')
z.writestr('bestanden/andere/x', 'x')
z.writestr('/bestanden/uploads/abs', 'x')
z.writestr('bestanden\\uploads\\goed.txt', 'goed')
l = zipfile.ZipInfo('bestanden/uploads/link')
l.external_attr = 0o120777 << 16
z.writestr(l, '/etc/passwd')
z.writestr('config/geheimen.enc', ')" +
           vreemd + R"(')
)");
    auto r = Importeer(*b_, archief(), "zin");
    ASSERT_TRUE(r) << r.error().tekst();
    std::vector<std::string> geschreven;
    for (const auto& e : fs::recursive_directory_iterator(mapB_.pad()))
        if (!e.is_directory()) geschreven.push_back(fs::relative(e.path(), mapB_.pad()).generic_string());
    std::sort(geschreven.begin(), geschreven.end());
    std::erase_if(geschreven,
                  [](const std::string& n) { return n.starts_with("brennick.db") || n.starts_with("orvanta.db"); });
    EXPECT_EQ(geschreven,
              (std::vector<std::string>{"logo/logo.png", "secret.key", "uploads/T-0005/foto.jpg", "uploads/goed.txt"}));
    EXPECT_EQ(b_->Instelling("publieke_url"), "https://desk.a.nl");  // from the settings file, not the secrets
    EXPECT_EQ(b_->Geheim("bot_geheim"), "bot");
}

TEST_F(ImportTest, EenOnbruikbareInstallatieVeranderdNiets) {
    const fs::path kopie = map_.pad() / "kopie.zip";
    fs::copy_file(archief(), kopie);
    // Blank checksums let an edited data file past the check, so that the refusal comes from the
    // rule under test and not from a mismatch.
    const std::string zonderSommen = "\nfor t in m['tabellen'].values(): t['sha256_csv'] = t['sha256_jsonl'] = ''";
    // The passphrase of one space counts as none. In the last case the insert of the comment
    // itself succeeds; the missing ticket 77 is found by the check on references before the
    // commit.
    const struct {
        std::string naam, code, wachtwoord, fout, klasse;
    } gevallen[] = {
        {"no passphrase", "", " ", "dit exportbestand bevat de wachtwoorden en koppelingsgeheimen; vul de",
         "wachtwoordzin_nodig"},
        {"a wrong passphrase", "", "zon", "de geheimen konden niet worden ontsleuteld: ", "wachtwoordzin_fout"},
        {"no administrator",
         "items['data-json/users.jsonl'] = items['data-json/users.jsonl'].replace(b'\"rol\":\"beheerder\"', "
         "b'\"rol\":\"agent\"')",
         "zin", "het exportbestand bevat geen actieve beheerder", "geen_beheerder"},
        {"a comment of a ticket that is not there",
         "items['data-json/comments.jsonl'] = items['data-json/comments.jsonl'].replace(b'\"ticket_id\":5', "
         "b'\"ticket_id\":77')",
         "zin", "het exportbestand verwijst naar rijen die er niet in staan (1×, de eerste: comments", "verwijzingen"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        fs::copy_file(kopie, archief(), fs::copy_options::overwrite_existing);
        if (!g.code.empty()) {
            ASSERT_EQ(herschrijf(archief(), g.code + zonderSommen), "");
        }
        auto r = Importeer(*b_, archief(), g.wachtwoord);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().tekst().starts_with(g.fout)) << r.error().tekst();
        EXPECT_EQ(FoutCode(r.error()), "soevereiniteit.fout_" + g.klasse);
        EXPECT_EQ(telB("SELECT count(*) FROM users"), 1);
        EXPECT_EQ(telB("SELECT count(*) FROM users WHERE email = 'eerste@b.nl'"), 1);
        EXPECT_EQ(telB("SELECT count(*) FROM tickets"), 0);
        EXPECT_EQ(b_->Instelling("publieke_url"), "https://b.nl");
        EXPECT_EQ(sleutelsAan(), 1);
    }
}

TEST_F(ImportTest, ZonderGeheimenZegtHetResultaatDatErGeenWachtwoordenZijn) {
    // Overwrites the archive from SetUp with one that has no secrets, for which an empty
    // passphrase is accepted.
    ASSERT_TRUE(Maak(*store_, archief(), {.bijlagen = true}));
    auto r = Importeer(*b_, archief(), "");
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_FALSE(r->metWachtwoorden);
    // GeheimKolom kept the hash of Ans out of the users table at export, so even the administrator
    // arrives without a password.
    EXPECT_EQ(telB("SELECT count(*) FROM users WHERE coalesce(wachtwoord_hash, '') <> ''"), 0);
}

}  // namespace
}  // namespace orvanta::export_
