// The device inventory: the devices of the chosen directory groups become assets of kind
// "apparaat", with serial numbers and primary users from Intune and registered owners from
// the directory. A run goes on in a task of its own, started by the worker's schedule
// (inventaris_interval_uren) or at once from a page. Its current step is kept in memory
// (HuidigeStap); its outcome, with the count of devices that have a serial number, goes into
// the status record toestand::Inventaris (store/toestand.h).
//
// One run at a time in the whole process: Start refuses while a run goes on, whoever
// started it. Devices that the directory stops reporting are switched off first and deleted
// only after they stayed away for several runs over several days; a run whose reads were cut
// off by the paging limits deletes and switches off nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "fout/fout.h"
#include "msgegevens/directory.h"
#include "platform/periodic.h"
#include "store/store.h"

namespace orvanta::inventaris {

// The counts of one successful run.
struct Telling {
    int64_t Nieuw = 0;
    int64_t Bijgewerkt = 0;
    int64_t Verwijderd = 0;
    int64_t Uitgezet = 0;  // devices switched off in the directory, and vanished ones switched off
};

// A vanished device is deleted once it was missed by this many runs in a row ...
inline constexpr int64_t kVerdwenenKeren = 3;
// ... spanning at least this long since the first of them.
inline constexpr std::chrono::hours kVerdwenenDuur{72};

// The codes of the status record. A run in progress; a finished run, whose values are
// the counts (nieuw, bijgewerkt, uitgezet, verwijderd), the devices matched in Intune
// (intune_id, intune_naam) and, when the run has advice, its code in "advies" with the
// values that code names, and "afgekapt" when a list was cut off; a run without groups.
inline constexpr std::string_view ToestandBezig = "inventaris.toestand_bezig";
inline constexpr std::string_view ToestandKlaar = "inventaris.toestand_resultaat";
inline constexpr std::string_view FoutGeenGroepen = "inventaris.fout_geen_groepen";
inline constexpr std::string_view AdviesLegeGroep = "inventaris.advies_lege_groep";             // groep
inline constexpr std::string_view AdviesLegeGroepLeden = "inventaris.advies_lege_groep_leden";  // groep, leden
inline constexpr std::string_view AdviesGeenCertificaat = "inventaris.advies_geen_certificaat";
inline constexpr std::string_view AdviesGeenSerienummers = "inventaris.advies_geen_serienummers";  // totaal
inline constexpr std::string_view AdviesAfgekapt = "inventaris.advies_afgekapt";

// Starts a run in its own task unless one goes on; true when it started. Marks the run
// in progress in the status record and in memory. Any thread may call it.
bool Start(store::Store& st);
// Whether a run goes on.
bool Bezig();
// The step the running run is at; empty when none runs.
std::string HuidigeStap();
// Asks a running run to stop at its next step and waits for its task. A stopped run
// fails, so it removes nothing and leaves the last success's moment alone.
void Stop();
// Waits for the task of a running run, if any, to end.
void WachtOpRun();

// The step texts of a run, in the order it passes them; `voortgang` may be empty.
using Voortgang = std::function<void(const std::string& stap)>;
// One run, in the calling task; a success's record is written here, the busy state and
// a failure's record are the caller's (Start's task).
[[nodiscard]] Uitkomst<Telling> VoerUit(store::Store& st, const Voortgang& voortgang, std::stop_token stop = {});

// The hours between scheduled runs as stored (inventaris_interval_uren): 24 when empty or
// no whole number; 0 or less means no scheduled run. The worker and the page both read it here.
int64_t IntervalUren(store::Store& st);
// Whether a scheduled run is due after `uren` hours, by the store's clock.
bool magDraaien(store::Store& st, int64_t uren);
// Takes Intune's serial number, model and operating system where the device has none, and
// Intune's primary user as owner when the device has no owner address.
void vulAan(msgegevens::Apparaat& apparaat, const msgegevens::Apparaat& intune);
// The name an asset gets: the device's name, else its serial number, else "Apparaat " and
// the start of its id.
std::string opgeslagenNaam(const msgegevens::Apparaat& apparaat);

// Waits `duur` unless `stop` fires first; false when stopped.
using Wacht = platform::WaitFunction;

// The worker task: a first wait of 3 minutes, then forever one `ronde` and a wait of
// 10 minutes. The destructor stops it, then stops and waits for a running run.
class Werker : public platform::PeriodicTask {
  public:
    explicit Werker(std::function<void()> ronde, Wacht wacht = {});
    ~Werker();
};
// The worker over the store: starts a run when the schedule says due and none goes on.
std::unique_ptr<Werker> StartWorker(store::Store& st, Wacht wacht = {});

}  // namespace orvanta::inventaris
