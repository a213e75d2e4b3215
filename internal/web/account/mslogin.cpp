/*
 * Signs agents in with a Microsoft account along two ways that share one ending. The device way
 * asks Microsoft for a code, keeps it in a server-side table under a random key that the browser
 * holds in a cookie, and trades it for a token when the user presses the button. The redirect way
 * sends the browser off with a state and a challenge, and on return checks that state against both
 * the cookie and the table of issued states before exchanging the code. Both hand an identity to
 * `naMicrosoftAanmelding`, which finds the agent and starts a session or the second step.
 */
#include "web/account/mslogin.h"
#include "web/msadres.h"

#include "crypto/crypto.h"
#include "graph/graph.h"
#include "log/log.h"
#include "store/tekstbewerking.h"
#include "store/toestand.h"
#include "web/account/aanmelden.h"
#include "web/account/account.h"
#include "web/account/mslogin_logica.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

constexpr std::string_view kApparaatCookie = "or_mslogin";
constexpr std::string_view kTerugCookie = "or_ms_login";
// Both cookies carry this path, so the browser returns them to these routes only. Clearing one
// needs the same path, or the browser would keep the original.
constexpr std::string_view kCookiePad = "/login/microsoft";
constexpr std::string_view kGeweigerd = "/login?fout=ms";

struct MsInstellingen {
    std::string basis, tenant, graphBasis, client;
};

MsInstellingen msInstellingen(store::Store& db) {
    return {db.InstellingOf(store::inst::GraphLogin, graph::kStandaardLogin),
            store::trimSpatie(db.Instelling(store::inst::GraphTenant)),
            db.InstellingOf(store::inst::GraphBasis, graph::kStandaardGraph), graph::ClientID(db)};
}

// A `maxAge` of 0 makes the browser drop the cookie. SameSite=Lax still sends it on the top-level
// GET that brings the user back from Microsoft; with Strict, `loginMicrosoftTerug` would find no
// cookie. The header is added, not set, so one response can carry several cookies.
void zetCookie(http::ResponseWriter& w, std::string_view naam, std::string_view waarde, int maxAge, bool secure) {
    std::string c = std::string(naam) + "=" + std::string(waarde) + "; Path=" + std::string(kCookiePad) +
                    "; Max-Age=" + std::to_string(maxAge) + "; HttpOnly; SameSite=Lax";
    if (secure) c += "; Secure";
    w.Header().Add("Set-Cookie", c);
}

// Nothing when the cookie is missing or empty, or its key is unknown or expired. The key comes
// along with the entry so that the poll can forget it.
std::optional<std::pair<std::string, MsLogin>> haalMsLogin(const Server& s, const http::Request& r) {
    auto sleutel = r.Cookie(kApparaatCookie);
    if (!sleutel || sleutel->empty()) return std::nullopt;
    auto l = msLoginTabel().haal(*sleutel, s.db().NuMoment());
    if (!l) return std::nullopt;
    return std::make_pair(*sleutel, std::move(*l));
}

// Ends a device sign-in on both sides, table and cookie. Call it before the redirect is written,
// since it adds a header.
void vergeetMsLogin(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view sleutel) {
    msLoginTabel().vergeet(sleutel);
    zetCookie(w, kApparaatCookie, "", 0, s.isHTTPS(r));
}

// The common end of both ways: the matching agent starts a session, at once when
// Microsoft did a second factor, else after the desk's own second step.
void naMicrosoftAanmelding(const Server& s, http::Request& r, http::ResponseWriter& w, const MsIdentiteit& id,
                           bool mfa) {
    auto g = msGebruiker(s.db(), id);
    // Every refusal by `msGebruiker` gives the same address, so the browser is not told which
    // check failed.
    if (!g) return naar(w, r, kGeweigerd);
    if (!mfa) return naFactor(s, r, w, *g, false);
    startSessie(s, w, r, g->ID);
    naarWelkomOfHome(w, r, *g);
}

}  // namespace

std::string willekeurigeTekst() {
    auto b = crypto::RandomBytes(32);
    // Without the system's random source no sign-in is safe; an empty state is refused on return.
    if (!b) return {};
    // The raw URL alphabet has no dot and no padding, so the redirect way can join two of these
    // texts with a dot and split them again.
    return crypto::Base64Encode(*b, crypto::Base64Form::RawUrl);
}

