#include "update/installatie.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/rootmap_testhulp.h"
#include "store/instellingcatalogus.h"
#include "store/toestand.h"
#include "update/testhulp.h"
#include "update/werker.h"

namespace orvanta::update {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr InstallatieLimieten kSnel{.oppakken = 2s, .klaar = 20s, .stap = 20ms};

// The service's folder, a signed release description of `versie` and its package,
// and the root side started the way the path unit starts it: when the request appears.
struct RootPad : ::testing::Test {
    TijdelijkeMap map;
    Sleutel sleutel;
    fs::path updates = map.pad() / "updates";
    std::string pakket;
    std::string manifestTekst;

    void SetUp() override { fs::create_directories(updates); }

    Manifest maakRelease(const std::string& versie, const std::string& naam = "orvanta") {
        pakket = DebPakket(map.pad() / "bron", versie, naam);
        schrijfBestand(updates / PakketNaam(versie), pakket);
        Velden v;
        v.version = versie;
        v.sha256 = sha256Hex(pakket);
        manifestTekst = sleutel.Onderteken(Canoniek(v));
        Manifest m;
        m.Version = versie;
        m.Tekst = manifestTekst;
        return m;
    }

    RootOpties opties(std::string pakketNaam = "orvanta") {
        return RootOpties{.bron = {.host = std::string(kHost), .sleutel = sleutel.Publiek()},
                          .versie = "1.0.6",
                          .kanaal = "productie",
                          .pakket = std::move(pakketNaam),
                          .limiet = 60s};
    }

    // The path unit: runs the root side once the request file is there.
    std::jthread padEenheid(RootOpties o) {
        return std::jthread([this, o](std::stop_token stop) {
            while (!stop.stop_requested() && !fs::exists(updates / VerzoekBestand)) std::this_thread::sleep_for(10ms);
            if (!stop.stop_requested()) {
                EXPECT_TRUE(VoerInstallatieUit(updates, o));
            }
        });
    }

    Uitkomst<std::string> vraag(const Manifest& m, std::stop_token stop = {},
                                const InstallatieLimieten& limieten = kSnel) {
        return installeerViaRoot(updates, "met de hand", "1.0.6", m, stop, limieten);
    }
};

// A real package, built and signed here, installed by apt-get as root and read back
// from dpkg. Needs root, as the root unit has (CI runs as root).
TEST_F(RootPad, InstallsASignedPackageEndToEnd) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string naam = "orvanta-proefpakket";
    const Manifest m = maakRelease("1.0.7", naam);
    // Another program on the machine may hold the package database's lock: the
    // install may wait for it as long as the root side lets apt-get wait.
    RootOpties o = opties(naam);
    o.limiet = kPakketSlotWacht + 60s;
    auto root = padEenheid(o);
    auto r = vraag(m, {}, {.oppakken = kSnel.oppakken, .klaar = o.limiet + 30s, .stap = kSnel.stap});
    std::system(("dpkg -r " + naam + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(*r, "1.0.7");
    EXPECT_FALSE(fs::exists(updates / VerzoekBestand));
    EXPECT_FALSE(fs::exists(updates / UitkomstBestand));
}

// Every way the root side can fail reaches the service as that failure.
TEST_F(RootPad, EveryFailureComesBackAsAFailure) {
    struct Geval {
        const char* naam;
        std::string aptGet, dpkgQuery;
        std::function<void(RootPad&, Manifest&)> verander;
        std::string fout;
    } gevallen[] = {
        {"apt-get exits with an error", "echo 'E: Sub-process /usr/bin/dpkg returned an error code (1)'; exit 100",
         "printf 1.0.7", nullptr, "apt-get: exit status 100: E: Sub-process /usr/bin/dpkg returned an error code (1)"},
        {"apt-get has no rights",
         "echo 'E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)'; exit 100",
         "printf 1.0.7", nullptr, "apt-get: exit status 100: E: Could not open lock file"},
        {"apt-get hangs", "sleep 30", "printf 1.0.7", nullptr, "apt-get: timed out"},
        {"apt-get is missing", "", "printf 1.0.7", nullptr, "apt-get: exec: \"apt-get\": executable file not found"},
        {"the old version stays", "exit 0", "printf 1.0.6", nullptr,
         "na de installatie staat versie 1.0.6 er, niet 1.0.7"},
        {"the package was changed after the check", "exit 0", "printf 1.0.7",
         [](RootPad& t, Manifest&) { schrijfBestand(t.updates / PakketNaam("1.0.7"), "iets anders"); },
         std::string(ShaWijktAfTekst)},
        {"the release description is forged", "exit 0", "printf 1.0.7",
         [](RootPad&, Manifest& m) { m.Tekst.replace(m.Tekst.find("1.0.7"), 5, "1.0.9"); }, std::string(NietEchtTekst)},
        {"an older release is refused", "exit 0", "printf 1.0.5",
         [](RootPad& t, Manifest& m) { m = t.maakRelease("1.0.5"); },
         "versie 1.0.5 is niet nieuwer dan de geïnstalleerde 1.0.6"},
    };
    for (auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        Programmas bin;
        const fs::path aangeroepen = bin.pad() / "apt-get-aangeroepen";
        bin.Zet("dpkg-query", g.dpkgQuery + "\n");
        Manifest m = maakRelease("1.0.7");
        if (g.verander) g.verander(*this, m);
        if (!g.aptGet.empty())
            bin.Zet("apt-get", "touch " + aangeroepen.string() + "\n" + g.aptGet + "\n");
        else
            ::setenv("PATH", bin.pad().c_str(), 1);
        RootOpties o = opties();
        o.limiet = 500ms;
        auto root = padEenheid(o);
        auto r = vraag(m);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().tekst().find(g.fout), std::string::npos) << r.error().tekst();
        // Nothing the root side refused reached the package manager.
        if (g.verander) {
            EXPECT_FALSE(fs::exists(aangeroepen));
        }
    }
}

TEST_F(RootPad, ARequestNobodyTakesIsARefusal) {
    const Manifest m = maakRelease("1.0.7");
    auto r = installeerViaRoot(updates, "met de hand", "1.0.6", m, {}, {.oppakken = 100ms, .klaar = 5s, .stap = 10ms});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(FoutSoort::geweigerd));
    EXPECT_NE(r.error().tekst().find("orvanta-update.path"), std::string::npos);
    EXPECT_FALSE(fs::exists(updates / VerzoekBestand));
}

