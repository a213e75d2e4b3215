/*
 * Tests the photo rules: first type and file name as pure functions, then storing and removing
 * against the fixture's store and data folder. The folder tests compare three things after each
 * step: the returned outcome, the record read back from the store, and the files on disk. Failures
 * are provoked from outside, by a database trigger or by a file that blocks the folder.
 */
#include "web/account/profiel_logica.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "store/gebruikers.h"
#include "web/account/aanmeld_testhulp.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;

const std::string kPngBegin = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a png";
const std::string kJpegBegin = "\xFF\xD8\xFF\xE0 jfif";

TEST(ProfielFoto, TypeFromContentOnly) {
    // The RIFF samples contain zero bytes, so they pass their length of 16; without it the string
    // would end at the first zero, before the "WEBP" or "WAVE" that the case is about.
    const struct {
        std::string bytes;
        std::string_view type;
    } gevallen[] = {
        {kJpegBegin, "image/jpeg"},
        {kPngBegin, "image/png"},
        {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), ""},
        {"GIF89a......", ""},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
        {"just text", ""},
        {"\xFF\xD8", ""},
        {"", ""},
        {" " + kPngBegin, ""},  // the signature must be at the start
    };
    for (const auto& g : gevallen) EXPECT_EQ(fotoType(g.bytes), g.type) << g.bytes;
}

TEST(ProfielFoto, FileName) {
    const struct {
        // Id and time are fixed at 7 and 1700000000, so only the extension varies. The last two
        // cases sit around the limit: a point with 13 letters is dropped, a point with 11 letters
        // makes exactly 12 bytes and stays.
        std::string_view naam, pad;
    } gevallen[] = {
        {"foto.png", "avatars/7-1700000000.png.bin"},
        {"vakantie.2024.JPG", "avatars/7-1700000000.JPG.bin"},
        {"zonderpunt", "avatars/7-1700000000.bin"},
        {"", "avatars/7-1700000000.bin"},
        {".", "avatars/7-1700000000.bin"},
        {"map.v2/foto", "avatars/7-1700000000.bin"},  // the point is before the separator
        {"C:\\Users\\jan\\ik.webp", "avatars/7-1700000000.webp.bin"},
        {"a.", "avatars/7-1700000000.bin"},
        {"a.p g", "avatars/7-1700000000.bin"},
        {"a.\n", "avatars/7-1700000000.bin"},
        {"a.abcdefghijklm", "avatars/7-1700000000.bin"},  // 14 bytes with the point
        {"a.abcdefghijk", "avatars/7-1700000000.abcdefghijk.bin"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(fotoPad(7, 1700000000, g.naam), g.pad) << g.naam;
}

class FotoTest : public test::AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        id_ = g_.ID;
    }
    // Reads the record afresh, because a `Gebruiker` obtained earlier keeps the `Foto` it had at
    // that time.
    store::Gebruiker lees() {
        auto g = store::HaalGebruiker(*store_, id_);
        EXPECT_TRUE(g);
        return g ? *g : store::Gebruiker{};
    }
    std::string map() const { return map_.pad().string(); }
    // A missing file gives a marker text instead of an exception, so a failed comparison shows
    // what was wrong.
    std::string inhoud(const std::string& rel) {
        std::error_code ec;
        const auto grootte = fs::file_size(map_.pad() / rel, ec);
        if (ec) return "<geen bestand>";
        std::string s(grootte, '\0');
        std::ifstream(map_.pad() / rel, std::ios::binary).read(s.data(), static_cast<std::streamsize>(s.size()));
        return s;
    }
    std::int64_t id_ = 0;
};

