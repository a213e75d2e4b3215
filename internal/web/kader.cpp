#include "web/kader.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "i18n/catalogus.h"
#include "platform/command.h"
#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/firewallhaken.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// A substring pattern for LIKE ... ESCAPE '\': the text's own "%", "_" and "\"
// match themselves.
std::string zoekPatroon(std::string_view q) {
    std::string p = "%";
    for (char c : q) {
        if (c == '%' || c == '_' || c == '\\') p.push_back('\\');
        p.push_back(c);
    }
    p.push_back('%');
    return p;
}

constexpr int kMaxTreffers = 15;

// Per kind: the query (one parameter, the pattern, used in every condition) and
// the column order id, naam, extra.
std::optional<std::string_view> kiezerSql(std::string_view soort) {
    if (soort == "inventaris")
        return "SELECT a.id, a.naam, trim(coalesce(a.serienummer, '') || ' ' || coalesce(a.model, '') || ' ' || "
               "coalesce(nullif(u.naam, ''), a.eigenaar, '')) "
               "FROM assets a LEFT JOIN users u ON u.id = a.eigenaar_id "
               "WHERE (a.actief = 1 OR a.actief IS NULL) AND (lower(a.naam) LIKE ?1 ESCAPE '\\' "
               "OR lower(coalesce(a.serienummer, '')) LIKE ?1 ESCAPE '\\' "
               "OR lower(coalesce(a.model, '')) LIKE ?1 ESCAPE '\\' "
               "OR lower(coalesce(nullif(u.naam, ''), a.eigenaar, '')) LIKE ?1 ESCAPE '\\') "
               "ORDER BY a.naam LIMIT 15";
    if (soort == "locaties")
        return "SELECT id, naam, '' FROM locations WHERE actief = 1 AND lower(naam) LIKE ?1 ESCAPE '\\' "
               "ORDER BY volgorde, lower(naam) LIMIT 15";
    if (soort == "problemen")
        return "SELECT id, titel, status FROM problems WHERE lower(titel) LIKE ?1 ESCAPE '\\' "
               "ORDER BY CASE WHEN status IN ('opgelost', 'gesloten') THEN 1 ELSE 0 END, id DESC LIMIT 15";
    return std::nullopt;
}

}  // namespace

// ---- small helpers -------------------------------------------------------------------------

Uitkomst<int64_t> atoi(std::string_view tekst) {
    if (tekst.empty()) return fout("leeg", FoutSoort::ongeldig);
    if (const auto n = text::ParseInt(tekst, text::Sign::none)) return *n;
    // Digits only and still no number: one this long names no row and counts nothing.
    if (tekst.find_first_not_of("0123456789") == std::string_view::npos)
        return fout("getal te groot", FoutSoort::ongeldig);
    return fout("geen getal", FoutSoort::ongeldig);
}

void naar(http::ResponseWriter& w, const http::Request& r, std::string_view adres) {
    http::Redirect(w, r, adres, 303);
}

const http::Form* leesFormulier(http::Request& r, http::ResponseWriter& w) {
    auto form = r.ParseForm();
    if (form) return *form;
    http::Error(w, "ongeldig formulier", 400);
    return nullptr;
}

bool alleenBeheerder(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    if (s.gebruikerUit(r).HeeftRol(store::RolBeheerder)) return true;
    http::Error(w, "Alleen een beheerder kan dit.", 403);
    return false;
}

std::optional<std::string> emptyNull(std::string_view tekst) {
    std::string t(text::Trim(tekst));
    if (t.empty()) return std::nullopt;
    return t;
}

// ---- pick lists ----------------------------------------------------------------------------

std::optional<std::vector<KiezerTreffer>> kiezerTreffers(store::Store& db, std::string_view soort, std::string_view q) {
    auto sql = kiezerSql(soort);
    if (!sql) return std::nullopt;
    std::string patroon = zoekPatroon(text::ToLower(text::Trim(q)));
    auto gelezen = db.Lees([&](sqlite::Database& d) -> Uitkomst<std::vector<KiezerTreffer>> {
        auto st = PROBEER(d.prepare(*sql));
        st.bind(1, patroon);
        std::vector<KiezerTreffer> uit;
        PROBEER(st.each([&](const sqlite::Statement& rij) {
            if (static_cast<int>(uit.size()) < kMaxTreffers)
                uit.push_back({rij.columnInt(0), rij.columnText(1), std::string(text::Trim(rij.columnTextView(2)))});
        }));
        return uit;
    });
    return gelezen.value_or(std::vector<KiezerTreffer>{});
}

