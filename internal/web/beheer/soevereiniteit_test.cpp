/*
 * Exercises the export and import section through its routes, mostly by posting forms and then
 * fetching the pages they lead to. The screen tests share a desk where a manager holds the
 * settings right and auditing is on; they compare the answer, the stored export record, the audit
 * rows and the exports folder. The round-trip tests build a second installation in a temporary
 * folder, write its archive with the export code directly, and upload that archive into the desk
 * under test. One-time messages are fetched twice, since the second fetch must no longer show
 * them.
 */
#include "web/beheer/soevereiniteit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/installatie.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/eenmalig.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps the bytes as they are on disk, so an archive can be compared with a downloaded
// body. A file that cannot be opened gives an empty string, not an error.
std::string leesBestand(const fs::path& pad) {
    std::ifstream in(pad, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole list is compared, so an added or dropped route or a changed guard fails here. The
// guard only asks for an agent; the finer rights are tested below through the 403 answers.
TEST(Soevereiniteit, RoutesAchterAanmelding) {
    EXPECT_EQ(test::routesVan(routesSoevereiniteit),
              (test::RouteLijst{
                  {"POST /instellingen/soevereiniteit/maken", Bewaking::agent},
                  {"GET /instellingen/soevereiniteit/download/{naam}", Bewaking::agent},
                  {"POST /instellingen/soevereiniteit/importeren", Bewaking::agent},
              }));
}

TEST(Soevereiniteit, GroottenNamenEnMeldingen) {
    // The sizes sit on both sides of the boundaries. 1023 / 1024 is 0, plus one gives 1 kB;
    // 1048575 / 1024 is 1023, plus one gives 1024 kB; one byte more switches to MB. The last value
    // is 5 MiB plus half a MiB, because the shifts bind tighter than the or.
    const std::pair<uint64_t, const char*> grootten[] = {{0, "1 kB"},         {1023, "1 kB"},
                                                         {1024, "2 kB"},      {1048575, "1024 kB"},
                                                         {1048576, "1.0 MB"}, {5u << 20 | 1 << 19, "5.5 MB"}};
    for (const auto& [bytes, tekst] : grootten) EXPECT_EQ(leesbareGrootte(bytes), tekst) << bytes;

    // The name is precise to the minute, so two exports within one minute would share it; the last
    // test of this file covers that case.
    EXPECT_EQ(exportNaam("2026-03-05T14:07"), "orvanta-export-2026-03-05-1407.zip");
}

// Adds to the shared fixture the rights and settings that the section's screen tests rely on.
class SoevereiniteitScherm : public test::BeheerTest {
  protected:
    void SetUp() override {
        BeheerTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a desk that was not fully set up.
        if (HasFatalFailure()) return;
        // With this right the manager may export but is still no administrator, so the tests can
        // tell the two levels apart.
        ASSERT_TRUE(store::ZetRecht(*db_, "manager", "instellingen.beheren", true));
        ASSERT_TRUE(db_->ZetInstelling(store::inst::AuditAan, "1"));
    }
    fs::path exports() const { return map_.pad() / "exports"; }
    // The action is pasted into the SQL text, so pass only plain literals without quotes.
    int64_t audits(std::string_view actie) {
        return tel("SELECT count(*) FROM audit WHERE op = '" + std::string(actie) + "'");
    }
};

TEST_F(SoevereiniteitScherm, ExportMakenEnDownloaden) {
    // A manager with the settings right exports the data; the secrets need an administrator.
    auto geweigerd =
        post("/instellingen/soevereiniteit/maken", test::V({{"geheimen", "1"}, {"wachtwoordzin", "zin"}}), manager_);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_EQ(geweigerd.body, "Alleen een beheerder kan dit.\n");
    // The refusal must leave no file. The folder may not exist yet, and is_empty throws for a
    // missing path, so exists is asked first.
    EXPECT_FALSE(fs::exists(exports()) && !fs::is_empty(exports()));

    auto a = post("/instellingen/soevereiniteit/maken",
                  test::V({{"scheiding", ""}, {"bijlagen", "ja"}, {"archief", "1"}}), manager_);
    ASSERT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?export=gemaakt#soevereiniteit");
    const auto record = store::HaalToestand(*db_, store::toestand::Export);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->GeluktOp.empty());
    // The record's value starts with the file name, followed by numbers separated by spaces, as in
    // "orvanta-export-2026-01-01-0000.zip 2048 10 2". The first space ends the name.
    const std::string naam = record->Waarde.substr(0, record->Waarde.find(' '));
    ASSERT_TRUE(naam.starts_with("orvanta-export-") && naam.ends_with(".zip")) << naam;
    EXPECT_TRUE(fs::exists(exports() / naam));
    // The form sent an empty separator; the stored setting is the default puntkomma, and the page
    // below preselects it.
    EXPECT_EQ(db_->Instelling(store::inst::ExportScheiding), "puntkomma");
    EXPECT_EQ(audits("export.gemaakt"), 1);

    // The redirect points to /instellingen, but the section is looked for on
    // /instellingen/gegevens, so the test fetches that page with the same query.
    auto pagina = get("/instellingen/gegevens?export=gemaakt", manager_);
    EXPECT_THAT(pagina.body, ::testing::ContainsRegex(" kB · [0-9]+ regels uit [0-9]+ tabellen</p>"));
    EXPECT_THAT(pagina.body, HasSubstr("<details class=\"kaart sectie\" id=\"soevereiniteit\" open>"));
    EXPECT_THAT(pagina.body, HasSubstr("href=\"/instellingen/soevereiniteit/download/" + naam + "\""));
    EXPECT_THAT(pagina.body, HasSubstr("<option value=\"puntkomma\" selected>"));
    // The manager's page leaves out the secrets field and the administrator's page has it. Hiding
    // it is not what enforces the rule: the first request of this test posted the field anyway and
    // got a 403.
    EXPECT_EQ(pagina.body.find("name=\"geheimen\""), std::string::npos);
    EXPECT_THAT(get("/instellingen/gegevens", beheerder_).body, HasSubstr("name=\"geheimen\" value=\"1\""));

    auto download = get("/instellingen/soevereiniteit/download/" + naam, manager_);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.headers.Get("Content-Type"), "application/zip");
    EXPECT_EQ(download.headers.Get("Content-Disposition"), "attachment; filename=\"" + naam + "\"");
    EXPECT_EQ(download.headers.Get("Cache-Control"), "no-store");
    EXPECT_EQ(download.body, leesBestand(exports() / naam));
    EXPECT_EQ(audits("export.gedownload"), 1);

    // Pairs of a requested name and the expected error, where an empty error means the download
    // succeeds. The first decodes to "../" plus the real name and still serves the file from the
    // exports folder. The next two do not have the form of an export name; the last has it, but no
    // such file exists, which gets a text of its own.
    const std::pair<std::string, std::string> namen[] = {
        {"..%2F" + naam, ""},  // only the last element counts
        {"orvanta-export-2026-01-01-0000.txt", "onbekend bestand"},
        {"secret.key", "onbekend bestand"},
        {"orvanta-export-2020-01-01-0000.zip", "dit exportbestand staat er niet meer"},
    };
    for (const auto& [pad, fout] : namen) {
        auto d = get("/instellingen/soevereiniteit/download/" + pad, manager_);
        EXPECT_EQ(d.status, fout.empty() ? 200 : 404) << pad;
        if (!fout.empty()) {
            EXPECT_EQ(d.body, fout + "\n") << pad;
        }
    }
    // The route's guard admits agents, so this refusal rests on the missing settings right and not
    // on the sign-in.
    EXPECT_EQ(
        get("/instellingen/soevereiniteit/download/" + naam, test::BeheerTest::sessie("Ag", "ag@example.nl", "agent"))
            .status,
        403);
}

