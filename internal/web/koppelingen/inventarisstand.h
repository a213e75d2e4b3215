// The progress of the directory inventory as JSON, asked every 2 seconds by the pages
// that follow a run. For the right "koppelingen.beheren" only.
#pragma once

#include "web/web.h"

namespace orvanta::web {

// GET /koppelingen/apparaten/status: {"bezig", "stap", "resultaat", "fout"} in that order.
void apparatenStatus(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesInventarisStand(Server& s);

}  // namespace orvanta::web
