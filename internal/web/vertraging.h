// Delayed follow-up actions: work that waits a while after a ticket change
// (the caller's resolved or closed message), at most one pending per ticket and
// kind, replaced by a later one, and tested again on the ticket as it stands
// when the time comes.
//
// The delay is the setting `actie_vertraging` in whole seconds (60 when empty,
// not a whole number or negative; at most 3600; 0 = at once).
//
// Nothing pending is lost at a stop: `stop` carries out every pending action at
// once (with the same reload, trash check and test) before it returns, and
// actions asked for after it run at once. The owner calls `stop` while the
// store is still open; the destructor calls it too.
//
// Threads: every method may be called from any thread. Pending actions fire on
// the object's own thread, one after another, outside the table's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "store/store.h"
#include "store/ticket.h"

namespace orvanta::web {

// The delay that a value of `actie_vertraging` stands for.
std::chrono::seconds vertragingUit(std::string_view instelling);

struct VertragingOpties {
    // How long one second of the setting lasts. Only tests shorten it.
    std::chrono::milliseconds seconde = std::chrono::seconds(1);
};

class Vertrager {
  public:
    // Answers whether the action still applies to the reloaded ticket.
    using Test = std::function<bool(const store::Ticket&)>;
    // Does the work with the reloaded ticket; its errors are its own business.
    using Werk = std::function<void(const store::Ticket&)>;

    explicit Vertrager(store::Store& db, VertragingOpties opties = {});
    ~Vertrager();
    Vertrager(const Vertrager&) = delete;
    Vertrager& operator=(const Vertrager&) = delete;

    // The current delay, from `actie_vertraging`.
    std::chrono::seconds vertraging();

    // Schedules `werk` for the ticket after the delay, replacing whatever is pending under
    // the same ticket and kind. When it fires, the ticket is reloaded; a ticket that cannot
    // be loaded or lies in the trash gets nothing, else `werk` runs when `test` says yes.
    // With delay 0 (or after `stop`) this happens at once, in the caller's thread, and an
    // action pending under the same key stays pending.
    void naVertraging(int64_t ticketID, std::string_view kind, Test test, Werk werk);

    // Carries out every pending action now and stops the timer thread; later calls of
    // naVertraging run at once. Calling it again does nothing.
    void stop();

    // Pending actions.
    size_t wachtend() const;

  private:
    using Tijd = std::chrono::steady_clock::time_point;
    struct Actie {
        uint64_t generatie = 0;
        Tijd wanneer;
        Test test;
        Werk werk;
    };

    void voerUit(int64_t ticketID, const Test& test, const Werk& werk);
    void timer(std::stop_token stop);

    store::Store& db_;
    VertragingOpties opties_;
    mutable std::mutex mu_;
    std::condition_variable_any wakker_;  // with mu_: the table or the first due time changed
    // Key "<ticket id>:<kind>". A replaced action keeps no entry, so its firing finds another
    // generation and does nothing.
    std::map<std::string, std::pair<int64_t, Actie>, std::less<>> acties_;  // guarded by mu_
    std::set<std::tuple<Tijd, uint64_t, std::string>> rooster_;             // guarded by mu_: due, generation, key
    uint64_t generatie_ = 0;                                                // guarded by mu_
    bool gestopt_ = false;                                                  // guarded by mu_
    std::jthread draad_;                                                    // last: starts after the fields
};

}  // namespace orvanta::web