TEST_F(FotoTest, StoresByContentAndReplacesTheOldFile) {
    // The name says jpg but the bytes are a PNG: the path keeps the extension of the name, while
    // the media type follows the content.
    EXPECT_EQ(bewaarFoto(*store_, map(), lees(), kPngBegin, "ik.jpg", 100), FotoUitslag::opgeslagen);
    auto g = lees();
    const std::string eerste = "avatars/" + std::to_string(id_) + "-100.jpg.bin";
    EXPECT_EQ(g.Foto, eerste);
    EXPECT_EQ(g.FotoMime, "image/png");
    EXPECT_EQ(inhoud(eerste), kPngBegin);
    struct stat st {};
    ASSERT_EQ(::stat((map_.pad() / eerste).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Both uploads are refused before anything is written, so the first photo remains the current
    // one.
    EXPECT_EQ(bewaarFoto(*store_, map(), g, "GIF89a....", "ik.png", 200), FotoUitslag::geenAfbeelding);
    EXPECT_EQ(bewaarFoto(*store_, map(), g, "", "ik.png", 200), FotoUitslag::nietOpgeslagen);
    EXPECT_EQ(lees().Foto, eerste);

    // Exactly kFotoMax bytes long. One byte more is refused and this length is accepted, which
    // pins the limit as inclusive.
    std::string groot = kJpegBegin + std::string(kFotoMax - kJpegBegin.size(), 'x');
    EXPECT_EQ(bewaarFoto(*store_, map(), g, groot + "x", "groot.jpg", 300), FotoUitslag::nietOpgeslagen);
    EXPECT_EQ(bewaarFoto(*store_, map(), g, groot, "groot.jpg", 300), FotoUitslag::opgeslagen);
    const auto nieuw = lees();
    EXPECT_EQ(nieuw.FotoMime, "image/jpeg");
    EXPECT_EQ(inhoud(nieuw.Foto).size(), kFotoMax);
    // `g` was read after the first upload and names its file, so the accepted upload knew which
    // one to remove. The count below also shows that no temporary file stayed behind.
    EXPECT_FALSE(fs::exists(map_.pad() / eerste));
    // Only the current photo is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(map_.pad() / "avatars"), fs::directory_iterator{}), 1);
}

TEST_F(FotoTest, FailedRecordUpdateKeepsTheOldPhoto) {
    ASSERT_EQ(bewaarFoto(*store_, map(), lees(), kPngBegin, "oud.png", 100), FotoUitslag::opgeslagen);
    const auto oud = lees();
    // The trigger lets the photo file be written and makes only the record update fail, which is
    // the moment where the new file has to be taken back.
    sql("CREATE TRIGGER geen_foto BEFORE UPDATE OF foto ON users BEGIN SELECT RAISE(ABORT, 'nee'); END");
    EXPECT_EQ(bewaarFoto(*store_, map(), oud, kJpegBegin, "nieuw.jpg", 200), FotoUitslag::nietOpgeslagen);
    EXPECT_EQ(lees().Foto, oud.Foto);
    EXPECT_EQ(inhoud(oud.Foto), kPngBegin);
    // `fotoPad` with the same id, time and name gives the path that the failed upload used.
    EXPECT_FALSE(fs::exists(map_.pad() / fotoPad(id_, 200, "nieuw.jpg")));

    // Removing while the record cannot change leaves the file too.
    verwijderFoto(*store_, map(), oud);
    EXPECT_EQ(inhoud(oud.Foto), kPngBegin);
    sql("DROP TRIGGER geen_foto");
    // The same call with the same user data now succeeds, so the trigger alone had held it back.
    verwijderFoto(*store_, map(), oud);
    EXPECT_EQ(lees().Foto, "");
    EXPECT_FALSE(fs::exists(map_.pad() / oud.Foto));
}

TEST_F(FotoTest, UnwritableFolderAndForeignPaths) {
    // The folder can be neither found nor created while a plain file has its name.
    std::ofstream(map_.pad() / "avatars") << "a file where the folder should be";
    EXPECT_EQ(bewaarFoto(*store_, map(), lees(), kPngBegin, "ik.png", 100), FotoUitslag::nietOpgeslagen);
    EXPECT_EQ(lees().Foto, "");

    // A record naming a file outside the photo folder never gets that file removed.
    fs::remove(map_.pad() / "avatars");
    std::ofstream(map_.pad() / "brennick-kopie.db") << "keep";
    // The path begins with "avatars/" but leads out of the folder again. The upload itself
    // succeeds; only the removal of the old file is skipped.
    ASSERT_TRUE(store::ZetFoto(*store_, id_, "avatars/../brennick-kopie.db", "image/png"));
    EXPECT_EQ(bewaarFoto(*store_, map(), lees(), kPngBegin, "ik.png", 100), FotoUitslag::opgeslagen);
    EXPECT_TRUE(fs::exists(map_.pad() / "brennick-kopie.db"));
}

}  // namespace
}  // namespace orvanta::web
