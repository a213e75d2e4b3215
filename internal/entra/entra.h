// Keeping the desk's users in step with Microsoft Entra ID: gathering the users that the
// import rules name, the import run (store import, clean-up, invitations, photos and the
// outcome in the import's status record), the photo fetch, and the worker that runs the
// import on the schedule of entra_interval_uren.
//
// One import runs at a time: the worker's run and a run started from the import screen
// wait for each other. The photo fetch may run beside an import.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fout/fout.h"
#include "platform/periodic.h"
#include "store/entra.h"
#include "store/store.h"

namespace orvanta::entra {

// How many users one rule returned, before de-duplication or filtering.
struct RegelTelling {
    std::string Naam;  // the rule's name, or its value when the name is empty
    std::string Rol;
    int64_t Aantal = 0;
};

struct Verzameling {
    std::vector<store::EntraGebruiker> Gebruikers;  // one per address, as the first rule gave it
    std::set<std::string> Agents;                   // trimmed lower-case addresses of agent rules
    std::vector<RegelTelling> Tellingen;
};

// What an import uses of the desk around it, handed to each run.
struct Omgeving {
    // The invitation of the users an import made agents; skipped while empty.
    std::function<void(const std::vector<int64_t>&)> OpNieuweAgents;
    // The data folder; no photo is fetched while it is empty.
    std::string DataMap;
};

inline constexpr std::string_view GeenRegelsTekst = "er zijn nog geen importregels; voeg eerst een groep of afdeling toe";

// The catalogue code of a failed import or preview: the desk's own explanation where it
// has one ("import.fout_geen_regels"), else the code of the failure's kind.
std::string FoutCode(const Fout& f);

// The users of every rule, in the rules' order; changes nothing (also the screen's preview).
[[nodiscard]] Uitkomst<Verzameling> Verzamel(store::Store& st);
// One import run; `uit` gets the store import's counts (also the partial ones of a failed
// run). The outcome is the import's status record (store::toestand::EntraSync, its value
// the counts in words); a failed run leaves the last good one standing.
[[nodiscard]] Leeg VoerUit(store::Store& st, const Omgeving& omgeving, store::SyncResultaat& uit);
// Fetches at most 300 missing or week-old photos when entra_fotos is "1"; the number stored.
[[nodiscard]] Uitkomst<int64_t> HaalFotos(store::Store& st, const std::string& dataMap);
// Keeps the outcome of a photo fetch as the photos' status record (failures logged).
void BewaarFotoUitkomst(store::Store& st, const Uitkomst<int64_t>& fotos);

// Whether a scheduled import is due, by the store's clock.
bool magDraaien(store::Store& st);

// Waits `duur` unless `stop` fires first; false when stopped.
using Wacht = platform::WaitFunction;

// The worker task: a first wait of 2 minutes, then forever one `ronde` and a wait of
// 5 minutes. The destructor stops it and waits for a running round.
class Werker : public platform::PeriodicTask {
  public:
    explicit Werker(std::function<void()> ronde, Wacht wacht = {});
};
// The worker over the store: a due import per round.
std::unique_ptr<Werker> StartWorker(store::Store& st, Omgeving omgeving);

// The text of entra_resultaat.
std::string resultaatTekst(const store::SyncResultaat& r, const store::Opruiming& o);

}  // namespace orvanta::entra
