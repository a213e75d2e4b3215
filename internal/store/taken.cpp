#include "store/taken.h"

#include <utility>
#include <vector>

namespace orvanta::store {

bool Taken::Start(std::function<void()> taak) {
    std::lock_guard slot(mu_);
    if (gestopt_) return false;
    ruimOp();
    auto it = draden_.emplace(draden_.end());
    it->draad = std::thread([this, it, taak = std::move(taak)] {
        taak();
        std::lock_guard eind(mu_);
        it->klaar = true;
    });
    return true;
}

void Taken::ruimOp() {
    for (auto it = draden_.begin(); it != draden_.end();) {
        if (it->klaar) {
            // The thread has left its task and only returns from the lambda now.
            it->draad.join();
            it = draden_.erase(it);
        } else {
            ++it;
        }
    }
}

void Taken::Stop() {
    std::list<Draad> lopend;
    {
        std::lock_guard slot(mu_);
        gestopt_ = true;
        lopend.swap(draden_);
    }
    // Joined without the lock: a finishing task takes it to mark itself done.
    for (auto& d : lopend) {
        if (d.draad.joinable()) d.draad.join();
    }
}

}  // namespace orvanta::store
