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
    // The value kept for `sleutel` when it was read at `versie` less than a minute ago.
    std::optional<T> kijk(std::uint64_t versie, const std::string& sleutel) {
        std::lock_guard slot(mu_);
        auto it = waarden_.find(sleutel);
        if (it == waarden_.end() || it->second.versie != versie ||
            std::chrono::steady_clock::now() - it->second.om >= std::chrono::minutes{1})
            return std::nullopt;
        return it->second.waarde;
    }

    // Keeps `waarde`, read at `versie` (taken before the read began).
    void bewaar(std::uint64_t versie, const std::string& sleutel, T waarde) {
        std::lock_guard slot(mu_);
        if (waarden_.size() >= maxSleutels && !waarden_.contains(sleutel)) waarden_.clear();
        waarden_[sleutel] = {versie, std::chrono::steady_clock::now(), std::move(waarde)};
    }

  private:
    static constexpr std::size_t maxSleutels = 16;
    struct Bewaard {
        std::uint64_t versie = 0;
        std::chrono::steady_clock::time_point om;
        T waarde;
    };
    std::mutex mu_;
    std::map<std::string, Bewaard> waarden_;  // guarded by mu_
};

}  // namespace orvanta::store
