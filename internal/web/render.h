// Writing pages: a whole page (`render`), one block for an htmx partial update
// (`renderDeel`), and a page in the common frame (`basis`), which first fills
// the data the frame reads. Beside them the team visibility rules that every
// ticket list and action obeys, and the menu counters.
//
// All functions may be called from any handler thread; they keep no state and
// read the store on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "store/gebruiker.h"
#include "store/store.h"
#include "store/team.h"
#include "template/template.h"

namespace orvanta::web {

class Server;

// Executes "<pagina>.html" with `data`, after setting "Taal" (the default
// language, only when absent), "Pagina" (the page name), "Live" (true for the
// page "ticket" only) and "Jaar" (the current year in the desk's zone). The page
// is built whole before anything is sent: an execution error logs
// "sjabloon <pagina>: <cause>" and answers 500 instead.
void render(const Server& s, http::ResponseWriter& w, std::string_view pagina, tmpl::Map data = {});
// As render, answered with `status`: a form shown again with its error and what
// the visitor typed (422).
void render(const Server& s, http::ResponseWriter& w, std::string_view pagina, tmpl::Map data, int status);
// Executes the named block; sets "Taal" only when absent. Errors log "deel <blok>: <cause>".
void renderDeel(const Server& s, http::ResponseWriter& w, std::string_view blok, tmpl::Map data = {});
// Fills the common page data (user, language, organisation, flags, rights,
// notices, menu counters; keys the handler set are overwritten) and renders.
void basis(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view pagina,
           tmpl::Map data = {});
// As basis, answered with `status` (see render).
void basis(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view pagina, tmpl::Map data,
           int status);
// The common page data alone, as basis puts it in (for tests and for handlers
// that need the language before rendering).
void vulBasis(const Server& s, const http::Request& r, std::string_view pagina, tmpl::Map& data);

// GET "/menu/tellers": the three counters as JSON. Records no look.
void menuTellers(const Server& s, http::Request& r, http::ResponseWriter& w);

// ---- team visibility. Each answers the store's error when it cannot read what it needs;
//      a caller that cannot answer it must take the narrowest view, never the widest.
// A coordinator of an active, distributing team.
Uitkomst<bool> isVerdeler(store::Store& db, const store::Gebruiker& g);
// Administrators, managers and distributors see every team.
Uitkomst<bool> onbeperkt(store::Store& db, const store::Gebruiker& g);
// The teams whose tickets the user may see: std::nullopt for all teams; {-1}
// for a user in no team (no ticket has team -1, so only their own tickets).
Uitkomst<std::optional<std::vector<int64_t>>> teamScope(store::Store& db, const store::Gebruiker& g);
Uitkomst<bool> magTeam(store::Store& db, int64_t teamID, const store::Gebruiker& g);
// The teams the user may pick, in name order (without mailbox or counts).
Uitkomst<std::vector<store::Team>> zichtbareTeams(store::Store& db, const store::Gebruiker& g);

// A safe return path: begins with "/" but not "//", and holds no control
// character and no backslash; else "/".
std::string veiligTerug(std::string_view terug);

}  // namespace orvanta::web
