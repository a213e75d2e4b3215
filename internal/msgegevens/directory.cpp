/*
 * Turns Microsoft Graph answers about users, groups, devices and photos into the program's own
 * types. List calls go through haalItems, which gets a token for DirectoryScope and lets loop
 * follow the pages with haalAdresKop; the callers then read each element separately, so one odd
 * element does not fail the list. Foto sends its own request, with its own size limit and error
 * type. The full group list is kept between calls in a process-wide cache behind a mutex. A page
 * walk that reaches a limit still succeeds, and afgekapt is how a caller learns of it.
 */
#include "msgegevens/directory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "graph/graph.h"
#include "graph/hulp.h"
#include "http/client.h"
#include "http/http.h"
#include "mstoken/mstoken.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::msgegevens {

namespace {

using json = nlohmann::json;

// The byte limits hold for one answer: 8 MiB for a JSON page and 2 MiB for a photo. A list of
// several pages can hold more in total.
constexpr size_t kMaxLijstAntwoord = 8u << 20;
constexpr size_t kMaxFoto = 2u << 20;
constexpr int kMaxPaginas = 60;
constexpr int kMaxPaginasMetToken = 10;
// Tested before a page is fetched, so a list can end above it. With 999 a page, five pages give
// 4995 elements, a sixth is still read and the list ends at 5994. With 100 a page the walk stops
// after 50 pages, before kMaxPaginas is reached.
constexpr size_t kMaxElementen = 5000;
constexpr size_t kMaxGezocht = 25;
constexpr auto kGroepenVers = std::chrono::seconds(1800);
// Graph returns just the selected fields, so a field that leesGebruiker starts to read must be
// added here as well or it stays empty.
constexpr std::string_view kGebruikerVelden =
    "id,displayName,givenName,mail,userPrincipalName,department,jobTitle,officeLocation,accountEnabled,userType";
constexpr std::string_view kApparaatVelden =
    "id,displayName,operatingSystem,operatingSystemVersion,manufacturer,model,serialNumber,accountEnabled,"
    "approximateLastSignInDateTime,deviceId,isManaged,trustType";
constexpr std::string_view kNietBereikbaar = "Microsoft is niet bereikbaar";

// The paths in this code begin with "/", so slashes at the end of the configured base are dropped
// to avoid a double one.
std::string graphBasis(store::InstellingLezer& db) {
    std::string basis = db.InstellingOf(store::inst::GraphBasis, graph::kStandaardGraph);
    while (basis.ends_with('/')) basis.pop_back();
    return basis;
}

// Without a configured tenant the sign-in goes to "organizations", Microsoft's common entry for
// work and school accounts.
Uitkomst<std::string> token(store::InstellingSchrijver& db, std::string_view scope) {
    return mstoken::Haal(db, db.InstellingOf(store::inst::GraphLogin, graph::kStandaardLogin),
                         db.InstellingOf(store::inst::GraphTenant, "organizations"), scope);
}

std::string lager(std::string_view s) {
    return text::ToLower(s);
}

// "scheme://host[:port]" of an address, lower case; empty when it has none.
std::string oorsprong(std::string_view adres) {
    auto schema = adres.find("://");
    if (schema == std::string_view::npos) return {};
    // An address without a path gives npos here, and substr then takes all of it. The port counts
    // as written: a host with ":443" and the same host without it are different origins.
    auto eind = adres.find_first_of("/?#", schema + 3);
    return lager(adres.substr(0, eind));
}

// The elements of a list page and its next address.
struct Pagina {
    std::vector<std::string> elementen;
    std::string volgende;
};

// Gives nothing for text that is not a JSON object or has no array in "value"; an empty array is a
// valid page. The parser is told not to throw: on bad input it returns a discarded value, which
// fails the is_object test.
std::optional<Pagina> leesPagina(std::string_view body) {
    json j = json::parse(body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto waarden = j.find("value");
    if (waarden == j.end() || !waarden->is_array()) return std::nullopt;
    Pagina p;
    for (const auto& w : *waarden) p.elementen.push_back(w.dump());
    p.volgende = graph::tekstVeld(j, "@odata.nextLink");
    return p;
}

// The walk over the pages of a list. A next address on another scheme or host than the
// first page's is refused: it would receive the bearer token. `afgekapt` (may be null) tells
// whether a limit stopped the walk while Graph still offered a next page.
Uitkomst<std::vector<std::string>> loop(const std::string& begin, const std::string& tok, int maxPaginas,
                                        bool metOorzaak, bool* afgekapt = nullptr) {
    const std::string eigen = oorsprong(begin);
    std::vector<std::string> alle;
    std::string adres = begin;
    for (int paginas = 0; !adres.empty() && paginas < maxPaginas && alle.size() < kMaxElementen; ++paginas) {
        // Checked before the request, because haalAdresKop sends the token along with it. The
        // first round compares the start address with itself.
        if (oorsprong(adres) != eigen)
            return fout("Microsoft wees een volgende pagina buiten Microsoft Graph aan", FoutSoort::extern_);
        // A page that fails ends the walk with its error, and the elements of earlier pages are
        // dropped: a caller gets a list or an error, not half a list with an error.
        std::string body = PROBEER(haalAdresKop(adres, tok));
        auto p = leesPagina(body);
        if (!p) {
            if (!metOorzaak) return fout("Microsoft gaf geen leesbare lijst", FoutSoort::extern_);
            return fout(
                wikkel(Fout("het antwoord is geen lijst", FoutSoort::extern_), "Microsoft gaf geen leesbare lijst"));
        }
        for (auto& e : p->elementen) alle.push_back(std::move(e));
        adres = std::move(p->volgende);
    }
    // An address is left over exactly when one of the two limits ended the walk. The error returns
    // above leave the flag untouched, so a caller that reads it after a failure must set it
    // beforehand.
    if (afgekapt) *afgekapt = !adres.empty();
    return alle;
}

// Elements that leesGebruiker refuses, such as those without an id, are left out without an error.
std::vector<store::EntraGebruiker> gebruikers(const std::vector<std::string>& elementen) {
    std::vector<store::EntraGebruiker> uit;
    for (const auto& e : elementen)
        if (auto g = leesGebruiker(e)) uit.push_back(std::move(*g));
    return uit;
}

// The group cache: the last successful list, when and for which ms_tenant|ms_client.
struct GroepenCache {
    std::mutex mu;
    std::vector<Groep> lijst;  // guarded by mu
    store::Moment gehaald;     // guarded by mu
    std::string sleutel;       // guarded by mu
};
// One cache for the whole process, made at the first call; the language makes that first call
// thread-safe.
GroepenCache& cache() {
    static GroepenCache c;
    return c;
}

// Groups without an id or a name are kept here; AlleGroepen filters them out before it stores the
// list.
std::vector<Groep> leesGroepen(const std::vector<std::string>& elementen) {
    std::vector<Groep> uit;
    for (const auto& e : elementen) {
        json j = json::parse(e, nullptr, false);
        if (!j.is_object()) continue;
        uit.push_back({graph::tekstVeld(j, "id"), graph::tekstVeld(j, "displayName")});
    }
    return uit;
}

// The first registered owner with an address wins, with the mail address before the sign-in name.
// A failed request gives the same empty pair as a device without owners, so one failure does not
// stop the round in VulEigenaren.
std::pair<std::string, std::string> eigenaarVan(store::InstellingSchrijver& db, const std::string& id) {
    auto lijst = haalItems(db, "/devices/" + id + "/registeredOwners?$select=id,displayName,mail,userPrincipalName");
    if (!lijst) return {};
    for (const auto& e : *lijst) {
        json j = json::parse(e, nullptr, false);
        if (!j.is_object()) continue;
        std::string adres = store::trimSpatie(graph::tekstVeld(j, "mail"));
        if (adres.empty()) adres = store::trimSpatie(graph::tekstVeld(j, "userPrincipalName"));
        if (!adres.empty()) return {lager(adres), graph::tekstVeld(j, "displayName")};
    }
    return {};
}

std::string naamRecht(std::string_view naam) {
    return std::string(graph::kGraphResource) + std::string(naam);
}

std::string knipAntwoord(std::string_view s, size_t max) {
    std::string t = store::trimSpatie(s);
    return t.size() > max ? t.substr(0, max) : t;
}

}  // namespace

// haalItems, GroepInfo and Foto ask for this same scope string, so one consent covers them.
// offline_access is the standard scope for getting a refresh token.
std::string DirectoryScope() {
    return naamRecht("User.Read.All") + " " + naamRecht("Group.Read.All") + " " + naamRecht("Device.Read.All") +
           " offline_access openid profile";
}

std::string FotoFout::Error() const {
    // Status 0 means there was no HTTP answer to report, because the token or the connection
    // failed; the text then stands by itself.
    if (Status == 0) return Tekst;
    return "Microsoft weigerde de foto (" + std::to_string(Status) + "): " + Tekst;
}

// Sends one request with the bearer token and gives the body for status 200 only; another success
// code is an error here too. The error text quotes at most 200 bytes of the answer, and 401 and
// 403 add the hint to give consent again.
Uitkomst<std::string> haalAdresKop(const std::string& adres, const std::string& tok,
                                   const std::vector<std::pair<std::string, std::string>>& koppen) {
    http::ClientRequest v;
    v.url = adres;
    v.headers.Set("Authorization", "Bearer " + tok);
    v.headers.Set("Accept", "application/json");
    for (const auto& [k, w] : koppen) v.headers.Set(k, w);
    v.timeout = std::chrono::seconds(60);
    v.maxAnswerBytes = kMaxLijstAntwoord;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), kNietBereikbaar));
    if (a->status == 200) return std::move(a->body);
    const bool recht = a->status == 401 || a->status == 403;
    return fout("Microsoft weigerde het verzoek (" + std::to_string(a->status) + "): " + knipAntwoord(a->body, 200) +
                    "." + (recht ? " Er ontbreekt een recht op de app-registratie; geef opnieuw toestemming." : ""),
                FoutSoort::extern_);
}

