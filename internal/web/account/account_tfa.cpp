// The second sign-in step: the decision after the first step, the pending sign-in
// and its cookie "or_2fa", the choice of method, enrolment of the authenticator
// with its QR code, mailed codes, recovery codes, the profile's own settings and
// the administrator's reset.
#include <chrono>

#include "log/log.h"
#include "store/accountbeheer.h"
#include "store/audit.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/postrij.h"
#include "text/text.h"
#include "totp/totp.h"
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

constexpr std::string_view kPendingCookie = "or_2fa";
constexpr seconds kMailInterval{600};    // the page mails a new code by itself at most this often
constexpr seconds kOpnieuwInterval{30};  // "send again" at most this often
constexpr int kTfaCodeMinuten = 10;

struct Pending {
    int64_t id = 0;
    std::string token;
};

Pending pendingGebruiker(const Server& s, const http::Request& r) {
    auto token = r.Cookie(kPendingCookie);
    if (!token || token->empty()) return {};
    auto id = store::LosLoginPending(s.db(), *token);
    if (!id) return {};
    return {*id, *token};
}

void zetPendingCookie(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view token) {
    std::string c =
        std::string(kPendingCookie) + "=" + std::string(token) + "; Path=/; Max-Age=600; HttpOnly; SameSite=Lax";
    if (s.isHTTPS(r)) c += "; Secure";
    w.Header().Add("Set-Cookie", c);
}

void wisPendingCookie(http::ResponseWriter& w) {
    w.Header().Add("Set-Cookie", std::string(kPendingCookie) + "=; Path=/; Max-Age=0");
}

Markeringen::Tijd klokNu() {
    return std::chrono::steady_clock::now();
}

bool magKiezen(const Server& s, std::string_view token, const store::Gebruiker& g) {
    store::Store& db = s.db();
    // When it cannot be read the stored method stands; reading that method answers the failure.
    auto gekozen = store::TfaMethodeGekozen(db, g.ID);
    store::LogBijFout(gekozen, "methode van de tweede stap van gebruiker " + std::to_string(g.ID));
    return moetKiezen(g.TotpAan, gekozen.value_or(true), accountStaat(s).keuze.heeft(token), kanMailen(s));
}

bool tfaCodeRecent(const Server& s, int64_t userID, seconds span) {
    return codeRecent(s.db(), userID, "tfa", span, std::chrono::system_clock::now());
}

// The key under which the mail queue keeps a user's second-step codes.
std::string tfaMailSleutel(int64_t userID) {
    return "code:" + std::to_string(userID);
}

// A new code goes into the desk's mail queue together with the code itself: a code whose
// mail cannot be queued is not made. The mail worker delivers it; the page reads how it fared.
Leeg stuurTfaCode(const Server& s, const store::Gebruiker& g) {
    store::Store& db = s.db();
    std::string taal = db.Instelling(store::inst::MeldingTaal);
    if (taal.empty()) taal = "en";
    if (!kanMailen(s)) return fout("er is geen mailverzending ingesteld", FoutSoort::ongeldig);
    auto gezet =
        store::SchrijfMetMails(db, "code", tfaMailSleutel(g.ID), [&]() -> Uitkomst<std::vector<store::NieuweMail>> {
            std::string code = PROBEER(store::MaakCode(db, g.ID, "tfa", kTfaCodeMinuten));
            AanmeldMail m = tfaMail(s.talen(), taal, code);
            return std::vector<store::NieuweMail>{{g.Email, m.onderwerp, m.tekst}};
        });
    if (!gezet) return fout(gezet.error());
    return {};
}

// What the page says of the last code's mail: "verzonden", "onderweg" or "mislukt".
std::string codeStand(const Server& s, int64_t userID) {
    auto stand = store::MailStandVan(s.db(), tfaMailSleutel(userID));
    store::LogBijFout(stand, "mail van de code van gebruiker " + std::to_string(userID));
    if (!stand) return "onderweg";
    if (stand->Mislukt > 0) return "mislukt";
    if (stand->Wacht > 0) return "onderweg";
    return "verzonden";
}

tmpl::Map pendingPagina(const Server& s, http::Request& r, const store::Gebruiker& g) {
    return {{"Taal", s.taalVan(r, 0)}, {"Organisatie", organisatie(s)}, {"Email", g.Email}};
}

