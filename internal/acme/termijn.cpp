#include <condition_variable>
#include <mutex>

#include "acme/acme.h"
#include "acme/intern.h"

namespace orvanta::acme {

using Klok = std::chrono::steady_clock;

Termijn Termijn::Over(Klok::duration duur, std::stop_token stop) {
    return {Klok::now() + duur, std::move(stop)};
}

std::chrono::milliseconds Termijn::Resterend() const {
    if (stop.stop_requested()) return std::chrono::milliseconds(0);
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
    cv.wait_until(lock, termijn.stop, tot, [] { return false; });
    return !termijn.Voorbij();
}

WachtKlok EchteKlok() {
    return {[] { return Klok::now(); }, [](Klok::duration duur, const Termijn& t) { return Slaap(duur, t); }};
}

}  // namespace intern
}  // namespace orvanta::acme
