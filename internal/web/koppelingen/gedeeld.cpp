/*
 * Links a shared mailbox through a device-code sign-in, tests it and lets it go. Starting stores
 * the code, tenant and address; polling trades the code for a token, stores it and then reads the
 * mailbox, and only a mailbox that can be read is handed to the mail worker. Refusals by Microsoft
 * are not returned as errors: they are recorded under GedeeldAanmelden or GedeeldTest, and
 * gedeeldData turns those records into text for the page. An error returned from these functions
 * means that saving failed.
 */
#include "web/koppelingen/gedeeld.h"

#include "graph/graph.h"
#include "graph/postbus.h"
#include "i18n/schermteksten.h"
#include "msbeheer/msfout.h"
#include "msgegevens/postbusproef.h"
#include "store/koppelingen.h"
#include "store/tekstbewerking.h"
#include "store/toestand.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/koppelingen/msaanmelden.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace inst = store::inst;
namespace tekst = i18n::tekst;

// The mailbox card of the integrations page.
constexpr std::string_view kKaart = "/koppelingen#mailbox";

// The sign-in's record: its pending code and its step marker ("code" while pending).
constexpr std::string_view kKoppeling = store::toestand::GedeeldKoppeling;

// Puts the values in the change `w`, so that the caller's Bewaar() saves them together with its
// settings and secrets.
void koppelingZetten(store::KoppelingWijziging& w,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> waarden) {
    for (const auto& [naam, waarde] : waarden) w.ZetToestandWaarde(kKoppeling, naam, waarde);
}

// Leaves the step marker alone. After Microsoft accepts the code it stays at "code" until the
// mailbox has been read, so each caller clears it at its own moment.
Leeg codeLeeg(store::KoppelingWijziging& w) {
    koppelingZetten(w, {{"user_code", ""}, {"uri", ""}});
    return w.ZetGeheim(inst::MailCode, "");
}

// The link is gone: its token, the client id it was given to, the address and the step marker.
Leeg koppelingLeeg(store::KoppelingWijziging& w) {
    koppelingZetten(w, {{"stap", ""}});
    // The tenant is not cleared here: a next sign-in can fall back on it through tenantVoor.
    return w.Leegmaken({&inst::MailRefresh, &inst::MailClient, &inst::MailGedeeldAdres});
}

std::string tenantVoor(store::Store& db, std::string_view veld, std::string_view beheerderAdres) {
    std::string t = store::trimSpatie(veld);
    if (t.starts_with('@')) t = store::trimSpatie(std::string_view(t).substr(1));
    if (t.empty()) t = store::trimSpatie(db.Instelling(inst::GraphTenant));
    if (t.empty())
        if (size_t at = beheerderAdres.find('@'); at != std::string_view::npos)
            t = store::trimSpatie(beheerderAdres.substr(at + 1));
    // "common" would let personal Microsoft accounts in as well; "organizations" takes work and
    // school accounts only.
    return t.empty() || t == "common" ? "organizations" : t;
}

constexpr std::string_view kGedeeldAanmelden = store::toestand::GedeeldAanmelden;
constexpr std::string_view kGedeeldTest = store::toestand::GedeeldTest;

// The sign-in's refusal as one of the desk's own sentences.
Leeg gedeeldGeweigerd(store::Store& db, std::string_view zin) {
    // What is stored is the sentence's text key, not the sentence, so that the page can show it in
    // each reader's language.
    return store::ZetToestand(db, kGedeeldAanmelden, store::ToestandSoort::fout,
                              i18n::SchermTekstSleutel(zin).value_or(""));
}

// Microsoft's refusal of the device code: its advice when the desk has one; Microsoft's
// own words go to the log.
Leeg gedeeldMicrosoftWeigerde(store::Store& db, const Fout& f) {
    return store::ZetToestandFout(db, kGedeeldAanmelden, f, msbeheer::microsoftFoutCode(f.tekst()));
}

// Why the mailbox could not be read, as a code that names the address.
Leeg gedeeldNietLeesbaar(store::Store& db, std::string_view onderwerp, const Fout& f, std::string_view adres) {
    // Stays empty for failures other than refused or not found; those are recorded by their
    // general class, without the address.
    std::string_view code;
    if (f.is(FoutSoort::geweigerd)) code = "koppelingen.gedeeld_geen_toegang";
    if (f.is(FoutSoort::nietGevonden)) code = "koppelingen.gedeeld_niet_gevonden";
    if (code.empty()) return store::ZetToestandFout(db, onderwerp, f);
    // The raw error text is kept next to the code as a detail of the record.
    return store::ZetToestand(db, onderwerp, store::ToestandSoort::fout, code,
                              store::SchrijfWaarden({{"adres", std::string(adres)}}), f.tekst());
}

