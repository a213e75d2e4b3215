/*
 * Runs each piece of work on its own thread and keeps the threads in a list, so that a later start
 * joins the finished ones and stop joins the rest.
 */
#include "web/taken.h"
#include "net/outside.h"

namespace orvanta::web {

bool Taken::start(std::function<void()> werk) {
    std::lock_guard slot(mu_);
    if (gestopt_) return false;
    ruimOp();
    auto taak = std::make_shared<Taak>();
    taak->draad = std::thread([taak, werk = std::move(werk), stop = signaal()] {
        // Stop ends the task's connections, programs and look-ups instead of waiting for them.
        net::StopOutsideCalls eindigt(stop);
        werk();
        taak->klaar = true;
    });
    lopend_.push_back(std::move(taak));
    return true;
}

void Taken::ruimOp() {
    for (auto it = lopend_.begin(); it != lopend_.end();) {
        if (!(*it)->klaar) {
            ++it;
            continue;
        }
        (*it)->draad.join();
        it = lopend_.erase(it);
    }
}

void Taken::stop() {
    stopBron_.request_stop();
    std::list<std::shared_ptr<Taak>> wachten;
    {
        std::lock_guard slot(mu_);
        gestopt_ = true;
        // Swapped out under the lock but joined outside it: a task that calls start meanwhile gets
        // false instead of a deadlock.
        wachten.swap(lopend_);
    }
    for (auto& taak : wachten) taak->draad.join();
}

}  // namespace orvanta::web