void toonHerstelcodes(const Server& s, http::Request& r, http::ResponseWriter& w, const std::vector<std::string>& codes,
                      std::string_view token, std::string taal) {
    tmpl::List lijst;
    for (const auto& c : codes) lijst.emplace_back(c);
    render(s, w, "login_2fa_herstel",
           {{"Codes", std::move(lijst)},
            {"Token", std::string(token)},
            {"Taal", std::move(taal)},
            {"Organisatie", organisatie(s)}});
    (void)r;
}

// The end of a second step: the pending sign-in goes, the session starts.
void rondAf(const Server& s, http::Request& r, http::ResponseWriter& w, const Pending& p, const store::Gebruiker& g) {
    store::VerwijderLoginPending(s.db(), p.token);
    accountStaat(s).keuze.verwijder(p.token);
    wisPendingCookie(w);
    startSessie(s, w, r, g.ID);
    naarWelkomOfHome(w, r, g);
}

}  // namespace

void naFactor(const Server& s, http::Request& r, http::ResponseWriter& w, const store::Gebruiker& g, bool perMail) {
    store::Store& db = s.db();
    const bool lokaal = lokaleBrowser(vanafDezeServer(r), r.headers, r.host);
    auto methode = store::TfaMethode(db, g.ID);
    if (!methode) return storeFout(w, methode.error(), "tweede stap");
    const auto besluit = naFactorBesluit(lokaal, db.Aan(store::inst::AchterProxy), perMail, g,
                                         db.Instelling(store::inst::TfaBeleid), *methode);
    if (besluit.tweedeStap) {
        auto token = store::MaakLoginPending(db, g.ID);
        if (!token) return naar(w, r, "/login?fout=1");
        zetPendingCookie(s, w, r, *token);
        return naar(w, r, "/login/2fa");
    }
    if (!besluit.auditActie.empty()) s.audit(r, besluit.auditActie, "gebruiker", g.ID, besluit.auditDetail);
    startSessie(s, w, r, g.ID);
    naarWelkomOfHome(w, r, g);
}

void tfaScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    Pending p = pendingGebruiker(s, r);
    if (p.id == 0) return naar(w, r, "/login");
    auto g = store::HaalGebruiker(db, p.id);
    if (!g) return naar(w, r, "/login");
    tmpl::Map data = pendingPagina(s, r, *g);
    data["Fout"] = std::string(r.query.Get("fout"));

    auto methode = store::TfaMethode(db, g->ID);
    if (!methode) return storeFout(w, methode.error(), "tweede stap");
    if (magKiezen(s, p.token, *g)) {
        data["Methode"] = std::string("kies");
    } else if (*methode == "email") {
        std::string stand;
        if (!tfaCodeRecent(s, g->ID, kMailInterval)) {
            if (auto e = stuurTfaCode(s, *g); !e) {
                log::Line("code voor de tweede stap aan gebruiker " + std::to_string(g->ID) + ": " + e.error().tekst());
                stand = "mislukt";
            }
        }
        // Said as it is: a code whose mail failed is never announced as sent, also on a later view.
        if (stand.empty()) stand = codeStand(s, g->ID);
        if (stand == "mislukt") data["Fout"] = std::string("mail");
        data["CodeStand"] = stand;
        data["Methode"] = std::string("email");
        auto herstelcodes = store::TelHerstelcodes(db, g->ID);
        if (!herstelcodes) return storeFout(w, herstelcodes.error(), "herstelcodes");
        data["Herstelcodes"] = *herstelcodes > 0;
        data["Melding"] = std::string(r.query.Get("melding"));
    } else {
        // The secret is made once and kept until the first right code enrols it, so a
        // reload shows the same QR code.
        auto gelezen = store::TotpGeheim(db, g->ID);
        if (!gelezen) return storeFout(w, gelezen.error(), "authenticatorgeheim");
        std::string geheim = std::move(*gelezen);
        if (geheim.empty()) {
            auto nieuw = totp::Genereer();
            if (!nieuw) return naar(w, r, "/login");
            if (auto e = store::ZetTotpGeheim(db, g->ID, *nieuw); !e) {
                log::Line("authenticatorgeheim bewaren: " + e.error().tekst());
                return naar(w, r, "/login?fout=1");
            }
            geheim = *nieuw;
        }
        const bool instellen = !g->TotpAan;
        data["Methode"] = std::string("authenticator");
        data["Instellen"] = instellen;
        data["Herstelcodes"] = true;
        // An enrolled secret never leaves the server again.
        if (instellen) {
            std::string uri = totp::URI(totp::Uitgever(db.Instelling(store::inst::OrganisatieNaam)), g->Email, geheim);
            data["Geheim"] = geheim;
            data["QR"] = tmpl::Value::Url(totp::QrAfbeelding(uri));
            data["URI"] = std::move(uri);
        }
    }
    render(s, w, "login_2fa", std::move(data));
}

