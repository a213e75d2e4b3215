// The answer to Let's Encrypt's port-80 check, open to everyone.
#pragma once

namespace orvanta::web {

class Server;

// GET /.well-known/acme-challenge/{token}
void routesAcmeUitdaging(Server& s);

}  // namespace orvanta::web
