// The route table and its guards.
//
// The fixed routes are registered in `routes` below, then the areas the desk
// was built with (Opties::gebieden, gebieden.h), each with the guards its routes
// need. The order of registration carries no meaning for matching (the most
// specific pattern wins), but it is the order in which the routes are listed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "text/text.h"
#include "web/acmeuitdaging.h"
#include "web/apiantwoord.h"
#include "web/gebieden.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

using namespace std::chrono_literals;

void moet(Leeg uitkomst) {
    if (!uitkomst) {
        std::fprintf(stderr, "%s\n", uitkomst.error().tekst().c_str());
        std::abort();
    }
}

http::Handler op(const Server& s, PaginaFunctie f) {
    return [&s, f](http::Request& r, http::ResponseWriter& w) { f(s, r, w); };
}

void Server::routes() {
    auto eigen = [this](void (Server::*f)(http::Request&, http::ResponseWriter&) const) {
        return [this, f](http::Request& r, http::ResponseWriter& w) { (this->*f)(r, w); };
    };
    moet(route("/static/", Bewaking::open, Baan::verzoek, eigen(&Server::statisch)));
    moet(route("GET /api/health", Bewaking::open, Baan::verzoek, eigen(&Server::health)));
    // Let's Encrypt's port-80 proof is answered whatever the desk serves besides.
    routesAcmeUitdaging(*this);
    if (opties_.gebieden) opties_.gebieden(*this);
}

// ---- the signed-in user ------------------------------------------------------------------

namespace {

// The user a guard found, in the request's context. The type is private to this
// file, so no other code can put a user there.
struct GebruikerSleutel {
    store::Gebruiker g;
};
constexpr std::string_view kGebruiker = "web.gebruiker";

}  // namespace

std::optional<store::Gebruiker> Server::huidigeGebruiker(const http::Request& r) const {
    auto cookie = r.Cookie("or_sessie");
    if (!cookie || cookie->empty()) return std::nullopt;
    auto g = store::Sessie(db_, *cookie);
    if (!g) return std::nullopt;
    return std::move(*g);
}

void Server::metGebruiker(http::Request& r, store::Gebruiker g) {
    r.context.Set(std::string(kGebruiker), GebruikerSleutel{std::move(g)});
}

const store::Gebruiker* Server::gebruikerVan(const http::Request& r) {
    const auto* s = r.context.Get<GebruikerSleutel>(kGebruiker);
    return s ? &s->g : nullptr;
}

store::Gebruiker Server::gebruikerUit(const http::Request& r) const {
    if (const auto* g = gebruikerVan(r)) return *g;
    return huidigeGebruiker(r).value_or(store::Gebruiker{});
}

// ---- guards -------------------------------------------------------------------------------

bool Server::voornaamNodig(const http::Request& r, const store::Gebruiker& g) const {
    if (r.method != "GET" || !r.headers.Get("HX-Request").empty()) return false;
    if (!g.IsAgent()) return false;
    if (r.path.starts_with("/voornaam") || r.path.starts_with("/logout") || r.path.ends_with("/deel")) return false;
    if (!store::BeginMetVoorletters(g.Naam)) return false;
    // When the name cannot be read the request goes on: the page asks again next time.
    auto voornaam = store::Voornaam(db_, g.ID);
    store::LogBijFout(voornaam, "voornaam van gebruiker " + std::to_string(g.ID));
    return voornaam && voornaam->empty();
}

http::Handler Server::requireAgent(http::Handler next) const {
    return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
        auto g = huidigeGebruiker(r);
        if (!g) return http::Redirect(w, r, "/login", 303);
        if (!g->MagInloggen()) return http::Redirect(w, r, "/meld", 303);
        if (voornaamNodig(r, *g)) {
            std::string uri = r.rawPath + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
            return http::Redirect(w, r, "/voornaam?terug=" + http::QueryEscape(uri), 303);
        }
        metGebruiker(r, std::move(*g));
        next(r, w);
    };
}

http::Handler Server::alsAgent(http::Handler next) const {
    return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
        if (!gebruikerUit(r).IsAgent()) return http::Redirect(w, r, "/instellingen?melding=geenagent", 303);
        next(r, w);
    };
}

Uitkomst<bool> Server::magTicket(const store::Gebruiker& g, const store::Ticket& t) const {
    if (t.ToegewezenID != 0 && t.ToegewezenID == g.ID) return true;
    return magTeam(db_, t.TeamID, g);
}

http::Handler Server::ticketToegang(http::Handler next) const {
    return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
        // A missing ticket is the handler's to answer; a ticket outside the user's reach
        // looks like a missing one. So does a ticket whose read failed: access that cannot
        // be checked is refused, never assumed.
        // Rights that cannot be read are a failure of the desk (500), not a refusal.
        auto t = store::Haal(db_, r.PathValue("nummer"));
        if (!t && !t.error().is(FoutSoort::geenRijen)) return http::NotFound(w);
        if (t) {
            auto mag = magTicket(gebruikerUit(r), *t);
            if (!mag) return storeFout(w, mag.error(), "rechten");
            if (!*mag) return http::NotFound(w);
        }
        next(r, w);
    };
}

std::optional<std::string_view> bearerToken(const http::Request& r) {
    std::string_view kop = r.headers.Get("Authorization");
    std::string begin(kop.substr(0, 7));
    for (char& c : begin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (begin != "bearer ") return std::nullopt;
    return text::TrimUnicode(kop.substr(7));
}

http::Handler Server::apiAuth(APIHandler next) const {
    return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
        auto token = bearerToken(r);
        if (!token) return apiFout(w, 401, "geen_token", "Geen Bearer-token meegestuurd.");
        auto t = store::ControleerAPIToken(db_, *token);
        if (!t && !t.error().is(FoutSoort::geweigerd)) return apiStoreFout(*this, r, w, t.error(), "token controleren");
        if (!t) return apiFout(w, 401, "ongeldig_token", t.error().kern());
        if (!begrenzer().toestaan("api|" + std::to_string(t->ID), 120, 60s)) {
            w.Header().Set("Retry-After", "60");
            return apiFout(w, 429, "te_veel", "Te veel verzoeken.");
        }
        next(r, w, *t);
    };
}

}  // namespace orvanta::web
