/*
 * Handles the posts that change teams and the rights matrix. Each handler first checks the user's
 * right, then reads the form, stores, writes an audit line and redirects to the settings page. For
 * a member post teamActie loads the users, teamKandidaten reduces them to ids, and teamKeuze takes
 * from the form only what that set allows. Store errors in a team post are logged and the redirect
 * still follows, while a failed matrix save ends in storeFout, before the audit line.
 */
#include "web/beheer/teambeheer.h"

#include "log/log.h"
#include "store/gebruikers.h"
#include "store/recht.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

bool kanTeamlidZijn(const store::Gebruiker& g) {
    return g.Actief && g.Rol != store::RolMelder;
}

std::set<int64_t> teamKandidaten(const std::vector<store::Gebruiker>& gebruikers) {
    std::set<int64_t> ids;
    for (const auto& g : gebruikers)
        if (kanTeamlidZijn(g)) ids.insert(g.ID);
    return ids;
}

TeamKeuze teamKeuze(const http::Values& v, const std::set<int64_t>& kandidaten) {
    TeamKeuze k;
    for (const auto& [veld, waarde] : v.Pairs()) {
        if (!veld.starts_with("lid_")) continue;
        // The id is what follows the four characters of "lid_": "lid_7" gives 7. A field posted
        // twice comes by twice, and the check on k.leden skips the second once the first has
        // stored a role.
        auto id = atoi(std::string_view(veld).substr(4));
        if (!id || *id <= 0 || !kandidaten.contains(*id) || k.leden.contains(*id)) continue;
        // The first value of a field counts, as for every form field.
        const std::string rol(v.Get(veld));
        if (rol == store::RolAgent || rol == store::RolServiceManager) k.leden[*id] = rol;
    }
    // Starts from the chosen members, not from the posted "coord_" fields, so "coord_7" has no
    // effect unless 7 got a role above.
    for (const auto& [id, rol] : k.leden)
        if (v.Get("coord_" + std::to_string(id)) == "on") k.coordinatoren[id] = true;
    return k;
}

namespace {

// Errors of the store are logged; the page shows what was stored.
void teamActie(const Server& s, const std::string& actie, const http::Values& v) {
    store::Store& db = s.db();
    // An id that does not parse becomes 0, and the branches for an existing team need id > 0.
    const int64_t id = atoi(v.Get("id")).value_or(0);
    const std::string wat = "team " + std::to_string(id) + " " + actie;
    const std::string naam(text::TrimUnicode(v.Get("naam"))), omschrijving(text::TrimUnicode(v.Get("omschrijving")));
    if (actie == "leden" && id > 0) {
        // Without the user list there are no candidates to check against, so the action stops here
        // and the team keeps the members it had.
        auto gebruikers = store::LijstGebruikers(db);
        if (!gebruikers) return store::LogBijFout(gebruikers, wat);
        const TeamKeuze keuze = teamKeuze(v, teamKandidaten(*gebruikers));
        store::LogBijFout(store::ZetTeamBezetting(db, id, keuze.leden, keuze.coordinatoren), wat);
    } else if (actie == "nieuw" && !naam.empty()) {
        store::LogBijFout(store::MaakTeam(db, naam, omschrijving), wat);
    } else if (actie == "wijzig" && id > 0) {
        store::LogBijFout(
            store::WijzigTeamGeheel(db, id, naam, omschrijving, v.Get("actief") == "on", v.Get("verdeelt") == "on"),
            wat);
    } else if (actie == "verwijder" && id > 0) {
        store::LogBijFout(store::VerwijderTeam(db, id), wat);
    }
}

}  // namespace

void teamBeheer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "team.beheren", s.gebruikerUit(r)), "Je mag geen teams beheren.")) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const std::string actie(form->values.Get("actie"));
    teamActie(s, actie, form->values);
    s.audit(r, "team." + actie, "team", atoi(form->values.Get("id")).value_or(0), "");
    naar(w, r, "/instellingen?melding=teams#teams");
}

void rechtenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), "Alleen een beheerder kan dit."))
        return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const int64_t team = atoi(r.query.Get("team")).value_or(0);
    // Team 5 in the address with the setting off gives false, and the save then goes to matrix 0,
    // the general one.
    const bool perTeam = team > 0 && s.db().Aan(store::inst::RechtenPerTeam);
    // All 64 boxes: an unticked box stores off. The administrator has no column: he holds
    // every right, whatever is posted for him.
    std::vector<store::RechtKeuze> keuzes;
    // Names are built from the roles and the catalogue, such as "recht_agent_ticket.toewijzen", so
    // a posted field outside these lists is never read.
    for (std::string_view rol : store::MatrixRollen) {
        for (const store::Recht& recht : store::RechtenCatalogus()) {
            const std::string rolNaam(rol), sleutel(recht.Sleutel);
            keuzes.push_back({rolNaam, sleutel, form->values.Get("recht_" + rolNaam + "_" + sleutel) == "on"});
        }
    }
    if (auto gezet = store::ZetRechtenMatrix(s.db(), perTeam ? team : 0, keuzes); !gezet)
        return storeFout(w, gezet.error(), "rechtenmatrix opslaan");
    s.audit(r, "rechten.gewijzigd", "rechten", perTeam ? team : 0, "");
    naar(w, r, "/instellingen?melding=rechten#rechten");
}

void routesTeambeheer(Server& s) {
    // The guard on both routes is only Bewaking::agent; the narrower right is checked inside each
    // handler.
    moet(s.route("POST /instellingen/team", Bewaking::agent, Baan::verzoek, op(s, teamBeheer)));
    moet(s.route("POST /instellingen/rechten", Bewaking::agent, Baan::verzoek, op(s, rechtenOpslaan)));
}

}  // namespace orvanta::web
