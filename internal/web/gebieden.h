// The areas of the desk and their routes.
//
// Each area is a folder below this one and a library of its own, holding its
// handlers and their route registration; an area depends on the web core (this
// folder) and never on another area. `alleGebieden` registers the areas in the
// order below, and that order is the order in which the route list shows them;
// within an area its registration gives the order. A registration adds routes
// with `Server::route` and the guards the route table gives, through `moet`.
//
// Handlers are plain functions of the Server they run in; the routes hold a
// reference to it, which is safe because the Server owns its route table.
#pragma once

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::web {

class Server;

// A registration that fails is a fault of this build (two routes collide): stop before serving.
void moet(Leeg uitkomst);

// A handler function as a route handler bound to `s`.
using PaginaFunctie = void (*)(const Server&, http::Request&, http::ResponseWriter&);
http::Handler op(const Server& s, PaginaFunctie f);

void gebiedAccount(Server& s);      // account/: sign-in, first name, manual, counters, event stream, mailed codes,
                                    // invitations, second factor, profile, sign-in with Microsoft
void gebiedTickets(Server& s);      // tickets/: queue and dashboard, ticket page and work, bulk, mail filters,
                                    // reports, new ticket, archive, problems, knowledge
void gebiedPortaal(Server& s);      // portaal/: public report form and follow link
void gebiedKoppelingen(Server& s);  // koppelingen/: integrations: mailboxes and outgoing mail
void gebiedBeheer(Server& s);       // beheer/: settings and people: agents, callers, teams, lists, texts,
                                    // languages, logo, API tokens, audit log, inventory, network
void gebiedAPI(Server& s);          // api/: the REST API and the bot

// Every area, in the order above (Opties::gebieden of the whole desk).
void alleGebieden(Server& s);

}  // namespace orvanta::web
