// The knowledge sources on the integrations page: adding a source, reading it now,
// its stored text, and reading one uploaded document. Administrators only.
#pragma once

#include "web/web.h"

namespace orvanta::web {

void routesBronnen(Server& s);
// The page data of the sources card: "Bronnen". The last read's outcome is the status
// record toestand::Kennisbron, which the page reads itself.
void bronnenData(store::Store& db, tmpl::Map& data);

}  // namespace orvanta::web
