// Background tasks that must not outlive their owner.
//
// `Taken` runs each task on a thread of its own and keeps track of it; Stop
// waits for every running task and refuses new ones, so an owner that calls
// Stop (or is destroyed) before it releases what the tasks use is never used
// after its end. Any thread may call Start and Stop.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace orvanta::store {

class Taken {
public:
    Taken() = default;
    ~Taken() { Stop(); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

    // Starts `taak` at once on its own thread. After Stop the task is dropped
    // and false returned. A task must not call Stop of its own Taken.
    bool Start(std::function<void()> taak);

    // Refuses new tasks and waits for every started one to end.
    void Stop();

private:
    struct Draad {
        std::thread draad;
        bool klaar = false;  // guarded by mu_
    };
    // Joins the threads whose task has ended (mu_ held by the caller).
    void ruimOp();

    std::mutex mu_;
    std::list<Draad> draden_;  // guarded by mu_
    bool gestopt_ = false;     // guarded by mu_
};

}  // namespace orvanta::store
