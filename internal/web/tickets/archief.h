// The archive screens (list, archived ticket, restore) and the manual archive run;
// routesArchief also registers the audit log page (auditlog.h), which sits beside them.
#pragma once

#include "http/http.h"

namespace orvanta::web {

class Server;

void routesArchief(Server& s);

void archiefScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void archiefTicket(const Server& s, http::Request& r, http::ResponseWriter& w);
// Bringing a ticket back changes the live queue: besides looking at the archive it needs
// the right to restore tickets in the ticket's team.
void archiefTerugzetten(const Server& s, http::Request& r, http::ResponseWriter& w);
// The run always redirects to the settings page; a failure shows there as archief_fout.
void archiefUitvoeren(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
