// The addresses of the Microsoft redirect sign-in, shared by the sign-in pages and the
// integrations page that shows them to the administrator.
#pragma once

#include <string>

#include "http/http.h"

namespace orvanta::web {

class Server;

// The redirect sign-in can be offered: the request counts as HTTPS, or an HTTPS
// listener runs that the sign-in can move to.
bool msDoorsturen(const Server& s, const http::Request& r);
// The return address registered with Microsoft for this request: on the desk's HTTPS address.
std::string msTerugAdres(const Server& s, const http::Request& r);

}  // namespace orvanta::web
