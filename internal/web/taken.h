// Work a handler starts and answers before it ends (an installation, a long local
// answer). The owner waits for all of it at stop, while the store the work uses is
// still open; nothing started here outlives the Server.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvanta::web {

class Taken {
  public:
    Taken() = default;
    ~Taken() { stop(); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

    // Runs `werk` on a thread of its own. After stop nothing starts any more: gives false.
    bool start(std::function<void()> werk);
    // Signals the stop to the tasks (signaal), then waits for every started task.
    // Calling it again does nothing.
    void stop();
    // Set when stop begins: a task that waits on something outside ends its wait.
    std::stop_token signaal() const { return stopBron_.get_token(); }

  private:
    struct Taak {
        std::atomic<bool> klaar = false;
        std::thread draad;
    };
    // Joins the tasks that have ended; with `mu_` held.
    void ruimOp();

    std::mutex mu_;
    std::list<std::shared_ptr<Taak>> lopend_;  // guarded by mu_
    bool gestopt_ = false;                     // guarded by mu_
    std::stop_source stopBron_;
};

}  // namespace orvanta::web
