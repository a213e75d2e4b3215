// The index of solved tickets: for every resolved or closed ticket its subject,
// description and public replies, anonymised, in `ticket_tekst` with its full-text
// table. Internal notes never enter it; their authors' names are hidden all the same.
//
// Written in the request that resolves or closes a ticket, by an administrator's
// re-index, and once at start by the rebuild to the current format. Any thread.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

#include "ai/bron.h"
#include "fout/fout.h"
#include "store/ticket.h"

namespace orvanta::store {
class InstellingLezer;
}

namespace orvanta::store {
class Store;
}

namespace orvanta::ai {

// Stores the ticket's index text when it is "opgelost" or "gesloten" (replacing an
// earlier one); other statuses are left alone. Errors of reading the comments or of
// the write are returned and nothing is stored.
[[nodiscard]] Leeg IndexeerTicket(store::Store& st, const store::Ticket& t);
// IndexeerTicket for the ticket page after a change; a failure is logged, not returned.
void IndexeerBijStatus(store::Store& st, const store::Ticket& t);

// Indexes every resolved, then every closed ticket outside the trash. The first error
// ends the run and comes back with the number indexed before it.
[[nodiscard]] Uitkomst<int64_t> HerindexeerTickets(store::Store& st);

// The start-up rebuild to index version "2": rows of tickets that are gone or no longer
// solved are dropped, the others (live and archived) indexed anew. Runs only while the
// version is not "2"; a rebuild that stops early leaves it unset, so the next start
// tries again, as does a stop. Returns the number of tickets indexed. It may run beside
// the running desk: each ticket is written in a transaction of its own.
int64_t WerkIndexBij(store::Store& st, std::stop_token stop = {});
// Whether that rebuild is still to do.
bool IndexMoetBij(store::InstellingLezer& st);

// Up to `n` indexed tickets that match the search terms of `tekst`, best first, never
// one whose caller is a system address. Fewer or none on any database error.
std::vector<Bron> ZoekTickets(store::Store& st, std::string_view tekst, int n);

}  // namespace orvanta::ai
