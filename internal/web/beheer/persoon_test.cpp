/*
 * Tests the person download and erasure at three levels: the registered routes with their guards,
 * the two name helpers as plain functions, and the full requests through a test server. The
 * request tests share one fixture, which makes people through the store, puts files in the
 * temporary data folder and posts the erase form as a chosen user. They then read the result from
 * outside the handlers: status and Location, row counts in the database, or the archive as unzip
 * and Python see it.
 */
#include "web/beheer/persoon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "export/zip_testhulp.h"
#include "store/gebruikers.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/gebieden.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(RouteTable, PersonalDataArea) {
    using enum Bewaking;
    // The guard is part of the comparison, so a route that moves to another guard fails here just
    // as a renamed path does.
    test::RouteLijst verwacht = {
        {"GET /gebruikers/{id}/gegevens", agent},
        {"POST /gebruikers/{id}/wissen", agent},
    };
    EXPECT_EQ(test::routesVan(routesPersoon), verwacht);
}

TEST(Persoon, SafeEntryNamesAndConfirmation) {
    // The ".." pair is taken before single characters: "..." gives "_" for the first two dots and
    // keeps the third, hence "_.". In "../../x" two pairs and two slashes make four underscores.
    const std::pair<std::string, std::string> namen[] = {
        {"T-1", "T-1"}, {"a/b\\c:d", "a_b_c_d"}, {"../../x", "____x"}, {"...", "_."}, {"", "bestand"},
    };
    for (const auto& [in, uit] : namen) EXPECT_EQ(veiligeZipNaam(in), uit) << in;
    EXPECT_TRUE(naamBevestigd("  jAN dOE ", "Jan Doe"));
    EXPECT_TRUE(naamBevestigd("ÉLODIE", "élodie"));
    EXPECT_FALSE(naamBevestigd("Jan", "Jan Doe"));
    // Blanks trim to nothing, and an empty confirmation is refused before the comparison. Without
    // that rule a person with an empty name could be erased by an empty field.
    EXPECT_FALSE(naamBevestigd("  ", ""));
}

class PersoonTest : public test::BeheerTest {
  protected:
    // ASSERT_TRUE needs a function that returns void, so a failed creation is recorded with
    // EXPECT_TRUE and the test goes on with id 0.
    int64_t persoon(const std::string& naam, const std::string& email, const std::string& rol = "melder") {
        auto id = store::MaakGebruiker(*db_, naam, email, rol, "");
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    http::ClientResponse wis(int64_t id, const std::string& bevestiging, const std::string& wie) {
        return formulier("/gebruikers/" + std::to_string(id) + "/wissen", {{"bevestiging", bevestiging}}, wie);
    }
    void bestand(const std::string& relatief, const std::string& inhoud) {
        const fs::path p = map_.pad() / relatief;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the next request reads it.
        std::ofstream(p) << inhoud;
    }
};

TEST_F(PersoonTest, WipeChecksRightsSelfAndTypedName) {
    const int64_t jan = persoon("Jan Doe", "jan@x.nl");
    const int64_t beheer2 = persoon("Bo Beheer", "bo@x.nl", "agent");
    // This administrator has base role agent and gets the administrator role from a separate row,
    // so the protection must look at the added roles too.
    sql("INSERT INTO user_rollen (user_id, rol) VALUES (" + std::to_string(beheer2) + ", 'beheerder')");
    // The rows run in order against one database. The successful erase of Jan comes last, because
    // the row with the wrong name needs him to exist still.
    const struct {
        int64_t id;
        std::string bevestiging, wie;
        int status;
        std::string naar;
    } gevallen[] = {
        {beheer2, "Bo Beheer", manager_, 403, ""},                   // only an administrator erases one
        {beheerderID_, "Bea Beheer", beheerder_, 303, "fout=zelf"},  // before the name is compared
        {jan, "Jan", beheerder_, 303, "fout=bevestiging"},
        {beheer2, "bo beheer", beheerder_, 303, "fout=wissen"},  // one administrator by base role is left
        {999999, "x", beheerder_, 404, ""},
        {jan, "  jAN dOE ", manager_, 303, "melding=gewist"},
    };
    std::string weigering;  // the page after the refused erase
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.bevestiging);
        auto a = wis(g.id, g.bevestiging, g.wie);
        EXPECT_EQ(a.status, g.status);
        if (g.naar == "fout=wissen") {
            // The reason travels as a code the page looks up.
            EXPECT_EQ(a.headers.Get("Location"), "/gebruikers?fout=wissen&reden=laatste_beheerder");
            // Follows the redirect as the same user, since the Location holds just the code and
            // the readable sentence appears on the page.
            weigering = volg(a, g.wie);
        } else if (!g.naar.empty()) {
            EXPECT_EQ(a.headers.Get("Location"), "/gebruikers?" + g.naar);
        }
    }
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE id = " + std::to_string(jan)), 0);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE id = " + std::to_string(beheer2)), 1);
    EXPECT_THAT(weigering, HasSubstr("dit is de laatste beheerder"));
}

