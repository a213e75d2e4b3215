// New tickets and similar items, caller messages and caller templates.
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

void routesNieuw(Server&) {}

}  // namespace orvanta::web