Leeg gedeeldLeesbaar(store::Store& db, std::string_view adres) {
    return store::ZetToestand(db, kGedeeldTest, store::ToestandSoort::ok, "koppelingen.gedeeld_leesbaar",
                              store::SchrijfWaarden({{"adres", std::string(adres)}}));
}

void gedeeldStart(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // Both checks answer the request themselves when they fail, so nothing more may be written
    // after them.
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    if (auto k = gedeeldBeginnen(s.db(), r.FormValue("adres"), r.FormValue("tenant"), s.gebruikerUit(r).Email); !k)
        return storeFout(w, k.error(), "gedeelde postbus");
    naar(w, r, kKaart);
}

void gedeeldPoll(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto wacht = gedeeldPollen(s.db());
    if (!wacht) return storeFout(w, wacht.error(), "gedeelde postbus");
    // Only a sign-in that still waits gets a notice. Completed and refused both return false, and
    // the card tells them apart by the stored records.
    naar(w, r, *wacht ? "/koppelingen?melding=mswacht#mailbox" : kKaart);
}

void gedeeldTest(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = gedeeldTesten(s.db()); !k) return storeFout(w, k.error(), "gedeelde postbus");
    naar(w, r, kKaart);
}

void gedeeldLos(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto k = gedeeldLoskoppelen(s.db()); !k) return storeFout(w, k.error(), "gedeelde postbus");
    naar(w, r, kKaart);
}

}  // namespace

Leeg gedeeldBeginnen(store::Store& db, std::string_view adresVeld, std::string_view tenantVeld,
                     std::string_view beheerderAdres) {
    const std::string adres = store::trimSpatie(adresVeld);
    // Microsoft is not asked for anything until the address has an @ and the tenant has a valid
    // form.
    if (adres.find('@') == std::string::npos) return gedeeldGeweigerd(db, tekst::VulHetAdresVanDeGedeelde);
    std::string tenant = tenantVoor(db, tenantVeld, beheerderAdres);
    if (!graph::GeldigeTenant(tenant)) return gedeeldGeweigerd(db, tekst::DatIsGeenGeldigeDirectoryTenant);
    const std::string client = graph::ClientID(db), scope = graph::ScopeVoor(true, false, false, false);
    auto code = graph::StartDeviceCodeMetScope(loginBasis(db), tenant, client, scope);
    // A tenant that was typed or guessed from an address may not exist, so a refusal is followed
    // by one more try with "organizations". When the desk has its own client id in MsClient, this
    // second try is skipped. If both fail, the error of the second is recorded.
    if (!code && tenant != "organizations" && store::trimSpatie(db.Instelling(inst::MsClient)).empty()) {
        tenant = "organizations";
        code = graph::StartDeviceCodeMetScope(loginBasis(db), tenant, client, scope);
    }
    if (!code) return gedeeldMicrosoftWeigerde(db, code.error());
    // gedeeldPollen reads the tenant, address and code back from the store, so they are saved as
    // one change. The tenant must be the one that issued the code, which after the second try is
    // "organizations".
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetInstelling(inst::GraphTenant, tenant));
    PROBEER(w.ZetInstelling(inst::MailGedeeldAdres, adres));
    PROBEER(w.ZetGeheim(inst::MailCode, code->deviceCode));
    koppelingZetten(w, {{"user_code", code->userCode}, {"uri", code->verificatie}, {"stap", "code"}});
    PROBEER(w.Bewaar());
    // An earlier refusal is wiped only once the new code has been saved.
    return store::WisToestand(db, kGedeeldAanmelden);
}

Uitkomst<bool> gedeeldPollen(store::Store& db) {
    const std::string tenant = db.Instelling(inst::GraphTenant), deviceCode = db.Geheim(inst::MailCode);
    // Without a stored code there is nothing to ask Microsoft; the outcome tells the administrator
    // to request a new one.
    if (tenant.empty() || deviceCode.empty()) {
        PROBEER(gedeeldGeweigerd(db, tekst::VraagEerstEenNieuweCodeAan));
        return false;
    }
    const std::string client = graph::ClientID(db);
    auto p = graph::PollDeviceCode(loginBasis(db), tenant, client, deviceCode);
    if (p && p->wachten) return true;
    // Any refusal ends this sign-in: the code and the step are cleared, so the next attempt has to
    // start with a new code.
    if (!p) {
        store::KoppelingWijziging w(db);
        PROBEER(codeLeeg(w));
        koppelingZetten(w, {{"stap", ""}});
        PROBEER(w.Bewaar());
        PROBEER(gedeeldMicrosoftWeigerde(db, p.error()));
        return false;
    }
    // The token is stored with the client id it was given to, which alone can refresh it.
    {
        store::KoppelingWijziging w(db);
        // A sign-in through "organizations" does not say which tenant the account belongs to, but
        // the token does. If no id can be read from it, "organizations" stays.
        if (tenant == "organizations")
            if (const std::string tid = graph::TenantUitToken(p->accessToken); !tid.empty())
                PROBEER(w.ZetInstelling(inst::GraphTenant, tid));
        // The token has to be in the store before the read test below, which is given only the
        // store and the address. The used code goes in the same change, so a next poll cannot
        // offer it again.
        PROBEER(w.ZetGeheim(inst::MailRefresh, p->refreshToken));
        PROBEER(w.ZetInstelling(inst::MailClient, client));
        PROBEER(codeLeeg(w));
        PROBEER(w.Bewaar());
    }
    const std::string adres = db.Instelling(inst::MailGedeeldAdres);
    auto gelezen = msgegevens::ProbeerGedeeld(db, adres);
    // This second change settles the link: either the token, client id and address are removed
    // again, or the mailbox is taken over.
    store::KoppelingWijziging w(db);
    if (!gelezen) {
        // Never kept: the mail worker must not read with an account that has no access.
        PROBEER(koppelingLeeg(w));
        PROBEER(w.Bewaar());
        PROBEER(gedeeldNietLeesbaar(db, kGedeeldAanmelden, gelezen.error(), adres));
        return false;
    }
    // Comes after the successful read on purpose: from here on the mailbox counts as one to fetch
    // mail from.
    w.GraphPostbusOvernemen(adres);
    koppelingZetten(w, {{"stap", ""}});
    PROBEER(w.Bewaar());
    PROBEER(store::WisToestand(db, kGedeeldAanmelden));
    PROBEER(gedeeldLeesbaar(db, adres));
    return false;
}

