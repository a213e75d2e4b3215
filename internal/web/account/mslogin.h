// Signing in with a Microsoft work account: the device-code way (the desk shows
// a code the user types at Microsoft, then presses a button to let the desk
// ask whether that is done) and the redirect way (authorization code with
// PKCE, only where the desk is reached over HTTPS). Either way the account must
// be an active agent of the desk's own tenant (`msGebruiker`).
//
// Handlers run on any handler thread; the only shared state is the table of
// pending device sign-ins (mslogin_logica.h).
#pragma once

#include <string>

#include "http/http.h"

namespace orvanta::web {

class Server;

void routesMicrosoft(Server& s);

// 32 random bytes as unpadded URL-safe base64 (43 characters): a state or a PKCE verifier.
std::string willekeurigeTekst();

void loginMicrosoftStart(const Server& s, http::Request& r, http::ResponseWriter& w);
void loginMicrosoftScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void loginMicrosoftPoll(const Server& s, http::Request& r, http::ResponseWriter& w);
void loginMicrosoftDoorsturen(const Server& s, http::Request& r, http::ResponseWriter& w);
void loginMicrosoftTerug(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
