// A background task that runs one round after a first wait and then after every interval,
// until it is stopped. Workers build on it so that their rhythm can be driven in tests by a
// wait function that moves a clock instead of sleeping. Stopping the task also stops
// the outside calls of a running round (net::StopOutsideCalls).
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace orvanta::platform {

// Waits `duration` unless `stop` fires first; false when stopped.
using WaitFunction = std::function<bool(std::stop_token stop, std::chrono::seconds duration)>;

// The real wait: wakes at once when `stop` fires.
bool WaitUnlessStopped(std::stop_token stop, std::chrono::seconds duration);

class PeriodicTask {
  public:
    // Starts the task; an empty `wait` is WaitUnlessStopped.
    PeriodicTask(std::chrono::seconds first, std::chrono::seconds every, std::function<void()> round,
                 WaitFunction wait = {});
    ~PeriodicTask() { Stop(); }
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

    // Stops the task and waits for a running round; later calls do nothing.
    void Stop();

  private:
    std::jthread thread_;
};

}  // namespace orvanta::platform