// Secrets are requested with a passphrase of two spaces, which counts as none, so the export
// fails. The record planted beforehand must survive that, while the chosen separator is still
// saved.
TEST_F(SoevereiniteitScherm, MisluktExportLaatGeenBestandEnHoudtDeVorige) {
    const std::string vorige = "orvanta-export-2026-01-01-0000.zip 2048 10 2";
    ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::Export, store::ToestandSoort::ok, "", vorige));
    auto a = post("/instellingen/soevereiniteit/maken",
                  test::V({{"scheiding", "komma"}, {"geheimen", "1"}, {"wachtwoordzin", "  "}}), beheerder_);
    ASSERT_EQ(a.status, 303);
    const std::string adres(a.headers.Get("Location"));
    // The address carries a code of 32 hexadecimal digits in place of the reason, so the text
    // itself stays out of the link.
    EXPECT_THAT(adres, ::testing::MatchesRegex("/instellingen\\?exportbericht=[0-9a-f]{32}#soevereiniteit"));
    EXPECT_TRUE(!fs::exists(exports()) || fs::is_empty(exports()));
    EXPECT_EQ(store::HaalToestand(*db_, store::toestand::Export)->Waarde, vorige);
    EXPECT_EQ(db_->Instelling(store::inst::ExportScheiding), "komma");
    // The reason is the desk's own text for its class, in the reader's language.
    const std::string melding =
        "<div class=\"melding\" role=\"alert\">Voor de koppelingsgeheimen is een wachtwoordzin nodig.</div>";
    // Takes the query from the question mark up to the hash:
    // "/instellingen?exportbericht=ab#soevereiniteit" gives "?exportbericht=ab". The fragment is
    // left off because a browser does not send it to the server.
    const std::string pagina =
        "/instellingen/gegevens" + adres.substr(adres.find('?'), adres.find('#') - adres.find('?'));
    EXPECT_THAT(get(pagina, beheerder_).body, HasSubstr(melding));
    // Shown once, and only to the one it was kept for.
    EXPECT_THAT(get(pagina, beheerder_).body, Not(HasSubstr(melding)));
}

