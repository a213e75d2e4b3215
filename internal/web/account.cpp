// Sign-in by mailed code, invitations, password reset, the second factor, the own profile and avatars.
#include "web/aanmelden.h"
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web {

NaFactor tweedeStap(const Server&) {
    return {};
}

void routesAccount(Server&) {}

}  // namespace orvanta::web
