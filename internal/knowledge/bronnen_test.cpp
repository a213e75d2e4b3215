/*
 * Adds and reads sources with real files on disk and the fixture's store, then looks straight into
 * the sources and chunks tables with SQL. The tables show what a return value cannot: whether a
 * failed read left no row, a row marked "fout", or the old chunks in place. Most cases write
 * documents, read the folder or upload, and then find the row by its location, because a read
 * returns counts and no id.
 */
#include "knowledge/bronnen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/testhulp.h"

namespace orvanta::knowledge {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Fixture for documents on disk and direct looks into the tables. bronmap() only builds a path;
// schrijf creates the folders on the way to each file, so a test must write something before it
// reads the folder. The query helpers end in value(), which throws on a store error, so a broken
// query fails the test instead of passing as an empty result.
class Bronnen : public store::test::StoreTest {
  protected:
    fs::path bronmap() const { return map_.pad() / "documenten"; }

    void schrijf(const fs::path& relatief, const std::string& inhoud) {
        fs::path pad = bronmap() / relatief;
        fs::create_directories(pad.parent_path());
        // The temporary stream closes at the end of the statement, so the whole content is written
        // before a read starts. Binary mode keeps the bytes exactly as given.
        std::ofstream(pad, std::ios::binary) << inhoud;
    }

    std::vector<std::string> brokkenVan(int64_t id) {
        return store_
            ->Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<std::string>> {
                // Chunks come back in their stored order, which lets tests compare first, last and
                // neighbouring ones.
                auto st = PROBEER(db.query("SELECT tekst FROM chunks WHERE source_id = ? ORDER BY volgorde", id));
                std::vector<std::string> uit;
                PROBEER(st.each([&](const sqlite::Statement& r) { uit.push_back(r.columnText(0)); }));
                return uit;
            })
            .value();
    }

    std::string kolom(const std::string& kolomnaam, int64_t id) {
        return store_
            ->Lees([&](sqlite::Database& db) {
                // The name is pasted into the SQL, so a test may pass an expression as well as a
                // column. NULL reads as an empty string.
                return db.queryText("SELECT coalesce(" + kolomnaam + ", '') FROM sources WHERE id = ?", id);
            })
            .value();
    }

    int64_t bronID(const std::string& locatie) {
        return store_
            ->Lees([&](sqlite::Database& db) {
                return db.queryInt("SELECT id FROM sources WHERE pad_of_url = ?", locatie);
            })
            .value();
    }

    int64_t aantalBronnen() {
        return store_->Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM sources"); }).value();
    }
};

TEST_F(Bronnen, MapStoptNa500Documenten) {
    // Zero-padded names make lexical order equal to number order, so d000 to d499 are read and
    // d500 to d599 are not. Each file gives one chunk, so the document and chunk limits are
    // reached together.
    for (int i = 0; i < 600; ++i) {
        char naam[16];
        std::snprintf(naam, sizeof naam, "d%03d.txt", i);
        schrijf(naam, "inhoud " + std::to_string(i));
    }
    auto r = IndexeerMap(*store_, bronmap().string());
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->Samenvatting(), "500 bestanden, 500 brokken");
    auto brokken = brokkenVan(bronID(bronmap().string()));
    ASSERT_THAT(brokken, SizeIs(500));
    EXPECT_EQ(brokken.front(), "d000.txt\n\ninhoud 0");
    EXPECT_EQ(brokken.back(), "d499.txt\n\ninhoud 499");
}

TEST_F(Bronnen, MapLeestDiepteEerstEnSlaatOver) {
    // The folder b sorts between a.txt and begroting.xlsx, so its document must come second,
    // before the files that follow in the parent folder.
    schrijf("b/onder.md", "# Onder");
    schrijf("a.txt", "Eerst");
    // Exactly 2 MiB, the largest size still accepted. It is also the last entry, so however many
    // chunks it gives, no later entry is cut off by the chunk limit.
    schrijf("z-precies.txt", std::string(2u << 20, 'x'));
    // At 3 MiB this is refused on its size, before its content matters; scan.pdf is small enough
    // but yields no text.
    schrijf("groot.pdf", std::string(3u << 20, '%'));
    schrijf("scan.pdf", "geen pdf");
    schrijf("foto.jpg", "\xFF\xD8\xFF");
    schrijf("begroting.xlsx", "PK");
    schrijf("leeg.txt", "  \n");

    auto r = IndexeerMap(*store_, bronmap().string());
    ASSERT_TRUE(r) << r.error().tekst();
    // foto.jpg and begroting.xlsx are absent: unreadable types are not reported, only documents
    // that were tried and gave nothing.
    EXPECT_THAT(r->overgeslagen, ElementsAre("groot.pdf (te groot)", "leeg.txt (geen tekst)", "scan.pdf (geen tekst)"));
    EXPECT_EQ(r->documenten, 3);
    int64_t id = bronID(bronmap().string());
    auto brokken = brokkenVan(id);
    EXPECT_EQ(r->brokken, static_cast<int>(brokken.size()));
    EXPECT_EQ(r->Samenvatting(), "3 bestanden, " + std::to_string(brokken.size()) + " brokken (3 overgeslagen)");
    // Two small documents give one chunk each, so more than 3 in all shows that the large one was
    // split.
    ASSERT_GT(brokken.size(), 3u);
    EXPECT_EQ(brokken[0], "a.txt\n\nEerst");
    EXPECT_EQ(brokken[1], "onder.md\n\n# Onder");
    EXPECT_TRUE(brokken[2].starts_with("z-precies.txt\n\nxxx"));
    EXPECT_EQ(kolom("status", id), "klaar");
    EXPECT_EQ(kolom("laatste_index_op", id), store_->Nu());
}