// A desk upgraded from a version that kept its last export elsewhere: the archive in the
// export folder is the last export, until the next one is recorded.
TEST_F(SoevereiniteitScherm, NaEenUpgradeKentDePaginaDeLaatsteExportUitDeMap) {
    fs::create_directories(exports());
    // 3000 / 1024 is 2, plus one gives the 3 kB expected on the page. The stream is a temporary
    // that closes at the end of the statement, so the file time set below is not overwritten by a
    // later flush.
    std::ofstream(exports() / "orvanta-export-2025-12-01-0900.zip") << std::string(3000, 'x');
    std::ofstream(exports() / "notities.zip") << "geen export";
    // Set back a day, the export is older than notities.zip. Choosing by time alone would pick the
    // wrong file, so the test also proves that the name counts.
    fs::last_write_time(exports() / "orvanta-export-2025-12-01-0900.zip",
                        fs::file_time_type::clock::now() - std::chrono::hours(24));
    const auto pagina = get("/instellingen/gegevens", beheerder_);
    EXPECT_THAT(pagina.body,
                HasSubstr("href=\"/instellingen/soevereiniteit/download/orvanta-export-2025-12-01-0900.zip\""));
    EXPECT_THAT(pagina.body, HasSubstr("3 kB"));
    EXPECT_THAT(pagina.body, Not(HasSubstr("notities.zip")));
}

// A link made elsewhere can name a code, but puts no words of its own on the page.
TEST_F(SoevereiniteitScherm, EenGemaakteLinkZetGeenEigenWoordenOpDePagina) {
    // A known outcome with extra words, an unknown error code, an unknown one-time code and a code
    // shaped like a path. The page must ignore them and still answer 200.
    for (const std::string query :
         {"export=geimporteerd&rapport=Bel+0900-OPLICHTER&waarschuwingen=Bel+0900-OPLICHTER",
          "exportfout=Bel+0900-OPLICHTER", "exportbericht=Bel+0900-OPLICHTER", "exportfout=..%2F..%2Fkop"}) {
        const auto pagina = get("/instellingen/gegevens?" + query, beheerder_);
        EXPECT_EQ(pagina.status, 200) << query;
        EXPECT_THAT(pagina.body, Not(HasSubstr("OPLICHTER"))) << query;
        EXPECT_THAT(pagina.body, Not(HasSubstr("role=\"alert\">"))) << query;
    }
    // A known code shows the desk's own text for it.
    EXPECT_THAT(get("/instellingen/gegevens?exportfout=bestand", beheerder_).body,
                HasSubstr("<div class=\"melding\" role=\"alert\">Kies een exportbestand</div>"));
}

