/*
 * Serves the audit log page: the handler checks the right, searches the store and hands the rows
 * to the page template, and the route function hangs that handler on the server.
 */
#include "web/beheer/auditlog.h"

#include "i18n/schermteksten.h"
#include "store/audit.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

void auditScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    if (!magOfWeiger(w, store::Mag(db, "audit.bekijken", s.gebruikerUit(r)), i18n::foutmelding::Auditlog)) return;
    // The trimmed search text serves twice: it filters the entries and goes back to the page as
    // Zoek, so the search field keeps what was asked.
    const std::string zoek(text::Trim(r.query.Get("zoek")));
    auto regels = store::LijstAudit(db, zoek, 300);
    // A failed query ends here with an error answer, so the page is not drawn with an empty list
    // that would look like an empty log.
    if (!regels) return storeFout(w, regels.error(), "auditlog");
    tmpl::List lijst;
    for (const auto& a : *regels) {
        lijst.push_back(tmpl::Map{
            {"Op", a.Op},
            {"UserNaam", a.UserNaam},
            {"IP", a.IP},
            {"ObjectSoort", a.ObjectSoort},
            {"ObjectID", a.ObjectID},
            {"Details", a.Details},
            {"CreatedAt", a.CreatedAt},
        });
    }
    basis(s, w, r, "audit",
          tmpl::Map{{"Regels", std::move(lijst)}, {"Zoek", zoek}, {"AuditAan", db.Aan(store::inst::AuditAan)}});
}

void routesAuditlog(Server& s) {
    moet(s.route("GET /instellingen/audit", Bewaking::agent, Baan::verzoek, op(s, auditScherm)));
}

}  // namespace orvanta::web
