/*
 * Builds HTML answers from a template name and a map of values, and works out which teams a user
 * may see. A page in the common frame starts at basis: vulBasis puts the user, rights and menu
 * counts into the map, then render executes the template and sends the result. renderDeel does the
 * same for one block, without the user data. The team rules rest on onbeperkt, which decides
 * between every team and the user's own; teamScope, magTeam and zichtbareTeams ask it before they
 * read memberships. The menu counts take their reach from teamScope.
 */
#include "web/render.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/kalender.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/tijd.h"
#include "web/beheermeldingen.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

using tmpl::Value;

// The user record as the frame reads it.
void registreerGebruiker() {
    // render, renderDeel and vulBasis call this first, so the record is known before a template
    // can read it, whichever runs first. Concurrent first calls wait for the one that registers.
    static std::once_flag klaar;
    std::call_once(klaar, [] {
        tmpl::RecordBuilder<store::Gebruiker>("Gebruiker")
            .Field("ID", &store::Gebruiker::ID)
            .Field("Naam", &store::Gebruiker::Naam)
            .Field("Email", &store::Gebruiker::Email)
            .Field("Rol", &store::Gebruiker::Rol)
            .Field("Rollen", &store::Gebruiker::Rollen)
            .Field("Foto", &store::Gebruiker::Foto)
            .Field("Voornaam", &store::Gebruiker::Voornaam)
            .Field("TotpAan", &store::Gebruiker::TotpAan)
            .Property("IsAgent", [](const store::Gebruiker& g) { return g.IsAgent(); })
            .Property("IsBeheerder", [](const store::Gebruiker& g) { return g.IsBeheerder(); })
            .Register();
    });
}

// Must run before WriteHeader and before the body, because headers can't change once sent.
// no-store keeps one user's page out of caches.
void zetKoppen(http::ResponseWriter& w) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.Header().Set("Cache-Control", "no-store");
}

std::string standaardTaal(const Server& s) {
    return i18n::StandaardTaal(s.talen(), s.db().Instelling(store::inst::Taal));
}

// Seen areas: the page that counts as a look at each menu counter.
std::string_view gezienOnderdeel(std::string_view pagina) {
    // The page name and the area name can differ: opening wachtrij counts as a look at tickets. An
    // empty answer means the page records no look.
    if (pagina == "wachtrij") return "tickets";
    if (pagina == "kennis") return "kennis";
    if (pagina == "problemen") return "problemen";
    return {};
}

Uitkomst<std::map<std::string, int64_t>> tellers(store::Store& db, const store::Gebruiker& g) {
    // Counts only, beside a page: when the scope cannot be read they cover the user's own
    // tickets ({-1}), never every team. The store reads an empty list as "every team".
    auto scope = teamScope(db, g);
    store::LogBijFout(scope, "teams voor de menutellers");
    // value_or replaces only a failed read. A scope that was read as std::nullopt (every team)
    // stays std::nullopt and becomes the empty list below, while a user in teams 3 and 7 passes
    // {3, 7}.
    auto teams = scope.value_or(std::vector<int64_t>{-1});
    return store::NieuwSindsBekeken(db, g.ID, teams ? *teams : std::vector<int64_t>{});
}

}  // namespace

void render(const Server& s, http::ResponseWriter& w, std::string_view pagina, tmpl::Map data) {
    render(s, w, pagina, std::move(data), 200);
}

