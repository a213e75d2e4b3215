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
#include <string>
#include <vector>

#include "http/http.h"
#include "store/gebruikers.h"

namespace orvanta::web {

class Server;

// The filter of the page and of the bulk action's filter scope: "zoek" trimmed and lowered,
// "status" as given. The page reads it through MeldersOpPagina and the filter scope through
// SelecteerMelders, both with the store's one set of conditions, so they always select the
// same callers.
using MelderFilter = store::MelderZoek;
MelderFilter melderFilter(const http::Values& v);

// How many callers one page of the list shows; a desk with no more callers than this
// sees them all at once, as a small desk always did.
inline constexpr int64_t kMeldersPerPagina = 200;

void meldersScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void melderWijzigen(const Server& s, http::Request& r, http::ResponseWriter& w);
void melderVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);
void gebruikersBulk(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesMelders(Server& s);

}  // namespace orvanta::web
