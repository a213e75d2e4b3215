// Sign-in by mailed code, password reset, first sign-up after an invitation, the
// welcome page and the invitations themselves.
//
// The code pages never tell whether an address has an account: every address gets
// the same redirect after a code request and after a refused code, and only a
// qualifying address is actually sent a code.
#include <chrono>
#include <functional>

#include "graph/graph.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/adressen.h"
#include "store/audit.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/postrij.h"
#include "store/tekstbewerking.h"
#include "store/teksten.h"
#include "text/text.h"
#include "web/account/aanmeld_logica.h"
#include "web/account/aanmelden.h"
#include "web/account/account.h"
#include "web/account/account_intern.h"
#include "web/account/tweestaps_logica.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

using std::chrono::seconds;

constexpr seconds kCodeInterval{600};  // a new sign-in or reset code at most this often
constexpr int kCodeMinuten = 15;
constexpr int kUitnodigingMinuten = 10080;

std::chrono::system_clock::time_point nu() {
    return std::chrono::system_clock::now();
}

// Page data of the three code pages.
tmpl::Map codePagina(const Server& s, http::Request& r, bool metMelding) {
    std::string email(text::Trim(r.query.Get("email")));
    tmpl::Map data{
        {"Taal", s.taalVan(r, 0)},
        {"Organisatie", organisatie(s)},
        {"Stap", std::string(email.empty() ? "email" : "code")},
        {"Email", email},
        {"Fout", std::string(r.query.Get("fout"))},
    };
    if (metMelding) data["Melding"] = std::string(r.query.Get("melding"));
    return data;
}

// "<pad>?email=<address>&fout=<code>", the address query-escaped.
std::string metAdres(std::string_view pad, std::string_view email, std::string_view foutCode) {
    std::string uit = std::string(pad) + "?email=" + http::QueryEscape(email);
    if (!foutCode.empty()) uit += "&fout=" + std::string(foutCode);
    return uit;
}

// A failed code for an address: counted with the wrong passwords of that address.
void telMislukt(const Server& s, const http::Request& r, std::string_view email) {
    if (accountBlokkade(s).fout(email))
        store::SchrijfAudit(s.db(), "login.geblokkeerd", 0, email, s.clientIP(r), "login", 0,
                            store::CodeRegel({"te_veel_pogingen", {}}));
}

std::optional<store::Gebruiker> gebruikerVoor(const Server& s, std::string_view email) {
    if (email.empty()) return std::nullopt;
    auto g = store::GebruikerVoorEmail(s.db(), email);
    if (!g) return std::nullopt;
    return *g;
}

// Mails a code of `doel` unless one was made within the interval, after the
// answer: the page answers the same, and as fast, either way. The result is
// only logged.
using MaakMail = std::function<AanmeldMail(const i18n::Catalogus& cat, const std::string& code)>;
void stuurCode(const Server& s, const store::Gebruiker& g, std::string doel, MaakMail maakMail) {
    naHetAntwoord(
        s, [id = g.ID, adres = g.Email, doel = std::move(doel), maakMail = std::move(maakMail)](const Server& server) {
            store::Store& db = server.db();
            if (codeRecent(db, id, doel, kCodeInterval, nu())) return;
            auto code = store::MaakCode(db, id, doel, kCodeMinuten);
            if (!code) {
                log::Line("code " + doel + " voor gebruiker " + std::to_string(id) + ": " + code.error().tekst());
                return;
            }
            // Into the desk's mail queue: the mail survives a stop, and a failed delivery is
            // the administrator's notice.
            AanmeldMail m = maakMail(server.talen(), *code);
            if (auto e = zetMailInRij(server, "code", doel + ":" + std::to_string(id), adres, m.onderwerp, m.tekst); !e)
                log::Line("mail " + doel + " aan gebruiker " + std::to_string(id) + ": " + e.error().tekst());
        });
}

}  // namespace

void naarWelkomOfHome(http::ResponseWriter& w, const http::Request& r, const store::Gebruiker& g) {
    naar(w, r, g.LoginWijze.empty() ? "/welkom" : "/");
}

// ---- sign-in by mailed code ----------------------------------------------------------------

void loginCodeScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    render(s, w, "login_code", codePagina(s, r, true));
}

