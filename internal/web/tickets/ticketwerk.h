// Work on one ticket from its page: the reply or internal note, the change form
// (status, kind, planned date, deadline, assignee, priority), the per-ticket
// notification switch, the directly written fields (team, caller, location,
// category, planned date with deadline), the trash with restore and wipe, and
// the agent's in-app notifications page.
//
// Every handler runs behind the guards its route names (routesTicketWerk) and
// on a handler thread; none keeps state of its own. Refusals are plain-text
// HTTP errors in Dutch, which the error-page layer turns into the styled page.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "store/gebruiker.h"

namespace orvanta::web {

class Server;

void routesTicketWerk(Server& s);

// POST /tickets/{nummer}/reactie
void reactie(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/wijzig
void wijzig(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/meldingen
void ticketMeldingen(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/velden
void ticketVelden(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/verwijderen, /herstellen, /wissen
void ticketVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);
void ticketHerstellen(const Server& s, http::Request& r, http::ResponseWriter& w);
void ticketWissen(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /prullenbak
void prullenbakScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /notificaties, POST /notificaties/gelezen
void notificatiesScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void notificatiesGelezen(const Server& s, http::Request& r, http::ResponseWriter& w);

// The agent line in front of Teams replies (setting teams_agent_naam: "uit" none,
// "voornaam" the call name, else the full name), in the caller language; may be empty.
std::string afzenderVoorTeams(const Server& s, const store::Gebruiker& g);

}  // namespace orvanta::web
