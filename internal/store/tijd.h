// Stored times: the one place that reads and writes them.
//
// The store writes moments as UTC text with exactly three digits of
// milliseconds, "2026-03-05T14:07:09.250Z"; all such texts have the same width,
// so they compare and sort as text. Columns named created_at (and updated_at,
// laatste_poging) get the same form from the database clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sla/sla.h"

namespace orvanta::store {

using Moment = sla::Moment;

// The current time in the stored form (milliseconds cut, not rounded).
std::string Nu();

// A moment in the stored form: converted to UTC, milliseconds cut, "Z".
std::string TijdTekst(Moment t);

// Reads an RFC 3339 date-time (fractional seconds optional, "Z" or an offset
// such as "+02:00"), which includes the stored form; std::nullopt otherwise,
// and for a time outside the years 1678 to 2261 that a Moment can hold.
std::optional<Moment> LeesTijd(std::string_view tekst);

// The display forms of Formatteer.
enum class Patroon {
    datumTijd,  // 05-03-2026 15:07
    kort,       // 05-03 15:07
    datum,      // 05-03-2026
};

// A stored (or RFC 3339) time as display text in the machine's local time zone
// (TZ, else /etc/localtime), not in the desk's calendar zone. Empty text gives
// empty text; a text that is no time comes back unchanged.
std::string Formatteer(std::string_view opgeslagen, Patroon patroon);

}  // namespace orvanta::store