// For callers that bring their own token and a full address. It reads at most ten pages and does
// not report whether more were on offer.
Uitkomst<std::vector<std::string>> haalPaginas(const std::string& adres, const std::string& tok) {
    return loop(adres, tok, kMaxPaginasMetToken, false);
}

// One token serves the whole walk. The path must start with "/", as graphBasis leaves none at the
// end.
Uitkomst<std::vector<std::string>> haalItems(store::InstellingSchrijver& db, std::string_view pad, bool* afgekapt) {
    std::string tok = PROBEER(token(db, DirectoryScope()));
    return loop(graphBasis(db) + std::string(pad), tok, kMaxPaginas, true, afgekapt);
}

std::optional<store::EntraGebruiker> leesGebruiker(std::string_view tekstJson) {
    json j = json::parse(tekstJson, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    store::EntraGebruiker g;
    g.EntraID = graph::tekstVeld(j, "id");
    // The id is the one field a user cannot do without; the others may be empty.
    if (g.EntraID.empty()) return std::nullopt;
    g.Naam = graph::tekstVeld(j, "displayName");
    g.Voornaam = graph::tekstVeld(j, "givenName");
    g.Email = graph::tekstVeld(j, "mail");
    // Accounts without a mailbox often have no mail value, so the sign-in name takes its place.
    if (g.Email.empty()) g.Email = graph::tekstVeld(j, "userPrincipalName");
    g.Afdeling = graph::tekstVeld(j, "department");
    g.Functie = graph::tekstVeld(j, "jobTitle");
    g.Kantoor = graph::tekstVeld(j, "officeLocation");
    // Only an explicit false counts as blocked: an answer without the field (a narrower
    // permission) must not switch the whole directory off.
    auto aan = j.find("accountEnabled");
    g.Actief = !(aan != j.end() && aan->is_boolean() && !aan->get<bool>());
    g.Gast = lager(graph::tekstVeld(j, "userType")) == "guest";
    return g;
}

Uitkomst<std::vector<Groep>> Groepen(store::InstellingSchrijver& db) {
    return leesGroepen(PROBEER(haalItems(db, "/groups?$select=id,displayName&$top=999")));
}

// The lock is held during the request to Graph as well. Callers that arrive together wait for the
// first one and then find a fresh list instead of each walking the pages.
Uitkomst<std::vector<Groep>> AlleGroepen(store::Store& db) {
    GroepenCache& c = cache();
    std::lock_guard lock(c.mu);
    // A change of tenant or client changes the key, so a list from the earlier link is not shown
    // for the new one.
    const std::string sleutel = db.Instelling(store::inst::MsTenant) + "|" + db.Instelling(store::inst::MsClient);
    const store::Moment nu = db.NuMoment();
    // An age of 1799 seconds is fresh and 1800 is not. The test nu >= gehaald covers a clock that
    // was set back, where a negative age would otherwise pass as fresh. An empty list does not
    // count as cached, so a tenant without groups is asked again each time.
    if (!c.lijst.empty() && c.sleutel == sleutel && nu >= c.gehaald && nu - c.gehaald < kGroepenVers) return c.lijst;
    // A failure returns here with the cache unchanged; the older list stays stored but is not
    // given out in place of the error.
    auto alle = PROBEER(Groepen(db));
    std::vector<Groep> lijst;
    for (auto& g : alle)
        if (!g.ID.empty() && !store::trimSpatie(g.Naam).empty()) lijst.push_back(std::move(g));
    std::sort(lijst.begin(), lijst.end(), [](const Groep& a, const Groep& b) { return lager(a.Naam) < lager(b.Naam); });
    c.lijst = lijst;
    c.gehaald = nu;
    c.sleutel = sleutel;
    return lijst;
}

void VergeetGroepen() {
    GroepenCache& c = cache();
    // Waits for a fetch that is under way, so the list that fetch stores is dropped too.
    std::lock_guard lock(c.mu);
    c.lijst.clear();
    c.sleutel.clear();
}

// Names that start with the search text come first, then names that hold it elsewhere; within both
// parts the order of the given list stays. For "fin", "Finance" comes before "Afdeling Finance"
// although the sorted list has them the other way round. An empty search finds nothing rather than
// everything.
std::vector<Groep> FilterGroepen(const std::vector<Groep>& lijst, std::string_view zoek) {
    const std::string t = lager(store::trimSpatie(zoek));
    if (t.empty()) return {};
    std::vector<Groep> begin, elders;
    for (const auto& g : lijst) {
        const std::string naam = lager(g.Naam);
        if (naam.starts_with(t))
            begin.push_back(g);
        else if (naam.find(t) != std::string::npos)
            elders.push_back(g);
    }
    begin.insert(begin.end(), elders.begin(), elders.end());
    // Cut after joining, so matches elsewhere in the name are lost first: with 20 at the start and
    // 10 elsewhere, five of the latter remain.
    if (begin.size() > kMaxGezocht) begin.resize(kMaxGezocht);
    return begin;
}

Uitkomst<std::vector<Groep>> ZoekGroepenOpNaam(store::Store& db, std::string_view zoek) {
    // Tested before AlleGroepen is called, since FilterGroepen would give the same empty result
    // only after a possible walk over all groups.
    if (store::trimSpatie(zoek).empty()) return std::vector<Groep>{};
    return FilterGroepen(PROBEER(AlleGroepen(db)), zoek);
}

Uitkomst<std::vector<store::EntraGebruiker>> GebruikersInGroep(store::InstellingSchrijver& db, std::string_view id) {
    return gebruikers(PROBEER(haalItems(
        db, "/groups/" + http::PathEscape(id) +
                "/transitiveMembers/microsoft.graph.user?$select=" + std::string(kGebruikerVelden) + "&$top=100")));
}

std::string filterDeel(std::string_view eigenschap, std::string_view waarde) {
    std::string verdubbeld;
    // In an OData string a quote is written twice; a single one would end the value early. O'Brien
    // becomes 'O''Brien' inside the condition.
    for (char c : waarde) verdubbeld += c == '\'' ? std::string("''") : std::string(1, c);
    // Blanks and quotes reach Graph as written: the whole condition is percent-encoded,
    // blanks as %20 rather than "+".
    std::string uit;
    // This relies on QueryEscape writing a blank as "+" and a literal plus as a percent code, so
    // each "+" found here stands for a blank.
    for (char c : http::QueryEscape(std::string(eigenschap) + " eq '" + verdubbeld + "'"))
        uit += c == '+' ? std::string("%20") : std::string(1, c);
    return uit;
}

Uitkomst<std::vector<store::EntraGebruiker>> GebruikersOpVeld(store::InstellingSchrijver& db, std::string_view veld,
                                                              std::string_view waarde) {
    // The property name in the filter comes from this table and not from the caller; an unknown
    // field or a blank value is refused before a request is sent.
    static const std::map<std::string, std::string, std::less<>> eigenschappen{
        {"afdeling", "department"}, {"kantoor", "officeLocation"}, {"bedrijf", "companyName"}};
    auto it = eigenschappen.find(veld);
    if (it == eigenschappen.end()) return fout("onbekend veld " + graph::Quote(veld), FoutSoort::ongeldig);
    const std::string schoon = store::trimSpatie(waarde);
    if (schoon.empty()) return fout("vul een waarde in om op te zoeken", FoutSoort::ongeldig);
    return gebruikers(PROBEER(haalItems(db, "/users?$filter=" + filterDeel(it->second, schoon) +
                                                "&$select=" + std::string(kGebruikerVelden) + "&$top=100")));
}

// The map is keyed by the directory object id, the same id group membership returns. The deviceId
// is a different one and goes into RegistratieID.
Uitkomst<std::map<std::string, Apparaat>> AlleApparaten(store::InstellingSchrijver& db, bool* afgekapt) {
    auto elementen = PROBEER(haalItems(db, "/devices?$select=" + std::string(kApparaatVelden) + "&$top=999", afgekapt));
    std::map<std::string, Apparaat> uit;
    for (const auto& e : elementen) {
        json j = json::parse(e, nullptr, false);
        if (!j.is_object() || graph::tekstVeld(j, "id").empty()) continue;
        Apparaat a;
        a.ID = graph::tekstVeld(j, "id");
        a.RegistratieID = graph::tekstVeld(j, "deviceId");
        a.Naam = store::trimSpatie(graph::tekstVeld(j, "displayName"));
        a.Serienummer = store::trimSpatie(graph::tekstVeld(j, "serialNumber"));
        // The outer trim removes the joining blank when the manufacturer or the model is missing.
        a.Model = store::trimSpatie(store::trimSpatie(graph::tekstVeld(j, "manufacturer")) + " " +
                                    store::trimSpatie(graph::tekstVeld(j, "model")));
        a.OS = store::trimSpatie(graph::tekstVeld(j, "operatingSystem"));
        const std::string versie = store::trimSpatie(graph::tekstVeld(j, "operatingSystemVersion"));
        if (!a.OS.empty() && !versie.empty()) a.OS += " " + versie;
        auto aan = j.find("accountEnabled");
        // The opposite default of leesGebruiker: a device counts as enabled only when Graph says
        // true, so a missing field means not enabled.
        a.Ingeschakeld = aan != j.end() && aan->is_boolean() && aan->get<bool>();
        a.LaatsteContact = graph::tekstVeld(j, "approximateLastSignInDateTime");
        uit[a.ID] = std::move(a);
    }
    return uit;
}

// Gives the ids of members of every kind, users included, with nested groups followed;
// ApparatenInGroep picks the devices out.
Uitkomst<std::set<std::string>> LedenVanGroep(store::InstellingSchrijver& db, std::string_view id, bool* afgekapt) {
    auto elementen =
        PROBEER(haalItems(db, "/groups/" + std::string(id) + "/transitiveMembers?$select=id&$top=999", afgekapt));
    std::set<std::string> uit;
    for (const auto& e : elementen) {
        json j = json::parse(e, nullptr, false);
        if (j.is_object() && !graph::tekstVeld(j, "id").empty()) uit.insert(graph::tekstVeld(j, "id"));
    }
    return uit;
}

Uitkomst<std::vector<Apparaat>> ApparatenInGroep(store::InstellingSchrijver& db, std::string_view id, bool* afgekapt) {
    bool ledenAfgekapt = false, apparatenAfgekapt = false;
    // Set at once, so the caller's flag has a defined value even when a request below fails.
    if (afgekapt) *afgekapt = false;
    auto leden = PROBEER(LedenVanGroep(db, id, &ledenAfgekapt));
    // Set before the early return for an empty group, and again once the devices are read: a cut
    // in either list can make the result incomplete.
    if (afgekapt) *afgekapt = ledenAfgekapt;
    if (leden.empty()) return std::vector<Apparaat>{};
    auto alle = PROBEER(AlleApparaten(db, &apparatenAfgekapt));
    if (afgekapt) *afgekapt = ledenAfgekapt || apparatenAfgekapt;
    std::vector<Apparaat> uit;
    // Joins the two lists by id. A member that is not a device has no entry in the map and drops
    // out.
    for (const auto& lid : leden)
        if (auto it = alle.find(lid); it != alle.end()) uit.push_back(it->second);
    std::sort(uit.begin(), uit.end(),
              [](const Apparaat& a, const Apparaat& b) { return lager(a.Naam) < lager(b.Naam); });
    return uit;
}

// Looks up the missing owners with four threads and returns when all are done. eigenaarVan uses db
// from those threads at the same time, and the vector must not be resized meanwhile.
void VulEigenaren(store::InstellingSchrijver& db, std::vector<Apparaat>& apparaten, const Voortgang& voortgang) {
    if (apparaten.empty()) return;
    const int totaal = static_cast<int>(apparaten.size());
    std::mutex voortgangMu;
    int gedaan = 0;  // guarded by voortgangMu
    std::mutex rijMu;
    size_t volgende = 0;  // guarded by rijMu: the next position to hand out
    auto werk = [&] {
        while (true) {
            size_t i;
            {
                std::lock_guard lock(rijMu);
                if (volgende >= apparaten.size()) return;
                i = volgende++;
            }
            // Each position is handed out once, so a thread can write to its own device without a
            // lock. The row lock is already released here, which lets the slow requests run side
            // by side.
            Apparaat& a = apparaten[i];
            // A device that already has an owner address keeps it and costs no request, but still
            // counts as done.
            if (store::trimSpatie(a.EigenaarMail).empty())
                std::tie(a.EigenaarMail, a.EigenaarNaam) = eigenaarVan(db, a.ID);
            std::lock_guard lock(voortgangMu);
            ++gedaan;
            // Called with the lock held and from a worker thread: the reports come one at a time,
            // counting from 1 up to totaal, and a slow callback holds up the other threads.
            if (voortgang) voortgang(gedaan, totaal);
        }
    };
    // Declared after everything the threads use by reference. A jthread joins when it is
    // destroyed, so the vector waits for the threads before the mutexes and counters go out of
    // scope.
    std::vector<std::jthread> taken;
    for (int n = 0; n < 4; ++n) taken.emplace_back(werk);
}

Uitkomst<GroepFeiten> GroepInfo(store::InstellingSchrijver& db, std::string_view id) {
    std::string tok = PROBEER(token(db, DirectoryScope()));
    const std::string basis = graphBasis(db) + "/groups/" + std::string(id);
    std::string body = PROBEER(haalAdresKop(basis + "?$select=id,displayName", tok));
    GroepFeiten f;
    json j = json::parse(body, nullptr, false);
    if (j.is_object()) f.Naam = graph::tekstVeld(j, "displayName");
    // Graph asks for the ConsistencyLevel header on $count and answers with a bare number as text.
    // This counts direct members only. A failed count does not fail the call: the name is still
    // returned and Leden keeps its initial value.
    if (auto telling = haalAdresKop(basis + "/members/$count", tok, {{"ConsistencyLevel", "eventual"}}))
        f.Leden = store::LeesGeheelGetal(store::trimSpatie(*telling)).value_or(0);
    return f;
}

// Tries each permission with a token and one small read. A failure is stored in the row it belongs
// to and the next permission is still tried, so the result has one row per check in the order of
// the table.
std::vector<Recht> ControleerRechten(store::InstellingSchrijver& db) {
    struct Controle {
        const char* deel;
        const char* naam;
        std::string scope;
        const char* pad;
    };
    const std::vector<Controle> controles{
        {"aangemeld", "User.Read", naamRecht("User.Read"), "/me?$select=id"},
        {"gebruikers", "User.Read.All", DirectoryScope(), "/users?$top=1&$select=id"},
        {"groepen", "Group.Read.All", DirectoryScope(), "/groups?$top=1&$select=id"},
        {"postbus", "Mail.ReadWrite", naamRecht("Mail.ReadWrite"), "/me/mailFolders/inbox/messages?$top=1&$select=id"},
        {"chats", "Chat.ReadWrite", naamRecht("Chat.ReadWrite"), "/me/chats?$top=1"},
    };
    std::vector<Recht> uit;
    for (const auto& c : controles) {
        Recht r{c.deel, c.naam, {}};
        // The read is tried only when there is a token; Proef then holds the error of whichever of
        // the two failed, or stays as initialised when both succeed.
        if (auto tok = token(db, c.scope); !tok)
            r.Proef = std::unexpected(std::move(tok).error());
        else if (auto a = haalAdresKop(graphBasis(db) + c.pad, *tok); !a)
            r.Proef = std::unexpected(std::move(a).error());
        uit.push_back(std::move(r));
    }
    return uit;
}

std::expected<FotoBestand, FotoFout> Foto(store::InstellingSchrijver& db, std::string_view id) {
    auto tok = token(db, DirectoryScope());
    if (!tok) return std::unexpected(FotoFout{0, tok.error().tekst()});
    http::ClientRequest v;
    v.url = graphBasis(db) + "/users/" + http::PathEscape(id) + "/photos/96x96/$value";
    v.headers.Set("Authorization", "Bearer " + *tok);
    v.timeout = std::chrono::seconds(30);
    v.maxAnswerBytes = kMaxFoto;
    auto a = http::Send(v);
    if (!a) return std::unexpected(FotoFout{0, wikkel(a.error(), kNietBereikbaar).tekst()});
    // Graph answers 404 for a user without a photo. That is an ordinary outcome, so it gives an
    // empty FotoBestand and not an error.
    if (a->status == 404) return FotoBestand{};
    if (a->status != 200) return std::unexpected(FotoFout{a->status, knipAntwoord(a->body, 200)});
    const std::string& b = a->body;
    // The type follows from the first bytes and not from the answer's header. Anything that is
    // neither JPEG nor PNG is treated like a missing photo.
    if (b.starts_with("\xFF\xD8\xFF")) return FotoBestand{b, "image/jpeg"};
    if (b.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return FotoBestand{b, "image/png"};
    return FotoBestand{};
}

// Makes an error fit on one line. Line breaks become blanks before the trim, so one at the end
// leaves nothing behind; text over 300 bytes is cut there and gets three dots, 303 bytes at most.
std::string kortFout(const Fout& f) {
    std::string t = f.tekst();
    for (char& c : t)
        if (c == '\n' || c == '\r') c = ' ';
    t = store::trimSpatie(t);
    if (t.size() > 300) t = t.substr(0, 300) + "...";
    return t;
}

}  // namespace orvanta::msgegevens
