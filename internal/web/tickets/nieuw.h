// The new-ticket page: an agent enters a report taken by phone or at the desk,
// sees tickets, problems and knowledge articles that look alike while typing,
// and either adds the report to an existing ticket or makes a new one. No
// message goes to the caller from here.
//
// The handlers keep no state between requests (the merge and problem choices
// live in the form); any handler thread may run them.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/http.h"

namespace orvanta::web {

class Server;

void routesNieuw(Server& s);

// GET "/nieuw": the form.
void nieuwScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/nieuw": merge into the chosen ticket, or make a new one; 303 to the ticket.
void nieuw(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET "/nieuw/vergelijkbaar": the similar tickets, problems and articles for the typed text.
void nieuwVergelijkbaar(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET "/nieuw/bekijk/{soort}/{id}": the preview of a problem or an article.
void nieuwBekijk(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET "/kennis/tekst/{id}": a published article's trimmed content as plain text.
void kennisTekst(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
