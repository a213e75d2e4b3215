/*
 * Tests upload, removal and serving of the logo through requests, and the extension and version
 * functions directly. After a request the tests look past the redirect at the settings, the file
 * on disk and what GET "/logo" returns, since these must agree. Refused requests are sent while a
 * logo is in force, which has to come out unchanged.
 */
#include "web/beheer/logo.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/tijd.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The two posts need an agent session, while GET must stay open; a changed guard fails here.
TEST(RouteTable, LogoArea) {
    using enum Bewaking;
    test::RouteLijst verwacht = {
        {"POST /instellingen/logo", agent},
        {"POST /instellingen/logo/verwijderen", agent},
        {"GET /logo", open},
    };
    EXPECT_EQ(test::routesVan(routesLogo), verwacht);
}

// Only the last dot counts: "a.b.jpg" passes and "logo.png.exe" does not. A dot in a folder part
// is no extension, with either kind of slash, and ".png" alone is accepted.
TEST(LogoExtensie, ByTheLastDotOfTheName) {
    struct Geval {
        std::string naam, ext;
    } gevallen[] = {
        {"logo.png", ".png"},  {"LOGO.PNG", ".png"}, {"foto.Jpeg", ".jpeg"}, {"a.b.jpg", ".jpg"},
        {"teken.svg", ".svg"}, {"plaatje.gif", ""},  {"zonder", ""},         {"map.png/logo", ""},
        {"map.svg\\logo", ""}, {"logo.png.exe", ""}, {".png", ".png"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(logoExtensie(g.naam), g.ext) << g.naam;
}

class LogoTest : public test::BeheerTest {
  protected:
    // Builds the path apart from the handlers, so a logo stored elsewhere is noticed.
    fs::path logoMap() const { return map_.pad() / "logo"; }
    // Uses the field name that the handler reads and a session that may manage; the caller varies
    // only file name and content.
    http::ClientResponse stuurLogo(const std::string& naam, const std::string& inhoud) {
        return upload("/instellingen/logo", {{"logo", naam, inhoud}}, {}, beheerder_);
    }
};

TEST_F(LogoTest, UploadStoresByExtensionAndServesWithTheSandbox) {
    // Nothing has been uploaded yet, so the shipped icon is the answer.
    EXPECT_EQ(get("/logo").status, 307);
    EXPECT_EQ(get("/logo").headers.Get("Location"), "/static/icon-256.png");

    // The script is there on purpose: the file is stored and served unchanged, so the headers
    // checked below have to contain it.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
    auto a = stuurLogo("Huisstijl.SVG", svg);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=logo#organisatie");
    EXPECT_EQ(db_->Instelling("organisatie_logo"), "logo.svg");
    // Only the form is checked, because the clock runs freely here; the last test fixes it and
    // compares the value.
    EXPECT_THAT(db_->Instelling("logo_versie"), ::testing::MatchesRegex("[0-9]{14}"));
    struct stat st {};
    ASSERT_EQ(stat((logoMap() / "logo.svg").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto logo = get("/logo");  // public: no session
    EXPECT_EQ(logo.status, 200);
    EXPECT_EQ(logo.body, svg);
    EXPECT_EQ(logo.headers.Get("Content-Type"), "image/svg+xml");
    EXPECT_THAT(std::string(logo.headers.Get("Content-Security-Policy")), HasSubstr("sandbox"));
    EXPECT_EQ(logo.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(logo.headers.Get("Cache-Control"), "no-store, must-revalidate");

    stuurLogo("foto.jpeg", "\xFF\xD8\xFF jpeg");
    EXPECT_EQ(db_->Instelling("organisatie_logo"), "logo.jpeg");
    // The type follows the extension of the stored name, now ".jpeg".
    EXPECT_EQ(get("/logo").headers.Get("Content-Type"), "image/jpeg");
    EXPECT_TRUE(fs::exists(logoMap() / "logo.svg"));  // an earlier extension stays, unused

    a = upload("/instellingen/logo/verwijderen", {}, {}, beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=logoweg#organisatie");
    EXPECT_EQ(db_->Instelling("organisatie_logo"), "");
    // Removal deletes the file that the setting named, and the next line shows the icon in use
    // again.
    EXPECT_FALSE(fs::exists(logoMap() / "logo.jpeg"));
    EXPECT_EQ(get("/logo").status, 307);
}

TEST_F(LogoTest, RefusalsLeaveTheLogoInForce) {
    const std::string png = "\x89PNG\r\n\x1a\n eerste";
    ASSERT_EQ(stuurLogo("logo.png", png).status, 303);
    // Kept to show that none of the refused uploads renews the version.
    const std::string versie = db_->Instelling("logo_versie");

    struct Geval {
        std::string naam;
        std::string inhoud;
        std::string naar;
    } gevallen[] = {
        {"logo.gif", "GIF89a", "/instellingen?fout=logosort#organisatie"},
        {"logo", "x", "/instellingen?fout=logosort#organisatie"},
        // Over 2 MiB: refused whole, never stored cut.
        {"groot.png", std::string(kMaxLogo + 1, 'p'), "/instellingen?fout=logogroot#organisatie"},
    };
    for (const auto& g : gevallen) {
        auto a = stuurLogo(g.naam, g.inhoud);
        EXPECT_EQ(a.status, 303) << g.naam;
        EXPECT_EQ(a.headers.Get("Location"), g.naar) << g.naam;
    }
    // The file is sent under another field name, so the handler finds no "logo" and reports that,
    // although the extension is fine.
    auto zonder = upload("/instellingen/logo", {{"ander", "logo.png", "x"}}, {}, beheerder_);
    EXPECT_EQ(zonder.headers.Get("Location"), "/instellingen?fout=logo#organisatie");
    EXPECT_EQ(get("/logo").body, png);
    EXPECT_EQ(db_->Instelling("logo_versie"), versie);

    // Exactly 2 MiB is a logo.
    ASSERT_EQ(stuurLogo("groot.png", std::string(kMaxLogo, 'p')).headers.Get("Location"),
              "/instellingen?melding=logo#organisatie");
    // The extension is the same as that of the first logo, so this file has taken its place.
    EXPECT_EQ(fs::file_size(logoMap() / "logo.png"), kMaxLogo);

    std::string agent = sessie("Ab Agent", "ab@example.nl", "agent");
    for (std::string_view pad : {"/instellingen/logo", "/instellingen/logo/verwijderen"}) {
        auto a = upload(std::string(pad), {{"logo", "logo.png", "x"}}, {}, agent);
        EXPECT_EQ(a.status, 403) << pad;
        EXPECT_EQ(a.body, "Alleen een beheerder kan dit.\n") << pad;
    }
    // Still the full size: the agent's one-byte upload was not written, and the refused removal
    // deleted nothing.
    EXPECT_EQ(fs::file_size(logoMap() / "logo.png"), kMaxLogo);
}

// Amsterdam is two hours ahead of UTC in July, so 10:20:30Z becomes 12:20:30. The clock is fixed
// to make the result exact.
TEST_F(LogoTest, VersionIsTheDesksLocalTime) {
    ASSERT_TRUE(db_->ZetInstelling("tijdzone", "Europe/Amsterdam"));
    db_->ZetKlok([] { return store::LeesTijd("2026-07-01T10:20:30Z").value(); });
    EXPECT_EQ(logoVersie(*db_), "20260701122030");
}

}  // namespace
}  // namespace orvanta::web