void kiezerZoek(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto treffers = kiezerTreffers(s.db(), r.PathValue("soort"), r.query.Get("q"));
    if (!treffers) return http::NotFound(w);
    nlohmann::ordered_json lijst = nlohmann::ordered_json::array();
    for (const auto& t : *treffers) {
        nlohmann::ordered_json j;
        j["id"] = t.id;
        j["naam"] = t.naam;
        if (!t.extra.empty()) j["extra"] = t.extra;
        lijst.push_back(std::move(j));
    }
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    w.Write(lijst.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// ---- first-run checklist -------------------------------------------------------------------

std::optional<std::vector<StartStap>> startlijst(const Server& s, std::string_view taal) {
    store::Store& db = s.db();
    if (db.Instelling(store::inst::Startlijst) != "1") return std::nullopt;
    auto gevuld = [&](const store::InstellingDef& def) { return !text::Trim(db.Instelling(def)).empty(); };
    std::string naam(text::Trim(db.Instelling(store::inst::OrganisatieNaam)));
    auto mailboxen = store::LijstMailAccounts(db);

    struct Regel {
        std::string_view sleutel;
        bool klaar;
        std::string_view link;
    };
    auto collegas = store::TelOperationeel(db);
    store::LogBijFout(collegas, "startlijst: collega's tellen");
    const Regel regels[] = {
        {"start.naam", !naam.empty() && naam != "Mijn organisatie", "/instellingen#organisatie"},
        {"start.firewall", firewallStaat(s) == platform::FirewallState::open, "/instellingen#netwerk"},
        {"start.bewaren", db.Aan(store::inst::BewaartermijnGekozen), "/instellingen#bewaren"},
        {"start.privacy", gevuld(store::inst::PrivacyTekst) || gevuld(store::inst::PrivacyURL),
         "/instellingen#organisatie"},
        {"start.mailbox", mailboxen && !mailboxen->empty(), "/koppelingen#mailbox"},
        {"start.collegas", collegas.value_or(0) > 1, "/agents"},
        {"start.rechten", db.Aan(store::inst::RechtenBekeken), "/instellingen/mensen#rechten"},
    };
    std::vector<StartStap> stappen;
    bool alles = true;
    for (const auto& regel : regels) {
        std::string sleutel(regel.sleutel);
        stappen.push_back(
            {s.talen().T(taal, sleutel), s.talen().T(taal, sleutel + "_uitleg"), regel.klaar, std::string(regel.link)});
        alles = alles && regel.klaar;
    }
    if (alles) {
        store::LogBijFout(db.ZetInstelling(store::inst::Startlijst, "0"), "startlijst uitzetten");
        return std::nullopt;
    }
    return stappen;
}

tmpl::Value startlijstData(const Server& s, std::string_view taal) {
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
    if (!stappen) return tmpl::Value();
    tmpl::List lijst;
    int64_t gedaan = 0;
    for (auto& stap : *stappen) {
        gedaan += stap.Klaar ? 1 : 0;
        lijst.push_back(tmpl::Value::Record(std::make_shared<const StartStap>(std::move(stap))));
    }
    tmpl::Map uit;
    uit["Totaal"] = static_cast<int64_t>(lijst.size());
    uit["Klaar"] = gedaan;
    uit["Stappen"] = std::move(lijst);
    return uit;
}

void startlijstWeg(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                     "Je mag de instellingen niet beheren."))
        return;
    store::LogBijFout(s.db().ZetInstelling(store::inst::Startlijst, "0"), "startlijst uitzetten");
    http::Redirect(w, r, r.FormValue("terug") == "overzicht" ? "/" : "/instellingen", 303);
}

bool heeftRoute(const Server& s, std::string_view patroon) {
    const auto& routes = s.Routes();
    return std::any_of(routes.begin(), routes.end(), [&](const Route& r) { return r.patroon == patroon; });
}

}  // namespace orvanta::web