// ---- device code ---------------------------------------------------------------------------

void loginMicrosoftStart(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    if (!graph::msInloggenAan(db)) return naar(w, r, "/login");
    const auto m = msInstellingen(db);
    // Only User.Read belongs to the Graph resource and gets its prefix; the others are standard
    // OpenID Connect scopes.
    const std::string scope = std::string(graph::kGraphResource) + "User.Read openid profile email offline_access";
    auto start = graph::StartDeviceCodeMetScope(m.basis, m.tenant, m.client, scope);
    if (!start) {
        log::Line("inloggen met Microsoft: " + start.error().tekst());
        return naar(w, r, kGeweigerd);
    }
    // The device code stays on the server; the browser gets only the key. The empty last field is
    // the expiry, which `bewaar` fills in.
    auto sleutel = msLoginTabel().bewaar({start->deviceCode, start->userCode, start->verificatie, {}}, db.NuMoment());
    if (!sleutel) {
        log::Line("inloggen met Microsoft: " + sleutel.error().tekst());
        return naar(w, r, kGeweigerd);
    }
    // Max-Age counts seconds, so `kDuur` must be in seconds for the cookie and the table entry to
    // end together.
    zetCookie(w, kApparaatCookie, *sleutel, static_cast<int>(MsLoginTabel::kDuur.count()), s.isHTTPS(r));
    naar(w, r, "/login/microsoft");
}

// Only reads the entry, so a reload shows the same code until it expires. The poll sends the user
// back here with `fout=wacht` while Microsoft is still waiting.
void loginMicrosoftScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto l = haalMsLogin(s, r);
    if (!l) return naar(w, r, "/login");
    store::Store& db = s.db();
    render(s, w, "login_ms",
           tmpl::Map{
               {"Taal", s.taalVan(r, 0)},
               {"Organisatie", db.InstellingOf(store::inst::OrganisatieNaam, "Orvanta")},
               {"Code", l->second.UserCode},
               {"URI", l->second.URI},
               {"Fout", std::string(r.query.Get("fout"))},
           });
}

void loginMicrosoftPoll(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto l = haalMsLogin(s, r);
    if (!l) return naar(w, r, "/login");
    const auto m = msInstellingen(s.db());
    // Asks Microsoft once per press of the button; the handler does not wait or repeat.
    auto p = graph::PollDeviceCode(m.basis, m.tenant, m.client, l->second.DeviceCode);
    if (!p) {
        log::Line("inloggen met Microsoft: " + p.error().tekst());
        vergeetMsLogin(s, w, r, l->first);
        return naar(w, r, kGeweigerd);
    }
    // The entry and cookie stay, so the user can press again with the same code.
    if (p->wachten) return naar(w, r, "/login/microsoft?fout=wacht");
    // The device code has done its work; forgetting it first means that a failure below needs a
    // new start.
    vergeetMsLogin(s, w, r, l->first);
    auto profiel = graph::WieMetToken(m.graphBasis, p->accessToken);
    if (!profiel) {
        log::Line("inloggen met Microsoft: " + profiel.error().tekst());
        return naar(w, r, kGeweigerd);
    }
    const graph::Claims c = graph::LeesClaims(p->accessToken);
    // The id from the profile goes before the one in the token. The tenant comes from the token
    // alone; when it is empty, `tenantKlopt` refuses the sign-in.
    naMicrosoftAanmelding(s, r, w, {profiel->adres, c.TID, profiel->id.empty() ? c.OID : profiel->id}, c.MetMFA());
}

// ---- redirect --------------------------------------------------------------------------------

