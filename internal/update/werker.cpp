/*
 * Looks for updates, installs them and records each stage in the store, on two background threads.
 * One thread answers requests left as a file and picks up outcomes of installs that outlived their
 * process; the other runs the periodic check and the automatic install. Attempts from either side
 * meet in installeerUpdate, which admits one at a time through installatieBezig and holds
 * uitkomstMu while it runs. StartUpdateWorker settles what the former process left before the
 * threads begin, because after that a running record may belong to this process.
 */
#include "update/werker.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "backup/backup.h"
#include "log/log.h"
#include "net/outside.h"
#include "platform/system.h"
#include "store/instellingcatalogus.h"
#include "store/kalender.h"
#include "store/store.h"
#include "store/toestand.h"
#include "text/text.h"
#include "update/installatie.h"

#ifndef ORVANTA_UPDATE_VERSIE
#define ORVANTA_UPDATE_VERSIE "0.1.0-go"
#endif
#ifndef ORVANTA_UPDATE_KANAAL
#define ORVANTA_UPDATE_KANAAL "productie"
#endif

namespace orvanta::update {
namespace fs = std::filesystem;
namespace inst = store::inst;

namespace {

// Claimed by compare-exchange in installeerUpdate and cleared by Vlag; other functions just read
// it.
std::atomic<bool> installatieBezig{false};
// Held by an attempt of this process while it runs and by a look for an outcome the former
// process left, so that the look never takes the running attempt's own outcome.
std::mutex uitkomstMu;
// The time in seconds of the last granted claim, 0 until the first one.
std::atomic<std::int64_t> laatsteLokaal{0};
// A stop source cannot be reset: after StopInstallatieWachten, a later attempt in this process
// starts with its stop already requested.
std::stop_source programmaStopt;

std::mutex omgevingMu;
// The reference may be used just while the lock is held, which is why HuidigeOmgeving hands out a
// copy.
Omgeving& omgeving() {  // guarded by omgevingMu
    static Omgeving o = BouwOmgeving();
    return o;
}

// A record that cannot be saved is logged and nothing more, so it does not change the result of
// the check or install it describes.
void bewaar(Leeg r, std::string_view onderwerp) {
    if (!r) log::Line("toestand " + std::string(onderwerp) + " bewaren: " + r.error().tekst());
}

void zetInstallatie(store::Store& st, store::ToestandSoort soort, std::string_view code, std::string waarde = {},
                    std::string_view detail = {}) {
    bewaar(store::ZetToestand(st, store::toestand::UpdateInstallatie, soort, code, waarde, detail),
           store::toestand::UpdateInstallatie);
}

// Hours and minutes of a clock time: a one- or two-digit hour 0-23, two-digit minutes.
std::optional<std::chrono::minutes> leesKloktijd(std::string_view t) {
    t = text::Trim(t);
    const std::size_t dubbelepunt = t.find(':');
    // Exactly two characters must follow the colon: "3:30" has it at 1 and length 4, which fits,
    // while "7:5" has length 3 and is refused.
    if (dubbelepunt == t.npos || dubbelepunt < 1 || dubbelepunt > 2 || t.size() != dubbelepunt + 3) return {};
    int uur = 0, minuut = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == dubbelepunt) continue;
        if (t[i] < '0' || t[i] > '9') return {};
        (i < dubbelepunt ? uur : minuut) = (i < dubbelepunt ? uur : minuut) * 10 + (t[i] - '0');
    }
    // The digits are already known to be valid here; this refuses values such as "24:00". "07:45"
    // gives 7 and 45, together 465 minutes.
    if (uur > 23 || minuut > 59) return {};
    return std::chrono::hours(uur) + std::chrono::minutes(minuut);
}

Uitkomst<Gevonden> controleerFeed(store::Store& st, const Omgeving& o) {
    // The time limit becomes a point on the steady clock, so changing the system time does not
    // stretch or shorten it.
    return Controleer(o.bron, std::chrono::steady_clock::now() + kControleTijd, manifestAdres(st), o.versie, o.kanaal);
}

void meldGeinstalleerd(store::Store& st, std::string_view van, std::string_view naar, std::string_view reden) {
    const std::string waarom = " (" + std::string(reden) + ")";
    zetInstallatie(
        st, store::ToestandSoort::ok, InstallatieGelukt,
        store::SchrijfWaarden({{"van", std::string(van)}, {"naar", std::string(naar)}, {"reden", std::string(reden)}}));
    log::Line("update: " + std::string(naar) + " geïnstalleerd" + waarom);
}

void meldMislukt(store::Store& st, std::string_view reden, const Fout& f) {
    zetInstallatie(st, store::ToestandSoort::fout, InstallatieMislukt, {}, "(" + std::string(reden) + ") " + f.tekst());
}

