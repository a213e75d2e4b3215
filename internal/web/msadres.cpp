/*
 * Derives both the offer of the sign-in and its return address from the server's HTTPS state for
 * the request.
 */
#include "web/msadres.h"

#include "web/web.h"

namespace orvanta::web {

bool msDoorsturen(const Server& s, const http::Request& r) {
    return s.isHTTPS(r) || s.HTTPSPoort() > 0;
}

// The last character of httpsAdres makes way for the path's own slash, so that address must not be
// empty.
std::string msTerugAdres(const Server& s, const http::Request& r) {
    std::string basis = s.httpsAdres(r);
    basis.pop_back();
    return basis + "/login/microsoft/terug";
}

}  // namespace orvanta::web
