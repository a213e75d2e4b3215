#include "net/outside.h"

#include <atomic>
#include <string>

#include "log/log.h"

namespace orvanta::net {

namespace {
thread_local int marks = 0;
std::atomic<bool> refuse{false};
}  // namespace

NoOutsideCalls::NoOutsideCalls() {
    ++marks;
}

NoOutsideCalls::~NoOutsideCalls() {
    --marks;
}

void RefuseMarkedOutsideCalls(bool on) {
    refuse = on;
}

Leeg OutsideCallAllowed(std::string_view peer) {
    if (marks == 0) return {};
    const std::string tekst =
        "verbinding met " + std::string(peer) + " vanaf een verzoekdraad: deze route heeft geen eigen baan";
    log::Line(tekst);
    if (refuse) return fout(tekst, FoutSoort::geweigerd);
    return {};
}

}  // namespace orvanta::net
