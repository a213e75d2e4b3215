// The working-time calendar on which ticket deadlines are counted.
//
// A `Kalender` is a plain value: the working weekdays, the start and end of the
// working day in minutes after midnight, and the zone in which weekdays, dates
// and clock times are taken. Every function here is pure and may run in any
// thread at once; none of them fails (unreadable input falls back to defaults).
//
// Minutes are added in absolute time, but day boundaries are midnight in the
// calendar's zone, so a day with a daylight-saving change has 23 or 25 hours.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace date {
class time_zone;
}

namespace orvanta::sla {

// A point in time. Stored times have milliseconds; sub-second parts carry over.
using Moment = std::chrono::system_clock::time_point;

// A time zone of the system's time-zone database, or UTC. Cheap to copy.
class Zone {
  public:
    Zone() = default;  // UTC
    // The named zone; std::nullopt when the database does not know it.
    static std::optional<Zone> Zoek(std::string_view naam);
    static Zone UTC() { return Zone(); }

    // "UTC" for the UTC zone, else the database name of the zone.
    std::string Naam() const;
    bool IsUTC() const { return tz_ == nullptr; }
    const date::time_zone* Intern() const { return tz_; }

    friend bool operator==(const Zone&, const Zone&) = default;

  private:
    explicit Zone(const date::time_zone* tz) : tz_(tz) {}
    const date::time_zone* tz_ = nullptr;  // nullptr: UTC
};

struct Kalender {
    std::vector<int> Dagen{1, 2, 3, 4, 5};  // weekday numbers, 0 = Sunday ... 6 = Saturday
    int Van = 480;                          // start of the working day (inclusive), minutes after midnight
    int Tot = 1050;                         // end of the working day (exclusive)
    Zone Loc;                               // always set; UTC when the zone was unknown

    // The moment at which `minuten` working minutes have passed since `start`.
    // Zero or fewer minutes give `start` unchanged (it is not moved into working time).
    // A deadline may fall exactly at the end of a working day; the seconds of the
    // first working moment carry over.
    Moment Plus(Moment start, int64_t minuten) const;

    // Whole working minutes between two moments; 0 when `tot` is not after `van`.
    int64_t Tussen(Moment van, Moment tot) const;

    // (reaction deadline, resolution deadline) from one start moment.
    std::pair<Moment, Moment> Bereken(Moment start, int64_t reactie, int64_t oplossing) const;

    // Whether the moment is working time: a working weekday in the zone, and a
    // clock minute (seconds ignored) from `Van` up to, not including, `Tot`.
    bool Werktijd(Moment t) const;

    // The next moment of working time at or after `t`; gives up after 14 days
    // and then answers midnight 14 days after the day of `t`.
    Moment VolgendeStart(Moment t) const;
};

// The calendar from its setting texts: comma-separated weekday numbers (taken
// modulo 7, the remainder keeping the sign, so "7" is Sunday and a negative
// number matches nothing), the start and end as hours:minutes, and a zone name
// (unknown or empty: UTC). Unreadable parts keep the defaults (Monday to
// Friday, 08:00 to 17:30); an end that is not after the start keeps 17:30.
Kalender StandaardKalender(std::string_view dagen, std::string_view van, std::string_view tot, std::string_view zone);

// "hours:minutes" as minutes after midnight, also past 24:00 ("25:00" is 1500);
// an optional sign per piece; std::nullopt when unreadable or beyond a week either way.
std::optional<int> KlokMinuten(std::string_view tekst);

// Time left before a deadline (positive) or past it (negative), as the pages show it:
// "nog 59 min", "nog 1 uur", "nog 2 dagen", "1 uur te laat". Whole units cut toward zero.
std::string RestTekst(std::chrono::nanoseconds d);

}  // namespace orvanta::sla