constexpr std::string_view kVanuitVak = "via het systeemvak";

// Turns the three results of an attempt into one answer line: an error, an empty string for
// "nothing newer", or the version installed. eigenVersie is used just for the empty case.
std::string vakRegel(const Uitkomst<std::string>& r, const std::string& eigenVersie) {
    // Stopped while the install runs: it is busy, and the next start gives its outcome.
    if (!r && r.error().tekst() == OnderbrokenTekst) return "BEZIG";
    if (!r) return "FOUT " + r.error().tekst();
    return r->empty() ? "NIEUWSTE " + eigenVersie : "GESTART " + *r;
}

// Clears the flag on every way out of an attempt.
struct Vlag {
    ~Vlag() { installatieBezig.store(false); }
};

// Checks the feed again instead of relying on the stored finding, then makes the backup, downloads
// and installs, in that order. An empty string means there was nothing to install. The success
// record is written here just when this process survives the install; otherwise
// neemInstallatieOver writes it after the restart.
Uitkomst<std::string> installeer(store::Store& st, const Omgeving& o, std::string_view reden, std::stop_token stop) {
    const Gevonden g = PROBEER(controleerFeed(st, o));
    if (!g.nieuwer) {
        zetInstallatie(st, store::ToestandSoort::ok, InstallatieNietsTeDoen,
                       store::SchrijfWaarden({{"versie", o.versie}}));
        return std::string();
    }
    const std::string backupKeuze = st.Instelling(inst::UpdateBackup);
    // An unset choice counts as yes. A failed backup ends the attempt before anything is
    // downloaded.
    if (backupKeuze.empty() || backupKeuze == "1") {
        auto map = backup::Maak(st);
        if (!map) return fout("de back-up voor de update lukte niet, dus geen update: " + map.error().tekst());
        log::Line("update: back-up gemaakt in " + *map);
    }
    const fs::path updates = fs::path(st.Data()) / "updates";
    PROBEER(platform::MakeDirectories(updates, 0700));
    const std::string pakket = PROBEER(Download(o.bron, updates.string(), o.versie, g.manifest));
    // An installeerder set in the Omgeving takes the place of the install through root; both get
    // the stop token, since this is the long wait.
    const std::string nieuw = PROBEER(o.installeerder ? o.installeerder(pakket, g.manifest, stop)
                                                      : installeerViaRoot(updates, reden, o.versie, g.manifest, stop));
    meldGeinstalleerd(st, o.versie, nieuw, reden);
    return nieuw;
}

// Sleeps for duur or until a stop is requested. The predicate stays false, so a spurious wake-up
// does not shorten the wait.
void wacht(std::stop_token stop, std::chrono::milliseconds duur) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, duur, [] { return false; });
}

}  // namespace

Omgeving BouwOmgeving() {
    return Omgeving{.bron = Ingebouwd(), .versie = ORVANTA_UPDATE_VERSIE, .kanaal = ORVANTA_UPDATE_KANAAL};
}

void ZetOmgeving(Omgeving o) {
    std::lock_guard lock(omgevingMu);
    omgeving() = std::move(o);
}

Omgeving HuidigeOmgeving() {
    std::lock_guard lock(omgevingMu);
    return omgeving();
}

bool IsOntwikkel(const Omgeving& o) {
    return o.versie == OntwikkelVersie;
}

// A stored address changes just where the manifest is fetched; the source passed to Controleer
// still comes from the Omgeving.
std::string manifestAdres(store::Store& st) {
    const std::string adres = st.Instelling(inst::UpdateManifest);
    return adres.empty() ? URL(HuidigeOmgeving().bron, HuidigeOmgeving().kanaal) : adres;
}

// An unreadable time becomes "03:00", the same default autoUpdateMoment uses, so what is shown
// agrees with what happens.
std::string updateTijd(std::string_view tekst) {
    return leesKloktijd(tekst) ? std::string(text::Trim(tekst)) : "03:00";
}

// Records the result as failed, not genuine, newer or up to date, and returns it unchanged, even
// when saving the record fails.
Uitkomst<Gevonden> controleerUpdate(store::Store& st) {
    const Omgeving o = HuidigeOmgeving();
    auto g = controleerFeed(st, o);
    Leeg r;
    if (!g) {
        r = store::ZetToestandFout(st, store::toestand::UpdateControle, g.error(),
                                   IsNietEcht(g.error()) ? ControleOnecht : ControleMislukt);
    } else if (g->nieuwer) {
        const Manifest& m = g->manifest;
        // gevondenUpdate reads these values back under the same four names, so a renamed key has
        // to change in both places.
        r = store::ZetToestand(
            st, store::toestand::UpdateControle, store::ToestandSoort::ok, ControleNieuw,
            store::SchrijfWaarden(
                {{"versie", m.Version}, {"download", m.Download}, {"uitgebracht", m.Released}, {"sha256", m.SHA256}}));
    } else {
        r = store::ZetToestand(st, store::toestand::UpdateControle, store::ToestandSoort::ok, ControleNieuwste,
                               store::SchrijfWaarden({{"versie", o.versie}}));
    }
    bewaar(std::move(r), store::toestand::UpdateControle);
    return g;
}

