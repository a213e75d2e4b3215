// Values read from the ticket table (counts that read every row, the queue's
// lists), kept until a ticket changes. The store's ticket version moves after every
// committed write of a ticket row (or of a name the lists show) through the store;
// a minute bounds how long a change made outside this program (another process on
// the file) goes unseen.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvanta::store {

template <class T>
class TicketAfgeleid {
  public:
    struct Bewaard {
        std::uint64_t versie = 0;
        std::chrono::steady_clock::time_point om;  // when it was read from the database whole
        T waarde;
    };

    // The value kept for `sleutel` when it was read at `versie` less than a minute ago.
    std::optional<T> kijk(std::uint64_t versie, const std::string& sleutel) {
        auto bewaard = kijkOoit(sleutel);
        if (!bewaard || bewaard->versie != versie) return std::nullopt;
        return std::move(bewaard->waarde);
    }

    // The value kept for `sleutel` at whatever version, when read less than a minute ago.
    std::optional<Bewaard> kijkOoit(const std::string& sleutel) {
        std::lock_guard slot(mu_);
        auto it = waarden_.find(sleutel);
        if (it == waarden_.end() || std::chrono::steady_clock::now() - it->second.om >= std::chrono::minutes{1})
            return std::nullopt;
        return it->second;
    }

    // Keeps `waarde`, read at `versie` (taken before the read began), read whole now
    // or at `om` (a value brought up to date from one read then).
    void bewaar(std::uint64_t versie, const std::string& sleutel, T waarde,
                std::chrono::steady_clock::time_point om = std::chrono::steady_clock::now()) {
        std::lock_guard slot(mu_);
        if (waarden_.size() >= maxSleutels && !waarden_.contains(sleutel)) waarden_.clear();
        waarden_[sleutel] = {versie, om, std::move(waarde)};
    }

  private:
    static constexpr std::size_t maxSleutels = 16;
    std::mutex mu_;
    std::map<std::string, Bewaard> waarden_;  // guarded by mu_
};

}  // namespace orvanta::store
