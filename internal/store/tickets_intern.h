// Shared pieces of the store's ticket code; internal to the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlite/sqlite.h"
#include "store/ticket.h"

namespace orvanta::store {

// "SELECT <35 columns> FROM tickets t LEFT JOIN ..." in the order of the Ticket
// fields; callers append " WHERE ...".
extern const char* const TicketSelect;

// Reads a row of TicketSelect.
Ticket scanTicket(const sqlite::Statement& st);

// The history label of a status ("Wacht op melder" for wacht); other values unchanged.
std::string statusLabel(std::string_view status);

}  // namespace orvanta::store
