// The routes of the Microsoft 365 section once an account is linked: the permission
// check, the full check and the connection test, the Teams channel choice and its
// clearing, a channel pass now, disconnecting a part and wiping the connection. All
// are for administrators and answer 303 back to the section.
#pragma once

namespace orvanta::web {

class Server;

void routesMsControle(Server& s);

}  // namespace orvanta::web
