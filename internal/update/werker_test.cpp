/*
 * Drives the update functions against a fake feed server and a store of its own, with an installer
 * that in nearly all cases just notes what it was asked for. SetUp serves a signed description of
 * 1.0.7 and makes the process a build of 1.0.6; a case then changes a setting, a served page, the
 * build or the clock, makes a call, and reads the result back from the two status records, the
 * server's request counts and the noted installs. The environment and the last claimed local
 * moment belong to the process and not to a case, so the first is put back afterwards and the
 * moments claimed by the cases have to rise.
 */
#include "update/werker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "backup/backup.h"
#include "store/instellingcatalogus.h"
#include "store/kalender.h"
#include "store/toestand.h"
#include "update/testhulp.h"

namespace orvanta::update {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace inst = store::inst;

struct WerkerTest : store::test::StoreTest {
    Sleutel sleutel;
    FakeServer server;
    std::string pakket;
    std::vector<std::string> gestart;  // the package of each install asked for
    std::string installatieFout;       // not empty: the install fails with this
    // The installer also runs on a worker thread in the case that starts one, so the list grows
    // under this lock. Cases read and clear it without the lock, which holds only once the attempt
    // has returned.
    std::mutex gestartMu;

    void SetUp() override {
        StoreTest::SetUp();
        pakket = DebPakket(map_.pad() / "bron", "1.0.7");
        Velden v;
        // The hash has to be filled in before the description is signed, and taken from the same
        // bytes that are served as the package.
        v.sha256 = sha256Hex(pakket);
        server.Zet("/orvanta-update/", Pagina(sleutel.Onderteken(Canoniek(v))));
        server.Zet("/pakket/orvanta_1.0.7_amd64.deb", pakket);
        ZetOmgeving(omgeving("1.0.6"));
    }
    void TearDown() override {
        // The installer in the environment captures this fixture, so it is replaced before the
        // fixture goes; a call made later would reach a destroyed object.
        ZetOmgeving(BouwOmgeving());
        StoreTest::TearDown();
    }

    Omgeving omgeving(std::string versie) {
        return Omgeving{
            .bron = server.bron(sleutel),
            .versie = std::move(versie),
            .kanaal = "productie",
            .installeerder = [this](const std::string& p, const Manifest& m, std::stop_token) -> Uitkomst<std::string> {
                std::lock_guard lock(gestartMu);
                // Noted before the failure is returned, so an install that fails still counts as
                // one asked for: the "install fails" row expects one entry here.
                gestart.push_back(p);
                if (!installatieFout.empty()) return fout(installatieFout);
                return m.Version;
            }};
    }

