// The message texts of the settings page (mail and Teams texts per team) and the
// reset of every staff member's notification choices to those of his roles.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace orvanta::web {

class Server;

// POST "/instellingen/berichten": stores one text (kind, key, team) and the warning
// about unknown placeholders.
void berichtenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/meldingen/gelijkzetten".
void meldingenGelijkzetten(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesTekstbeheer(Server& s);

}  // namespace orvanta::web
