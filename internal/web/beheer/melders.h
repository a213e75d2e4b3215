// The callers page "/gebruikers": the people who report to the desk (base role
// melder), with a filter, changing and deleting one caller, and six bulk actions
// on the ticked callers or on every caller of the current filter (the latter after
// a confirmation page).
//
// The single-caller routes act only on accounts whose base role is melder; staff
// accounts are managed on the staff page alone.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "http/http.h"
#include "store/gebruiker.h"

namespace orvanta::web {

class Server;

struct MelderFilter {
    std::string zoek;    // first value, trimmed and lowered
    std::string status;  // "", actief, uitgezet, handmatig or zonder_tickets
};
MelderFilter melderFilter(const http::Values& v);

// The callers among `gebruikers` that pass the filter, in the given order. Used by the page
// and by the filter scope of the bulk action, so both select the same callers.
std::vector<store::Gebruiker> meldersVoorFilter(const std::vector<store::Gebruiker>& gebruikers,
                                                const MelderFilter& filter, const std::set<int64_t>& zonderTickets);

void meldersScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void melderWijzigen(const Server& s, http::Request& r, http::ResponseWriter& w);
void melderVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);
void gebruikersBulk(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesMelders(Server& s);

}  // namespace orvanta::web
