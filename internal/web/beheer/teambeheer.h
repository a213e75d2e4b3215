// Teams and the rights matrix on the settings pages: make, change and delete a
// team, choose its members and coordinators, and save the matrix of the sixteen
// rights for the whole desk or for one team.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "http/http.h"
#include "store/gebruiker.h"

namespace orvanta::web {

class Server;

// Who may join a team: active users whose base role is not melder.
bool kanTeamlidZijn(const store::Gebruiker& g);

// The ids of the users in `gebruikers` who may join a team.
std::set<int64_t> teamKandidaten(const std::vector<store::Gebruiker>& gebruikers);

struct TeamKeuze {
    std::map<int64_t, std::string> leden;   // user id -> "agent" or "servicemanager"
    std::map<int64_t, bool> coordinatoren;  // members whose "coord_" box is ticked
};
// The members chosen in a posted "leden" form: each field "lid_<id>" with the value
// agent or servicemanager, for a candidate only (a crafted id of anyone else is
// passed over); coordinators among those members.
TeamKeuze teamKeuze(const http::Values& v, const std::set<int64_t>& kandidaten);

// POST "/instellingen/team": "actie" leden, nieuw, wijzig or verwijder.
void teamBeheer(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/rechten[?team=<id>]": all 64 boxes of the matrix.
void rechtenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesTeambeheer(Server& s);

}  // namespace orvanta::web