// Rebuilds the finding from the record of the last check. A failed check, another code or an empty
// version counts as no finding.
std::optional<GevondenVersie> gevondenUpdate(store::Store& st) {
    auto t = store::HaalToestand(st, store::toestand::UpdateControle);
    if (!t || t->Soort != store::ToestandSoort::ok || t->Code != ControleNieuw) return std::nullopt;
    auto w = store::LeesWaarden(t->Waarde);
    GevondenVersie v{
        .versie = w["versie"], .download = w["download"], .uitgebracht = w["uitgebracht"], .sha256 = w["sha256"]};
    if (v.versie.empty()) return std::nullopt;
    return v;
}

bool vergeetIngehaaldeUpdate(store::Store& st) {
    const auto nieuw = gevondenUpdate(st);
    // With 1.0.7 found and 1.0.7 now running, the finding has been overtaken and is erased; with
    // 1.0.6 running it stays.
    if (!nieuw || Nieuwer(nieuw->versie, HuidigeOmgeving().versie)) return false;
    bewaar(store::WisToestand(st, store::toestand::UpdateControle), store::toestand::UpdateControle);
    return true;
}

Uitkomst<std::string> installeerUpdate(store::Store& st, std::string_view reden, std::stop_token stop) {
    bool uit = false;
    // A second caller is refused at once instead of queued, and the refusal leaves the store
    // untouched, so the running attempt's record stands.
    if (!installatieBezig.compare_exchange_strong(uit, true)) return fout(std::string(AlBezigTekst));
    // Made after the claim, so a refused caller cannot clear another's flag. Declared before the
    // lock, it is destroyed after it: the mutex is free again by the time a new attempt can claim
    // the flag.
    Vlag vlag;
    std::lock_guard eigen(uitkomstMu);
    // If the process ends during the attempt, this record stays behind and StartUpdateWorker
    // recognises it.
    zetInstallatie(st, store::ToestandSoort::bezig, InstallatieBezig);
    // The caller's stop or the program's, whichever comes first.
    std::stop_source eenVan;
    // A stop requested earlier still counts, because a stop_callback runs at once when its token
    // is already stopped.
    std::stop_callback vanBeller(stop, [&] { eenVan.request_stop(); });
    std::stop_callback vanProgramma(programmaStopt.get_token(), [&] { eenVan.request_stop(); });
    stop = eenVan.get_token();
    auto r = installeer(st, HuidigeOmgeving(), reden, stop);
    // A wait ended by the stop is no failure: the next start records the real outcome.
    if (!r && stop.stop_requested())
        log::Line("update (" + std::string(reden) + "): onderbroken door de stop, de uitkomst volgt bij de start");
    else if (!r)
        meldMislukt(st, reden, r.error());
    return r;
}

void StopInstallatieWachten() {
    programmaStopt.request_stop();
}

std::string bijwerkUitkomst(store::Store& st, std::stop_token stop) {
    const Omgeving o = HuidigeOmgeving();
    if (IsOntwikkel(o)) return "ONTWIKKEL";
    return vakRegel(installeerUpdate(st, kVanuitVak, stop), o.versie);
}

// True when automatic updating is on, a newer version is on record, the local time is within the
// hour after the chosen time, and no attempt is recorded for today.
bool autoUpdateMoment(store::Store& st, store::Moment nu) {
    if (st.Instelling(inst::UpdateAuto) != "1" || !gevondenUpdate(st)) return false;
    const auto tijd = leesKloktijd(st.Instelling(inst::UpdateTijd)).value_or(std::chrono::hours(3));
    const sla::Zone zone = store::Tijdzone(st);
    const auto vandaag = store::LokaleDatum(nu, zone);
    const store::Moment begin = store::UitLokaal(std::chrono::local_days(vandaag) + tijd, zone);
    // With 03:00 chosen, 03:00 up to and including 04:00 qualifies; a service that starts at 05:00
    // waits for the next day.
    if (nu < begin || nu > begin + std::chrono::hours(1)) return false;
    // An attempt ends within minutes of its start, so its outcome's moment names its day.
    const auto poging = store::HaalToestand(st, store::toestand::UpdateInstallatie);
    const auto vorige = poging ? store::LeesTijd(poging->Op) : std::nullopt;
    // A failed or manually started attempt counts as well, so a failure is not repeated
    // automatically within the same day.
    return !vorige || store::LokaleDatum(*vorige, zone) != vandaag;
}

