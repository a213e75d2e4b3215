// The routes of the ticket pages, in the order the route list shows them.
#include "web/gebieden.h"
#include "web/tickets/archief.h"
#include "web/tickets/bulk.h"
#include "web/tickets/concept.h"
#include "web/tickets/kennis.h"
#include "web/tickets/mailfilter.h"
#include "web/tickets/nieuw.h"
#include "web/tickets/problemen.h"
#include "web/tickets/rapport.h"
#include "web/tickets/ticketscherm.h"
#include "web/tickets/ticketwerk.h"
#include "web/tickets/wachtrij.h"

namespace orvanta::web {

void gebiedTickets(Server& s) {
    routesWachtrij(s);
    routesTicket(s);
    routesConcept(s);
    routesTicketWerk(s);
    routesBulk(s);
    routesMailFilter(s);
    routesRapport(s);
    routesNieuw(s);
    routesArchief(s);
    routesProblemen(s);
    routesKennis(s);
}

}  // namespace orvanta::web
