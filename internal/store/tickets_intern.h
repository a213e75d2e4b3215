// Shared pieces of the store's ticket code; internal to the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "sqlite/sqlite.h"
#include "store/ticket.h"

namespace orvanta::store {

// "SELECT <35 columns> FROM tickets t LEFT JOIN ..." in the order of the Ticket
// fields; callers append " WHERE ...".
extern const char* const TicketSelect;

// Reads a row of TicketSelect.
Ticket scanTicket(const sqlite::Statement& st);

// The next free number of `formaat` at `nu`, recorded as handed out; inside the transaction
// that stores the ticket.
Uitkomst<std::string> neemNummer(sqlite::Database& db, const NummerFormaat& formaat, Moment nu);

}  // namespace orvanta::store