// The root side writes into a folder the service owns: a link planted there is replaced, not followed.
TEST_F(RootPad, TheOutcomeIsNotWrittenThroughALink) {
    const fs::path doel = map.pad() / "doel";
    schrijfBestand(doel, "blijft");
    fs::create_symlink(doel, updates / (std::string(UitkomstBestand) + ".nieuw"));
    fs::create_symlink(doel, updates / UitkomstBestand);
    schrijfBestand(updates / VerzoekBestand, "met de hand\n1.0.6\nonzin");
    fs::permissions(updates / VerzoekBestand, fs::perms::owner_read | fs::perms::owner_write);  // as the service writes it
    ASSERT_TRUE(VoerInstallatieUit(updates, opties()));
    EXPECT_EQ(leesBestand(doel), "blijft");
    EXPECT_FALSE(fs::is_symlink(updates / UitkomstBestand));
    auto u = neemUitkomst(updates);
    ASSERT_TRUE(u);
    ASSERT_FALSE(u->versie);
    EXPECT_EQ(u->reden, "met de hand");
    EXPECT_EQ(u->vorigeVersie, "1.0.6");
}

// Links planted at every name and folder root works with, and the folder swapped for a
// link while apt-get runs: root reads and writes nothing outside the service's folder.
// Run as root against folders of another account, as the installed unit is.
TEST_F(RootPad, NoLinkLeadsRootOutOfTheServicesFolder) {
    const Manifest m = maakRelease("1.0.7");
    const platform::test::RootNamen namen{.map = "updates",
                                          .verzoek = std::string(VerzoekBestand),
                                          .uitkomst = std::string(UitkomstBestand),
                                          .tijdelijk = std::string(UitkomstBestand) + ".nieuw",
                                          .verzoekInhoud = "met de hand\n1.0.6\n" + m.Tekst,
                                          .gelezen = {PakketNaam("1.0.7")}};
    for (const auto& aanval : platform::test::RootAanvallen(namen)) {
        SCOPED_TRACE(aanval.naam);
        platform::test::RootOpzet o;
        if (!platform::test::MaakRootOpzet(o, map.pad() / "aanval", namen, {{PakketNaam("1.0.7"), pakket}}))
            GTEST_SKIP() << "needs root and the account nobody, as the root unit has";
        Programmas bin;
        bin.Zet("dpkg-query", "printf 1.0.7\n");
        bin.Zet("apt-get", aanval.plant ? "exit 0\n" : o.WisselCommando() + "\n");
        if (aanval.plant) aanval.plant(o);
        const auto voor = platform::test::Momentopname(o.buiten);
        (void)VoerInstallatieUit(o.map, opties());
        platform::test::ControleerNaAanval(o, aanval, voor);
    }
}

