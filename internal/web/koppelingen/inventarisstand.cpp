/*
 * Answers a poll for the state of the directory inventory with one small JSON object, after
 * checking the caller's right. Whether a run is busy comes from the inventory itself, the texts
 * from inventarisUitslag.
 */
#include "web/koppelingen/inventarisstand.h"

#include <nlohmann/json.hpp>

#include "inventaris/inventaris.h"
#include "store/teams.h"
#include "web/gebieden.h"
#include "web/inventarisuitslag.h"
#include "web/kader.h"
#include "web/storefout.h"

namespace orvanta::web {

void apparatenStatus(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "koppelingen.beheren", s.gebruikerUit(r)), "Alleen een beheerder kan dit."))
        return;
    const InventarisUitslag u = inventarisUitslag(s, r);
    // The ordered kind of JSON object keeps the keys as written here; the plain one would sort
    // them by name.
    nlohmann::ordered_json stand{
        {"bezig", inventaris::Bezig()}, {"stap", u.stap}, {"resultaat", u.resultaat}, {"fout", u.fout}};
    w.Header().Set("Content-Type", "application/json");
    // The same address is asked again and again during a run, so a cached answer would show an old
    // step.
    w.Header().Set("Cache-Control", "no-store");
    // A stored text with broken UTF-8 is shown with replacement characters, never refused.
    w.Write(stand.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void routesInventarisStand(Server& s) {
    moet(s.route("GET /koppelingen/apparaten/status", Bewaking::agent, Baan::verzoek, op(s, apparatenStatus)));
}

}  // namespace orvanta::web