void tfaKies(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    Pending p = pendingGebruiker(s, r);
    if (p.id == 0) return naar(w, r, "/login");
    auto g = store::HaalGebruiker(db, p.id);
    if (!g) return naar(w, r, "/login");
    (void)r.ParseForm();
    // Only a sign-in that is shown the choice may choose: someone holding just the
    // password cannot move an enrolled account to mailed codes.
    switch (tfaKeuze(magKiezen(s, p.token, *g), r.FormValue("methode"), kanMailen(s))) {
        case Keuze::mailOpslaan:
            if (store::ZetTfaMethode(db, g->ID, "email")) s.audit(r, "tfa.methode", "gebruiker", g->ID, "email");
            break;
        case Keuze::appMarkeren:
            accountStaat(s).keuze.markeer(p.token, klokNu());
            break;
        case Keuze::geweigerd:
            break;
    }
    naar(w, r, "/login/2fa");
}

void tfaOpnieuw(const Server& s, http::Request& r, http::ResponseWriter& w) {
    Pending p = pendingGebruiker(s, r);
    if (p.id == 0) return naar(w, r, "/login");
    auto g = store::HaalGebruiker(s.db(), p.id);
    if (!g) return naar(w, r, "/login/2fa");
    auto methode = store::TfaMethode(s.db(), g->ID);
    if (!methode) return storeFout(w, methode.error(), "tweede stap");
    if (*methode != "email") return naar(w, r, "/login/2fa");
    if (!tfaCodeRecent(s, g->ID, kOpnieuwInterval)) {
        if (auto e = stuurTfaCode(s, *g); !e) {
            log::Line("code voor de tweede stap aan gebruiker " + std::to_string(g->ID) + ": " + e.error().tekst());
            return naar(w, r, "/login/2fa?fout=mail");
        }
    }
    naar(w, r, "/login/2fa?melding=opnieuw");
}

void tfaControleren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    Pending p = pendingGebruiker(s, r);
    if (p.id == 0) return naar(w, r, "/login");
    if (!r.ParseForm()) return naar(w, r, "/login/2fa?fout=1");
    auto g = store::HaalGebruiker(db, p.id);
    if (!g) return naar(w, r, "/login");
    std::string code(text::Trim(r.FormValue("code")));
    std::string herstel(text::Trim(r.FormValue("herstelcode")));

    // Counted apart from the password failures of the same address.
    const std::string sleutel = "tfa:" + g->Email;
    if (accountBlokkade(s).geblokkeerd(sleutel)) {
        store::VerwijderLoginPending(db, p.token);
        wisPendingCookie(w);
        return naar(w, r, "/login?fout=blok");
    }
    AccountStaat& staat = accountStaat(s);
    const TweedeStap stap =
        controleerTweedeStap(db, *g, code, herstel, staat.stappen, std::chrono::system_clock::now());
    if (stap != TweedeStap::goed) {
        if (accountBlokkade(s).fout(sleutel)) {
            store::SchrijfAudit(db, "login.geblokkeerd", g->ID, g->Email, s.clientIP(r), "login", g->ID,
                                store::CodeRegel({"te_veel_codes", {}}));
            store::VerwijderLoginPending(db, p.token);
            wisPendingCookie(w);
            return naar(w, r, "/login?fout=blok");
        }
        return naar(w, r, stap == TweedeStap::alGebruikt ? "/login/2fa?fout=gebruikt" : "/login/2fa?fout=1");
    }
    accountBlokkade(s).gelukt(sleutel);

    // A first enrolment needs a right authenticator code: a recovery code left over from
    // an earlier enrolment signs in, but does not switch an unproven authenticator on.
    auto methode = store::TfaMethode(db, g->ID);
    if (!methode) return storeFout(w, methode.error(), "tweede stap");
    if (!code.empty() && !g->TotpAan && *methode == "authenticator") {
        // The codes are shown only when they and the switch held together. After a
        // failure nothing is on and the user tries again.
        auto codes = store::ZetAuthenticatorAan(db, g->ID);
        if (!codes) {
            log::Line("authenticator aanzetten voor gebruiker " + std::to_string(g->ID) + ": " + codes.error().tekst());
            return naar(w, r, "/login/2fa?fout=1");
        }
        staat.keuze.verwijder(p.token);
        staat.codeGoed.markeer(p.token, klokNu());
        return toonHerstelcodes(s, r, w, *codes, p.token, s.taalVan(r, 0));
    }
    rondAf(s, r, w, p, *g);
}