    std::string inst(const store::InstellingDef& def) { return store_->Instelling(def); }
    // A record as its code, its values and its detail: "code naam=waarde ... | detail". A
    // failure keeps the values of the last success; they are not its own.
    std::string uitkomst(std::string_view onderwerp) {
        // No record reads as an empty text, which lets a case tell "never recorded" or "forgotten"
        // from any code.
        auto t = store::HaalToestand(*store_, onderwerp);
        if (!t) return "";
        std::string uit = t->Code;
        if (t->Soort != store::ToestandSoort::fout)
            for (const auto& [naam, waarde] : store::LeesWaarden(t->Waarde)) uit += " " + naam + "=" + waarde;
        return t->Detail.empty() ? uit : uit + " | " + t->Detail;
    }
    std::string controle() { return uitkomst(store::toestand::UpdateControle); }
    std::string poging() { return uitkomst(store::toestand::UpdateInstallatie); }
    std::string pogingOp() {
        auto t = store::HaalToestand(*store_, store::toestand::UpdateInstallatie);
        return t ? t->Op : "";
    }
    // As a check that found `versie` newer; none for an empty one.
    void zetGevonden(std::string_view versie) {
        // An ASSERT in a helper ends the helper and not the case that called it. The version goes
        // into the JSON as it is, so pass plain version texts without quotes or backslashes.
        ASSERT_TRUE(versie.empty()
                        ? store::WisToestand(*store_, store::toestand::UpdateControle)
                        : store::ZetToestand(*store_, store::toestand::UpdateControle, store::ToestandSoort::ok,
                                             ControleNieuw, "{\"versie\":\"" + std::string(versie) + "\"}"));
    }
    void zet(const store::InstellingDef& def, std::string_view waarde) {
        ASSERT_TRUE(store_->ZetInstelling(def, waarde));
    }
    fs::path data() const { return map_.pad(); }
    bool backupGemaakt() { return !backup::LaatsteBackup(*store_).empty(); }
};

TEST_F(WerkerTest, ACheckRemembersANewerReleaseUntilItIsInstalled) {
    auto g = controleerUpdate(*store_);
    ASSERT_TRUE(g) << g.error().tekst();
    auto gevonden = gevondenUpdate(*store_);
    ASSERT_TRUE(gevonden);
    EXPECT_EQ(gevonden->versie, "1.0.7");
    EXPECT_EQ(gevonden->download, "https://updates.orvanta.test/pakket/orvanta_1.0.7_amd64.deb");
    EXPECT_EQ(gevonden->sha256, sha256Hex(pakket));
    EXPECT_EQ(gevonden->uitgebracht, "2026-03-01");
    // The space after the code matters: without it "updates.toestand_nieuwste" would match as
    // well.
    EXPECT_TRUE(controle().starts_with("updates.toestand_nieuw ")) << controle();
    // Compares the record's time with the store's clock, so the clock has to stand still between
    // the check and this line.
    EXPECT_EQ(store::HaalToestand(*store_, store::toestand::UpdateControle)->Op, store_->Nu());

    // The same build keeps it; the build of that version forgets it, once.
    EXPECT_FALSE(vergeetIngehaaldeUpdate(*store_));
    // Stands for the restart after an install: 1.0.7 is no longer newer than the build, so the
    // first call clears the record and the second finds nothing left to clear.
    ZetOmgeving(omgeving("1.0.7"));
    EXPECT_TRUE(vergeetIngehaaldeUpdate(*store_));
    EXPECT_FALSE(gevondenUpdate(*store_));
    EXPECT_EQ(controle(), "") << "the check is forgotten with it";
    EXPECT_FALSE(vergeetIngehaaldeUpdate(*store_));

    (void)controleerUpdate(*store_);
    EXPECT_EQ(controle(), "updates.toestand_nieuwste versie=1.0.7");
    EXPECT_FALSE(gevondenUpdate(*store_));
}

TEST_F(WerkerTest, AForgedManifestIsRecordedAndForgetsTheRelease) {
    (void)controleerUpdate(*store_);
    Velden v;
    v.sha256 = sha256Hex(pakket);
    const std::string getekend = sleutel.Onderteken(Canoniek(v));
    // Swaps the closing brace for one more field and a new brace, so {...} becomes
    // {...,"extra":1}. The text keeps its form and its old signature, which leaves the signature
    // check as the reason to refuse it.
    server.Zet("/orvanta-update/", Pagina(getekend.substr(0, getekend.size() - 1) + ",\"extra\":1}"));
    ASSERT_FALSE(controleerUpdate(*store_));
    EXPECT_TRUE(controle().starts_with("updates.toestand_onecht ")) << controle();
    EXPECT_TRUE(controle().ends_with(" | het updatebericht is niet echt: de handtekening klopt niet")) << controle();
    // The failure record may still hold the values of the earlier find, yet no release is offered
    // from it: the code decides, not the values.
    EXPECT_FALSE(gevondenUpdate(*store_));

    // An unreachable feed gets another code than a forged answer, so the updates page can tell the
    // two apart.
    server.Zet("/orvanta-update/", "kapot", 503);
    ASSERT_FALSE(controleerUpdate(*store_));
    EXPECT_TRUE(controle().starts_with("updates.toestand_mislukt ")) << controle();
    EXPECT_TRUE(controle().ends_with(" | de server gaf 503")) << controle();
}

TEST_F(WerkerTest, AnInstallationBacksUpDownloadsAndInstalls) {
    auto r = installeerUpdate(*store_, "met de hand");
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(*r, "1.0.7");
    EXPECT_TRUE(backupGemaakt());
    ASSERT_EQ(gestart.size(), 1u);
    // The installer is handed a path in the data folder, and the file is still there after the
    // attempt with the same bytes that were served.
    EXPECT_EQ(gestart[0], (data() / "updates" / "orvanta_1.0.7_amd64.deb").string());
    EXPECT_EQ(leesBestand(gestart[0]), pakket);
    EXPECT_EQ(poging(), "updates.toestand_geinstalleerd naar=1.0.7 reden=met de hand van=1.0.6");
    EXPECT_EQ(pogingOp(), store_->Nu());
}

TEST_F(WerkerTest, InstallationOutcomes) {
    struct Geval {
        // `uitkomst` and `lijn` are compared as beginnings, so a row can stop before text that
        // depends on the system, as the back-up row does after "geen update: ". The install error
        // stands last with a default, so only the row that needs it names it.
        std::string naam, backup, backupMap, versie;
        bool forged;
        std::string uitkomst, lijn;
        bool backupVerwacht, download;
        std::string installatieFout = "";
    } gevallen[] = {
        {"without backup", "0", "", "1.0.6", false,
         "updates.toestand_geinstalleerd naar=1.0.7 reden=via het systeemvak van=1.0.6", "GESTART 1.0.7", false, true},
        // The install itself fails: said as a failure, never as started.
        {"install fails", "0", "", "1.0.6", false,
         "updates.toestand_installatie_mislukt | (via het systeemvak) apt-get: exit status 100",
         "FOUT apt-get: exit status 100", false, true, "apt-get: exit status 100"},
        {"nothing newer", "", "", "1.0.7", false, "updates.toestand_niets_te_doen versie=1.0.7", "NIEUWSTE 1.0.7",
         false, false},
        {"backup fails", "1", "/proc/geen-back-ups", "1.0.6", false,
         "updates.toestand_installatie_mislukt | (via het systeemvak) de back-up voor de update lukte niet, dus geen "
         "update: ",
         "FOUT de back-up voor de update", false, false},
        {"forged manifest", "", "", "1.0.6", true,
         "updates.toestand_installatie_mislukt | (via het systeemvak) het updatebericht is niet echt: de handtekening "
         "klopt niet",
         "FOUT het updatebericht is niet echt", false, false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // Store, server and installer are shared by all rows, so each row sets everything it
        // depends on again.
        zet(inst::UpdateBackup, g.backup);
        zet(inst::BackupMap, g.backupMap);
        // Clears what an earlier row may have recorded about a back-up, so that backupGemaakt
        // speaks for this row.
        ASSERT_TRUE(store::WisToestand(*store_, store::toestand::Backup));
        ZetOmgeving(omgeving(g.versie));
        Velden v;
        v.sha256 = sha256Hex(pakket);
        const std::string getekend = sleutel.Onderteken(Canoniek(v));
        server.Zet("/orvanta-update/",
                   Pagina(g.forged ? getekend.substr(0, getekend.size() - 1) + ",\"x\":1}" : getekend));
        // The server counts on over the rows, so a row looks at the difference. The "backup fails"
        // row fixes an order this way: the back-up comes before the download, and its failure
        // leaves the count where it was.
        const int downloads = server.Aantal("/pakket/orvanta_1.0.7_amd64.deb");
        gestart.clear();
        installatieFout = g.installatieFout;
        const std::string lijn = bijwerkUitkomst(*store_);
        EXPECT_TRUE(lijn.starts_with(g.lijn)) << lijn;
        EXPECT_TRUE(poging().starts_with(g.uitkomst)) << poging();
        EXPECT_EQ(backupGemaakt(), g.backupVerwacht);
        EXPECT_EQ(server.Aantal("/pakket/orvanta_1.0.7_amd64.deb") - downloads, g.download ? 1 : 0);
        EXPECT_EQ(gestart.size(), g.download ? 1u : 0u);
    }
}

TEST_F(WerkerTest, ADevelopmentBuildDoesNothing) {
    ZetOmgeving(omgeving(std::string(OntwikkelVersie)));
    zet(inst::UpdateControle, "1");
    zet(inst::UpdateAuto, "1");
    zetGevonden("1.0.7");
    EXPECT_EQ(bijwerkUitkomst(*store_), "ONTWIKKEL");
    probeerUpdateControle(*store_);
    probeerAutoUpdate(*store_);
    // No request at all shows that a development build stops before the feed is asked, and the
    // empty time below that not even a failed attempt is recorded.
    EXPECT_EQ(server.Aantal("/orvanta-update/"), 0);
    EXPECT_EQ(pogingOp(), "");
}

TEST_F(WerkerTest, OneInstallationAtATime) {
    std::promise<void> binnen, verder;
    auto o = omgeving("1.0.6");
    o.installeerder = [&](const std::string&, const Manifest& m, std::stop_token) -> Uitkomst<std::string> {
        // A promise can be fulfilled once, so a second entry into this installer would throw; the
        // refused attempt must not get this far.
        binnen.set_value();
        verder.get_future().wait();
        return m.Version;
    };
    ZetOmgeving(o);
    zet(inst::UpdateBackup, "0");
    auto eerste = std::async(std::launch::async, [&] { return installeerUpdate(*store_, "met de hand"); });
    // Waits until the first attempt is inside its installer and surely holds the flag. Without
    // this the second call could come first and win.
    binnen.get_future().wait();
    auto tweede = installeerUpdate(*store_, "automatisch");
    ASSERT_FALSE(tweede);
    EXPECT_EQ(tweede.error().tekst(), AlBezigTekst);
    // The same moment is refused here and accepted below once the first attempt has ended, so a
    // refusal during an install does not use up the moment.
    EXPECT_FALSE(claimLokaalMoment(4'000'000'000));
    verder.set_value();
    EXPECT_TRUE(eerste.get());
    EXPECT_TRUE(claimLokaalMoment(4'000'000'000));
}

// Through the root unit's request file, the install restarting the service: the stop ends the
// wait at once, nothing is recorded as failed, and the tray is told it is busy, not that it failed.
TEST_F(WerkerTest, AStopWhileTheRootUnitInstallsIsNoFailure) {
    auto o = omgeving("1.0.6");
    // An empty installer selects the way through the root unit, which here means a request file
    // that nobody answers.
    o.installeerder = nullptr;
    ZetOmgeving(o);
    zet(inst::UpdateBackup, "0");
    std::stop_source stop;
    // Declared after `stop`, so it is joined before the stop source it uses is destroyed.
    std::jthread stopper([&] {
        while (!fs::exists(data() / "updates" / "installeren.verzoek")) std::this_thread::sleep_for(10ms);
        // The file appears before the attempt starts to wait for its outcome; the pause lets it
        // get into that wait, so the stop has to break off a wait already running.
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    schrijfBestand(data() / "bijwerken.verzoek", "2026-03-02T09:00:00Z");
    const auto begin = std::chrono::steady_clock::now();
    beantwoordVerzoek(*store_, stop.get_token());
    // The stop comes some 200 ms after the request file appears. The limit is wide enough for a
    // slow machine, and passing it would mean the attempt sat out its wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_FALSE(fs::exists(data() / "bijwerken.uitkomst")) << "the next start answers the tray";
    EXPECT_EQ(poging(), "updates.toestand_installatie_bezig") << "no failure recorded";
    // The request names the reason and the asking version before the signed description.
    EXPECT_TRUE(leesBestand(data() / "updates" / "installeren.verzoek").starts_with("via het systeemvak\n1.0.6\n{"));

    std::stop_source al;
    // With a token stopped beforehand no second thread is needed: the wait ends as soon as it
    // begins, and the line is "BEZIG" rather than one with "FOUT".
    al.request_stop();
    EXPECT_EQ(bijwerkUitkomst(*store_, al.get_token()), "BEZIG");
}

TEST(LokaalMoment, SpacedBy120SecondsFromTheLastAcceptedRequest) {
    const std::int64_t t = 5'000'000'000;  // later than any moment the other cases claim
    EXPECT_TRUE(claimLokaalMoment(t));
    EXPECT_FALSE(claimLokaalMoment(t + 1));
    EXPECT_FALSE(claimLokaalMoment(t + 100));  // refused requests do not move the moment
    // Exactly 120 s after t is enough. Had the refusal at t + 100 moved the moment, only 20 s
    // would have passed and this would be refused.
    EXPECT_TRUE(claimLokaalMoment(t + 120));
    // Counts from the request accepted at t + 120: 239 - 120 = 119 s, one too few.
    EXPECT_FALSE(claimLokaalMoment(t + 239));
}

TEST(UpdateTijd, OnlyAClockTimeIsKept) {
    // A valid time comes back trimmed but otherwise as typed, so "7:05" gets no leading zero.
    // Minutes need two digits, and a value out of range is not clamped: "25:00" gives 03:00, not
    // 23:00.
    const std::pair<const char*, const char*> gevallen[] = {
        {"7:05", "7:05"},    {" 07:05 ", "07:05"}, {"23:59", "23:59"}, {"0:00", "0:00"},
        {"7:5", "03:00"},    {"", "03:00"},        {"25:00", "03:00"}, {"12:60", "03:00"},
        {"123:00", "03:00"}, {"ab:cd", "03:00"},   {"-1:00", "03:00"},
    };
    for (const auto& [in, uit] : gevallen) EXPECT_EQ(updateTijd(in), uit) << in;
}

TEST_F(WerkerTest, TheAutomaticWindow) {
    const sla::Zone zone = store::Tijdzone(*store_);
    // Takes a day in March 2026 and a clock time in the store's own time zone, since the window is
    // meant in local time: lokaal(2, 3, 30) is 2 March, 03:30.
    auto lokaal = [&](int dag, int uur, int minuut) {
        return store::UitLokaal(std::chrono::local_days(std::chrono::year(2026) / 3 / dag) + std::chrono::hours(uur) +
                                    std::chrono::minutes(minuut),
                                zone);
    };
    struct Geval {
        std::string naam, aan, nieuw, tijd;
        // The time of an earlier failed attempt, if there was one. It blocks the rest of its local
        // day, even from outside the window: 00:10 rules out 03:15 that day, while 03:05 leaves
        // the next night free.
        std::optional<store::Moment> vorige;
        store::Moment nu;
        bool moment;
    } gevallen[] = {
        {"inside the default hour", "1", "1.0.7", "", {}, lokaal(2, 3, 30), true},
        {"25:00 means 03:00", "1", "1.0.7", "25:00", {}, lokaal(2, 3, 0), true},
        {"the end is included", "1", "1.0.7", "", {}, lokaal(2, 4, 0), true},
        {"after the hour", "1", "1.0.7", "", {}, lokaal(2, 4, 1), false},
        {"before the hour", "1", "1.0.7", "", {}, lokaal(2, 2, 59), false},
        {"a chosen time", "1", "1.0.7", "7:05", {}, lokaal(2, 7, 30), true},
        {"switched off", "0", "1.0.7", "", {}, lokaal(2, 3, 30), false},
        {"nothing found", "1", "", "", {}, lokaal(2, 3, 30), false},
        {"failed at 03:05, not again at 03:15", "1", "1.0.7", "", lokaal(2, 3, 5), lokaal(2, 3, 15), false},
        {"the next night it is", "1", "1.0.7", "", lokaal(2, 3, 5), lokaal(3, 3, 15), true},
        {"an attempt by hand that day counts", "1", "1.0.7", "", lokaal(2, 0, 10), lokaal(2, 3, 15), false},
    };
    for (const auto& g : gevallen) {
        zet(inst::UpdateAuto, g.aan);
        zetGevonden(g.nieuw);
        zet(inst::UpdateTijd, g.tijd);
        if (g.vorige) {
            const store::Moment bewaard = nu;
            // The record takes its time from the fixture's clock, so the clock is put at the
            // earlier attempt while writing and then set back.
            nu = *g.vorige;
            ASSERT_TRUE(store::ZetToestand(*store_, store::toestand::UpdateInstallatie, store::ToestandSoort::fout,
                                           InstallatieMislukt));
            nu = bewaard;
        } else {
            // Without this the attempt written for an earlier row would still count as today's.
            ASSERT_TRUE(store::WisToestand(*store_, store::toestand::UpdateInstallatie));
        }
        EXPECT_EQ(autoUpdateMoment(*store_, g.nu), g.moment) << g.naam;
    }
}

TEST_F(WerkerTest, AFailedAutomaticAttemptWaitsForTheNextNight) {
    const sla::Zone zone = store::Tijdzone(*store_);
    nu = store::UitLokaal(std::chrono::local_days(std::chrono::year(2026) / 3 / 2) + 3h + 5min, zone);
    zet(inst::UpdateAuto, "1");
    zetGevonden("1.0.7");
    zet(inst::UpdateBackup, "0");
    server.Zet("/pakket/orvanta_1.0.7_amd64.deb", "", 500);
    probeerAutoUpdate(*store_);
    EXPECT_EQ(poging(), "updates.toestand_installatie_mislukt | (automatisch) downloaden mislukt: de server gaf 500");
    // Moves to 03:15, still inside the window, so only the failed attempt of 03:05 can hold this
    // one back; the download count stays at 1. Another 24 hours on it is 03:15 on 3 March, a new
    // day, and the attempt goes through.
    nu += 10min;
    probeerAutoUpdate(*store_);
    EXPECT_EQ(server.Aantal("/pakket/orvanta_1.0.7_amd64.deb"), 1);
    nu += 24h;
    server.Zet("/pakket/orvanta_1.0.7_amd64.deb", pakket);
    probeerAutoUpdate(*store_);
    EXPECT_EQ(poging(), "updates.toestand_geinstalleerd naar=1.0.7 reden=automatisch van=1.0.6");
}

TEST_F(WerkerTest, TheDailyCheckRunsOncePer24Hours) {
    // With no earlier check on record the first one is due at once. After 23 hours nothing
    // happens, and at exactly 24 hours the next one runs.
    probeerUpdateControle(*store_);
    EXPECT_EQ(server.Aantal("/orvanta-update/"), 1);
    nu += 23h;
    probeerUpdateControle(*store_);
    EXPECT_EQ(server.Aantal("/orvanta-update/"), 1);
    nu += 1h;
    probeerUpdateControle(*store_);
    EXPECT_EQ(server.Aantal("/orvanta-update/"), 2);
    zet(inst::UpdateControle, "0");
    // Two days is well past the interval, so only the setting can be what stops this check.
    nu += 48h;
    probeerUpdateControle(*store_);
    EXPECT_EQ(server.Aantal("/orvanta-update/"), 2);
}

TEST_F(WerkerTest, TheWorkerChecksAtOnceAndAnswersTheRequestFile) {
    // Left by the tray while no service ran.
    schrijfBestand(data() / "bijwerken.verzoek", "2026-03-02T09:00:00Z");
    zet(inst::UpdateBackup, "0");
    const auto begin = std::chrono::steady_clock::now();
    auto werker = StartUpdateWorker(*store_);
    const fs::path uitkomst = data() / "bijwerken.uitkomst";
    while (!fs::exists(uitkomst) && std::chrono::steady_clock::now() - begin < 10s) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(uitkomst));
    // The loop's 10 s merely ends a failing run. The real limit lies just above the 3 s the
    // request task waits between looks by default, so the ten-minute round cannot be what brought
    // the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
    EXPECT_EQ(leesBestand(uitkomst), "GESTART 1.0.7");
    // The request has to be gone, or the next look would answer it with another attempt.
    EXPECT_FALSE(fs::exists(data() / "bijwerken.verzoek"));
    struct stat st {};
    ASSERT_EQ(::stat(uitkomst.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be reading and writing for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Ends both threads before the counts are read, so nothing can change them any more, and
    // before the store they use is taken down.
    werker.reset();
    EXPECT_GE(server.Aantal("/orvanta-update/"), 2);  // the first pass and the attempt
    EXPECT_NE(controle(), "");
}

}  // namespace
}  // namespace orvanta::update