// The download is a zip the standard tools read: the record first, then the photo and the
// attachments under safe names; files outside their folders are left out.
TEST_F(PersoonTest, ExportIsAZipOfTheRecordAndTheFiles) {
    const int64_t jan = persoon("Jan Doe", "jan@x.nl");
    const std::string J = std::to_string(jan);
    sql("INSERT INTO tickets (id, nummer, onderwerp, melder_id) VALUES (500, 'T/500', 'Printer', " + J + ")");
    // The three paths cover both bases and the refusal: the first is relative to the data folder,
    // the third to uploads, and "../secret.key" resolves outside uploads from either base.
    sql("INSERT INTO attachments (ticket_id, bestandsnaam, pad) VALUES (500, 'a..b.txt', 'uploads/T-500/a.txt'), "
        "(500, 'geheim', '../secret.key'), (500, 'c.txt', 'T-500/c.txt')");
    sql("UPDATE users SET foto = 'avatars/1.PNG' WHERE id = " + J);
    bestand("uploads/T-500/a.txt", "eerste");
    bestand("uploads/T-500/c.txt", "derde");
    bestand("avatars/1.PNG", "plaatje");

    // A manager may download Jan but not an administrator, and the refusal comes before the 200 is
    // sent.
    EXPECT_EQ(get("/gebruikers/" + std::to_string(beheerderID_) + "/gegevens", manager_).status, 403);
    auto a = get("/gebruikers/" + J + "/gegevens", manager_);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/zip");
    EXPECT_THAT(a.headers.Get("Content-Disposition"), HasSubstr("attachment; filename=\"gegevens-" + J + "-"));
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");

    const fs::path zip = map_.pad() / "uit.zip";
    std::ofstream(zip, std::ios::binary) << a.body;
    EXPECT_THAT(export_::test::draai("unzip -t " + zip.string()), HasSubstr("No errors detected"));
    std::ofstream(map_.pad() / "lees.py")
        << "import zipfile, json, sys\n"
           "z = zipfile.ZipFile(sys.argv[1])\n"
           "print(' '.join(z.namelist()))\n"
           "d = json.loads(z.read('gegevens.json'))\n"
           "print(list(d), d['tickets'][0]['nummer'], d['reacties'], z.read('foto.png').decode())\n";
    // Entry numbers count the attachments of the record, not the files copied, so leaving out the
    // second gives 1 and 3. "T/500" and "a..b.txt" show the replaced characters in the entry
    // names, while the JSON keeps "T/500". An empty list of replies reads back as None, and the
    // key list pins the order of the sections.
    EXPECT_EQ(export_::test::draai("/usr/bin/python3 " + (map_.pad() / "lees.py").string() + " " + zip.string()),
              "gegevens.json foto.png bijlagen/T_500/1-a_b.txt bijlagen/T_500/3-c.txt\n"
              "['gemaakt', 'account', 'tickets', 'reacties', 'bijlagen', 'in_cc', 'apparaten', 'tijdlijn', "
              "'meldingen', 'auditlog'] T/500 None plaatje\n");
}

}  // namespace
}  // namespace orvanta::web
