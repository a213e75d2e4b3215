/*
 * Handles the POST steps of the Microsoft 365 sign-in wizard and supplies the texts its messages
 * are shown in. A handler checks for the beheerder role, reads the form where it needs one, and
 * passes the work to msbeheer with the database. The outcome, a step with an optional message,
 * becomes the address of the next page, so wizard state travels through the database and the URL
 * and not through this code. Failures end in storeFout. routesMsAanmelden binds the handlers to
 * their paths, and msTaalVoor builds the translation functions for one request's language.
 */
#include "web/koppelingen/msaanmelden.h"

#include "i18n/servertekst.h"
#include "log/log.h"
#include "msbeheer/mscontrole.h"
#include "msbeheer/msfout.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/mswizard.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The header by which static/mscode.js marks its poll, and the one that answers it.
constexpr std::string_view kPeilingKop = "X-Orvanta-Peiling";
constexpr std::string_view kVervolgKop = "X-Orvanta-Vervolg";

// The melding parameter is added only when there is a message, so an ordinary step gets an address
// without an empty one.
std::string vervolgAdres(const msbeheer::msVervolg& v) {
    if (v.melding.empty()) return msAdres(v.stap);
    return msAdres(v.stap, {{"melding", v.melding}});
}

// Shared ending of the steps that yield an msVervolg: an error becomes an error response, a result
// a redirect. The error test must come first, because *v is valid only when v holds a value.
void afronden(http::ResponseWriter& w, const http::Request& r, const Uitkomst<msbeheer::msVervolg>& v) {
    if (!v) return storeFout(w, v.error(), "Microsoft 365-aanmelding");
    naar(w, r, vervolgAdres(*v));
}

// The wizard is opened in the database before the redirect, so a failure there is reported and the
// browser is not sent on to the kies step.
void msKies(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = msbeheer::msOpenen(s.db()); !k) return storeFout(w, k.error(), "wizard openen");
    naar(w, r, msAdres("kies"));
}

void msAnnuleer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = msbeheer::msAnnuleren(s.db()); !k) return storeFout(w, k.error(), "wizard annuleren");
    naar(w, r, msAdres(""));
}

void msClientOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The role check runs first and short-circuits, so the form of a refused request is not read
    // here.
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    const std::string client = r.FormValue("client"), tenant = r.FormValue("tenant");
    auto v = msbeheer::msClientBewaren(s.db(), client, tenant, s.gebruikerUit(r).Email);
    // Refused: the step again with the client id and tenant as typed (neither is a secret).
    if (v && v->stap == "app" && v->melding.empty())
        return naar(w, r, msAdres("app", {{"client", client}, {"tenant", tenant}}));
    // Takes what the branch above leaves: errors, another step, or step app with a message. In
    // that last case the message goes into the address and the typed values do not.
    afronden(w, r, v);
}

void msAccountOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    afronden(w, r, msbeheer::msAccountBewaren(s.db(), r.FormValue("account")));
}

void msConsentStart(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    afronden(w, r, msbeheer::msToestemmingBeginnen(s.db()));
}

void msStart(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    // Only the exact value "on" counts as ticked; another value gives false.
    const auto aan = [&](std::string_view veld) { return r.FormValue(veld) == "on"; };
    const msbeheer::msStartFormulier f{.mail = aan("mail"),
                                       .chat = aan("chat"),
                                       .kanaalLezen = aan("kanaal_lezen"),
                                       .kanaalPosten = aan("kanaal_posten"),
                                       .account = r.FormValue("account"),
                                       .tenant = r.FormValue("tenant")};
    afronden(w, r, msbeheer::msAanmeldenBeginnen(s.db(), f));
}

void msPoll(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto v = msbeheer::msPollenEnTesten(s.db());
    // The page's own poll (static/mscode.js) gets the next address instead of a redirect:
    // a script that followed it would load the page out of sight and so use up its one-time
    // notice (a refusal, an expired code) before the browser shows it.
    if (v && r.headers.Get(kPeilingKop) == "1") {
        // The header has to be set before WriteHeader sends the response head. The 204 carries no
        // body, so the address travels in this header alone.
        w.Header().Set(kVervolgKop, vervolgAdres(*v));
        return w.WriteHeader(204);
    }
    // Reached by a poll without the marker header, and by a failed one with or without it, so the
    // script can also receive an error response.
    afronden(w, r, v);
}

void msOudeAppKlaar(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    // The msbeheer:: qualifier is needed: inside this function the bare name means the handler
    // itself.
    if (auto k = msbeheer::msOudeAppKlaar(s.db()); !k) return storeFout(w, k.error(), "oude app");
    naar(w, r, msAdres(""));
}

}  // namespace

// The language is settled once, from the request and its user, and copied into both functions. The
// catalogue is captured by reference, so the returned msTaal must not be used after that catalogue
// is gone.
msbeheer::msTaal msTaalVoor(const Server& s, const http::Request& r) {
    const i18n::Catalogus& cat = s.talen();
    std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    const auto zeg = [&cat, taal](std::string_view nl, const std::vector<std::string>& args) {
        if (args.empty()) return i18n::ZegIn(cat, taal, nl);
        // This vector must live until ZegfIn returns, since the span only points into it.
        const std::vector<text::Arg> waarden(args.begin(), args.end());
        return i18n::ZegfIn(cat, taal, nl, std::span<const text::Arg>(waarden));
    };
    // An error the desk has advice for is that advice; Microsoft's own words (English, or
    // a JSON body) go to the log, and the page names the kind of failure.
    const auto microsoftFout = [zeg, &cat, taal](std::string_view fout) {
        const std::string advies = msbeheer::vriendelijkeFout(fout);
        // vriendelijkeFout handing back its input unchanged is the sign that it has no advice for
        // this error.
        if (advies != fout) return zeg(advies, {});
        log::Line("microsoft 365: " + std::string(fout));
        return cat.T(taal, "toestand.fout_extern");
    };
    return {zeg, microsoftFout};
}

// Routes on Baan::koppeling also name the beheerder right at registration; those on Baan::verzoek
// rely on the alleenBeheerder call inside their handler, so that call must stay.
void routesMsAanmelden(Server& s) {
    moet(s.route("POST /koppelingen/ms/kies", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"}, op(s, msKies)));
    moet(s.route("POST /koppelingen/ms/annuleer", Bewaking::agent, Baan::verzoek, op(s, msAnnuleer)));
    moet(s.route("POST /koppelingen/ms/client", Bewaking::agent, Baan::verzoek, op(s, msClientOpslaan)));
    moet(s.route("POST /koppelingen/ms/account", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msAccountOpslaan)));
    moet(s.route("POST /koppelingen/ms/consent", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msConsentStart)));
    moet(s.route("POST /koppelingen/ms/start", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msStart)));
    moet(s.route("POST /koppelingen/ms/poll", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"}, op(s, msPoll)));
    moet(s.route("POST /koppelingen/ms/oudeapp", Bewaking::agent, Baan::verzoek, op(s, msOudeAppKlaar)));
}

}  // namespace orvanta::web
