#include "web/koppelingen/gedeeld.h"

#include "graph/graph.h"
#include "graph/postbus.h"
#include "i18n/schermteksten.h"
#include "msgegevens/postbusproef.h"
#include "store/koppelingen.h"
#include "store/tekstbewerking.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/koppelingen/msaanmelden.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace inst = store::inst;
namespace tekst = i18n::tekst;

// The mailbox card of the integrations page.
constexpr std::string_view kKaart = "/koppelingen#mailbox";

Leeg codeLeeg(store::KoppelingWijziging& w) {
    return w.Leegmaken({&inst::MailCode, &inst::MailUserCode, &inst::MailUri});
}

std::string tenantVoor(store::Store& db, std::string_view veld, std::string_view beheerderAdres) {
    std::string t = store::trimSpatie(veld);
    if (t.starts_with('@')) t = store::trimSpatie(std::string_view(t).substr(1));
    if (t.empty()) t = store::trimSpatie(db.Instelling(inst::GraphTenant));
    if (t.empty())
        if (size_t at = beheerderAdres.find('@'); at != std::string_view::npos)
            t = store::trimSpatie(beheerderAdres.substr(at + 1));
    return t.empty() || t == "common" ? "organizations" : t;
}

std::string geluktRegel(std::string_view adres, const msbeheer::msTaal& taal) {
    return taal.zeg(tekst::GeluktDeGedeeldePostbusSIs, {std::string(adres)});
}

void gedeeldStart(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    if (auto k = gedeeldBeginnen(s.db(), r.FormValue("adres"), r.FormValue("tenant"), s.gebruikerUit(r).Email,
                                 msTaalVoor(s, r));
        !k)
        return storeFout(w, k.error(), "gedeelde postbus");
    naar(w, r, kKaart);
}

void gedeeldPoll(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto wacht = gedeeldPollen(s.db(), msTaalVoor(s, r));
    if (!wacht) return storeFout(w, wacht.error(), "gedeelde postbus");
    naar(w, r, *wacht ? "/koppelingen?melding=mswacht#mailbox" : kKaart);
}

void gedeeldTest(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = gedeeldTesten(s.db(), msTaalVoor(s, r)); !k) return storeFout(w, k.error(), "gedeelde postbus");
    naar(w, r, kKaart);
}

void gedeeldLos(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = gedeeldLoskoppelen(s.db()); !k) return storeFout(w, k.error(), "gedeelde postbus");
    naar(w, r, kKaart);
}

}  // namespace

Leeg gedeeldBeginnen(store::Store& db, std::string_view adresVeld, std::string_view tenantVeld,
                     std::string_view beheerderAdres, const msbeheer::msTaal& taal) {
    const std::string adres = store::trimSpatie(adresVeld);
    if (adres.find('@') == std::string::npos)
        return db.ZetInstelling(inst::MailFout, taal.zeg(tekst::VulHetAdresVanDeGedeelde, {}));
    std::string tenant = tenantVoor(db, tenantVeld, beheerderAdres);
    if (!graph::GeldigeTenant(tenant))
        return db.ZetInstelling(inst::MailFout, taal.zeg(tekst::DatIsGeenGeldigeDirectoryTenant, {}));
    const std::string client = graph::ClientID(db), scope = graph::ScopeVoor(true, false, false, false);
    auto code = graph::StartDeviceCodeMetScope(loginBasis(db), tenant, client, scope);
    if (!code && tenant != "organizations" && store::trimSpatie(db.Instelling(inst::MsClient)).empty()) {
        tenant = "organizations";
        code = graph::StartDeviceCodeMetScope(loginBasis(db), tenant, client, scope);
    }
    if (!code) return db.ZetInstelling(inst::MailFout, taal.microsoftFout(code.error().tekst()));
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetInstelling(inst::GraphTenant, tenant));
    PROBEER(w.ZetInstelling(inst::MailGedeeldAdres, adres));
    PROBEER(w.ZetGeheim(inst::MailCode, code->deviceCode));
    PROBEER(w.ZetInstelling(inst::MailUserCode, code->userCode));
    PROBEER(w.ZetInstelling(inst::MailUri, code->verificatie));
    PROBEER(w.ZetInstelling(inst::MailFout, ""));
    PROBEER(w.ZetInstelling(inst::MailStap, "code"));
    return w.Bewaar();
}

