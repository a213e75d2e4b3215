// Where a route's handler runs. A route that waits on an outside service or does
// long work names its lane where it is registered (Server::route); the lane's own
// threads serve it beside the request threads, so however many such requests
// wait, every other page is served at once. Only requests that passed their
// route's door (a valid session or token, the form token) queue in a lane; each
// lane's queue is bounded, and so is what one user holds of it.
#pragma once

#include <cstddef>
#include <vector>

#include "http/server.h"

namespace orvanta::web {

enum class Baan : std::size_t {
    verzoek = 0,  // the request threads: everything quick
    ai,           // model calls: drafts, the model list
    kennis,       // indexing knowledge sources and solved tickets
    koppeling,    // the administrator's tests and rounds with outside services
    importeren,   // CSV and sovereignty imports and exports
    aanmelden,    // sign-in with Microsoft: the return and the device code
    onderhoud,    // the administrator's long jobs: backup, archive, trash, the firewall's programs
    mail,         // pages that send a mail while they answer
};

// The size of each lane, in the order of Baan from `ai`.
std::vector<http::LaneOptions> baanMaten();

}  // namespace orvanta::web
