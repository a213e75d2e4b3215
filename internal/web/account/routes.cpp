// The routes of sign-in and the own account, in the order the route list shows them.
#include "web/account/aanmelden.h"
#include "web/account/account.h"
#include "web/account/mslogin.h"
#include "web/agentuitnodiging.h"
#include "web/gebieden.h"

namespace orvanta::web {

void gebiedAccount(Server& s) {
    routesAanmelden(s);
    routesAccount(s);
    routesMicrosoft(s);
    zetAgentenUitnodigen(s, nieuweAgentsUitnodigen);
}

}  // namespace orvanta::web