void tfaKlaar(const Server& s, http::Request& r, http::ResponseWriter& w) {
    Pending p = pendingGebruiker(s, r);
    if (p.id == 0) return naar(w, r, "/login");
    if (!accountStaat(s).codeGoed.neem(p.token, klokNu(), kCodeGoedDuur)) return naar(w, r, "/login/2fa");
    auto g = store::HaalGebruiker(s.db(), p.id);
    if (!g) return naar(w, r, "/login");
    rondAf(s, r, w, p, *g);
}

void profielTfa(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    store::Gebruiker g = s.gebruikerUit(r);
    if (!leesFormulier(r, w)) return;
    const std::string actie = r.FormValue("actie");
    auto geheim = store::TotpGeheim(db, g.ID);
    if (!geheim) return storeFout(w, geheim.error(), "authenticatorgeheim");
    if (actie == "methode") {
        const std::string methode = r.FormValue("methode") == "email" ? "email" : "authenticator";
        // Leaving an enrolled authenticator for mailed codes asks for a code of it:
        // a stolen session alone must not weaken the second step.
        if (methode == "email" && g.TotpAan &&
            !totp::ControleerEenmalig(accountStaat(s).stappen, g.ID, *geheim, r.FormValue("code")))
            return naar(w, r, "/profiel?fout=code");
        if (!store::ZetTfaMethode(db, g.ID, methode)) return naar(w, r, "/profiel?fout=1");
        s.audit(r, "tfa.methode", "gebruiker", g.ID, methode);
        return naar(w, r, "/profiel?melding=tfa");
    }
    if (actie == "uitzetten") {
        AccountStaat& staat = accountStaat(s);
        if (!totp::ControleerEenmalig(staat.stappen, g.ID, *geheim, r.FormValue("code")))
            return naar(w, r, "/profiel?fout=code");
        if (!store::ZetAuthenticatorUit(db, g.ID)) return naar(w, r, "/profiel?fout=1");
        staat.stappen.Vergeet(g.ID);
        return naar(w, r, "/profiel?melding=tfa");
    }
    if (actie == "verplicht") {
        if (!store::ZetTfaVerplicht(db, g.ID, r.FormValue("verplicht") == "on")) return naar(w, r, "/profiel?fout=1");
        return naar(w, r, "/profiel?melding=tfa");
    }
    if (actie == "nieuwe-codes") {
        auto codes = store::MaakHerstelcodes(db, g.ID);
        if (!codes) return naar(w, r, "/profiel?fout=1");
        return toonHerstelcodes(s, r, w, *codes, "", s.taalVan(r, g.ID));
    }
    naar(w, r, "/profiel");
}

void agentTfaReset(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    if (!store::ResetTweedeFactor(s.db(), *id)) return naar(w, r, "/agents?fout=1");
    accountStaat(s).stappen.Vergeet(*id);
    // Who took away whose second factor is worth keeping: it opens the account to a new enrolment.
    auto doel = store::HaalGebruiker(s.db(), *id);
    s.audit(r, "tfa.reset", "gebruiker", *id, doel ? doel->Email : std::string());
    naar(w, r, "/agents?melding=tfa");
}

}  // namespace orvanta::web