TEST_F(Bronnen, MapZonderLeesbareDocumentenIsLeeg) {
    schrijf("foto.png", "\x89PNG");
    schrijf("sub/logo.jpg", "\xFF\xD8");
    auto r = IndexeerMap(*store_, bronmap().string());
    ASSERT_TRUE(r) << r.error().tekst();
    // A folder without readable documents is a successful read, and its images do not count as
    // skipped, so the summary has no bracket.
    EXPECT_EQ(r->Samenvatting(), "0 bestanden, 0 brokken");
    EXPECT_EQ(kolom("status", bronID(bronmap().string())), "leeg");
}

TEST_F(Bronnen, FoutenVoorHetLezenLatenGeenRijAchter) {
    // A file, not a folder: the first case shows that a path which exists is still refused when it
    // is not a folder.
    schrijf("los.txt", "tekst");
    struct Geval {
        // Held as a function so that each read runs inside the loop and not while the table is
        // being built.
        std::function<Uitkomst<Resultaat>()> lees;
        std::string fout;
    } gevallen[] = {
        {[&] { return IndexeerMap(*store_, (bronmap() / "los.txt").string()); },
         "de map " + (bronmap() / "los.txt").string() + " bestaat niet"},
        {[&] { return IndexeerMap(*store_, (bronmap() / "nergens").string()); },
         "de map " + (bronmap() / "nergens").string() + " bestaat niet"},
        {[&] { return IndexeerUpload(*store_, "tabel.xlsx", "PK"); }, "dit bestandstype kan ik niet lezen"},
        {[&] { return IndexeerUpload(*store_, "leeg.txt", " \n "); }, "uit dit bestand kwam geen leesbare tekst"},
        {[&] { return IndexeerUpload(*store_, "kapot.docx", "geen zip"); }, "uit dit bestand kwam geen leesbare tekst"},
        {[&] { return IndexeerBron(*store_, 4711); }, "bron niet gevonden"},
    };
    for (const auto& g : gevallen) {
        auto r = g.lees();
        ASSERT_FALSE(r) << g.fout;
        EXPECT_EQ(r.error().tekst(), g.fout);
    }
    // Counted once after all cases, so a row left by any of them would show.
    EXPECT_EQ(aantalBronnen(), 0);
}

// The form's kind is checked before anything reaches the table.
TEST_F(Bronnen, EenOnbekendeSoortWordtGeweigerd) {
    // "upload" is a type that rows do carry, yet it is refused here; "MAP" shows that case
    // matters.
    for (const char* soort : {"ftp", "upload", "", "MAP"}) {
        auto toegevoegd = VoegBronToe(*store_, soort, bronmap().string(), "", "");
        ASSERT_FALSE(toegevoegd) << soort;
        EXPECT_TRUE(toegevoegd.error().is(FoutSoort::ongeldig)) << soort;
        EXPECT_EQ(toegevoegd.error().tekst(), "kies als soort bron een map, een webadres of een WebDAV-map");
    }
    EXPECT_EQ(aantalBronnen(), 0);
}

// A folder is checked when it is added; one that is gone later shows the failure on its
// row instead of the last status.
TEST_F(Bronnen, EenMapDieErNietIsWordtGeweigerdOfGemeld) {
    const std::string nergens = (bronmap() / "nergens").string();
    // The blanks around the path are gone from the message, so trimming happens before the check.
    auto toegevoegd = VoegBronToe(*store_, "map", " " + nergens + " ", "", "");
    ASSERT_FALSE(toegevoegd);
    EXPECT_EQ(toegevoegd.error().tekst(), "de map " + nergens + " bestaat niet");
    EXPECT_EQ(aantalBronnen(), 0);

    schrijf("vpn.txt", "Start de VPN-app.");
    auto id = VoegBronToe(*store_, "map", bronmap().string(), "", "");
    ASSERT_TRUE(id) << id.error().tekst();
    EXPECT_EQ(kolom("status", *id), "nieuw");
    // The read now fails at the folder check, before IndexeerMap looks up the row. The mark must
    // therefore come from IndexeerBron, which knows the id.
    fs::remove_all(bronmap());
    ASSERT_FALSE(IndexeerBron(*store_, *id));
    EXPECT_EQ(kolom("status", *id), "fout");
    EXPECT_EQ(kolom("foutmelding", *id), "de map " + bronmap().string() + " bestaat niet");
}

