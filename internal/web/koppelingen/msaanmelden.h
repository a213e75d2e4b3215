// The Microsoft 365 wizard's sign-in routes: open, cancel, the own app registration, the
// service-desk account, consent, the service-desk sign-in, its poll and the notice of an
// older app. All for administrators; each answers 303 back to the wizard's section.
#pragma once

#include "http/http.h"
#include "msbeheer/msaanmelden.h"

namespace orvanta::web {

class Server;

void routesMsAanmelden(Server& s);

// The texts of the older connection routes in the language of the request's reader;
// Microsoft's errors as friendly advice.
msbeheer::msTaal msTaalVoor(const Server& s, const http::Request& r);

}  // namespace orvanta::web
