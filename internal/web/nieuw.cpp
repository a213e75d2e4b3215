// New tickets and similar items, caller messages and caller templates.
#include "web/gebieden.h"
#include "web/melderbericht.h"
#include "web/web.h"

namespace orvanta::web {

void routesNieuw(Server& s) {
    moet(s.route("POST /instellingen/melder-sjabloon", Bewaking::agent, op(s, melderSjabloonOpslaan)));
    moet(s.route("POST /instellingen/melder-sjabloon/verwijderen", Bewaking::agent, op(s, melderSjabloonVerwijderen)));
    moet(s.route("POST /instellingen/melder-sjabloon/test", Bewaking::agent, op(s, melderSjabloonTest)));
}

}  // namespace orvanta::web
