// The seen moments in memory, written to the database behind.
//
// Every queue poll and every page records when the user last looked at a
// section, and every ticket view when the agent opened the ticket. Written one
// by one, each such write would hold the write connection and make the read
// connections drop their page caches. The buffer keeps the moments instead and
// a thread of its own writes what changed in one transaction, at most
// `Vertraging` after the first change; Stop (from Store::Close, or the
// destructor) writes the rest. A crash loses at most that delay.
//
// The section moments read once from the database stay in memory, so that the
// menu counters of every page need no read of them. Only the store writes the
// two tables while it is open. A moment only moves forward: a write keeps the
// later of the stored and the new moment, also when a direct write of a ticket
// view came in between.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

class GezienBuffer {
  public:
    static constexpr std::chrono::seconds Vertraging{2};

    explicit GezienBuffer(Store& opslag) : opslag_(opslag) {}
    ~GezienBuffer() { Stop(); }
    GezienBuffer(const GezienBuffer&) = delete;
    GezienBuffer& operator=(const GezienBuffer&) = delete;

    // The section moment from memory; none when it was not read or set yet.
    std::optional<std::string> Onderdeel(int64_t userID, std::string_view onderdeel);
    // Keeps `moment` unless memory already holds one, and answers the one kept. With
    // `schrijven` a moment kept is also written (a first moment, not one just read).
    std::string OnthoudOnderdeel(int64_t userID, std::string_view onderdeel, std::string moment, bool schrijven);
    // Sets the section moment, to be written.
    void ZetOnderdeel(int64_t userID, std::string_view onderdeel, std::string moment);
    // Sets the moment the agent opened the ticket, to be written.
    void ZetTicket(int64_t userID, int64_t ticketID, std::string moment);
    // The ticket moments of the user that are not written yet, by ticket id.
    std::map<int64_t, std::string> OngeschrevenTickets(int64_t userID);

    // Writes every change now, in one transaction; a change stays in memory until its
    // write is committed. On an error the changes stay to be written at the next round.
    Leeg Schrijf();
    // Writes every change and ends the thread; later changes are written at once.
    // Idempotent.
    void Stop();

  private:
    using OnderdeelSleutel = std::pair<int64_t, std::string>;
    using TicketSleutel = std::pair<int64_t, int64_t>;

    // After a change (mu_ held by `slot`): wakes the writing thread when it waits for
    // a first change (while it gathers, changes need no wake-up), starts it, or, once
    // stopped, writes at once.
    void naWijziging(std::unique_lock<std::mutex>& slot);
    void schrijfLus();

    Store& opslag_;
    std::mutex mu_;
    std::condition_variable wekker_;
    std::map<OnderdeelSleutel, std::string> onderdelen_;       // guarded by mu_: every known moment
    std::set<OnderdeelSleutel> teSchrijvenOnderdelen_;         // guarded by mu_
    std::map<TicketSleutel, std::string> teSchrijvenTickets_;  // guarded by mu_
    bool gestopt_ = false;                                     // guarded by mu_
    bool wachtOpEerste_ = false;                               // guarded by mu_: the writer sleeps until a first change
    std::thread schrijver_;                                    // started and joined under mu_ rules above
    std::mutex schrijfMu_;                                     // one writing round at a time
};

}  // namespace orvanta::store
