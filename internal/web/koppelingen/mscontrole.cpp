/*
 * Carries out the actions of the Microsoft 365 section once an account is linked. A handler turns
 * away anyone but an administrator, leaves the real work to msbeheer on the database and ends in a
 * redirect; an error it gets back goes to storeFout instead. What a check or test found is not
 * part of the redirect: it is kept in the database, where the next page reads it. The open or
 * closed wizard decides where several of these redirects land.
 */
#include "web/koppelingen/mscontrole.h"

#include "msbeheer/mscontrole.h"
#include "msbeheer/mswizard.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/mswizard.h"
#include "web/melderbericht.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The step "test" while the wizard is open, else `anders`.
std::string naTest(const Server& s, std::string_view anders,
                   std::initializer_list<std::pair<std::string, std::string>> paren = {}) {
    if (msbeheer::msWizardActief(s.db())) return msAdres("test", paren);
    // With the wizard closed, `paren` go along only when `anders` is empty: a given address such
    // as /koppelingen#controle is returned exactly as it is.
    return anders.empty() ? msAdres("", paren) : std::string(anders);
}

void msRechtenControle(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = msbeheer::msRechtenControle(s.db()); !k) return storeFout(w, k.error(), "rechten controleren");
    naar(w, r, naTest(s, ""));
}

void msAllesControleren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = msbeheer::msAllesControleren(s.db()); !k) return storeFout(w, k.error(), "alles controleren");
    // With the wizard closed this check ends at the #controle part of the page, where the other
    // two return to the Microsoft section.
    naar(w, r, naTest(s, "/koppelingen#controle"));
}

void msTest(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto t = msbeheer::msTestUitvoeren(s.db()); !t) return storeFout(w, t.error(), "verbinding testen");
    naar(w, r, naTest(s, ""));
}

void msKanaal(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    auto keuze =
        msbeheer::msKanaalKiezen(s.db(), f->values.Get("team"), f->values.Get("kanaal"), f->values.Get("link"));
    if (!keuze) return storeFout(w, keuze.error(), "kanaal kiezen");
    // A choice without a team starts the channel step again, a team alone returns to that step
    // with the team in the address, and only a full choice moves on: to the test step, or to the
    // section when the wizard is closed.
    switch (keuze->stand) {
        case msbeheer::msKanaalStand::opnieuw:
            return naar(w, r, msAdres("kanaal"));
        case msbeheer::msKanaalStand::team:
            return naar(w, r, msAdres("kanaal", {{"team", keuze->team}, {"teams", "1"}}));
        case msbeheer::msKanaalStand::gekozen:
            return naar(w, r, naTest(s, "", {{"melding", "mskanaal"}}));
    }
}

void msKanaalWissen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = msbeheer::msKanaalLeeg(s.db()); !k) return storeFout(w, k.error(), "kanaal wissen");
    naar(w, r, msAdres("kanaal"));
}

void msKanaalNu(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    msbeheer::msKanaalNu(s.db(), bevestigNieuwTicket(s));
    naar(w, r, msAdres(""));
}

void msOntkoppel(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    auto uit = msbeheer::msOntkoppel(s.db(), f->values.Get("wat"));
    if (!uit) return storeFout(w, uit.error(), "ontkoppelen");
    // An empty list means that no mailbox stopped, so the notice carries no names.
    if (uit->empty()) return naar(w, r, msAdres("", {{"melding", "mslos"}}));
    // The page names the mailboxes that stopped, so none goes quiet unnoticed.
    std::string adressen;
    for (const std::string& a : *uit) adressen += (adressen.empty() ? "" : ", ") + a;
    // The joined addresses, such as "a@x, b@x", stay out of the URL: eenmaligBewaren takes them
    // and what it returns travels as `bericht`.
    naar(w, r, msAdres("", {{"melding", "mslos"}, {"bericht", eenmaligBewaren(s, r, std::move(adressen))}}));
}

void msKoppelingWissen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto o = msbeheer::msKoppelingWissen(s.db()); !o) return storeFout(w, o.error(), "koppeling wissen");
    // No `melding` here: the wipe leaves its success text in the MsMelding record, which the
    // section shows once.
    naar(w, r, msAdres(""));
}

}  // namespace

void routesMsControle(Server& s) {
    moet(s.route("POST /koppelingen/ms/rechten", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msRechtenControle)));
    moet(s.route("POST /koppelingen/ms/controle", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msAllesControleren)));
    moet(s.route("POST /koppelingen/ms/test", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"}, op(s, msTest)));
    moet(s.route("POST /koppelingen/ms/kanaal", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msKanaal)));
    // The clear, disconnect and wipe routes carry no DeurRecht, so for them the alleenBeheerder
    // call at the top of the handler is what answers an agent with 403.
    moet(s.route("POST /koppelingen/ms/kanaal/wis", Bewaking::agent, Baan::verzoek, op(s, msKanaalWissen)));
    moet(s.route("POST /koppelingen/ms/kanaal/nu", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, msKanaalNu)));
    moet(s.route("POST /koppelingen/ms/ontkoppel", Bewaking::agent, Baan::verzoek, op(s, msOntkoppel)));
    moet(s.route("POST /koppelingen/ms/wissen", Bewaking::agent, Baan::verzoek, op(s, msKoppelingWissen)));
}

}  // namespace orvanta::web
