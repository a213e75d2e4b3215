// Reports: the desk's figures over a period of days (`Rapportage`) and the
// per-agent table inside them (`TijdenPerAgent`). Both only read, through the
// read pool; the report page, its downloads and the report mails take every
// figure from here and do their own rounding and layout.
//
// A day of a report is a calendar day in UTC: the period runs from the first
// day's "T00:00:00.000Z" up to the last day's "T23:59:59.999Z", compared as
// text with the stored times. The default days come from the store's clock in
// the desk's time zone. Durations are wall-clock hours; the working-time
// calendar plays no part.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fout/fout.h"
#include "store/ticket.h"

namespace orvanta::store {

class Store;

// The longest period a report covers, in days (three years and a leap day). A
// longer one is refused: every day is a point of the series, and a period typed
// by hand must not make a request build millions of them.
inline constexpr int64_t MaxRapportDagen = 3 * 365 + 1;

struct RapportFilter {
    std::string Van = {};               // first day, year-month-day; empty: 30 days before today
    std::string Tot = {};               // last day, inclusive; empty: today
    std::vector<int64_t> TeamIDs = {};  // empty: every team
    int64_t AgentID = 0;                // above 0: only tickets assigned to this user
};

struct DagPunt {
    std::string Dag;
    int64_t Binnen = 0;
    int64_t Opgelost = 0;
    int64_t BinnenPct = 0;  // whole percentages of the busiest value of the series
    int64_t OpgelostPct = 0;
};

struct GroepTelling {
    std::string Naam;
    int64_t Aantal = 0;
};

struct AgentTijd {
    int64_t AgentID = 0;
    std::string Naam;
    int64_t Open = 0;     // nieuw or in_behandeling now
    int64_t InWacht = 0;  // wacht now
    int64_t Opgelost = 0;
    double ReactieUur = 0;    // over the tickets created in the period with a first reply
    double OplossingUur = 0;  // net lead time over the tickets resolved in the period
    int64_t Reacties = 0;
};

struct Rapport {
    std::string Van;  // the days actually used
    std::string Tot;
    int64_t Binnen = 0;
    int64_t Opgelost = 0;
    int64_t Gesloten = 0;
    int64_t Open = 0;  // open now, whatever the period
    double GemEersteReactie = 0;
    double GemDoorlooptijd = 0;
    int64_t BinnenDeadline = 0;
    int64_t MetDeadline = 0;
    std::vector<DagPunt> PerDag;
    std::vector<GroepTelling> PerTeam;
    std::vector<GroepTelling> PerAgent;
    std::vector<AgentTijd> TijdenAgent;
    std::vector<GroepTelling> PerCategorie;
    std::vector<GroepTelling> PerPrioriteit;
    std::vector<GroepTelling> PerSoort;
    std::vector<Ticket> Oudste;  // at most 10 open tickets in queue order
};

// The two days a filter stands for, defaults filled in. Errors (kind ongeldig):
// "ongeldige datum: <text>" for a day that is not a real year-month-day date,
// "de periode is langer dan drie jaar" beyond MaxRapportDagen. A last day
// before the first is no error: it gives an empty period.
struct RapportDagen {
    std::string Van;
    std::string Tot;
};
Uitkomst<RapportDagen> RapportPeriode(Store& st, const RapportFilter& f);

// A day as a report writes it: "2026-02-01".
std::string RapportDag(std::chrono::sys_days dag);

// The figures of the period. The first query that fails is the error: a report
// with figures missing must not pass for one with zeros. The figures of a filter
// are kept until a ticket, a comment or a user's, team's or category's row changes
// (through this store; a write by another process within a minute); `Oudste` is
// read anew every time.
Uitkomst<Rapport> Rapportage(Store& st, const RapportFilter& f);

// Per assignee (an existing user): open and waiting tickets now, tickets
// resolved in the period with their net lead time, and tickets created in the
// period with a first reply. Sorted by name in lower case; users whose names
// differ only in case keep the order in which the queries first met them.
Uitkomst<std::vector<AgentTijd>> TijdenPerAgent(Store& st, const RapportFilter& f);

// Reads the reports' copy of the tickets now, as the first report otherwise would: a
// few seconds on a desk of ten years, so the program does it after ready.
Leeg BereidRapportenVoor(Store& st);
// Whether the reports' copy of the tickets is being read whole (after the start, it takes
// seconds on a desk of ten years): a report asked now waits for it.
bool RapportenWordenVoorbereid(Store& st);

}  // namespace orvanta::store
