// Bulk actions on tickets from the queue: one action applied to the ticked
// tickets or to every ticket of the queue's current filter, the latter only
// after a confirmation page; and emptying the whole trash.
//
// The confirmation page, the reader of the ticked ids and the return query are
// shared with other bulk forms (bulkbevestiging.h).
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"
#include "store/ticket.h"
#include "web/bulkbevestiging.h"

namespace orvanta::web {

class Server;

// ---- ticket actions

// The actions with their label keys, in the order the bar offers them.
struct BulkActie {
    std::string_view code;
    std::string_view label;
};
inline constexpr BulkActie kBulkActies[] = {
    {"mij", "bulk.ticket_mij"},
    {"nieuw", "status.nieuw"},
    {"in_behandeling", "status.in_behandeling"},
    {"wacht", "status.wacht"},
    {"opgelost", "bulk.ticket_opgelost"},
    {"sluiten", "bulk.ticket_sluiten"},
    {"heropenen", "bulk.ticket_heropenen"},
    {"prullenbak", "bulk.ticket_prullenbak"},
};
std::optional<BulkActie> bulkActie(std::string_view code);

// Whether the action passes the ticket by because of its status ("prullenbak" and "mij"
// never do: the trash depends on a right, assigning on nothing).
bool bulkOverslaan(std::string_view actie, const store::Ticket& t);

// The change the action makes to one ticket for the acting user (not for "prullenbak").
store::Wijziging bulkWijziging(std::string_view actie, int64_t gebruiker, std::string reden);

// The queue's filter values of a posted form to carry back: the first value of each of the
// nine filter fields, when it is not empty, in the queue's order of those fields.
std::vector<std::pair<std::string, std::string>> bulkTerugWaarden(const http::Values& form);

// POST /wachtrij/bulk
void ticketsBulk(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /prullenbak/legen: administrators only.
void prullenbakLegen(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesBulk(Server& s);

}  // namespace orvanta::web
