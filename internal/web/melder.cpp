// New tickets, caller messages and templates, the follow link and the public report form.
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

void routesMelder(Server&) {}

}  // namespace orvanta::web
