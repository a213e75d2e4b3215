// The agents' start page: the queue of tickets with its filters and sort order,
// the dashboard tiles above it, and the two parts of the page that refresh
// themselves ("/wachtrij/deel", "/dashboard/deel").
//
// Beside the handlers stand the small services other pages share: the refresh
// interval, the priority names, the queue filter (bulk actions read their scope
// with it from a posted form) and the duration texts of the averages.
//
// Every function may be called from any handler thread; nothing here keeps
// state. The one thing written is the user's sort order (a setting) and, by the
// list part, the moment of the user's last look at the queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "i18n/catalogus.h"
#include "store/gebruiker.h"
#include "store/store.h"
#include "store/ticket.h"
#include "template/template.h"

namespace orvanta::web {

class Server;

void routesWachtrij(Server& s);

// The seven sort keys of the queue, in the order the headers list them.
inline constexpr std::string_view kSorteerSleutels[] = {"binnen", "nummer",   "onderwerp", "prioriteit",
                                                        "status", "eigenaar", "klaar"};
// The filter parameters that links, the poll address and the bulk form carry
// along ("volgorde" and "stand" never are).
inline constexpr std::string_view kMeegenomenVelden[] = {"filter", "zoek", "team", "prioriteit", "kanaal",
                                                         "soort",  "van",  "tot",  "agent"};

// Seconds between two refreshes of tiles and list: `wachtrij_interval`, 30 when
// empty or unreadable, kept within 10..300.
int verversInterval(store::Store& db);

// May look at another agent's queue: administrators, managers and the service
// manager of any team.
bool magAgentKiezen(store::Store& db, const store::Gebruiker& g);

// The queue filter from a table of parameters (the query string, or a posted
// form for bulk actions) for this user. A value that does not parse is left out;
// the team scope of the user always applies. Never sets Alles.
store::Filter wachtrijFilter(store::Store& db, const http::Values& p, const store::Gebruiker& g);

// Whether `v` is one of the seven keys, a colon and exactly "op" or "af".
bool geldigeVolgorde(std::string_view v);
// The sort order of the request: a valid "volgorde" is stored for the user and
// used; otherwise the stored one, "binnen:af" when none is stored.
std::string wachtrijVolgorde(store::Store& db, const http::Request& r, const store::Gebruiker& g);

// The start of the local day of a "2026-03-31" date as stored time text, or
// with `totEinde` the last millisecond of that day. std::nullopt for a text
// that is no such date. Local means the desk's time zone `zone`.
std::optional<std::string> lokaleDag(std::string_view datum, bool totEinde, const sla::Zone& zone);

// The announcement of the day: the text, a code that changes with text, start
// or end, and whether today lies within its days (both included).
struct Mededeling {
    std::string tekst;
    std::string code;  // empty unless actief
    bool actief = false;
};
Mededeling mededeling(store::Store& db, store::Moment nu);

// Hours as the averages line writes them ("30 min", "1.5 uur", "2.1 dagen", "nog geen data"), in `taal`.
std::string duurTekst(const Server& s, std::string_view taal, double uren);

// GET "/" and "/wachtrij": the whole page.
void wachtrij(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET "/wachtrij/deel": the list alone; counts as a look at the queue.
void wachtrijDeel(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET "/dashboard/deel": the tiles alone.
void dashboardDeel(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
