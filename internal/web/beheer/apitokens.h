// REST API tokens on the settings page: making one (shown once, on the page that
// answers the post) and revoking one.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "store/gebruiker.h"

namespace orvanta::web {

class Server;

// The role a token asked for as `rol` gets: "agent", "manager" or "beheerder", any
// other word "agent".
std::string tokenRol(std::string_view rol);
// Whether `g` may hand out a token of that role: nobody gives a token more than he
// holds himself, so only administrators make administrator tokens and only
// managers and administrators make manager tokens.
bool magTokenRol(const store::Gebruiker& g, std::string_view rol);

// POST "/instellingen/api": "actie" nieuw (naam, rol, team) or verwijder (id).
void apiTokensBeheer(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesAPITokens(Server& s);

}  // namespace orvanta::web