TEST_F(Bronnen, OpnieuwLezenVervangtAlleBrokken) {
    schrijf("oud.txt", "Oude tekst");
    ASSERT_TRUE(IndexeerMap(*store_, bronmap().string()));
    int64_t id = bronID(bronmap().string());
    // With the old file gone and another in its place, chunks that were added instead of replaced
    // would leave two.
    fs::remove(bronmap() / "oud.txt");
    schrijf("nieuw.txt", "Nieuwe tekst");
    auto r = IndexeerBron(*store_, id);
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_THAT(brokkenVan(id), ElementsAre("nieuw.txt\n\nNieuwe tekst"));
    EXPECT_EQ(aantalBronnen(), 1);
}

// A chunk that cannot be stored leaves the source as it was, marked "fout";
// never "klaar" with chunks missing.
TEST_F(Bronnen, MisluktOpslaanHoudtDeOudeBrokken) {
    schrijf("a.txt", "Eerste versie");
    ASSERT_TRUE(IndexeerMap(*store_, bronmap().string()));
    int64_t id = bronID(bronmap().string());
    // Refuses just the chunk of b.txt. The new chunk of a.txt is acceptable by itself, so finding
    // the first version afterwards shows that the whole replacement was undone.
    sql("CREATE TRIGGER weiger BEFORE INSERT ON chunks WHEN new.tekst LIKE '%kapot%' "
        "BEGIN SELECT RAISE(ABORT, 'schijf vol'); END");
    schrijf("a.txt", "Tweede versie");
    schrijf("b.txt", "kapot");
    auto r = IndexeerBron(*store_, id);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().tekst(), ::testing::StartsWith("brokken opslaan: "));
    EXPECT_THAT(brokkenVan(id), ElementsAre("a.txt\n\nEerste versie"));
    EXPECT_EQ(kolom("status", id), "fout");
    EXPECT_EQ(kolom("foutmelding", id), r.error().tekst());

    // With the cause removed, a good read must also clear the old error text, not only the status.
    sql("DROP TRIGGER weiger");
    fs::remove(bronmap() / "b.txt");
    ASSERT_TRUE(IndexeerBron(*store_, id));
    EXPECT_EQ(kolom("status", id), "klaar");
    EXPECT_EQ(kolom("foutmelding", id), "");
}

TEST_F(Bronnen, UploadMetDezelfdeNaamHergebruiktDeRij) {
    ASSERT_TRUE(IndexeerUpload(*store_, "uitleg.md", "eerste"));
    auto r = IndexeerUpload(*store_, "uitleg.md", "tweede");
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->Samenvatting(), "1 bestanden, 1 brokken");
    int64_t id = bronID("upload: uitleg.md");
    EXPECT_EQ(aantalBronnen(), 1);
    EXPECT_THAT(brokkenVan(id), ElementsAre("uitleg.md\n\ntweede"));
    EXPECT_EQ(kolom("type", id), "upload");

    // An upload cannot be read again from its row; the user has to upload it once more.
    auto opnieuw = IndexeerBron(*store_, id);
    ASSERT_FALSE(opnieuw);
    EXPECT_EQ(opnieuw.error().tekst(), "dit type bron kan ik nog niet indexeren: upload");
}

TEST_F(Bronnen, SourceIDVerzegeltHetWachtwoordEnVindtDeRijTerug) {
    auto id = sourceID(*store_, "webdav", "https://dav.example/docs/", "piet", "Geheim!");
    ASSERT_TRUE(id) << id.error().tekst();
    EXPECT_EQ(kolom("status", *id), "bezig");
    EXPECT_EQ(kolom("gebruiker", *id), "piet");
    // The column holds the sealed form, never the typed password, and the store can open it again.
    std::string geheim = kolom("geheim", *id);
    EXPECT_TRUE(geheim.starts_with("v1.")) << geheim;
    EXPECT_EQ(store_->Ontzegel(geheim), "Geheim!");

    auto zonder = sourceID(*store_, "url", "https://elders.example/", " ", "");
    ASSERT_TRUE(zonder);
    // Both columns must be NULL: empty strings would give an empty result here instead of
    // "NULLNULL".
    EXPECT_EQ(kolom("coalesce(gebruiker, 'NULL') || coalesce(geheim, 'NULL')", *zonder), "NULLNULL");
    // Another type with the same location gives the same id, since the location alone identifies a
    // row.
    EXPECT_EQ(sourceID(*store_, "map", "https://dav.example/docs/", "", "").value(), *id);
}

}  // namespace
}  // namespace orvanta::knowledge
