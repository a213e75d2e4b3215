// The routes of the settings and people pages, in the order the route list shows them.
#include "web/beheer/agenten.h"
#include "web/beheer/apitokens.h"
#include "web/beheer/auditlog.h"
#include "web/beheer/https.h"
#include "web/beheer/instellingen.h"
#include "web/beheer/inventaris.h"
#include "web/beheer/lijstbeheer.h"
#include "web/beheer/logo.h"
#include "web/beheer/melders.h"
#include "web/beheer/netwerk.h"
#include "web/beheer/persoon.h"
#include "web/beheer/soevereiniteit.h"
#include "web/beheer/talenbeheer.h"
#include "web/beheer/teambeheer.h"
#include "web/beheer/tekstbeheer.h"
#include "web/gebieden.h"

namespace orvanta::web {

// Gives each area its own registration call, so paths and guards stay beside the handlers they
// belong to. routesPersoon, for one, adds the download and erasure under /gebruikers/{id}. A new
// area needs its header included above and a call here, at the place where the list should show
// it.
void gebiedBeheer(Server& s) {
    routesAgenten(s);
    routesMelders(s);
    routesNetwerk(s);
    routesHTTPS(s);
    routesPersoon(s);
    routesInventaris(s);
    routesInstellingen(s);
    routesSoevereiniteit(s);
    routesLijstbeheer(s);
    routesTekstbeheer(s);
    routesAPITokens(s);
    routesLogo(s);
    routesAuditlog(s);
    routesTeambeheer(s);
    routesTalenbeheer(s);
}

}  // namespace orvanta::web
