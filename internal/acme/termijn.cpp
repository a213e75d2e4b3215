/*
 * Deadlines here combine an end time with a stop token that fires when either the caller or the
 * whole program stops. Termijn::Over joins both sources, the query methods treat a stop as no time
 * left, and Slaap waits on the same token so that a stop ends the wait early. The program-wide
 * source is shared and used under its mutex.
 */
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "acme/acme.h"
#include "acme/intern.h"

namespace orvanta::acme {

using Klok = std::chrono::steady_clock;

namespace {

std::mutex programmaMu;
std::stop_source& programmaStop() {  // guarded by programmaMu
    static std::stop_source bron;
    return bron;
}

// One stop fed by the caller's and the program's.
struct Koppeling {
    std::stop_source bron;
    // The Termijn keeps this object alive; once it is gone, the callbacks are unregistered and
    // neither stop reaches the token.
    std::optional<std::stop_callback<std::function<void()>>> vanBeller, vanProgramma;
};

}  // namespace

void StopAlleBestellingen() {
    std::lock_guard lock(programmaMu);
    programmaStop().request_stop();
}

namespace intern {
void HervatBestellingenVoorTests() {
    std::lock_guard lock(programmaMu);
    programmaStop() = std::stop_source();
}
}  // namespace intern

Termijn Termijn::Over(Klok::duration duur, std::stop_token stop) {
    auto k = std::make_shared<Koppeling>();
    std::stop_token programma;
    {
        std::lock_guard lock(programmaMu);
        programma = programmaStop().get_token();
    }
    std::function<void()> stopt = [bron = k->bron]() mutable { bron.request_stop(); };
    // If the token has already been stopped, the callback runs right here, so the new deadline
    // starts out over.
    k->vanBeller.emplace(std::move(stop), stopt);
    k->vanProgramma.emplace(std::move(programma), stopt);
    Termijn t{Klok::now() + duur, k->bron.get_token(), k};
    return t;
}

std::chrono::milliseconds Termijn::Resterend() const {
    if (stop.stop_requested()) return std::chrono::milliseconds(0);
    // Rounds down: with less than a millisecond left the deadline counts as over.
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(eind - Klok::now());
    return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
}

bool Termijn::Voorbij() const {
    return Resterend().count() == 0;
}

orvanta::Fout Termijn::TijdOp() const {
    if (stop.stop_requested()) return orvanta::Fout("afgebroken", FoutSoort::tijdslimiet);
    return orvanta::Fout("de tijd is op", FoutSoort::tijdslimiet);
}

namespace intern {

bool Slaap(Klok::duration duur, const Termijn& termijn) {
    auto tot = std::min(Klok::now() + duur, termijn.eind);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate stays false, so only the time or a stop ends the wait, not a spurious wake-up.
    cv.wait_until(lock, termijn.stop, tot, [] { return false; });
    return !termijn.Voorbij();
}

WachtKlok EchteKlok() {
    return {[] { return Klok::now(); }, [](Klok::duration duur, const Termijn& t) { return Slaap(duur, t); }};
}

}  // namespace intern
}  // namespace orvanta::acme