void render(const Server& s, http::ResponseWriter& w, std::string_view pagina, tmpl::Map data, int status) {
    registreerGebruiker();
    // Filled only when absent, so the visitor's language that vulBasis chose survives.
    if (!data.contains("Taal")) data["Taal"] = standaardTaal(s);
    data["Pagina"] = std::string(pagina);
    data["Live"] = pagina == "ticket";
    store::Store& db = s.db();
    // The desk's zone matters around New Year: one hour ahead of UTC, 23:30 UTC on 31 December
    // already gives the new year.
    data["Jaar"] = int64_t{static_cast<int>(store::LokaleDatum(db.NuMoment(), store::Tijdzone(db)).year())};
    std::string naam = std::string(pagina) + ".html";
    std::string uit;  // reserved by the engine from the template's last output
    // The page is written only when it is whole: half a page with status 200 would
    // look like a page that works.
    if (auto e = s.tpl().Execute(uit, naam, Value(std::move(data))); !e) {
        return interneFout(w, e.error(), "sjabloon " + std::string(pagina));
    }
    zetKoppen(w);
    if (status != 200) w.WriteHeader(status);
    w.WriteOwned(std::move(uit));
}

void renderDeel(const Server& s, http::ResponseWriter& w, std::string_view blok, tmpl::Map data) {
    registreerGebruiker();
    // Nothing else is added here, so a block that reads the user, rights or counts needs its
    // handler to put them in the map.
    if (!data.contains("Taal")) data["Taal"] = standaardTaal(s);
    zetKoppen(w);
    std::string uit;
    auto e = s.tpl().Execute(uit, blok, Value(std::move(data)));
    w.WriteOwned(std::move(uit));
    if (!e) log::Line("deel " + std::string(blok) + ": " + e.error().tekst());
}

void vulBasis(const Server& s, const http::Request& r, std::string_view pagina, tmpl::Map& data) {
    registreerGebruiker();
    store::Store& db = s.db();
    store::Gebruiker g = s.gebruikerUit(r);
    data["Gebruiker"] = Value::Record(std::make_shared<const store::Gebruiker>(g));
    std::string taal = s.taalVan(r, g.ID);
    data["Taal"] = taal;
    data["Organisatie"] = db.InstellingOf(store::inst::OrganisatieNaam, "Orvanta");
    data["IsAgent"] = g.IsAgent();
    // Either sign is enough: browsers send this header value when they load a page into an iframe,
    // and ingebed=1 says the same without it. An embedded page records no look and gets no menu
    // counts.
    bool ingebed = r.headers.Get("Sec-Fetch-Dest") == "iframe" || r.query.Get("ingebed") == "1";
    data["Ingebed"] = ingebed;

    // A right asked for through heeft must be in this list; one left out is never read and so
    // counts as not held.
    static const std::vector<std::string> rechten = {
        "rapportage.bekijken",   "koppelingen.beheren", "gebruikers.beheren", "instellingen.beheren",
        "prullenbak.herstellen", "archief.bekijken",    "audit.bekijken"};
    // The menu only links to pages that check the right again, so rights that cannot be
    // read show no links (logged) rather than fail the page.
    std::map<std::string, bool> mag;
    // Without a signed-in user the map stays empty and every right below is false.
    if (g.ID > 0) {
        auto gelezen = store::RechtenVoor(db, g, rechten);
        store::LogBijFout(gelezen, "rechten voor het menu");
        mag = std::move(gelezen).value_or(std::map<std::string, bool>{});
    }
    auto heeft = [&](const std::string& recht) {
        auto it = mag.find(recht);
        return it != mag.end() && it->second;
    };
    data["MagRapportage"] = heeft("rapportage.bekijken");
    data["MagKoppelingen"] = heeft("koppelingen.beheren");
    data["MagGebruikers"] = heeft("gebruikers.beheren");
    data["MagInstellingen"] = heeft("instellingen.beheren");
    data["MagPrullenbak"] = heeft("prullenbak.herstellen");
    data["MagArchief"] = heeft("archief.bekijken");
    data["MagAudit"] = heeft("audit.bekijken");
    // The erase also drops notices a handler put in the map itself, so they reach the template
    // only when this right was read as held.
    if (heeft("instellingen.beheren"))
        data["Beheermeldingen"] = beheerMeldingenData(s, taal, data.contains(std::string(kBackupOpPagina)));
    else
        data.erase("Beheermeldingen");

    tmpl::Map menu;
    if (g.IsAgent() && !ingebed) {
        // The look is recorded before counting, so the numbers on this page already take the visit
        // into account.
        if (auto onderdeel = gezienOnderdeel(pagina); !onderdeel.empty()) store::ZetBekeken(db, g.ID, onderdeel);
        // The frame of every page: a failed count leaves the menu without numbers.
        auto geteld = tellers(db, g);
        store::LogBijFout(geteld, "menutellers");
        if (geteld)
            for (auto& [soort, n] : *geteld) menu[soort] = n;
    }
    data["MenuNieuw"] = std::move(menu);
}