Leeg gedeeldTesten(store::Store& db) {
    const std::string adres = db.Instelling(inst::MailGedeeldAdres);
    auto gelezen = msgegevens::ProbeerGedeeld(db, adres);
    // A failed test is only recorded. Unlike in gedeeldPollen, the token stays, so a passing fault
    // does not cost the administrator a new sign-in.
    return gelezen ? gedeeldLeesbaar(db, adres) : gedeeldNietLeesbaar(db, kGedeeldTest, gelezen.error(), adres);
}

Leeg gedeeldLoskoppelen(store::Store& db) {
    // Read before koppelingLeeg clears the setting, as GraphPostbusUit needs the address to find
    // the row.
    const std::string adres = db.Instelling(inst::MailGedeeldAdres);
    store::KoppelingWijziging w(db);
    PROBEER(koppelingLeeg(w));
    // Also drops a sign-in that is still waiting; a later poll then finds no code.
    PROBEER(codeLeeg(w));
    w.GraphPostbusUit(adres);
    PROBEER(w.Bewaar());
    PROBEER(store::WisToestand(db, kGedeeldAanmelden));
    return store::WisToestand(db, kGedeeldTest);
}

void gedeeldData(const Server& s, const http::Request& r, tmpl::Map& data) {
    store::Store& db = s.db();
    auto koppeling = store::HaalToestandWaarden(db, kKoppeling);
    const std::string uri = koppeling["uri"];
    data["MailGedeeldAdres"] = db.Instelling(inst::MailGedeeldAdres);
    data["MailGedeeldCode"] = koppeling["user_code"];
    // With no address stored from a sign-in, the page shows the usual page for entering a device
    // code.
    data["MailGedeeldURI"] = uri.empty() ? std::string(graph::kApparaatPagina) : uri;
    // Of the sign-in only a failure is shown, as its success wipes the record. The test's record
    // shows both outcomes, with a failure placed as the reason inside a longer sentence.
    if (auto t = store::HaalToestand(db, kGedeeldAanmelden); t && t->Soort == store::ToestandSoort::fout)
        data["MailGedeeldFout"] = toestandTekst(s, r, *t);
    if (auto t = store::HaalToestand(db, kGedeeldTest)) {
        std::string tekst = toestandTekst(s, r, *t);
        if (t->Soort == store::ToestandSoort::fout)
            tekst = codeMetWaarden(s, r, "koppelingen.gedeeld_mislukt", {{"reden", tekst}});
        data["MailGedeeldTest"] = std::move(tekst);
    }
    data["MailStap"] = koppeling["stap"];
    // The stored token decides whether the link counts as active, not the address, which is
    // already saved when a code is requested.
    data["MailGedeeldActief"] = !db.Geheim(inst::MailRefresh).empty();
}

// Start, poll and test call Microsoft, so they run in Baan::koppeling and name the right at the
// door. The disconnect only writes to the store and is checked in its handler.
void routesGedeeld(Server& s) {
    moet(s.route("POST /koppelingen/mail/gedeeld/start", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, gedeeldStart)));
    moet(s.route("POST /koppelingen/mail/gedeeld/poll", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, gedeeldPoll)));
    moet(s.route("POST /koppelingen/mail/gedeeld/test", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, gedeeldTest)));
    moet(s.route("POST /koppelingen/mail/gedeeld/los", Bewaking::agent, Baan::verzoek, op(s, gedeeldLos)));
}

}  // namespace orvanta::web
