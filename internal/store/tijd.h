// Stored times: the one place that reads and writes them.
//
// The store writes moments as UTC text with exactly three digits of
// milliseconds, "2026-03-05T14:07:09.250Z"; all such texts have the same width,
// so they compare and sort as text. Columns named created_at (and updated_at,
// laatste_poging) get the same form from the database clock.
#pragma once

#include <chrono>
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

// ---- the desk's local time
//
// Everything a person reads or types as a date or clock time is in the desk's
// time zone (the setting `tijdzone`, see Store::Tijdzone), never in the zone
// of the process: a server in UTC shows the same dates as one in the desk's
// own country. These functions are the one place where moments become local
// dates and clock times, and back.

// A stored (or RFC 3339) time as display text in `zone`. Empty text gives empty
// text; a text that is no time comes back unchanged.
std::string Formatteer(std::string_view opgeslagen, Patroon patroon, const sla::Zone& zone);
// A moment already read, as Formatteer shows it, appended to `uit`: the rows of a
// list read a time once and show it in more than one form.
void VoegWeergaveToe(std::string& uit, Moment t, Patroon patroon, const sla::Zone& zone);

// The calendar date of a moment in `zone`.
std::chrono::year_month_day LokaleDatum(Moment t, const sla::Zone& zone);

// The moment at which the clock in `zone` reads `lokaal`. A time skipped by a
// daylight-saving change counts with the offset before the change (02:30 on
// the spring day is 03:30 summer time); a time that occurs twice is the first.
Moment UitLokaal(std::chrono::local_seconds lokaal, const sla::Zone& zone);

// Midnight at the start of `dag` in `zone`.
Moment BeginVanDag(std::chrono::year_month_day dag, const sla::Zone& zone);

// The value of a date-and-time input field ("2026-03-05T15:07") for a moment.
std::string InvoerTijd(Moment t, const sla::Zone& zone);

// A date-and-time input field's value ("2026-03-05T15:07", seconds allowed) read
// as a time in `zone`; std::nullopt for anything else or a date that does not exist.
std::optional<Moment> LeesInvoerTijd(std::string_view tekst, const sla::Zone& zone);

// A moment as local time in `zone`, RFC 3339 to the second with the zone's offset
// at that moment, "Z" where the offset is zero ("2026-03-05T15:07:09+01:00").
std::string LokaleTijdTekst(Moment t, const sla::Zone& zone);

// A date input's value ("2026-03-05"); std::nullopt for anything else.
std::optional<std::chrono::year_month_day> LeesDatum(std::string_view tekst);

// ---- date arithmetic that stops at the clock's ends
//
// A Moment holds about 292 years either side of 1970. Every clean-up, archive,
// retention, expiry and deadline moves moments through these functions, which
// stop at the first and the last moment instead of running over: a cut-off
// further back than the clock reaches is the first moment, before every stored
// time, so nothing is old enough; a deadline past the end is the last moment.

// The first and the last moment the store writes and reads back (LeesTijd).
Moment EersteMoment();
Moment LaatsteMoment();

// `t` moved by `aantal` times `eenheid` (negative: back), held between the ends.
Moment Verschuif(Moment t, int64_t aantal, std::chrono::seconds eenheid);

// The same clock time `dagen` calendar days earlier in `zone` (a day with a
// daylight-saving change counts as one day); negative `dagen` go forward.
// Any count: the answer stops at the clock's ends.
Moment DagenTerug(Moment t, int64_t dagen, const sla::Zone& zone);
// The same clock time `jaren` calendar years earlier in `zone`; 29 February of a year
// without it becomes 1 March. Negative `jaren` go forward; any count, as for DagenTerug.
Moment JarenTerug(Moment t, int64_t jaren, const sla::Zone& zone);

}  // namespace orvanta::store
