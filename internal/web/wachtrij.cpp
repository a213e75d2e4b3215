// The queue, the dashboard, the ticket page and ticket attachments.
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

void routesWachtrij(Server&) {}

}  // namespace orvanta::web