void basis(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view pagina, tmpl::Map data) {
    basis(s, w, r, pagina, std::move(data), 200);
}

void basis(const Server& s, http::ResponseWriter& w, const http::Request& r, std::string_view pagina, tmpl::Map data,
           int status) {
    vulBasis(s, r, pagina, data);
    render(s, w, pagina, std::move(data), status);
}

void menuTellers(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    nlohmann::json j = nlohmann::json::object();
    // Starting from zero keeps all three keys in the answer: if the store gives only kennis = 2,
    // the others are still sent as 0.
    for (auto soort : {"kennis", "problemen", "tickets"}) j[soort] = 0;
    auto geteld = tellers(s.db(), g);
    if (!geteld) return storeFout(w, geteld.error(), "menutellers");
    for (auto& [soort, n] : *geteld) j[soort] = n;
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    w.Write(j.dump());
}

Uitkomst<bool> isVerdeler(store::Store& db, const store::Gebruiker& g) {
    if (g.ID <= 0) return false;
    return store::IsVerdeler(db, g.ID);
}

Uitkomst<bool> onbeperkt(store::Store& db, const store::Gebruiker& g) {
    // These roles are settled without reading the store, so a failed read can't shut them out.
    if (g.HeeftRol(store::RolBeheerder) || g.HeeftRol(store::RolManager)) return true;
    return isVerdeler(db, g);
}

Uitkomst<std::optional<std::vector<int64_t>>> teamScope(store::Store& db, const store::Gebruiker& g) {
    if (PROBEER(onbeperkt(db, g))) return std::nullopt;
    auto teams = PROBEER(store::TeamsVanGebruiker(db, g.ID));
    // An empty list must not leave here, since the store would take it as every team.
    if (teams.empty()) return std::vector<int64_t>{-1};
    std::sort(teams.begin(), teams.end());
    return teams;
}

Uitkomst<bool> magTeam(store::Store& db, int64_t teamID, const store::Gebruiker& g) {
    if (PROBEER(onbeperkt(db, g))) return true;
    // Compares with the real memberships rather than teamScope, so its -1 can never match a team
    // ID. With teams 3 and 7, 7 is allowed and 5 is not.
    auto teams = PROBEER(store::TeamsVanGebruiker(db, g.ID));
    return std::find(teams.begin(), teams.end(), teamID) != teams.end();
}

Uitkomst<std::vector<store::Team>> zichtbareTeams(store::Store& db, const store::Gebruiker& g) {
    auto alle = PROBEER(store::LijstTeamsZonderTellingen(db));
    if (PROBEER(onbeperkt(db, g))) return alle;
    auto eigen = PROBEER(store::TeamsVanGebruiker(db, g.ID));
    std::vector<store::Team> uit;
    // Walking the full list keeps its order, whatever order the memberships come in. Teams are
    // moved out, so alle must not be used afterwards.
    for (auto& t : alle)
        if (std::find(eigen.begin(), eigen.end(), t.ID) != eigen.end()) uit.push_back(std::move(t));
    return uit;
}

std::string veiligTerug(std::string_view terug) {
    // Browsers drop tabs and line ends from a URL and read a backslash as a
    // slash, so "/<TAB>/host" or "/<backslash>host" would lead to another site.
    for (unsigned char c : terug)
        if (c < 0x20 || c == 0x7f || c == '\\') return "/";
    if (terug.starts_with("/") && !terug.starts_with("//")) return std::string(terug);
    return "/";
}

}  // namespace orvanta::web
