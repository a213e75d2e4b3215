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
#include <utility>
#include <vector>

#include "http/http.h"
#include "sla/sla.h"
#include "store/gebruiker.h"

namespace orvanta::web {

class Server;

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

// The CC list of a reply: fields split at spaces, ",", ";", tabs and line ends; each must
// be a plausible mail address without control characters and without ".." (else the error
// "Dit is geen geldig CC-adres: " and the field); a repeat in other case is dropped; more
// than ten give "Maximaal tien CC-adressen.". Returns the list as typed, in order, and the
// Dutch error text (empty when the list is good).
std::pair<std::vector<std::string>, std::string> parseCC(std::string_view tekst);

// The agent line in front of Teams replies (setting teams_agent_naam: "uit" none,
// "voornaam" the call name, else the full name), in the caller language; may be empty.
std::string afzenderVoorTeams(const Server& s, const store::Gebruiker& g);

// Whether a form time ("2026-03-05T14:07" local in `zone`, or any ticket-time form) and a
// stored time mean the same moment; texts that cannot be read are compared byte for byte.
bool zelfdeMoment(std::string_view formTekst, std::string_view opgeslagen, const sla::Zone& zone);

// A planned date as it is stored: a typed local date and time ("2026-03-05T14:07") becomes
// the moment it names in `zone`; any other text is kept as typed.
std::string geplandVoorOpslag(std::string_view tekst, const sla::Zone& zone);

}  // namespace orvanta::web
