/*
 * Runs a function in rounds on its own thread, asking the wait function before each round whether
 * to go on; the loop itself does not break off a round.
 */
#include "platform/periodic.h"

#include <condition_variable>
#include <mutex>

#include "net/outside.h"

namespace orvanta::platform {

bool WaitUnlessStopped(std::stop_token stop, std::chrono::seconds duration) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate stays false, so a spurious wake-up keeps waiting; only a stop or the full
    // duration ends it.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

PeriodicTask::PeriodicTask(std::chrono::seconds first, std::chrono::seconds every, std::function<void()> round,
                           WaitFunction wait) {
    if (!wait) wait = WaitUnlessStopped;
    thread_ = std::jthread([=, round = std::move(round), wait = std::move(wait)](std::stop_token stop) {
        // A stop ends the round's connections, programs and look-ups instead of waiting for them.
        net::StopOutsideCalls eindigt(stop);
        if (!wait(stop, first)) return;
        while (true) {
            round();
            if (!wait(stop, every)) return;
        }
    });
}

// Must not be called from within a round, as the thread would then join itself.
void PeriodicTask::Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace orvanta::platform
