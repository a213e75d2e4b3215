/*
 * Keeps a count of marks and a stop token for each thread. WaitAllowed turns a mark into a log
 * line and, with refusal on, an error. A StopOutsideCalls scope ties its own source to the
 * caller's token and the program-wide one, then swaps its token in until it ends.
 */
#include "net/outside.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "log/log.h"

namespace orvanta::net {

namespace {
thread_local int marks = 0;
thread_local std::stop_token stopToken;
std::atomic<bool> refuse{false};

std::mutex programMu;
std::stop_source& programStop() {  // guarded by programMu
    static std::stop_source source;
    return source;
}

std::stop_token programStopToken() {
    std::lock_guard lock(programMu);
    return programStop().get_token();
}
}  // namespace

NoOutsideCalls::NoOutsideCalls() {
    ++marks;
}

NoOutsideCalls::~NoOutsideCalls() {
    --marks;
}

// own_ is built before the callbacks that point to it, and a token that has already fired stops it
// right here. An enclosing scope's stop does not reach this one.
StopOutsideCalls::StopOutsideCalls(std::stop_token stop)
    : onStop_(std::move(stop), Fire{&own_}),
      onProgramStop_(programStopToken(), Fire{&own_}),
      previous_(std::exchange(stopToken, own_.get_token())) {}

StopOutsideCalls::~StopOutsideCalls() {
    stopToken = std::move(previous_);
}

const std::stop_token& OutsideCallStop() {
    return stopToken;
}

void StopAllOutsideCalls() {
    std::lock_guard lock(programMu);
    // Runs the scopes' callbacks on this thread with programMu held, so nothing they trigger may
    // take it.
    programStop().request_stop();
}

void ResumeOutsideCalls() {
    std::lock_guard lock(programMu);
    // A fired source cannot be reset, so it is replaced; scopes begun earlier stay stopped.
    if (programStop().stop_requested()) programStop() = std::stop_source();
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
