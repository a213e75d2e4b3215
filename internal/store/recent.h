// Recent tickets: the short rows the mail-filter trial run checks its patterns against.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <vector>

#include "fout/fout.h"
#include "store/ticket.h"
#include "store/tijd.h"

namespace orvanta::store {

class Store;

// Tickets outside the trash created at or after `sinds`, highest id first, with only ID,
// Nummer, Onderwerp, MelderEmail (the caller account's address when the ticket holds none),
// TeamID and ToegewezenID filled. Read through the read pool.
Uitkomst<std::vector<Ticket>> RecenteTickets(Store& st, Moment sinds);

}  // namespace orvanta::store
