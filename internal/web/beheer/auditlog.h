// The audit log page.
#pragma once

#include "http/http.h"

namespace orvanta::web {

class Server;

void routesAuditlog(Server& s);

// For every signed-in user holding audit.bekijken, agent or not: the newest 300 entries
// that match the search, with a notice while entries are not being written.
void auditScherm(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
