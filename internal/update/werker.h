// The update worker: a daily check of the maker's feed, the remembered release
// in a status record for the updates page, the automatic installation within a chosen
// hour of the night, and one installation attempt for the updates page and the
// tray (its local request and its request file).
//
// One installation runs at a time in the process (an atomic flag shared by every
// caller). The administrator's choices live in the `update_*` settings; what the check
// found and how the last attempt went live in two status records (store/toestand.h),
// each a code of the language catalogue with its values as a JSON object of texts. The build's version
// and channel, the feed and the way the package is installed come from the
// process-wide Omgeving, fixed at start; tests replace it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "fout/fout.h"
#include "store/tijd.h"
#include "update/feed.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::update {

inline constexpr std::string_view OntwikkelVersie = "0.1.0-go";
inline constexpr std::string_view AlBezigTekst = "er loopt al een update";
inline constexpr auto kControleTijd = std::chrono::seconds(30);
inline constexpr auto kLokaalAfstand = std::chrono::seconds(120);

// Installs the downloaded package and answers the version now installed. A stop
// ends a wait for the install early.
using Installeerder =
    std::function<Uitkomst<std::string>(const std::string& pakket, const Manifest& m, std::stop_token stop)>;

struct Omgeving {
    Bron bron = Ingebouwd();
    std::string versie;           // the build's version text; OntwikkelVersie never checks or installs
    std::string kanaal;           // the build's release channel
    Installeerder installeerder;  // empty: the root unit (installeerViaRoot)
};
// The values of this build.
Omgeving BouwOmgeving();
// The process-wide environment; BouwOmgeving until set. Set it before workers or
// servers start (tests: before each case).
void ZetOmgeving(Omgeving o);
Omgeving HuidigeOmgeving();
bool IsOntwikkel(const Omgeving& o);

// The codes of the check's record: a newer release (values versie, download,
// uitgebracht, sha256), this build the newest (versie), a failure, a forged answer.
inline constexpr std::string_view ControleNieuw = "updates.toestand_nieuw";
inline constexpr std::string_view ControleNieuwste = "updates.toestand_nieuwste";
inline constexpr std::string_view ControleMislukt = "updates.toestand_mislukt";
inline constexpr std::string_view ControleOnecht = "updates.toestand_onecht";
// The codes of the last installation attempt's record: running, installed (van,
// naar, reden), nothing newer (versie), failed.
inline constexpr std::string_view InstallatieBezig = "updates.toestand_installatie_bezig";
inline constexpr std::string_view InstallatieGelukt = "updates.toestand_geinstalleerd";
inline constexpr std::string_view InstallatieNietsTeDoen = "updates.toestand_niets_te_doen";
inline constexpr std::string_view InstallatieMislukt = "updates.toestand_installatie_mislukt";
// A start found the record still running: the install may have ended without a word
// (its process died) or still run in the root unit; its outcome replaces this when it comes.
inline constexpr std::string_view InstallatieOnbekend = "updates.toestand_installatie_onbekend";

// One check with its outcome in its status record; used by the worker and the updates page.
[[nodiscard]] Uitkomst<Gevonden> controleerUpdate(store::Store& st);
struct GevondenVersie {
    std::string versie, download, uitgebracht, sha256;
};
// The release the last check found newer than this build; none after a failed check.
std::optional<GevondenVersie> gevondenUpdate(store::Store& st);

// Forgets a remembered release that is not newer than this build (it was
// installed); true when it did.
bool vergeetIngehaaldeUpdate(store::Store& st);
// One installation attempt: backup, download, install through the root unit.
// The installed version, or empty when nothing was newer; an error when the
// install failed. The reason goes into texts and log lines. A stop ends the
// wait for the install; its outcome is then recorded at the next start.
[[nodiscard]] Uitkomst<std::string> installeerUpdate(store::Store& st, std::string_view reden,
                                                     std::stop_token stop = {});
// Ends every wait for an install in the process, whoever started it (the worker, a page's
// task, the tray's local request), as the install restarts the service and waits for its
// stop. Called once when the program stops; attempts that start later do not wait.
void StopInstallatieWachten();
// One attempt for the tray: "ONTWIKKEL", "FOUT <text>", "GESTART <installed version>" or "NIEUWSTE <version>";
// "BEZIG" when the program stopped while the install ran (the next start records its outcome).
std::string bijwerkUitkomst(store::Store& st, std::stop_token stop = {});
// Whether an automatic installation is due at `nu`.
bool autoUpdateMoment(store::Store& st, store::Moment nu);
// The trimmed text when it is a clock time ("7:05", "23:59"), else "03:00".
std::string updateTijd(std::string_view tekst);
// `update_manifest`, or the feed of the build's channel.
std::string manifestAdres(store::Store& st);

// The tray's local request claims the moment `nuSeconden` (whole seconds): false
// ("BEZIG") within 120 s of the last accepted request, while an installation runs,
// or when another request claimed it in between. The first request is never spaced.
bool claimLokaalMoment(std::int64_t nuSeconden);
// The answer to a local request that was not claimed: "BEZIG" while an installation
// runs, else (it came within 120 s of the last one) a failure that says so.
std::string lokaalNietAangenomen();
inline constexpr std::string_view TeVroegTekst =
    "het vorige verzoek van het systeemvak is nog geen twee minuten oud; probeer het zo opnieuw";
// The answer to a local request that the stopping service can no longer carry out.
inline constexpr std::string_view StoptRegel = "FOUT de service stopt; probeer het opnieuw als hij weer draait";

// The worker and the request-file task. Destroying it stops both (after a
// running attempt has ended).
struct Wachttijden {
    std::chrono::milliseconds verzoek = std::chrono::seconds(3);
    std::chrono::milliseconds ronde = std::chrono::minutes(10);
};
class Werker {
  public:
    Werker(store::Store& st, Wachttijden w);

  private:
    std::jthread verzoeken_;
    std::jthread ronden_;
};
// Called once at start, after the database is open: a running attempt left by the
// former process reads as unknown, the outcome of an install that restarted the
// service is recorded, and an installed release is forgotten. The request-file task
// keeps looking for that outcome, as the root unit may write it well after the start.
std::unique_ptr<Werker> StartUpdateWorker(store::Store& st, Wachttijden w = {});

// ---- the steps, exposed for their tests
void probeerUpdateControle(store::Store& st);
void probeerAutoUpdate(store::Store& st, std::stop_token stop = {});
// Answers a request file in the data folder, when there is one.
void beantwoordVerzoek(store::Store& st, std::stop_token stop = {});
// Records the outcome the root unit left while the service was restarted, and answers
// the tray when the attempt was its own; false when there was none, or when an attempt
// of this process runs (that attempt takes its own outcome).
bool neemInstallatieOver(store::Store& st);

}  // namespace orvanta::update
