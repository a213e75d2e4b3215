// The queue and the dashboard.
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

void routesWachtrij(Server&) {}

}  // namespace orvanta::web
