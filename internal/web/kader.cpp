/*
 * Holds small request helpers, the search behind the pick lists and the first-run checklist. A
 * helper that refuses a request writes the error answer itself, so its caller must stop at once on
 * null or false. The checklist's steps are worked out anew from the current settings and state on
 * each call, while a stored flag decides whether it shows at all. That flag goes off when every
 * step is done or when a user with the settings right dismisses the list.
 */
#include "web/kader.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "i18n/catalogus.h"
#include "platform/command.h"
#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/kiezer.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/firewallhaken.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The picker kinds by the name in their address.
std::optional<store::KiezerSoort> kiezerSoort(std::string_view soort) {
    if (soort == "inventaris") return store::KiezerSoort::inventaris;
    if (soort == "locaties") return store::KiezerSoort::locaties;
    if (soort == "problemen") return store::KiezerSoort::problemen;
    return std::nullopt;
}

}  // namespace

// ---- small helpers -------------------------------------------------------------------------

Uitkomst<int64_t> atoi(std::string_view tekst) {
    // Each kind of bad input has its own message: "" gives "leeg", twenty nines give "getal te
    // groot" and "12a" gives "geen getal".
    if (tekst.empty()) return fout("leeg", FoutSoort::ongeldig);
    if (const auto n = text::ParseInt(tekst, text::Sign::none)) return *n;
    // Digits only and still no number: one this long names no row and counts nothing.
    if (tekst.find_first_not_of("0123456789") == std::string_view::npos)
        return fout("getal te groot", FoutSoort::ongeldig);
    return fout("geen getal", FoutSoort::ongeldig);
}

// With 303 the browser fetches the new address with GET, so reloading after a form post does not
// send the form again.
void naar(http::ResponseWriter& w, const http::Request& r, std::string_view adres) {
    http::Redirect(w, r, adres, 303);
}

// Null means the 400 answer is already written; the caller must not write another.
const http::Form* leesFormulier(http::Request& r, http::ResponseWriter& w) {
    auto form = r.ParseForm();
    if (form) return *form;
    http::Error(w, "ongeldig formulier", 400);
    return nullptr;
}

bool alleenBeheerder(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    // This asks for the role itself, not for a right that can be granted to other roles through
    // the settings.
    if (s.gebruikerUit(r).HeeftRol(store::RolBeheerder)) return true;
    http::Error(w, "Alleen een beheerder kan dit.", 403);
    return false;
}

// Blank text becomes nullopt and other text comes back trimmed: "  a " gives "a", three spaces
// give nothing.
std::optional<std::string> emptyNull(std::string_view tekst) {
    std::string t(text::Trim(tekst));
    if (t.empty()) return std::nullopt;
    return t;
}

// ---- pick lists ----------------------------------------------------------------------------

