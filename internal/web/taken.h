// Work a handler starts and answers before it ends (an installation, a long local
// answer). The owner waits for all of it at stop, while the store the work uses is
// still open; nothing started here outlives the Server.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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
    // Waits for every started task. Calling it again does nothing.
    void stop();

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
};

}  // namespace orvanta::web
