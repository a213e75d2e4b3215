// The WebDAV source against a real apache2 with mod_dav and Basic authentication.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "knowledge/webdav.h"
#include "store/testhulp.h"

namespace orvanta::knowledge {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Each test writes files straight into the folder that apache serves and then indexes them over
// HTTP. Both ends come from the environment: WEBDAV_URL is the address and WEBDAV_MAP the same
// folder on disk.
class Apache : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        const char* url = std::getenv("WEBDAV_URL");
        const char* map = std::getenv("WEBDAV_MAP");
        ASSERT_TRUE(url && map) << "run through tests/webdavpeers/run.sh";
        adres = url;
        boom = map;
        // Empties the served folder so no file of an earlier test is indexed. Whatever WEBDAV_MAP
        // names is deleted, so it must be a folder of its own.
        fs::remove_all(boom);
        fs::create_directories(boom);
    }
    // Takes a path below boom. It must be relative: joining an absolute path would replace boom
    // altogether.
    void schrijf(const fs::path& relatief, const std::string& inhoud) {
        fs::path pad = boom / relatief;
        fs::create_directories(pad.parent_path());
        std::ofstream(pad, std::ios::binary) << inhoud;
        // Climbs from the file's folder up to and including boom, opening each to other users, so
        // that apache can enter it under its own account.
        for (fs::path p = pad.parent_path(); p != boom.parent_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    // The column name goes into the SQL text because a name can't be bound as a parameter. NULL
    // reads as an empty string, a failed lookup as "<geen rij>". Sources are stored with a slash
    // at the end, which adres lacks.
    std::string kolom(const std::string& kolomnaam) {
        return store_
            ->Lees([&](sqlite::Database& db) {
                return db.queryText("SELECT coalesce(" + kolomnaam + ", '') FROM sources WHERE pad_of_url = ?",
                                    adres + "/");
            })
            .value_or("<geen rij>");
    }
    std::string adres;
    fs::path boom;
};

TEST_F(Apache, LeestZesNiveausEnSlaatGroteDocumentenOver) {
    schrijf("a.txt", "Tekst van a");
    schrijf("sub/b.md", "# Kop van b");
    schrijf("groot.pdf", std::string(3u << 20, '%'));
    schrijf("foto.jpg", "\xFF\xD8\xFF");
    // Five folders down is the deepest that is read, the sixth level counting the root; the file
    // one folder further must stay out.
    schrijf("n1/n2/n3/n4/n5/vijf.txt", "Op niveau vijf");
    schrijf("n1/n2/n3/n4/n5/n6/zes.txt", "Op niveau zes, te diep");

    auto r = IndexeerWebdav(*store_, adres, "piet", "Geheim!");
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(r->documenten, 3);
    // Only the document that is too large is reported. The photo and the file that lies too deep
    // are left out without mention.
    EXPECT_THAT(r->overgeslagen, ElementsAre("groot.pdf (te groot)"));
    EXPECT_EQ(kolom("status"), "klaar");
    auto brokken = store_
                       ->Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<std::string>> {
                           auto st = PROBEER(db.query("SELECT tekst FROM chunks ORDER BY volgorde"));
                           std::vector<std::string> uit;
                           PROBEER(st.each([&](const sqlite::Statement& rij) { uit.push_back(rij.columnText(0)); }));
                           return uit;
                       })
                       .value();
    // The server lists a folder in its own order.
    EXPECT_THAT(brokken,
                UnorderedElementsAre("a.txt\n\nTekst van a", "b.md\n\n# Kop van b", "vijf.txt\n\nOp niveau vijf"));
}

TEST_F(Apache, VerkeerdWachtwoord) {
    schrijf("a.txt", "Tekst van a");
    // The empty password also goes with an empty user name, so a wrong login and no login must
    // give the same message.
    for (const char* wachtwoord : {"fout", ""}) {
        auto r = IndexeerWebdav(*store_, adres, wachtwoord[0] ? "piet" : "", wachtwoord);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), "de WebDAV-server weigert deze gebruiker of dit wachtwoord");
        // The failure is kept on the source's row too, not just returned.
        EXPECT_EQ(kolom("status"), "fout");
    }
}

}  // namespace
}  // namespace orvanta::knowledge