// Grants a local request when enough time has passed since the last grant and no install is
// running. A refusal does not move the stored time, so repeated asking does not prolong the wait.
bool claimLokaalMoment(std::int64_t nuSeconden) {
    std::int64_t vorige = laatsteLokaal.load();
    if (nuSeconden - vorige < kLokaalAfstand.count() || installatieBezig.load()) return false;
    // Of two callers that read the same previous time, one succeeds; the other finds the value
    // changed and is refused.
    return laatsteLokaal.compare_exchange_strong(vorige, nuSeconden);
}

std::string lokaalNietAangenomen() {
    return installatieBezig.load() ? "BEZIG" : "FOUT " + std::string(TeVroegTekst);
}

void probeerUpdateControle(store::Store& st) {
    if (st.Instelling(inst::UpdateControle) == "0" || IsOntwikkel(HuidigeOmgeving())) return;
    const auto controle = store::HaalToestand(st, store::toestand::UpdateControle);
    const auto laatste = controle ? store::LeesTijd(controle->Op) : std::nullopt;
    // Checks made through controleerUpdate from elsewhere write the same record and so postpone
    // this one. Without a readable time the check runs right away.
    if (laatste && st.NuMoment() - *laatste < std::chrono::hours(24)) return;
    (void)controleerUpdate(st);
}

void probeerAutoUpdate(store::Store& st, std::stop_token stop) {
    if (IsOntwikkel(HuidigeOmgeving()) || !autoUpdateMoment(st, st.NuMoment())) return;
    (void)installeerUpdate(st, "automatisch", stop);
}

bool neemInstallatieOver(store::Store& st) {
    // Tries without waiting, because an attempt can hold the mutex for as long as its install
    // takes; the request thread looks again on its next pass.
    std::unique_lock eigen(uitkomstMu, std::try_to_lock);
    if (!eigen) return false;
    auto u = neemUitkomst(fs::path(st.Data()) / "updates");
    if (!u) return false;
    if (u->versie)
        meldGeinstalleerd(st, u->vorigeVersie, *u->versie, u->reden);
    else
        meldMislukt(st, u->reden, u->versie.error());
    // The tray that asked waits for its answer across the restart.
    if (u->reden == kVanuitVak)
        (void)platform::WriteFileAtomic(fs::path(st.Data()) / "bijwerken.uitkomst", vakRegel(u->versie, ""), 0600);
    return true;
}

void beantwoordVerzoek(store::Store& st, std::stop_token stop) {
    const fs::path verzoek = fs::path(st.Data()) / "bijwerken.verzoek";
    std::error_code ec;
    // The file's presence is the whole request; its contents are not read.
    if (!fs::exists(verzoek, ec)) return;
    // Gone before the attempt, so that one request is answered once.
    ::unlink(verzoek.c_str());
    const std::string regel = bijwerkUitkomst(st, stop);
    // Stopped while waiting for the install: the next start answers instead.
    if (regel != "BEZIG") (void)platform::WriteFileAtomic(fs::path(st.Data()) / "bijwerken.uitkomst", regel, 0600);
}

// Both threads keep a reference to the store, so it must outlive the Werker; the waiting times are
// copied. The request thread waits first, since StartUpdateWorker has just looked for an outcome,
// whereas the round thread begins with work.
Werker::Werker(store::Store& st, Wachttijden w)
    : verzoeken_([&st, w](std::stop_token stop) {
          net::StopOutsideCalls eindigt(stop);
          while (!stop.stop_requested()) {
              wacht(stop, w.verzoek);
              // A wait cut short by the stop must not go on to remove a request file and begin an
              // attempt during shutdown.
              if (stop.stop_requested()) break;
              neemInstallatieOver(st);
              beantwoordVerzoek(st, stop);
          }
      }),
      ronden_([&st, w](std::stop_token stop) {
          net::StopOutsideCalls eindigt(stop);
          while (!stop.stop_requested()) {
              // The check comes first, so a version it finds can be installed in the same round if
              // the hour is right.
              probeerUpdateControle(st);
              probeerAutoUpdate(st, stop);
              wacht(stop, w.ronde);
          }
      }) {}

std::unique_ptr<Werker> StartUpdateWorker(store::Store& st, Wachttijden w) {
    // No attempt runs in a process that only starts: a running record is the former process's.
    if (auto t = store::HaalToestand(st, store::toestand::UpdateInstallatie);
        t && t->Soort == store::ToestandSoort::bezig)
        zetInstallatie(st, store::ToestandSoort::fout, InstallatieOnbekend);
    // The unknown outcome set above is provisional: if the install left a real outcome, this
    // overwrites it.
    neemInstallatieOver(st);
    vergeetIngehaaldeUpdate(st);
    return std::make_unique<Werker>(st, w);
}

}  // namespace orvanta::update
