// The archive: closed tickets leave the live tables after `archief_na_jaren` years for
// tables of their own (same columns, no foreign keys), are purged with their files after
// `archief_verwijder_na_jaren` more years, and can be put back into the live tables.
// Each operation takes the store first; see store.h for the helpers they use.
//
// Archived tickets are out of the queue, the lists, the search index and the reports;
// their numbers stay taken (the numbering looks in the archive too).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/event.h"
#include "store/ticket.h"

namespace orvanta::store {

class Store;

// One row of the archive list; times in the stored form, NULL read as empty.
struct ArchiefTicket {
    int64_t ID = 0;
    std::string Nummer;
    std::string Onderwerp;
    std::string Team;    // the team's name when it was archived
    std::string Melder;  // the caller's name
    std::string OpgelostOp;
    std::string GeslotenOp;
    std::string Gearchiveerd;
};

// The counts of one archive run.
struct ArchiefResultaat {
    int64_t Gearchiveerd = 0;  // tickets moved into the archive
    int64_t Verwijderd = 0;    // archived tickets purged
};

// One archived ticket as its page shows it: the ticket with the names it had when it was
// archived, its comments and its history, both oldest first.
struct ArchiefInhoud {
    Ticket ticket;
    std::vector<Comment> reacties;
    std::vector<Event> events;
};

// Every archived ticket, of every team.
Uitkomst<int64_t> ArchiefTelling(Store& st);
// At most 300 archived tickets whose subject, number or caller name contains `zoek` (all
// when empty), of the teams given (every team when the list is empty), the most recently
// closed first (a ticket without a closing moment last), then by id descending.
Uitkomst<std::vector<ArchiefTicket>> LijstArchief(Store& st, std::string_view zoek,
                                                  const std::vector<int64_t>& teamIDs);
// The archived ticket with that number; kind geenRijen when there is none.
Uitkomst<ArchiefInhoud> HaalArchiefTicket(Store& st, std::string_view nummer);

// The run of the daily housekeeping and of the manual run: first purges (at most 200)
// archived tickets archived more than `archief_verwijder_na_jaren` years ago (off at 0)
// with their files, then moves (at most 500) closed tickets outside the trash whose
// closing moment, or last change when it has none, lies more than `archief_na_jaren`
// years back (off below 1), oldest first. Each ticket moves in a transaction of its own,
// so a run cut off at any point leaves every ticket whole on one side. The first failure
// ends the run with its error; what was done before stays done. A purge error names the
// table: "<tabel>: <oorzaak>".
Uitkomst<ArchiefResultaat> ArchiveerTickets(Store& st);

// ArchiveerTickets, its outcome recorded for the settings page as the archive's status
// record: after a good run the text of ArchiefTekst as its value, after a failed run the
// code of the failure's kind (the error's text goes to the log). Returns the run's
// outcome; a failure to record it is an error as well.
Uitkomst<ArchiefResultaat> ArchiveerEnBewaar(Store& st);
// "<n> gearchiveerd, <m> verwijderd".
std::string ArchiefTekst(const ArchiefResultaat& r);

// Puts the archived ticket back as a live ticket with status "opgelost" and returns the
// number it now carries: its own, or a new one when a live ticket has taken it meanwhile
// (the history line "Teruggezet uit het archief; was nummer <oud>" names the old one).
// References to a user, team, category or location deleted since are cleared (a ticket
// whose team is gone goes to the default team), links to devices that are gone are
// dropped. The resolution moment, cc list, reply preference and the links between files
// and replies come back; under a new number the files move to that number's folder, so
// that wiping the ticket later finds them. Everything or nothing: on an error no row and
// no file has changed. Unknown number: "dit ticket staat niet in het archief" (geenRijen).
Uitkomst<std::string> HerstelUitArchief(Store& st, std::string_view nummer);

}  // namespace orvanta::store