TEST_F(SoevereiniteitScherm, ImportWeigeringen) {
    // The name ends in .zip but the content is plain text, so a refusal has to come from the
    // content.
    const test::DeskTest::Bestanden zip = {{"bestand", "export.zip", "geen zip"}};
    // The value "ja" does not count as the tick; the requests below send "1".
    auto zonderVinkje = upload(std::string(kImportPad), zip, test::V({{"bevestigd", "ja"}}), beheerder_);
    EXPECT_EQ(zonderVinkje.headers.Get("Location"), "/instellingen?exportfout=vinkje#soevereiniteit");
    auto zonderBestand = upload(std::string(kImportPad), {}, test::V({{"bevestigd", "1"}}), beheerder_);
    EXPECT_EQ(zonderBestand.headers.Get("Location"), "/instellingen?exportfout=bestand#soevereiniteit");

    // With tick and file present the archive itself is examined. Its failure has a reason of its
    // own, so the answer uses a one-time message where the two refusals above use a fixed code.
    auto kapot = upload(std::string(kImportPad), zip, test::V({{"bevestigd", "1"}}), beheerder_);
    ASSERT_EQ(kapot.status, 303);
    const std::string adres(kapot.headers.Get("Location"));
    EXPECT_TRUE(adres.starts_with("/instellingen?exportbericht=")) << adres;
    EXPECT_TRUE(adres.ends_with("#soevereiniteit")) << adres;
    // A line break would end the Location header and an ampersand would start another query field,
    // so neither may appear in the address.
    EXPECT_EQ(adres.find_first_of(" \r\n&", 0), std::string::npos) << adres;
    // Exactly one row: the refusals for the tick and the file left no audit of a failed import.
    EXPECT_EQ(audits("import.mislukt"), 1);
    const std::string pagina =
        "/instellingen/gegevens" + adres.substr(adres.find('?'), adres.find('#') - adres.find('?'));
    EXPECT_THAT(get(pagina, beheerder_).body,
                HasSubstr("<div class=\"melding\" role=\"alert\">Dit is geen geldig exportbestand.</div>"));
    // Nothing of the upload stays behind in the temporary folder.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("orvanta-import-") &&
                     fs::last_write_time(e.path()) > fs::file_time_type::clock::now() - std::chrono::seconds(30))
            << e.path();
    // The same upload that got as far as the archive check for the administrator stops at the
    // rights for an agent.
    EXPECT_EQ(upload(std::string(kImportPad), zip, test::V({{"bevestigd", "1"}}),
                     test::BeheerTest::sessie("Ag", "ag@example.nl", "agent"))
                  .status,
              403);
}

// Installation A exports with its secrets; this desk, fresh with its first
// administrator, imports it through the page, and A's user signs in here.
class SoevereiniteitRondreis : public test::DeskTest {};

TEST_F(SoevereiniteitRondreis, AsGebruikersMeldenZichAanOpB) {
    // Declared before the store, so the store is destroyed first and its folder is removed
    // afterwards.
    store::test::TijdelijkeMap mapA;
    auto a = store::Store::Open((mapA.pad() / store::kDatabaseBestand).string());
    ASSERT_TRUE(a) << a.error().tekst();
    ASSERT_TRUE((*a)->Seed());
    ASSERT_TRUE(store::MaakGebruiker(**a, "Ans", "ans@a.nl", "beheerder", "ans-haar-wachtwoord"));
    ASSERT_TRUE((*a)->ZetGeheim("smtp_geheim", "smtp-van-a"));
    const fs::path archief = mapA.pad() / "orvanta-export-a.zip";
    // The passphrase holds a space and an ampersand, and must come through the upload form
    // unchanged to match.
    ASSERT_TRUE(export_::Maak(**a, archief, {.scheiding = "puntkomma", .geheimen = true, .wachtwoord = "zin & meer"}));
    // A is closed before the import, so what appears in this desk can only have come through the
    // archive.
    ASSERT_TRUE((*a)->Close());

    const std::string eerste = sessie("Eerste", "eerste@b.nl", "beheerder");
    auto antwoord = upload(std::string(kImportPad), {{"bestand", "orvanta-export-a.zip", leesBestand(archief)}},
                           test::V({{"bevestigd", "1"}, {"wachtwoordzin", "zin & meer"}}), eerste);
    ASSERT_EQ(antwoord.status, 303) << antwoord.body;
    const std::string adres(antwoord.headers.Get("Location"));
    // The first administrator and his session are gone: the sign-in page says, once, what came in.
    EXPECT_THAT(adres, ::testing::MatchesRegex("/login\\?import=[0-9a-f]{32}")) << adres;
    const auto aanmeldpagina = get(adres);
    EXPECT_THAT(aanmeldpagina.body, HasSubstr("data-import-uitslag>De import is klaar. Ingelezen: één gebruiker"));
    EXPECT_THAT(get(adres).body, Not(HasSubstr("data-import-uitslag")));
    // The secret was set in A alone, so reading it here shows that it travelled with the archive
    // and its passphrase.
    EXPECT_EQ(db_->Geheim("smtp_geheim"), "smtp-van-a");

    // A's user signs in with her own password.
    EXPECT_EQ(get("/instellingen", eerste).status, 303);
    auto aanmelding = post("/login", test::V({{"email", "ans@a.nl"}, {"wachtwoord", "ans-haar-wachtwoord"}}));
    EXPECT_EQ(aanmelding.status, 303);
    // A 303 only says that the answer redirects; the session cookie is the proof that she is
    // signed in.
    EXPECT_THAT(std::string(aanmelding.headers.Get("Set-Cookie")), HasSubstr("or_sessie="));
}