// The install restarts the service: the stop ends the wait at once, and the next start
// records the outcome for the page and answers the tray that asked.
struct Herstart : store::test::StoreTest {};

TEST_F(Herstart, TheNextStartRecordsTheOutcomeAndAnswersTheTray) {
    const fs::path updates = fs::path(store_->Data()) / "updates";
    fs::create_directories(updates);
    std::stop_source stop;
    auto wachter = std::async(std::launch::async, [&] {
        return installeerViaRoot(updates, "via het systeemvak", "1.0.6", Manifest{.Version = "1.0.7"}, stop.get_token(),
                                 {.oppakken = 30s, .klaar = 60s, .stap = 1s});
    });
    while (!fs::exists(updates / VerzoekBestand)) std::this_thread::sleep_for(10ms);
    const auto begin = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_FALSE(wachter.get());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);

    struct Geval {
        std::string uitkomst, code, waarde, detail, vak;
    } gevallen[] = {
        {"OK 1.0.7\nvia het systeemvak\n1.0.6\n", "updates.toestand_geinstalleerd",
         "{\"naar\":\"1.0.7\",\"reden\":\"via het systeemvak\",\"van\":\"1.0.6\"}", "", "GESTART 1.0.7"},
        {"FOUT apt-get: exit status 100\nvia het systeemvak\n1.0.6\n", "updates.toestand_installatie_mislukt", "",
         "(via het systeemvak) apt-get: exit status 100", "FOUT apt-get: exit status 100"},
    };
    for (const auto& g : gevallen) {
        schrijfBestand(updates / UitkomstBestand, g.uitkomst);
        EXPECT_TRUE(neemInstallatieOver(*store_));
        auto t = store::HaalToestand(*store_, store::toestand::UpdateInstallatie);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Code, g.code);
        if (t->Soort == store::ToestandSoort::ok) {
            EXPECT_EQ(t->Waarde, g.waarde);
        }
        EXPECT_EQ(t->Detail, g.detail);
        EXPECT_EQ(leesBestand(fs::path(store_->Data()) / "bijwerken.uitkomst"), g.vak);
        EXPECT_FALSE(neemInstallatieOver(*store_));
    }
}

// The install's package restarts the service from inside apt-get, so the new service
// starts before root wrote the outcome: the running record it finds reads as unknown,
// and the worker records the outcome, and answers the tray, when it comes.
TEST_F(Herstart, TheOutcomeIsRecordedWheneverItArrives) {
    Omgeving o = BouwOmgeving();
    o.versie = std::string(OntwikkelVersie);  // no check of the feed in the worker's rounds
    ZetOmgeving(o);
    const fs::path updates = fs::path(store_->Data()) / "updates";
    fs::create_directories(updates);
    ASSERT_TRUE(
        store::ZetToestand(*store_, store::toestand::UpdateInstallatie, store::ToestandSoort::bezig, InstallatieBezig));
    auto code = [&] {
        auto t = store::HaalToestand(*store_, store::toestand::UpdateInstallatie);
        return t ? t->Code : std::string();
    };
    auto werker = StartUpdateWorker(*store_, {.verzoek = 10ms, .ronde = std::chrono::hours(1)});
    EXPECT_EQ(code(), InstallatieOnbekend);
    schrijfBestand(updates / UitkomstBestand, "OK 1.0.7\nvia het systeemvak\n1.0.6\n");
    for (int i = 0; i < 1000 && code() != InstallatieGelukt; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(code(), InstallatieGelukt);
    werker.reset();
    EXPECT_EQ(leesBestand(fs::path(store_->Data()) / "bijwerken.uitkomst"), "GESTART 1.0.7");
}

}  // namespace
}  // namespace orvanta::update
