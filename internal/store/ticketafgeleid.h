// Values read from the ticket table (counts that read every row, the queue's
// lists), kept until a ticket changes. The store's ticket version moves after every
// committed write of a ticket row (or of a name the lists show) through the store,
// and within a minute of a write by another process on the file.
#pragma once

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
        T waarde;
    };

    // The value kept for `sleutel` when it was read at `versie`.
    std::optional<T> kijk(std::uint64_t versie, const std::string& sleutel) {
        auto bewaard = kijkOoit(sleutel);
        if (!bewaard || bewaard->versie != versie) return std::nullopt;
        return std::move(bewaard->waarde);
    }

    // The value kept for `sleutel` at whatever version.
    std::optional<Bewaard> kijkOoit(const std::string& sleutel) {
        std::lock_guard slot(mu_);
        auto it = waarden_.find(sleutel);
        if (it == waarden_.end()) return std::nullopt;
        return it->second;
    }

    // Keeps `waarde`, read at `versie` (taken before the read began).
    void bewaar(std::uint64_t versie, const std::string& sleutel, T waarde) {
        std::lock_guard slot(mu_);
        if (waarden_.size() >= maxSleutels && !waarden_.contains(sleutel)) waarden_.clear();
        waarden_[sleutel] = {versie, std::move(waarde)};
    }

  private:
    static constexpr std::size_t maxSleutels = 16;
    std::mutex mu_;
    std::map<std::string, Bewaard> waarden_;  // guarded by mu_
};

}  // namespace orvanta::store
