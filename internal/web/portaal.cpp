// The public report form and the follow link of a ticket.
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

void routesPortaal(Server&) {}

}  // namespace orvanta::web
