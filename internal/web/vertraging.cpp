/*
 * Holds follow-up work on tickets until it is due, then runs it against a freshly loaded ticket.
 * Scheduling fills two tables under one mutex: one finds the current action by key, the other
 * orders the due moments, and the timer thread takes the earliest moment and looks up its action.
 * The immediate path, the timer and the stop all end in the same reload and test, reached without
 * the mutex so that work may schedule again.
 */
#include "web/vertraging.h"
#include "store/tickets.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "text/text.h"

namespace orvanta::web {

std::chrono::seconds vertragingUit(std::string_view instelling) {
    constexpr std::chrono::seconds standaard(60), hoogste(3600);
    // As a whole number in decimal, with an optional sign; anything else (also a number too
    // large to hold) is not one.
    const auto v = text::ParseInt(instelling);
    // Zero passes through and means no delay: "0" gives 0, "+7" gives 7, "-5" gives 60 and "99999"
    // is cut to 3600.
    if (!v || *v < 0) return standaard;
    return std::min(std::chrono::seconds(*v), hoogste);
}

Vertrager::Vertrager(store::Store& db, VertragingOpties opties) : db_(db), opties_(opties) {
    draad_ = std::jthread([this](std::stop_token stop) { timer(stop); });
}

Vertrager::~Vertrager() {
    stop();
}

std::chrono::seconds Vertrager::vertraging() {
    return vertragingUit(db_.Instelling(store::inst::ActieVertraging));
}

void Vertrager::voerUit(int64_t ticketID, const Test& test, const Werk& werk) {
    auto t = store::HaalID(db_, ticketID);
    if (!t || !t->Verwijderd.empty()) return;
    // An empty test or empty work does nothing here; calling an empty std::function would throw.
    if (test && test(*t) && werk) werk(*t);
}

void Vertrager::naVertraging(int64_t ticketID, std::string_view kind, Test test, Werk werk) {
    // Read before locking, so the store is not queried under mu_; actions already scheduled keep
    // their old due time.
    auto wacht = vertraging();
    std::string sleutel = std::to_string(ticketID) + ":" + std::string(kind);
    {
        std::lock_guard lock(mu_);
        if (wacht.count() > 0 && !gestopt_) {
            // Dividing by one second leaves a bare count: 30 s with `seconde` at 1 ms becomes 30
            // ms.
            auto wanneer = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  wacht / std::chrono::seconds(1) * opties_.seconde);
            // The set is ordered by the whole tuple, so the old row is only found with its exact
            // due time and generation.
            if (auto oud = acties_.find(sleutel); oud != acties_.end())
                rooster_.erase({oud->second.second.wanneer, oud->second.second.generatie, sleutel});
            uint64_t g = ++generatie_;
            rooster_.insert({wanneer, g, sleutel});
            acties_.insert_or_assign(sleutel, std::pair{ticketID, Actie{g, wanneer, std::move(test), std::move(werk)}});
            wakker_.notify_all();
            return;
        }
    }
    // At once, in the caller's thread; whatever is pending under the key stays pending.
    voerUit(ticketID, test, werk);
}

void Vertrager::timer(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        if (rooster_.empty()) {
            wakker_.wait(lock, stop, [this] { return !rooster_.empty(); });
            continue;
        }
        // A copy, because the wait below releases the lock and the row may be erased meanwhile.
        auto eerste = *rooster_.begin();
        if (std::chrono::steady_clock::now() < std::get<0>(eerste)) {
            wakker_.wait_until(lock, stop, std::get<0>(eerste), [this, &eerste] {
                return rooster_.empty() || *rooster_.begin() != eerste ||
                       std::chrono::steady_clock::now() >= std::get<0>(eerste);
            });
            continue;
        }
        rooster_.erase(rooster_.begin());
        auto it = acties_.find(std::get<2>(eerste));
        // Only the generation that was scheduled last under the key may run.
        if (it == acties_.end() || it->second.second.generatie != std::get<1>(eerste)) continue;
        int64_t ticketID = it->second.first;
        // Taken out before unlocking, so work that schedules the same key again makes a new entry
        // that stays.
        Actie actie = std::move(it->second.second);
        acties_.erase(it);
        lock.unlock();
        voerUit(ticketID, actie.test, actie.werk);
        lock.lock();
    }
}

void Vertrager::stop() {
    {
        std::lock_guard lock(mu_);
        if (gestopt_) return;
        gestopt_ = true;
    }
    // Lets a firing in progress finish, then no timer runs any more.
    draad_.request_stop();
    // Joined without holding mu_, which the timer needs to leave its loop.
    if (draad_.joinable()) draad_.join();
    std::vector<std::pair<int64_t, Actie>> rest;
    {
        std::lock_guard lock(mu_);
        // In due order, as they would have fired.
        for (const auto& [wanneer, g, sleutel] : rooster_) {
            auto it = acties_.find(sleutel);
            if (it != acties_.end() && it->second.second.generatie == g) rest.push_back(std::move(it->second));
        }
        acties_.clear();
        rooster_.clear();
    }
    for (const auto& [ticketID, actie] : rest) voerUit(ticketID, actie.test, actie.werk);
}

size_t Vertrager::wachtend() const {
    // An action the timer has already taken out is not counted, even while its work still runs.
    std::lock_guard lock(mu_);
    return acties_.size();
}

}  // namespace orvanta::web
