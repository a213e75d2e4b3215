// Report schedules: the desk mails its report every day, week or month to a
// list of addresses, optionally for one team. This area keeps the schedules and
// decides when one is due; composing and sending the mail is the notification
// worker's business (notify/rapport.h), which lists the schedules at each pass,
// asks `MoetNu` and records every attempt with `ZetRapportVerstuurd`.
//
// Due moments are clock times in the desk's time zone (Tijdzone, kalender.h).
// Stepping back a day, a week or a month moves the calendar date and keeps the
// clock time, also across a daylight-saving change; a clock time the spring
// change skips is taken at the later instant (02:30 becomes 03:30 summer time).
//
// Every operation may be called from any task; they go through the write
// connection, so a pass and a page request never see half a schedule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "sla/sla.h"

namespace orvanta::store {

class Store;

struct RapportPlanning {
    int64_t ID = 0;
    std::string Naam;
    std::string Frequentie;  // "dag", "week" or "maand"; anything else counts as "week"
    int64_t Dag = 0;         // week: 1 (Monday) to 7; maand: 1 to 28; else Monday or the 1st
    std::string Tijd;        // "HH:MM" local; unreadable counts as 07:00
    std::string Ontvangers;  // as stored: the addresses joined by ", "
    int64_t TeamID = 0;      // 0: every team
    std::string LaatstOp;    // the last attempt in the stored form; empty before the first
    std::string Fout;        // that attempt's error; empty when it succeeded

    // The days a report covers: 1 for "dag", 30 for "maand", 7 otherwise.
    int64_t Periode() const;
    // `Ontvangers` split at every run of blanks, line breaks, commas and
    // semicolons: every piece as typed, in its order.
    std::vector<std::string> Stukken() const;
    // The recipients: the pieces holding an "@", in their order.
    std::vector<std::string> Adressen() const;
    // The latest due moment not after `nu` (equal counts as not after).
    sla::Moment Moment(sla::Moment nu, const sla::Zone& zone) const;
    // Whether a send is due at `nu`: the latest moment has passed, the schedule
    // existed at that moment (`aangemaakt`, when known, is not after it), and no
    // attempt was recorded since. A failed attempt counts: it is not repeated
    // before the next moment.
    bool MoetNu(sla::Moment nu, std::optional<sla::Moment> aangemaakt, const sla::Zone& zone) const;
};

// Hours and minutes of a schedule's time: one or two digits for hours 0 to 23,
// a colon, two digits for minutes 00 to 59, and nothing else; std::nullopt otherwise.
struct Klokslag {
    int uur = 0;
    int minuut = 0;
};
std::optional<Klokslag> LeesPlanTijd(std::string_view tijd);

// Every schedule, by name.
Uitkomst<std::vector<RapportPlanning>> LijstRapportPlanning(Store& st);

// When the schedule was made: geenRijen when it does not exist, std::nullopt
// when its stored time cannot be read.
Uitkomst<std::optional<sla::Moment>> RapportPlanningAangemaakt(Store& st, int64_t id);

// Inserts a new schedule and gives its id. `Ontvangers` is stored as the record's
// Adressen joined by ", "; TeamID 0 or less is stored as every team. ID, LaatstOp
// and Fout are not used. The values are stored as given: the page checks them.
Uitkomst<int64_t> BewaarRapportPlanning(Store& st, const RapportPlanning& p);

// Deletes the schedule; an unknown id is no error.
Leeg VerwijderRapportPlanning(Store& st, int64_t id);

// Records an attempt at the store's current time, with its error text (empty: it succeeded).
Leeg ZetRapportVerstuurd(Store& st, int64_t id, std::string_view fout);

}  // namespace orvanta::store