// The same journey without secrets. Ans arrives without a usable password, so a redirect to the
// sign-in page would leave the administrator stuck; the answer is a page of its own, with status
// 200, that explains how to get in.
TEST_F(SoevereiniteitRondreis, ZonderWachtwoordenZegtDeUitkomstHoeJeErinKomt) {
    store::test::TijdelijkeMap mapA;
    auto a = store::Store::Open((mapA.pad() / store::kDatabaseBestand).string());
    ASSERT_TRUE(a) << a.error().tekst();
    ASSERT_TRUE((*a)->Seed());
    ASSERT_TRUE(store::MaakGebruiker(**a, "Ans", "ans@a.nl", "beheerder", "ans-haar-wachtwoord"));
    const fs::path archief = mapA.pad() / "orvanta-export-a.zip";
    // Secrets and passphrase are left out of the options, which is what makes this archive differ
    // from the one above.
    ASSERT_TRUE(export_::Maak(**a, archief, {.scheiding = "puntkomma"}));
    ASSERT_TRUE((*a)->Close());

    const std::string eerste = sessie("Eerste", "eerste@b.nl", "beheerder");
    // The page announces the consequence before the import, not only in its outcome.
    EXPECT_THAT(get("/instellingen/gegevens", eerste).body, HasSubstr("komen er geen wachtwoorden mee"));
    auto antwoord = upload(std::string(kImportPad), {{"bestand", "orvanta-export-a.zip", leesBestand(archief)}},
                           test::V({{"bevestigd", "1"}}), eerste);
    ASSERT_EQ(antwoord.status, 200) << antwoord.headers.Get("Location");
    EXPECT_THAT(antwoord.body, HasSubstr("data-geen-wachtwoorden"));
    EXPECT_THAT(antwoord.body, HasSubstr("Ingelezen: één gebruiker"));
    EXPECT_THAT(antwoord.body, HasSubstr("-wachtwoord &lt;e-mailadres&gt;"));
    EXPECT_THAT(antwoord.body, HasSubstr("href=\"/login\""));
}

// Both requests aim for the same minute-based name. Neither may overwrite the other or fail, so
// one of them has to take the suffix "-2".
TEST_F(SoevereiniteitScherm, TweeExportsInDezelfdeMinuutElkEenEigenBestand) {
    http::ClientResponse a, b;
    {
        // Each thread writes only its own response. The jthread destructors join at the end of the
        // block, so reading both afterwards needs no lock.
        std::jthread eerste([&] { a = post("/instellingen/soevereiniteit/maken", test::V({}), beheerder_); });
        std::jthread tweede([&] { b = post("/instellingen/soevereiniteit/maken", test::V({}), beheerder_); });
    }
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?export=gemaakt#soevereiniteit");
    EXPECT_EQ(b.headers.Get("Location"), "/instellingen?export=gemaakt#soevereiniteit");
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(exports())) namen.push_back(e.path().filename().string());
    std::sort(namen.begin(), namen.end());  // "-2.zip" sorts before ".zip"
    // Fatal, because the next line indexes both names. The exact count also shows that no
    // half-finished file stays in the folder.
    ASSERT_EQ(namen.size(), 2u);
    // Dropping the four characters of ".zip" and adding "-2.zip" turns
    // orvanta-export-2026-03-05-1407.zip into orvanta-export-2026-03-05-1407-2.zip.
    EXPECT_EQ(namen[1].substr(0, namen[1].size() - 4) + "-2.zip", namen[0]);
    for (const auto& naam : namen) EXPECT_TRUE(naam.starts_with("orvanta-export-")) << naam;
}

}  // namespace
}  // namespace orvanta::web
