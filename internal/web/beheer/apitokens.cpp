/*
 * Makes and revokes API tokens from one posted form. apiTokensBeheer checks the right, reads the
 * form and branches on "actie"; for a new token nieuwToken settles the role, stores the token and
 * hands its text to the one-time store, and the redirect carries only a reference to it. Both
 * branches write to the audit log after the store has succeeded, so a failed change is not logged
 * as done.
 */
#include "web/beheer/apitokens.h"

#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

// The comparison is exact, capitals included: "Beheerder" becomes agent, so a misspelt role gives
// the lowest one.
std::string tokenRol(std::string_view rol) {
    if (rol == store::RolBeheerder || rol == store::RolManager) return std::string(rol);
    return std::string(store::RolAgent);
}

// Expects a role that has been through tokenRol, because an administrator gets true for whatever
// word is passed.
bool magTokenRol(const store::Gebruiker& g, std::string_view rol) {
    if (g.IsBeheerder()) return true;
    if (rol == store::RolManager) return g.IsManager();
    return rol == store::RolAgent;
}

namespace {

void nieuwToken(const Server& s, http::Request& r, http::ResponseWriter& w, const http::Values& v) {
    const store::Gebruiker g = s.gebruikerUit(r);
    const std::string rol = tokenRol(v.Get("rol"));
    if (!magTokenRol(g, rol)) return http::Error(w, "Je mag geen sleutel maken met een hogere rol dan je eigen.", 403);
    // The token is shown on the settings page only: without that page nobody would ever see it.
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", g), i18n::foutmelding::Instellingen)) return;
    const std::string naam(v.Get("naam"));
    auto token = store::MaakAPIToken(s.db(), naam, rol, atoi(v.Get("team")).value_or(0));
    if (!token) {
        return storeFout(w, token.error(), "API-sleutel maken");
    }
    // Logged before the reference is made: from here the token exists, even if showing it fails.
    s.audit(r, "api.token", "apitoken", 0, naam);
    // The token is shown once, on the page the redirect leads to; a reload of that page
    // neither shows it again nor makes a second one.
    auto referentie = s.eenmalig().Bewaar(g.ID, std::move(*token), s.db().NuMoment());
    if (!referentie) {
        return storeFout(w, referentie.error(), "API-sleutel tonen");
    }
    naar(w, r, "/instellingen/koppelingen?token=" + *referentie + "#api");
}

}  // namespace

void apiTokensBeheer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "koppelingen.beheren", s.gebruikerUit(r)), "Alleen een beheerder kan dit."))
        return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const std::string actie(form->values.Get("actie"));
    if (actie == "nieuw") return nieuwToken(s, r, w, form->values);
    if (actie == "verwijder") {
        const int64_t id = atoi(form->values.Get("id")).value_or(0);
        // A missing or unreadable id has become 0; it revokes nothing and ends in the same
        // redirect.
        if (id > 0) {
            auto weg = store::VerwijderAPIToken(s.db(), id);
            if (!weg) {
                return storeFout(w, weg.error(), "API-sleutel " + std::to_string(id) + " intrekken");
            }
            s.audit(r, "api.token.verwijderd", "apitoken", id, "");
        }
    }
    naar(w, r, "/instellingen?melding=api#api");
}

void routesAPITokens(Server& s) {
    moet(s.route("POST /instellingen/api", Bewaking::agent, Baan::verzoek, op(s, apiTokensBeheer)));
}

}  // namespace orvanta::web
