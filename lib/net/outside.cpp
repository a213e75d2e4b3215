#include "net/outside.h"

#include <atomic>
#include <string>
#include <utility>

#include "log/log.h"

namespace orvanta::net {

namespace {
thread_local int marks = 0;
thread_local std::stop_token stopToken;
std::atomic<bool> refuse{false};
}  // namespace

NoOutsideCalls::NoOutsideCalls() {
    ++marks;
}

NoOutsideCalls::~NoOutsideCalls() {
    --marks;
}

StopOutsideCalls::StopOutsideCalls(std::stop_token stop) : previous_(std::exchange(stopToken, std::move(stop))) {}

StopOutsideCalls::~StopOutsideCalls() {
    stopToken = std::move(previous_);
}

const std::stop_token& OutsideCallStop() {
    return stopToken;
}

void RefuseMarkedOutsideCalls(bool on) {
    refuse = on;
}

Leeg WaitAllowed(Wait kind, std::string_view what) {
    if (marks == 0) return {};
    std::string tekst;
    switch (kind) {
        case Wait::connection:
            tekst = "verbinding met ";
            break;
        case Wait::program:
            tekst = "programma ";
            break;
        case Wait::lookup:
            tekst = "naam opzoeken: ";
            break;
        case Wait::diskJob:
            tekst = "schijfwerk ";
            break;
    }
    tekst += std::string(what) + " vanaf een verzoekdraad: deze route heeft geen eigen baan";
    log::Line(tekst);
    if (refuse) return fout(tekst, FoutSoort::geweigerd);
    return {};
}

Leeg OutsideCallAllowed(std::string_view peer) {
    return WaitAllowed(Wait::connection, peer);
}

}  // namespace orvanta::net
