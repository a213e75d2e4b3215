#include "web/acmeuitdaging.h"

#include "acme/acme.h"
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

// The key authorisation of a pending check is the whole body; any other token is unknown.
void acmeUitdaging(const Server&, http::Request& r, http::ResponseWriter& w) {
    auto antwoord = acme::Uitdaging(r.PathValue("token"));
    if (!antwoord) return http::NotFound(w);
    w.Header().Set("Content-Type", "text/plain");
    w.WriteHeader(200);
    w.Write(*antwoord);
}

}  // namespace

void routesAcmeUitdaging(Server& s) {
    moet(s.route("GET /.well-known/acme-challenge/{token}", Bewaking::open, Baan::verzoek, op(s, acmeUitdaging)));
}

}  // namespace orvanta::web