void loginMicrosoftDoorsturen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    if (!graph::msInloggenAan(db)) return naar(w, r, "/login");
    if (!s.isHTTPS(r)) {
        // Microsoft returns only to an HTTPS address: the sign-in starts again over the listener.
        if (s.HTTPSPoort() > 0) return naar(w, r, s.httpsAdres(r) + "login/microsoft/start");
        return naar(w, r, "/login");
    }
    // The state ties the return to this browser. The verifier stays in the cookie and only its
    // challenge goes into the address; Microsoft compares the two when the code is exchanged.
    const std::string state = willekeurigeTekst(), verifier = willekeurigeTekst();
    if (state.empty() || verifier.empty()) return naar(w, r, kGeweigerd);
    // The client address is kept with the state because `MsStaten` limits how many one address can
    // have outstanding.
    msStaten().uitgeven(state, s.clientIP(r), db.NuMoment());
    zetCookie(w, kTerugCookie, state + "." + verifier, 600, true);
    const auto m = msInstellingen(db);
    naar(w, r, graph::LoginAdres(m.basis, m.tenant, m.client, msTerugAdres(s, r), state, graph::Challenge(verifier)));
}

void loginMicrosoftTerug(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto cookie = r.Cookie(kTerugCookie);
    // Each state and verifier is used once: the cookie goes whatever happens next.
    zetCookie(w, kTerugCookie, "", 0, true);
    if (!cookie || !graph::msInloggenAan(db)) return naar(w, r, kGeweigerd);
    // Two texts of 43 characters give a dot at position 43, with the verifier from 44 on.
    const auto punt = cookie->find('.');
    if (punt == std::string::npos) return naar(w, r, kGeweigerd);
    const std::string state = cookie->substr(0, punt), verifier = cookie->substr(punt + 1);
    const std::string code(r.query.Get("code")), gegeven(r.query.Get("state"));
    // A cookie that starts with a dot gives an empty state, which would equal a missing query
    // value; hence the test for empty. The lengths are compared before the constant-time
    // comparison.
    if (code.empty() || state.empty() || state.size() != gegeven.size() || !crypto::ConstantTimeEqual(state, gegeven))
        return naar(w, r, kGeweigerd);
    // The cookie is the client's to write: only a state the desk sent to Microsoft leads to a call out.
    if (!msStaten().inwisselen(state, db.NuMoment())) return naar(w, r, kGeweigerd);

    const auto m = msInstellingen(db);
    // OAuth requires the same return address here as in the first redirect, so both take it from
    // `msTerugAdres`.
    auto tokens = graph::LoginInwisselen(m.basis, m.tenant, m.client, msTerugAdres(s, r), code, verifier);
    if (!tokens) {
        store::LogBijFout(store::ZetToestandFout(db, store::toestand::MsLogin, tokens.error()),
                          "toestand van het aanmelden met Microsoft");
        return naar(w, r, kGeweigerd);
    }
    const graph::Claims id = graph::LeesClaims(tokens->idToken), access = graph::LeesClaims(tokens->accessToken);
    std::string adres = id.Adres();
    // Graph is asked only when the id token has no address. If that fails too, the address stays
    // empty and `msGebruiker` refuses it.
    if (adres.empty()) {
        auto profiel = graph::WieMetToken(m.graphBasis, tokens->accessToken);
        if (profiel) adres = profiel->adres;
    }
    MsIdentiteit wie{adres, id.TID.empty() ? access.TID : id.TID, id.OID.empty() ? access.OID : id.OID};
    // A second factor reported by either token is enough.
    naMicrosoftAanmelding(s, r, w, wie, id.MetMFA() || access.MetMFA());
}

void routesMicrosoft(Server& s) {
    // All are open because no session exists yet. The handlers that call Microsoft run in the
    // `aanmelden` lane, the other two in `verzoek`.
    moet(s.route("POST /login/microsoft", Bewaking::open, Baan::aanmelden, op(s, loginMicrosoftStart)));
    moet(s.route("GET /login/microsoft", Bewaking::open, Baan::verzoek, op(s, loginMicrosoftScherm)));
    moet(s.route("POST /login/microsoft/poll", Bewaking::open, Baan::aanmelden, op(s, loginMicrosoftPoll)));
    moet(s.route("GET /login/microsoft/start", Bewaking::open, Baan::verzoek, op(s, loginMicrosoftDoorsturen)));
    moet(s.route("GET /login/microsoft/terug", Bewaking::open, Baan::aanmelden, op(s, loginMicrosoftTerug)));
}

}  // namespace orvanta::web
