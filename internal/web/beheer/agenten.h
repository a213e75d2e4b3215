// The staff page "/agents": everyone who can sign in to the staff side, with
// adding (with a password, or invited by mail with a one-time code), roles,
// expiry, second factor, notification subscriptions, Teams chat, AI permissions
// and removal. Two guards keep administrator accounts and the administrator role
// in the hands of administrators.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "i18n/catalogus.h"
#include "web/mailen.h"

namespace orvanta::web {

class Server;

// The roles a form asks for. "rollen" holds the ticked boxes; without any, the base
// role is the field "rol" as posted and there are no extra roles.
struct RolKeuze {
    std::string basis;               // beheerder, agent or melder (or "rol" as posted)
    std::vector<std::string> extra;  // agent, manager, servicemanager that differ from the base
    bool operationeel = false;       // works tickets: an agent-like base or extra role
};
RolKeuze rolUitVinkjes(const std::vector<std::string_view>& rollen, std::string_view rol);

// The stored expiry of a form value: a date (ten characters) becomes the end of that
// day in UTC, anything else is kept trimmed; blank stays empty (no expiry).
std::string datumInvoer(std::string_view invoer);

// The rule ids of the field "regels": values above 0, in posted order.
std::vector<int64_t> regelIDs(const http::Values& form);

// The right "gebruikers.beheren" of the acting user; answers 403 (or 500) itself when
// it is off (or cannot be read). Guards every change on the staff and callers pages.
bool magGebruikersBeheren(const Server& s, http::ResponseWriter& w, const http::Request& r);

// The guard before any change to another account: answers 403 and returns true when a
// non-administrator acts on an administrator's account.
bool beheerderBeschermd(const Server& s, http::ResponseWriter& w, const http::Request& r, int64_t id);
// Whether the acting user may give `rol`; answers 403 and returns false when a
// non-administrator gives "beheerder".
bool magRolGeven(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view rol);

// The invitation of a newly added staff member: welcome, link, code and how long it lasts,
// four blocks joined by a blank line, without a final line break.
AanmeldMail nieuweAgentMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view organisatie,
                            std::string_view adres, std::string_view code);

void agentsScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void agentToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w);
void agentWijzigen(const Server& s, http::Request& r, http::ResponseWriter& w);
void agentVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesAgenten(Server& s);

}  // namespace orvanta::web
