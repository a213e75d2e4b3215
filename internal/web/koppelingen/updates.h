// The updates page of the administrator ("/koppelingen/updates": version and
// channel, a found release, the last check and installation attempt, the
// update settings, check now and install now) and the tray's local request
// "POST /lokaal/bijwerken". All work behind them is the update worker's.
//
// The local request needs no sign-in: only a request from this machine that
// the tray marks, without a browser's Origin and not through a proxy, reaches
// it; anything else gets the plain not-found answer. Its answer is written
// when the attempt has ended, from a task of its own: no handler thread waits.
#pragma once

namespace orvanta::web {

class Server;

void routesUpdates(Server& s);

}  // namespace orvanta::web