void kiezerZoek(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const auto soort = kiezerSoort(r.PathValue("soort"));
    if (!soort) return http::NotFound(w);
    // A failed search shows an empty list: the picker stays usable for typing.
    auto treffers = store::ZoekVoorKiezer(s.db(), *soort, r.query.Get("q"));
    store::LogBijFout(treffers, "kiezer");
    nlohmann::ordered_json lijst = nlohmann::ordered_json::array();
    for (const auto& t : treffers.value_or(std::vector<store::KiezerTreffer>{})) {
        nlohmann::ordered_json j;
        j["id"] = t.ID;
        j["naam"] = t.Naam;
        // The field is left out when empty, so the reader of this JSON must treat "extra" as
        // optional.
        if (!t.Extra.empty()) j["extra"] = t.Extra;
        lijst.push_back(std::move(j));
    }
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    // With the replace handler, invalid UTF-8 in a name becomes a replacement character. The
    // default handler would throw, and one bad name would cost the whole list.
    w.Write(lijst.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// ---- first-run checklist -------------------------------------------------------------------

std::optional<std::vector<StartStap>> startlijst(const Server& s, std::string_view taal) {
    store::Store& db = s.db();
    // Anything but "1" hides the list, a value that was never set included.
    if (store::ToestandWaarde(db, store::toestand::Start, store::startwaarde::Startlijst) != "1") return std::nullopt;
    auto gevuld = [&](const store::InstellingDef& def) { return !text::Trim(db.Instelling(def)).empty(); };
    std::string naam(text::Trim(db.Instelling(store::inst::OrganisatieNaam)));
    auto mailboxen = store::LijstMailAccounts(db);

    // The views point at string literals in the table below, so they need no owner.
    struct Regel {
        std::string_view sleutel;
        bool klaar;
        std::string_view link;
    };
    // The step needs a count above 1, as a single person has no colleagues yet. A failed count is
    // taken as 0 and leaves the step open; a failed mailbox list does the same for its step.
    auto collegas = store::TelOperationeel(db);
    store::LogBijFout(collegas, "startlijst: collega's tellen");
    const platform::FirewallState firewall = firewallStaat(s);
    const Regel regels[] = {
        {"start.naam", !naam.empty() && naam != "Mijn organisatie", "/instellingen#organisatie"},
        {"start.firewall", firewall == platform::FirewallState::open || firewall == platform::FirewallState::unblocked,
         "/instellingen#netwerk"},
        {"start.bewaren", db.Aan(store::inst::BewaartermijnGekozen), "/instellingen#bewaren"},
        {"start.privacy", gevuld(store::inst::PrivacyTekst) || gevuld(store::inst::PrivacyURL),
         "/instellingen#organisatie"},
        {"start.mailbox", mailboxen && !mailboxen->empty(), "/koppelingen#mailbox"},
        {"start.collegas", collegas.value_or(0) > 1, "/agents"},
        {"start.rechten", store::ToestandWaarde(db, store::toestand::Start, store::startwaarde::RechtenBekeken) == "1",
         "/instellingen/mensen#rechten"},
        {"start.taal", gevuld(store::inst::MeldingTaal), "/instellingen#talen"},
    };
    std::vector<StartStap> stappen;
    bool alles = true;
    for (const auto& regel : regels) {
        std::string sleutel(regel.sleutel);
        // Each key needs two texts in the catalogue: "start.naam" for the step and
        // "start.naam_uitleg" for its explanation. A new row in the table needs both.
        stappen.push_back(
            {s.talen().T(taal, sleutel), s.talen().T(taal, sleutel + "_uitleg"), regel.klaar, std::string(regel.link)});
        alles = alles && regel.klaar;
    }
    // Showing the list can thus also end it. Once the flag is stored as "0", a step that becomes
    // undone later does not bring the list back. If storing fails, the list is still hidden this
    // time and the next call tries again.
    if (alles) {
        store::LogBijFout(store::ZetToestandWaarde(db, store::toestand::Start, store::startwaarde::Startlijst, "0"),
                          "startlijst uitzetten");
        return std::nullopt;
    }
    return stappen;
}

tmpl::Value startlijstData(const Server& s, std::string_view taal) {
    // The record type must be registered before the first Record call below. The once_flag does
    // that a single time, also when several requests arrive together.
    static std::once_flag klaar;
    std::call_once(klaar, [] {
        tmpl::RecordBuilder<StartStap>("StartStap")
            .Field("Tekst", &StartStap::Tekst)
            .Field("Uitleg", &StartStap::Uitleg)
            .Field("Klaar", &StartStap::Klaar)
            .Field("Link", &StartStap::Link)
            .Register();
    });
    auto stappen = startlijst(s, taal);
    // No checklist is an empty value, which differs from a map with zero steps.
    if (!stappen) return tmpl::Value();
    tmpl::List lijst;
    int64_t gedaan = 0;
    for (auto& stap : *stappen) {
        gedaan += stap.Klaar ? 1 : 0;
        lijst.push_back(tmpl::Value::Record(std::make_shared<const StartStap>(std::move(stap))));
    }
    tmpl::Map uit;
    // The size has to be read before lijst is moved into the map below.
    uit["Totaal"] = static_cast<int64_t>(lijst.size());
    uit["Klaar"] = gedaan;
    uit["Stappen"] = std::move(lijst);
    return uit;
}

void startlijstWeg(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                     "Je mag de instellingen niet beheren."))
        return;
    store::LogBijFout(store::ZetToestandWaarde(s.db(), store::toestand::Start, store::startwaarde::Startlijst, "0"),
                      "startlijst uitzetten");
    // The form value is only compared and never used as an address, so it can lead to these two
    // pages alone.
    http::Redirect(w, r, r.FormValue("terug") == "overzicht" ? "/" : "/instellingen", 303);
}

// Patterns are compared as plain text, so a route with "{onderwerp}" is found by that spelling and
// not by a concrete path.
bool heeftRoute(const Server& s, std::string_view patroon) {
    const auto& routes = s.Routes();
    return std::any_of(routes.begin(), routes.end(), [&](const Route& r) { return r.patroon == patroon; });
}

}  // namespace orvanta::web