Uitkomst<bool> gedeeldPollen(store::Store& db, const msbeheer::msTaal& taal) {
    const std::string tenant = db.Instelling(inst::GraphTenant), deviceCode = db.Geheim(inst::MailCode);
    if (tenant.empty() || deviceCode.empty()) {
        PROBEER(db.ZetInstelling(inst::MailFout, taal.zeg(tekst::VraagEerstEenNieuweCodeAan, {})));
        return false;
    }
    const std::string client = graph::ClientID(db);
    auto p = graph::PollDeviceCode(loginBasis(db), tenant, client, deviceCode);
    if (p && p->wachten) return true;
    if (!p) {
        store::KoppelingWijziging w(db);
        PROBEER(w.ZetInstelling(inst::MailFout, taal.microsoftFout(p.error().tekst())));
        PROBEER(codeLeeg(w));
        PROBEER(w.ZetInstelling(inst::MailStap, ""));
        PROBEER(w.Bewaar());
        return false;
    }
    // The token is stored with the client id it was given to, which alone can refresh it.
    {
        store::KoppelingWijziging w(db);
        if (tenant == "organizations")
            if (const std::string tid = graph::TenantUitToken(p->accessToken); !tid.empty())
                PROBEER(w.ZetInstelling(inst::GraphTenant, tid));
        PROBEER(w.ZetGeheim(inst::MailRefresh, p->refreshToken));
        PROBEER(w.ZetInstelling(inst::MailClient, client));
        PROBEER(codeLeeg(w));
        PROBEER(w.Bewaar());
    }
    const std::string adres = db.Instelling(inst::MailGedeeldAdres);
    auto leesbaar = msgegevens::ProbeerGedeeld(db, adres);
    store::KoppelingWijziging w(db);
    if (!leesbaar) {
        // Never kept: the mail worker must not read with an account that has no access.
        PROBEER(w.Leegmaken({&inst::MailRefresh, &inst::MailClient, &inst::MailGedeeldAdres, &inst::MailStap}));
        PROBEER(w.ZetInstelling(inst::MailFout, leesbaar.error().tekst()));
    } else {
        w.GraphPostbusAan(adres);
        PROBEER(w.Leegmaken({&inst::MailFout, &inst::MailStap}));
        PROBEER(w.ZetInstelling(inst::MailTest, geluktRegel(adres, taal)));
    }
    PROBEER(w.Bewaar());
    return false;
}

Leeg gedeeldTesten(store::Store& db, const msbeheer::msTaal& taal) {
    const std::string adres = db.Instelling(inst::MailGedeeldAdres);
    auto leesbaar = msgegevens::ProbeerGedeeld(db, adres);
    return db.ZetInstelling(inst::MailTest,
                            leesbaar ? geluktRegel(adres, taal) : "Mislukt - " + leesbaar.error().tekst());
}

Leeg gedeeldLoskoppelen(store::Store& db) {
    const std::string adres = db.Instelling(inst::MailGedeeldAdres);
    store::KoppelingWijziging w(db);
    PROBEER(w.Leegmaken({&inst::MailRefresh, &inst::MailClient, &inst::MailGedeeldAdres, &inst::MailTest,
                         &inst::MailFout, &inst::MailStap}));
    PROBEER(codeLeeg(w));
    w.GraphPostbusUit(adres);
    return w.Bewaar();
}

void gedeeldData(store::Store& db, tmpl::Map& data) {
    const std::string uri = db.Instelling(inst::MailUri);
    data["MailGedeeldAdres"] = db.Instelling(inst::MailGedeeldAdres);
    data["MailGedeeldCode"] = db.Instelling(inst::MailUserCode);
    data["MailGedeeldURI"] = uri.empty() ? std::string(graph::kApparaatPagina) : uri;
    data["MailGedeeldFout"] = db.Instelling(inst::MailFout);
    data["MailGedeeldTest"] = db.Instelling(inst::MailTest);
    data["MailStap"] = db.Instelling(inst::MailStap);
    data["MailGedeeldActief"] = !db.Geheim(inst::MailRefresh).empty();
}

void routesGedeeld(Server& s) {
    moet(s.route("POST /koppelingen/mail/gedeeld/start", Bewaking::agent, op(s, gedeeldStart)));
    moet(s.route("POST /koppelingen/mail/gedeeld/poll", Bewaking::agent, op(s, gedeeldPoll)));
    moet(s.route("POST /koppelingen/mail/gedeeld/test", Bewaking::agent, op(s, gedeeldTest)));
    moet(s.route("POST /koppelingen/mail/gedeeld/los", Bewaking::agent, op(s, gedeeldLos)));
}

}  // namespace orvanta::web
