// Replies, ticket changes and fields, the trash and the notifications page.
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

void routesTicketWerk(Server&) {}

}  // namespace orvanta::web
