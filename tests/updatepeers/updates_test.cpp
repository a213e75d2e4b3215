/*
 * Drives the desk's update feature from check to install, through the admin page, the tray's local
 * request and the request file. A fake update server hands out a signed manifest and a package,
 * and the fixture's environment makes the desk believe it runs 1.0.6 while 1.0.7 is on offer. Most
 * tests swap the real installer for one that only records the package path, and can hold it there.
 * An attempt runs in the background, so tests poll the recorded installer calls or the stored
 * state before they check the page. One test goes through a real package installation and needs
 * root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "backup/backup.h"
#include "store/gebruikers.h"
#include "store/instellingcatalogus.h"
#include "store/toestand.h"
#include "update/installatie.h"
#include "update/testhulp.h"
#include "update/werker.h"
#include "web/beheer/beheer_testhulp.h"

namespace orvanta::web::test {
namespace {

using namespace std::chrono_literals;
using update::test::Canoniek;
using update::test::Pagina;
using update::test::Velden;
namespace inst = store::inst;
namespace fs = std::filesystem;

// Holds the fake release and the recording installer. The update environment is set outside the
// fixture and its installer points back into it, so every test must put the normal environment
// back when it ends.
class UpdatesTest : public BeheerTest {
  protected:
    void SetUp() override {
        BeheerTest::SetUp();
        // The package has to exist before zetManifest, which puts its hash in the manifest.
        pakket_ = update::test::DebPakket(map_.pad() / "bron", "1.0.7");
        zetManifest(false);
        server_.Zet("/pakket/orvanta_1.0.7_amd64.deb", pakket_);
        update::ZetOmgeving(update::Omgeving{.bron = server_.bron(sleutel_),
                                             .versie = "1.0.6",
                                             .kanaal = "productie",
                                             .installeerder = [this](const std::string& p, const update::Manifest& m,
                                                                     std::stop_token) -> Uitkomst<std::string> {
                                                 {
                                                     // The lock covers only the push_back. Held during
                                                     // the wait below, it would block gestart() on the
                                                     // test's thread, and the test could not see that the
                                                     // install had begun.
                                                     std::lock_guard lock(mu_);
                                                     gestart_.push_back(p);
                                                 }
                                                 // A default shared_future isn't valid, so the
                                                 // installer normally returns at once. Only a test
                                                 // that fills wacht_ holds it here.
                                                 if (wacht_.valid()) wacht_.wait();
                                                 return m.Version;
                                             }});
    }
    void TearDown() override {
        // Comes before the base tear-down, as the installer being replaced captures this fixture.
        update::ZetOmgeving(update::BouwOmgeving());
        BeheerTest::TearDown();
    }

    // Publishes the manifest for the current pakket_; call it again after changing the package, or
    // the hash no longer fits. With vervalst, the closing brace is cut off after signing and an
    // extra field added, so {...} becomes {...,"extra":1}: still well-formed, but no longer the
    // text that was signed.
    void zetManifest(bool vervalst) {
        Velden v;
        v.sha256 = update::test::sha256Hex(pakket_);
        std::string m = sleutel_.Onderteken(Canoniek(v));
        if (vervalst) m = m.substr(0, m.size() - 1) + ",\"extra\":1}";
        server_.Zet("/orvanta-update/", Pagina(m));
    }
    size_t gestart() {
        std::lock_guard lock(mu_);
        return gestart_.size();
    }
    std::string inst(const store::InstellingDef& def) { return db_->Instelling(def); }
    // Gives the code of the last install attempt, or an empty string when none is on record, so
    // polling loops can compare it without a separate check.
    std::string pogingCode() {
        auto t = store::HaalToestand(*db_, store::toestand::UpdateInstallatie);
        return t ? t->Code : "";
    }
    // As a check that found `versie` newer.
    void zetGevonden(std::string_view versie) {
        ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::UpdateControle, store::ToestandSoort::ok,
                                       update::ControleNieuw, "{\"versie\":\"" + std::string(versie) + "\"}"));
    }

    // Posts as the tray does, with only the given headers and no session. A failed send is
    // reported and yields an empty response, so the caller's own checks fail next instead of
    // reading a missing value.
    http::ClientResponse lokaal(std::initializer_list<std::pair<std::string_view, std::string_view>> koppen) {
        http::ClientRequest v;
        v.method = "POST";
        v.url = basisAdres() + "/lokaal/bijwerken";
        // The answer can come only after the whole attempt, so the limit has to outlast a download
        // and an install.
        v.timeout = 30s;
        for (auto [k, w] : koppen) v.headers.Set(k, w);
        auto a = http::Send(v);
        EXPECT_TRUE(a) << a.error().tekst();
        return a.value_or(http::ClientResponse{});
    }

    update::test::Sleutel sleutel_;
    update::test::FakeServer server_;
    std::string pakket_;
    std::mutex mu_;
    std::vector<std::string> gestart_;  // guarded by mu_
    // Set it before the request that starts an install: the installer reads it without the lock.
    std::shared_future<void> wacht_;
};

// A release whose maintainer script restarts the service inside apt-get, as a real one's
// does, installed end to end as root: the service that asked stops while root still
// installs, the new one starts before root wrote the outcome, and the page and the tray
// (through the request file of its elevated command) still learn the real outcome.
TEST_F(UpdatesTest, AnInstallThatRestartsTheServiceInsideAptGetStillReportsItsOutcome) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the root unit has";
    const std::string naam = "orvanta-proefherstart";
    // Folder of signal files between test and package: the script creates herstart once it runs,
    // then waits until the test creates verder. That holds apt-get halfway for as long as the test
    // needs.
    const fs::path sein = map_.pad() / "sein";
    fs::create_directories(sein);
    pakket_ = update::test::DebPakket(map_.pad() / "herstartbron", "1.0.7", naam,
                                      "#!/bin/sh\ntouch " + (sein / "herstart").string() + "\nwhile [ ! -e " +
                                          (sein / "verder").string() + " ]; do sleep 0.05; done\n");
    // The package has changed, so its hash in the manifest must be renewed along with the file on
    // the server.
    zetManifest(false);
    server_.Zet("/pakket/orvanta_1.0.7_amd64.deb", pakket_);
    update::Omgeving o = update::HuidigeOmgeving();
    o.installeerder = nullptr;  // through the root unit, as installed
    update::ZetOmgeving(o);
    ASSERT_TRUE(db_->ZetInstelling(inst::UpdateBackup, "0"));
    const fs::path data = db_->Data(), updates = data / "updates";
    // Polls every 20 ms until klaar holds, and returns false once the time is up. The condition is
    // tested before the clock, so one that already holds succeeds at once.
    auto wachtOp = [](const std::function<bool()>& klaar, std::chrono::seconds hoeLang) {
        for (auto eind = std::chrono::steady_clock::now() + hoeLang; !klaar();) {
            if (std::chrono::steady_clock::now() > eind) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    // The root unit, started by its path unit when the request appears.
    std::jthread rootEenheid([&](std::stop_token stop) {
        // The stop request is part of the condition, so that leaving the test early ends this wait
        // without sitting out the 60 seconds. It is then tested again, because the wait also
        // succeeds when only the stop came.
        if (!wachtOp([&] { return stop.stop_requested() || fs::exists(updates / update::VerzoekBestand); }, 60s) ||
            stop.stop_requested())
            return;
        EXPECT_TRUE(update::VoerInstallatieUit(
            updates, {.bron = o.bron, .versie = "1.0.6", .kanaal = "productie", .pakket = naam, .limiet = 120s}));
    });
    // The request file is looked at every 20 ms, while the hourly round stays out of the test's
    // way.
    auto dienst = update::StartUpdateWorker(*db_, {.verzoek = 20ms, .ronde = std::chrono::hours(1)});
    testhulp::schrijfBestand(data / "bijwerken.verzoek", "2026-12-17T10:00:00Z");  // the tray's elevated request
    // The result is kept and asserted only after the clean-up. A fatal failure here would leave
    // the script waiting for verder and the package installed.
    const bool herstart = wachtOp([&] { return fs::exists(sein / "herstart"); }, 120s);
    // The maintainer script restarts the service: the old one stops, the new one starts.
    dienst.reset();
    // The stopped service leaves its attempt on record as running, since root is still at work.
    EXPECT_EQ(pogingCode(), update::InstallatieBezig);
    dienst = update::StartUpdateWorker(*db_, {.verzoek = 20ms, .ronde = std::chrono::hours(1)});
    // The new service finds an attempt it didn't start and no outcome yet, so it may claim neither
    // success nor failure.
    EXPECT_EQ(pogingCode(), update::InstallatieOnbekend);
    // Lets the maintainer script finish, and with it apt-get and the root unit that is joined
    // next.
    testhulp::schrijfBestand(sein / "verder", "");
    rootEenheid.join();
    // The new service must replace the unknown outcome with the real one by itself, once root has
    // written it.
    const bool vastgelegd = wachtOp([&] { return pogingCode() == update::InstallatieGelukt; }, 30s);
    dienst.reset();
    // Removes the test package whether or not the steps above worked, which is why the assertions
    // come after it.
    std::system(("dpkg -r " + naam + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(herstart) << "the maintainer script never ran";
    ASSERT_TRUE(vastgelegd) << pogingCode();
    // This is the line the tray's elevated command reads back, so it must name the installed
    // version and not the state in between.
    EXPECT_EQ(testhulp::leesBestand(data / "bijwerken.uitkomst"), "GESTART 1.0.7");
    auto p = get("/koppelingen/updates", beheerder_);
    EXPECT_NE(p.body.find("1.0.6 → 1.0.7 geïnstalleerd (via het systeemvak)"), std::string::npos) << p.body;
}

// The check itself only redirects; its result is read from a later page. That page must show the
// version, the package hash and the install form, and no warning about a false manifest.
TEST_F(UpdatesTest, APageAfterACheckShowsTheNewRelease) {
    auto a = post("/koppelingen/updates", V({{"dagelijks", "1"}, {"backup", "1"}, {"doe", "controleren"}}), beheerder_);
    ASSERT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/updates?melding=gecontroleerd");
    auto p = get("/koppelingen/updates", beheerder_);
    ASSERT_EQ(p.status, 200);
    EXPECT_NE(p.body.find("Nieuwe versie beschikbaar:"), std::string::npos);
    EXPECT_NE(p.body.find("1.0.7"), std::string::npos);
    EXPECT_NE(p.body.find("action=\"/koppelingen/updates/installeren\""), std::string::npos);
    EXPECT_NE(p.body.find(update::test::sha256Hex(pakket_)), std::string::npos);
    EXPECT_NE(p.body.find("nieuwe versie beschikbaar: 1.0.7"), std::string::npos);
    EXPECT_NE(p.body.find("<span class=\"font-mono\">1.0.6</span>"), std::string::npos);
    EXPECT_EQ(p.body.find("het updatebericht is niet echt"), std::string::npos);
}

TEST_F(UpdatesTest, OnlyAnAdministratorUsesThePage) {
    const auto pagina = get("/koppelingen/updates", manager_);
    const auto opslaan = post("/koppelingen/updates", V({{"auto", "1"}, {"doe", "opslaan"}}), manager_);
    const auto installeren = post("/koppelingen/updates/installeren", {}, manager_);
    for (const auto* a : {&pagina, &opslaan, &installeren}) {
        EXPECT_EQ(a->status, 403);
        EXPECT_NE(a->body.find("Alleen een beheerder kan dit."), std::string::npos);
    }
    // Still empty, not "0": the refused form stored nothing at all.
    EXPECT_EQ(inst(inst::UpdateAuto), "");
    // A check started by mistake would run in the background, so it gets a moment to reach the
    // server before the count is taken.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server_.Aantal("/orvanta-update/"), 0);
}

TEST_F(UpdatesTest, SavingStoresTheChoices) {
    // Expected settings for each form. Installing automatically switches the check on even without
    // dagelijks, as the first case shows. A time may have a one-digit hour, and spaces around it
    // are dropped, but 7:5 and an empty field fall back to 03:00. A box that isn't sent counts as
    // off.
    struct Geval {
        http::Values velden;
        std::string controle, automatisch, tijd, backup;
    } gevallen[] = {
        {V({{"auto", "1"}, {"tijd", "7:05"}, {"backup", "1"}}), "1", "1", "7:05", "1"},
        {V({{"dagelijks", "aan"}, {"tijd", "7:5"}}), "1", "0", "03:00", "0"},
        {V({{"auto", "ja"}, {"tijd", ""}}), "0", "0", "03:00", "0"},
        {V({{"dagelijks", "1"}, {"tijd", " 23:59 "}, {"backup", "0"}}), "1", "0", "23:59", "0"},
    };
    // The cases share one database, so each post must also overwrite the one before: the second
    // case has to clear the auto and backup that the first switched on.
    for (auto& g : gevallen) {
        g.velden.Set("doe", "opslaan");
        auto a = post("/koppelingen/updates", g.velden, beheerder_);
        ASSERT_EQ(a.status, 303);
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/updates?melding=bewaard");
        EXPECT_EQ(inst(inst::UpdateControle), g.controle);
        EXPECT_EQ(inst(inst::UpdateAuto), g.automatisch);
        EXPECT_EQ(inst(inst::UpdateTijd), g.tijd);
        EXPECT_EQ(inst(inst::UpdateBackup), g.backup);
    }
    EXPECT_EQ(server_.Aantal("/orvanta-update/"), 0);
    auto p = get("/koppelingen/updates?melding=bewaard", beheerder_);
    EXPECT_NE(p.body.find("Opgeslagen."), std::string::npos);
}

TEST_F(UpdatesTest, InstallNowBacksUpDownloadsAndStarts) {
    // The redirect announces an install only when a newer release is already on record; the next
    // test shows the answer without one.
    zetGevonden("1.0.7");
    auto a = post("/koppelingen/updates/installeren", {}, beheerder_);
    ASSERT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/updates?melding=installeren");
    // Waits up to 10 seconds (200 times 50 ms) for the background attempt to reach the installer.
    for (int i = 0; i < 200 && gestart() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(gestart(), 1u);
    EXPECT_EQ(update::test::leesBestand(gestart_[0]), pakket_);
    // The installer records its call before it returns, so the outcome is stored a little later
    // and needs a wait of its own.
    for (int i = 0; i < 100 && pogingCode() != update::InstallatieGelukt; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pogingCode(), update::InstallatieGelukt);
    EXPECT_FALSE(backup::LaatsteBackup(*db_).empty());
    auto p = get("/koppelingen/updates?melding=installeren", beheerder_);
    EXPECT_NE(p.body.find("De update wordt gedownload en geïnstalleerd."), std::string::npos);
    EXPECT_NE(p.body.find("Laatste poging:"), std::string::npos);
    EXPECT_NE(p.body.find("1.0.6 → 1.0.7 geïnstalleerd (met de hand)"), std::string::npos);
}

// Without a release found newer the attempt still checks, but the page claims no install.
TEST_F(UpdatesTest, InstallNowWithNothingFoundClaimsNoInstall) {
    // A genuine manifest for 1.0.6, the version the desk already runs, so the check succeeds and
    // finds nothing newer.
    Velden zelfde;
    zelfde.version = "1.0.6";
    server_.Zet("/orvanta-update/", Pagina(sleutel_.Onderteken(Canoniek(zelfde))));
    auto a = post("/koppelingen/updates/installeren", {}, beheerder_);
    ASSERT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/updates");
    EXPECT_EQ(volg(a, beheerder_).find("De update wordt gedownload en geïnstalleerd."), std::string::npos);
}

TEST_F(UpdatesTest, ATamperedManifestWarnsAndInstallsNothing) {
    zetManifest(true);
    ASSERT_EQ(post("/koppelingen/updates", V({{"dagelijks", "1"}, {"doe", "controleren"}}), beheerder_).status, 303);
    auto p = get("/koppelingen/updates", beheerder_);
    EXPECT_NE(p.body.find("Het updatebericht van de updateserver is niet echt"), std::string::npos);
    EXPECT_NE(p.body.find("controle mislukt: het updatebericht is niet echt"), std::string::npos);
    EXPECT_EQ(p.body.find("de handtekening klopt niet"), std::string::npos) << "the inner text stays in the log";
    // The same outcome in the reader's language, with no Dutch left in it.
    ASSERT_TRUE(store::ZetTaal(*db_, beheerderID_, "en"));
    const std::string en = get("/koppelingen/updates", beheerder_).body;
    EXPECT_NE(en.find("check failed: the update message is not genuine"), std::string::npos);
    EXPECT_EQ(en.find("controle mislukt"), std::string::npos);
    ASSERT_TRUE(store::ZetTaal(*db_, beheerderID_, "nl"));
    // Looks at the first, Dutch page again: after a failed check it offers no install button.
    EXPECT_EQ(p.body.find("/koppelingen/updates/installeren"), std::string::npos);

    // Posts the install anyway, as the missing button alone stops nobody. The attempt has to fail
    // on the signature by itself.
    ASSERT_EQ(post("/koppelingen/updates/installeren", {}, beheerder_).status, 303);
    for (int i = 0; i < 200 && pogingCode() != update::InstallatieMislukt; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pogingCode(), update::InstallatieMislukt);
    // The stored detail keeps the inner reason that the page leaves out.
    EXPECT_EQ(store::HaalToestand(*db_, store::toestand::UpdateInstallatie)->Detail,
              "(met de hand) het updatebericht is niet echt: de handtekening klopt niet");
    EXPECT_EQ(gestart(), 0u);
    // The package wasn't even fetched: the signature is checked before the download.
    EXPECT_EQ(server_.Aantal("/pakket/orvanta_1.0.7_amd64.deb"), 0);
}

TEST_F(UpdatesTest, AFoundReleaseWithoutDownloadHasNoInstallButton) {
    // The record holds only a version and nothing about a package, so the page can name the
    // release but has nothing to install.
    zetGevonden("1.0.9");
    auto p = get("/koppelingen/updates", beheerder_);
    EXPECT_NE(p.body.find("1.0.9"), std::string::npos);
    EXPECT_EQ(p.body.find("/koppelingen/updates/installeren"), std::string::npos);
}

TEST_F(UpdatesTest, APageAfterTheUpdateForgetsTheReleaseAndChecksAgain) {
    // The release on record equals the running version, as it does right after an update. The page
    // must drop it and run one check itself, which finds 1.0.7.
    zetGevonden("1.0.6");
    auto p = get("/koppelingen/updates", beheerder_);
    EXPECT_EQ(server_.Aantal("/orvanta-update/"), 1);
    ASSERT_TRUE(update::gevondenUpdate(*db_));
    EXPECT_EQ(update::gevondenUpdate(*db_)->versie, "1.0.7");
    EXPECT_NE(p.body.find("nieuwe versie beschikbaar: 1.0.7"), std::string::npos);
}

TEST_F(UpdatesTest, TheLocalRequestIsOnlyForTheTrayOnThisMachine) {
    // Each entry is the full set of extra headers of one request. The first two lack the right
    // tray header; the other three have it, but also carry an Origin, a forwarding header or a
    // foreign Host, and are refused for that.
    const std::initializer_list<std::pair<std::string_view, std::string_view>> geweigerd[] = {
        {},
        {{"X-Orvanta-Systeemvak", "ja"}},
        {{"X-Orvanta-Systeemvak", "1"}, {"Origin", "http://127.0.0.1"}},
        {{"X-Orvanta-Systeemvak", "1"}, {"X-Forwarded-For", "10.0.0.8"}},
        {{"X-Orvanta-Systeemvak", "1"}, {"Host", "desk.example"}},
    };
    for (const auto& koppen : geweigerd) {
        auto a = lokaal(koppen);
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.body, "404 page not found\n");
    }
    // Behind a proxy even the correct header is refused. No request in this test may be accepted,
    // since the spacing between accepted ones is shared by the whole process.
    ASSERT_TRUE(db_->ZetInstelling(inst::AchterProxy, "1"));
    EXPECT_EQ(lokaal({{"X-Orvanta-Systeemvak", "1"}}).status, 404);
    EXPECT_EQ(server_.Aantal("/orvanta-update/"), 0);
}

// A tray that asks while the desk stops hears so, not an empty answer.
TEST_F(UpdatesTest, TheTraysRequestDuringAStopSaysSo) {
    web_->Stop();
    auto a = lokaal({{"X-Orvanta-Systeemvak", "1"}});
    // The tray gets a normal 200 here, and the text of the body carries the outcome.
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, update::StoptRegel);
    EXPECT_EQ(gestart(), 0u);
}

// The one accepted request of this process: the spacing is process-wide.
TEST_F(UpdatesTest, TheLocalRequestWaitsForTheAttemptWithoutAHandlerThread) {
    // A server with one handler thread in front of the same desk.
    http::ServerOptions so;
    // With a single thread, a handler that waited for the attempt would leave nobody to answer the
    // requests below.
    so.handlerThreads = 1;
    http::Server smal(web_->Handler(), so);
    auto p = smal.Listen("127.0.0.1", 0);
    ASSERT_TRUE(p);
    // From here on the helpers talk to this server instead of the fixture's own.
    poort_ = *p;

    std::promise<void> verder;
    wacht_ = verder.get_future().share();
    // Sent from another thread, because the call returns only when the attempt has ended.
    auto antwoord = std::async(std::launch::async, [&] { return lokaal({{"X-Orvanta-Systeemvak", "1"}}); });
    for (int i = 0; i < 200 && gestart() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(gestart(), 1u);  // the attempt now waits in the installer's start

    // The one handler thread is free for other requests meanwhile.
    auto gezond = get("/api/health");
    EXPECT_EQ(gezond.status, 200);
    auto bezig = lokaal({{"X-Orvanta-Systeemvak", "1"}});
    EXPECT_EQ(bezig.status, 200);
    EXPECT_EQ(bezig.body, "BEZIG");
    // The first request is still open: the busy answer went to the second one alone.
    EXPECT_EQ(antwoord.wait_for(0s), std::future_status::timeout);

    // Lets the installer return, which ends the attempt and completes the first answer.
    verder.set_value();
    auto a = antwoord.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.body, "GESTART 1.0.7");
    // Within 120 s of the accepted one, with no installation running: too soon, not busy.
    EXPECT_EQ(lokaal({{"X-Orvanta-Systeemvak", "1"}}).body, "FOUT " + std::string(update::TeVroegTekst));
    smal.Stop(1s);
}

}  // namespace
}  // namespace orvanta::web::test
