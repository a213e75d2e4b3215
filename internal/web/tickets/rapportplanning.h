// The report schedules on the report page: the section's data, saving a
// schedule, deleting one and sending one at once. The mail itself and the
// scheduled sends are the notification worker's (notify/rapport.h).
//
// Only a user with the right "rapportage.bekijken" and the role beheerder or
// manager plans reports; the three posts refuse everybody else with 403.
// Every function may be called from any handler thread.
#pragma once

#include <string_view>

#include "fout/fout.h"
#include "http/http.h"
#include "store/gebruiker.h"
#include "store/rapportplanning.h"
#include "template/template.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::web {

class Server;

// Whether the user may plan reports.
Uitkomst<bool> magRapportPlannen(store::Store& db, const store::Gebruiker& g);

// The schedule the form describes: "naam" trimmed ("Rapport servicedesk" when
// empty), "frequentie" ("week" unless "dag" or "maand"), the day from "maanddag"
// for a monthly and "weekdag" otherwise (0 when unreadable), "tijd" ("07:00"
// unless a valid clock time), "team" when that team exists and the user may use
// it (else every team) and "ontvangers" as typed. Its Adressen may be empty: the caller
// refuses that. Errors: a failed read of the user's teams.
Uitkomst<store::RapportPlanning> planningUitFormulier(store::Store& db, const http::Values& velden,
                                                      const store::Gebruiker& g);

// The section's page data: MagPlannen, Planningen, Melding (the query's "melding")
// and GeenLink (the desk knows no own address).
// A failed read is logged and shows no schedules.
void planningData(store::Store& db, const store::Gebruiker& g, const http::Values& query, tmpl::Map& data);

// POST /rapportage/planning, /rapportage/planning/{id}/verwijderen, /rapportage/planning/{id}/nu
void rapportPlanningBewaar(const Server& s, http::Request& r, http::ResponseWriter& w);
void rapportPlanningVerwijder(const Server& s, http::Request& r, http::ResponseWriter& w);
void rapportPlanningNu(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
