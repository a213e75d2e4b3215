// The ticket page, ticket access, standard answers and ticket attachments.
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

void routesTicket(Server&) {}

}  // namespace orvanta::web
