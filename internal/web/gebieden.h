// The areas of the desk and their routes.
//
// Each area keeps its handlers and its route registration in its own file;
// `Server::routes` calls the registrations below in this order, and that order
// is the order in which the route list shows them. A registration adds routes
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

void routesAanmelden(Server& s);    // sign-in, first name, manual, counters, event stream, small frame services
void routesAccount(Server& s);      // mailed codes, invitations, reset, second factor, profile, avatars
void routesWachtrij(Server& s);     // queue and dashboard
void routesTicket(Server& s);       // ticket page, standard answers, attachments
void routesTicketWerk(Server& s);   // reply, change, fields, trash, notifications page
void routesNieuw(Server& s);        // new ticket, similar items, caller templates
void routesPortaal(Server& s);      // public report form and follow link
void routesMicrosoft(Server& s);    // sign-in with a Microsoft work account
void routesKoppelingen(Server& s);  // integrations: mailboxes and outgoing mail

}  // namespace orvanta::web