void loginCodeSturen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!r.ParseForm()) return naar(w, r, "/login/code?fout=1");
    std::string email(text::Trim(r.FormValue("email")));
    if (auto g = gebruikerVoor(s, email); g && magCodeKrijgen(*g, nu())) {
        stuurCode(s, *g, "login", [taal = s.taalVan(r, g->ID)](const i18n::Catalogus& cat, const std::string& code) {
            return inlogcodeMail(cat, taal, code);
        });
    }
    naar(w, r, codeVerstuurdAdres("/login/code", email));
}

void loginCodeVerifieren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!r.ParseForm()) return naar(w, r, "/login/code?fout=1");
    std::string email(text::Trim(r.FormValue("email")));
    std::string code(text::Trim(r.FormValue("code")));
    if (accountBlokkade(s).geblokkeerd(email)) return naar(w, r, metAdres("/login/code", email, "blok"));
    auto g = gebruikerVoor(s, email);
    // Only a user who could have been sent a code is checked; everyone else gets the same refusal.
    if (!g || !magCodeKrijgen(*g, nu()) || !store::ControleerCode(s.db(), g->ID, "login", code)) {
        telMislukt(s, r, email);
        return naar(w, r, metAdres("/login/code", email, "1"));
    }
    accountBlokkade(s).gelukt(email);
    naFactor(s, r, w, *g, true);
}

// ---- password reset --------------------------------------------------------------------------

void wachtwoordScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    render(s, w, "wachtwoord", codePagina(s, r, true));
}

void wachtwoordSturen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!r.ParseForm()) return naar(w, r, "/wachtwoord?fout=1");
    std::string email(text::Trim(r.FormValue("email")));
    // Active or not: an administrator may reactivate the account later.
    if (auto g = gebruikerVoor(s, email); g && g->IsAgent()) {
        stuurCode(s, *g, "reset", [taal = s.taalVan(r, g->ID)](const i18n::Catalogus& cat, const std::string& code) {
            return wachtwoordMail(cat, taal, code);
        });
    }
    naar(w, r, codeVerstuurdAdres("/wachtwoord", email));
}

void wachtwoordOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!r.ParseForm()) return naar(w, r, "/wachtwoord?fout=1");
    std::string email(text::Trim(r.FormValue("email")));
    std::string code(text::Trim(r.FormValue("code")));
    std::string wachtwoord = r.FormValue("wachtwoord");
    if (wachtwoord.size() < 8) return naar(w, r, metAdres("/wachtwoord", email, "2"));
    auto g = gebruikerVoor(s, email);
    store::Store& db = s.db();
    // The store ends every session of the user together with the new password.
    if (!g || !g->IsAgent() || !store::ControleerCode(db, g->ID, "reset", code) ||
        !store::ZetWachtwoordMetCode(db, g->ID, wachtwoord))
        return naar(w, r, metAdres("/wachtwoord", email, "1"));
    naar(w, r, "/login");
}

// ---- past the request limit --------------------------------------------------------------------

void codeTeVeel(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view pagina) {
    std::string email, code;
    if (r.ParseForm()) {
        email = text::Trim(r.FormValue("email"));
        code = text::Trim(r.FormValue("code"));
    }
    tmpl::Map data{
        {"Taal", s.taalVan(r, 0)},
        {"Organisatie", organisatie(s)},
        {"Stap", std::string(code.empty() || email.empty() ? "email" : "code")},
        {"Email", std::move(email)},
        {"Fout", std::string("teveel")},
        {"Melding", std::string()},
    };
    render(s, w, pagina, std::move(data), 429);
}

// ---- first sign-up -----------------------------------------------------------------------------

void aanmeldenScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    render(s, w, "aanmelden", codePagina(s, r, false));
}

void aanmeldenVerifieer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!r.ParseForm()) return naar(w, r, "/aanmelden?fout=1");
    std::string email(text::Trim(r.FormValue("email")));
    std::string code(text::Trim(r.FormValue("code")));
    if (code.empty()) return naar(w, r, email.empty() ? "/aanmelden?fout=1" : metAdres("/aanmelden", email, ""));
    auto g = gebruikerVoor(s, email);
    if (!g || !magCodeKrijgen(*g, nu()) || !store::ControleerCode(s.db(), g->ID, "onboarding", code))
        return naar(w, r, metAdres("/aanmelden", email, "1"));
    naFactor(s, r, w, *g, true);
}

// ---- welcome page ------------------------------------------------------------------------------

void welkomScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    store::Store& db = s.db();
    auto heeftWachtwoord = store::HeeftWachtwoord(db, g.ID);
    if (!heeftWachtwoord) return storeFout(w, heeftWachtwoord.error(), "account");
    tmpl::Map data{
        {"Huidig", g.LoginWijze},
        {"Fout", std::string(r.query.Get("fout"))},
        {"Melding", std::string(r.query.Get("melding"))},
        {"HeeftWachtwoord", *heeftWachtwoord},
        {"HTTPS", s.isHTTPS(r)},
        {"MicrosoftLogin", graph::msInloggenAan(db)},
        {"TfaNodig", g.TfaVerplicht || tfaAfgedwongen(db.Instelling(store::inst::TfaBeleid), g)},
    };
    basis(s, w, r, "welkom", std::move(data));
}

void welkomKiezen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    if (!leesFormulier(r, w)) return;
    std::string wijze = r.FormValue("wijze");
    if (wijze != "email" && wijze != "passkey" && wijze != "microsoft" && wijze != "wachtwoord")
        return naar(w, r, "/welkom");
    // Without a working Microsoft sign-in this choice would lock the agent out of his password.
    if (wijze == "microsoft" && !graph::msInloggenAan(s.db())) return naar(w, r, "/welkom?fout=microsoft");
    if (wijze == "wachtwoord") {
        // Changing an existing password asks for the current one and ends the other sessions,
        // as on the profile page: a session alone is not enough to take the account over.
        switch (welkomWachtwoord(s.db(), g, r.FormValue("wachtwoord"), r.FormValue("huidig"),
                                 r.Cookie("or_sessie").value_or(""))) {
            case WelkomWachtwoord::teKort:
                return naar(w, r, "/welkom?fout=wachtwoord");
            case WelkomWachtwoord::huidigOnjuist:
                return naar(w, r, "/welkom?fout=huidig");
            case WelkomWachtwoord::mislukt:
                return naar(w, r, "/welkom?fout=opslaan");
            case WelkomWachtwoord::ongewijzigd:
            case WelkomWachtwoord::opgeslagen:
                break;
        }
    }
    if (!store::ZetLoginWijze(s.db(), g.ID, wijze)) return naar(w, r, "/welkom?fout=opslaan");
    naar(w, r, "/");
}

// ---- invitations -------------------------------------------------------------------------------

Leeg stuurUitnodiging(const Server& s, std::string_view basisAdres, const store::Gebruiker& g) {
    store::Store& db = s.db();
    std::string basis = basisAdres.empty() ? store::EigenAdres(db) : std::string(basisAdres);
    // Without a language of his own the invitee reads the language chosen for messages.
    std::string taal = i18n::TaalVanGebruiker(s.talen(), PROBEER(store::TaalVan(db, g.ID)), store::MeldingTaal(db));
    // The code and its mail go together: a code whose mail cannot be queued is not made.
    if (!kanMailen(s)) return fout("er is geen mailverzending ingesteld", FoutSoort::ongeldig);
    auto gezet = store::SchrijfMetMails(
        db, "uitnodiging", "uitnodiging:" + std::to_string(g.ID), [&]() -> Uitkomst<std::vector<store::NieuweMail>> {
            std::string code = PROBEER(store::MaakCode(db, g.ID, "onboarding", kUitnodigingMinuten));
            AanmeldMail m = uitnodigingMail(s.talen(), taal, db.Instelling(store::inst::OrganisatieNaam), basis, code);
            return std::vector<store::NieuweMail>{{g.Email, m.onderwerp, m.tekst}};
        });
    if (!gezet) return fout(gezet.error());
    store::SchrijfAudit(db, "gebruiker.uitgenodigd", 0, "Orvanta", "", "gebruiker", g.ID, g.Email);
    return {};
}

void nieuweAgentsUitnodigen(const Server& s, const std::vector<int64_t>& ids) {
    for (int64_t id : ids) {
        auto g = store::HaalGebruiker(s.db(), id);
        if (!g || !g->Actief || !g->IsAgent()) continue;
        if (auto e = stuurUitnodiging(s, "", *g); !e)
            log::Line("uitnodiging na sync aan " + std::to_string(id) + ": " + e.error().tekst());
    }
}

void uitnodigen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto id = atoi(r.PathValue("id"));
    auto g = id ? store::HaalGebruiker(s.db(), *id) : Uitkomst<store::Gebruiker>(std::unexpected(Fout("")));
    if (!g || !g->IsAgent()) return http::NotFound(w);
    if (!stuurUitnodiging(s, uitnodigingsAdres(s, r), *g)) return naar(w, r, "/agents?fout=mail");
    naar(w, r, "/agents?melding=uitgenodigd");
}

}  // namespace orvanta::web
