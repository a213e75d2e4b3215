// Live refresh of open ticket pages: the event hub behind GET "/events".
//
// Each open stream is registered with the team scope of the agent who opened
// it (a copy taken at that moment). A handler that changed tickets calls
// `stuur` with the ticket's team (0: every team) and every stream that may see
// that team receives "event: ververs". The stream carries no data; the page
// reloads what it shows.
//
// Delivery: `stuur` only marks the streams it reaches as pending and wakes the
// hub's own delivery thread, so it never waits on a client. A stream holds at
// most one pending signal: a burst of changes before the delivery thread got
// to it gives one refresh. Writes to a stream never block either (the HTTP
// layer queues them); a client that stopped reading is closed by that layer.
//
// A stream leaves the hub the moment it ends: the client going away (the HTTP
// layer keeps a read pending on the socket and sees the end of stream), a
// write error, the stream's backlog overflowing, or the server stopping.
//
// Threads: every method may be called from any thread. The hub must outlive
// the HTTP server's handlers that call it; destroying it closes the streams
// still registered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "http/http.h"

namespace orvanta::web {

struct HubOpties {
    // The most streams open at once, and per user: a user's next stream closes their
    // oldest, so one browser with many tabs cannot take every place.
    size_t max = 50;
    size_t perGebruiker = 5;
    // The comment line ": ping" keeps proxies and the browser from timing out a quiet stream.
    // Tests set a short interval here.
    std::chrono::milliseconds ping = std::chrono::seconds(25);
    // False: no delivery thread; pending signals go out only when `bezorg` is called (tests
    // that need to control when a burst is delivered).
    bool zelfBezorgen = true;
};

class Hub {
  public:
    using Sleutel = uint64_t;

    explicit Hub(HubOpties opties = {});
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Registers a stream of `gebruiker` for `teams` (empty: every team; {-1}: a user in no
    // team, who hears only the signals for all). When the user has `perGebruiker` streams
    // open already, the oldest of them is closed first (a user id of 0 or less counts for
    // nobody). Nothing when `max` streams are open already.
    std::optional<Sleutel> aanmelden(int64_t gebruiker, std::vector<int64_t> teams);
    // Removes the registration and closes its stream when that is still open. Unknown keys
    // are ignored, so a stream may be deregistered from several ways out.
    void afmelden(Sleutel sleutel);
    // Signals every stream that may see `team` (0 or less: every stream). Never waits.
    void stuur(int64_t team);
    // Writes the pending signals now. The delivery thread calls it; tests without that thread too.
    void bezorg();
    // Open registrations.
    size_t aantal() const;

    // The stream of GET "/events" for agent `gebruiker` whose team scope is `teams` (the caller has
    // checked the sign-in and works out the scope): 503 "te veel open verbindingen" when
    // the hub is full, else a server-sent event stream that starts with "retry: 3000".
    // Returns at once; the stream lives on in the HTTP layer until it ends.
    void events(http::Request& r, http::ResponseWriter& w, int64_t gebruiker, std::vector<int64_t> teams);

  private:
    struct Client {
        int64_t gebruiker = 0;
        std::vector<int64_t> teams;
        std::shared_ptr<http::EventStream> stream;  // null until the stream has started
        bool wachtend = false;                      // a signal waits for delivery
        // Deregisters when the stream ends. Destroyed only outside mu_: its destructor waits
        // for a callback running on another thread, and that callback takes mu_.
        std::unique_ptr<std::stop_callback<std::function<void()>>> bijEinde;
    };

    void bezorger(std::stop_token stop);

    HubOpties opties_;
    mutable std::mutex mu_;
    std::condition_variable_any wakker_;  // with mu_: a signal is pending
    std::map<Sleutel, Client> clients_;   // guarded by mu_
    Sleutel volgende_ = 1;                // guarded by mu_
    bool iets_ = false;                   // guarded by mu_: some client is pending
    std::jthread draad_;                  // last: stops before the fields above go
};

}  // namespace orvanta::web
