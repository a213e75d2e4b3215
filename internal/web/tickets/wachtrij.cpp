// The queue and the dashboard.
#include "web/tickets/wachtrij.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/kennis.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/tijd.h"
#include "text/text.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/tickets_intern.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace chr = std::chrono;
using tmpl::Value;

constexpr std::size_t kMaxRijen = 300;
constexpr std::string_view kStatussen[] = {"nieuw", "in_behandeling", "wacht", "opgelost", "gesloten"};
constexpr std::string_view kKanalen[] = {"mail", "teams", "portaal", "teams-kanaal"};
// Filters chosen through a tile; the list shows them as a chip that leads back to "/".
constexpr std::string_view kTegelFilters[] = {"nieuw", "in_behandeling", "opgelost", "zonder", "telaat"};

template <std::size_t N>
bool eenVan(std::string_view v, const std::string_view (&lijst)[N]) {
    return std::find(std::begin(lijst), std::end(lijst), v) != std::end(lijst);
}

// "14:05" in the desk's zone.
std::string klokTijd(store::Moment t, const sla::Zone& zone) {
    const std::string invoer = store::InvoerTijd(t, zone);  // "2026-03-31T14:05"
    return invoer.substr(11);
}

// "2026-03-31" in the desk's zone.
std::string lokaleDatum(store::Moment t, const sla::Zone& zone) {
    return store::InvoerTijd(t, zone).substr(0, 10);
}

// Name and value pairs as a query: names in alphabetical order, values escaped.
std::string alsQuery(std::vector<std::pair<std::string, std::string>> paren) {
    std::stable_sort(paren.begin(), paren.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string uit;
    for (const auto& [naam, waarde] : paren) {
        if (!uit.empty()) uit += '&';
        uit += http::QueryEscape(naam) + "=" + http::QueryEscape(waarde);
    }
    return uit;
}

std::string naarBegin(const std::vector<std::pair<std::string, std::string>>& paren) {
    std::string q = alsQuery(paren);
    return q.empty() ? "/" : "/?" + q;
}

// The carried filter parameters of a request: first values, only the non-empty ones.
std::vector<std::pair<std::string, std::string>> meegenomen(const http::Values& q) {
    std::vector<std::pair<std::string, std::string>> uit;
    for (std::string_view naam : kMeegenomenVelden) {
        if (auto v = q.Get(naam); !v.empty()) uit.emplace_back(naam, v);
    }
    return uit;
}

// The carried parameters with `naam` set to `waarde` (left out when empty) and `weg` removed.
std::vector<std::pair<std::string, std::string>> met(std::vector<std::pair<std::string, std::string>> paren,
                                                     std::string_view naam, std::string_view waarde,
                                                     std::initializer_list<std::string_view> weg = {}) {
    std::erase_if(paren, [&](const auto& p) {
        return p.first == naam || std::find(weg.begin(), weg.end(), p.first) != weg.end();
    });
    if (!waarde.empty()) paren.emplace_back(naam, waarde);
    return paren;
}

// One row of the list as the template reads it. The texts are views: the ticket's
// own into the queue's shared rows, the cell texts and the texts made for the page
// (dates, labels) into the block of rows that holds them all (see RijBlok).
struct LijstRij {
    int64_t ID = 0;
    std::string_view Nummer;
    std::string_view Onderwerp;
    std::string_view CreatedAt;
    std::string_view Binnen;      // the arrival in the desk's zone, "31-03-2026 14:05"
    std::string_view BinnenKort;  // and short, "31-03 14:05"
    std::string_view Soort;
    std::string_view Categorie;
    std::string_view Team;
    std::string_view Gepland;  // the planned date as a local date, or as entered when it does not read
    std::string_view Status;
    int64_t Prioriteit = 0;
    int64_t ToegewezenID = 0;
    std::string_view Toegewezen;
    // As the cells show them, in the visitor's language.
    std::string_view SoortTekst;
    std::string_view StatusTekst;
    std::string_view PrioriteitTekst;
    std::string_view VinkLabel;  // the row's check box
    bool Nieuw = false;
    bool OverDeadline = false;
    bool TeLaat = false;
};

void registreerRij() {
    static std::once_flag klaar;
    std::call_once(klaar, [] {
        tmpl::RecordBuilder<LijstRij>("LijstRij")
            .Field("ID", &LijstRij::ID)
            .Field("Nummer", &LijstRij::Nummer)
            .Field("Onderwerp", &LijstRij::Onderwerp)
            .Field("CreatedAt", &LijstRij::CreatedAt)
            .Field("Binnen", &LijstRij::Binnen)
            .Field("BinnenKort", &LijstRij::BinnenKort)
            .Field("Soort", &LijstRij::Soort)
            .Field("Categorie", &LijstRij::Categorie)
            .Field("Team", &LijstRij::Team)
            .Field("Gepland", &LijstRij::Gepland)
            .Field("Status", &LijstRij::Status)
            .Field("Prioriteit", &LijstRij::Prioriteit)
            .Field("ToegewezenID", &LijstRij::ToegewezenID)
            .Field("Toegewezen", &LijstRij::Toegewezen)
            .Field("SoortTekst", &LijstRij::SoortTekst)
            .Field("StatusTekst", &LijstRij::StatusTekst)
            .Field("PrioriteitTekst", &LijstRij::PrioriteitTekst)
            .Field("VinkLabel", &LijstRij::VinkLabel)
            .Field("Nieuw", &LijstRij::Nieuw)
            .Field("OverDeadline", &LijstRij::OverDeadline)
            .Field("TeLaat", &LijstRij::TeLaat)
            .Register();
    });
}

// The texts of the cells, each looked up once per page: a list holds few
// distinct statuses, kinds and priorities.
class CelTeksten {
  public:
    CelTeksten(const Server& s, std::string_view taal) : s_(s), taal_(taal) {}

    const std::string& soort(const std::string& soort) {
        return opgezocht(soorten_, soort, [&] { return soortTekst(s_.talen(), taal_, soort); });
    }
    const std::string& status(store::TicketStatus status) {
        return opgezocht(statussen_, status,
                         [&] { return statusTekst(s_.talen(), taal_, store::StatusTekst(status)); });
    }
    const std::string& prioriteit(int64_t prioriteit) {
        return opgezocht(prioriteiten_, prioriteit,
                         [&] { return prioriteitNaam(s_.db(), s_.talen(), taal_, prioriteit); });
    }
    // The check box's label, appended to `uit`: the catalogue's text with the number
    // in place of each "{nummer}", as the catalogue fills it, cut at those places once.
    void vink(std::string& uit, std::string_view nummer) {
        if (vinkDelen_.empty()) {
            const std::string tekst = s_.talen().T(taal_, "bulk.vink");
            static constexpr std::string_view merk = "{nummer}";
            std::size_t begin = 0;
            for (std::size_t plek = tekst.find(merk); plek != std::string::npos; plek = tekst.find(merk, begin)) {
                vinkDelen_.push_back(tekst.substr(begin, plek - begin));
                begin = plek + merk.size();
            }
            vinkDelen_.push_back(tekst.substr(begin));
        }
        uit += vinkDelen_.front();
        for (std::size_t i = 1; i < vinkDelen_.size(); ++i) {
            uit += nummer;
            uit += vinkDelen_[i];
        }
    }

  private:
    template <class K, class F>
    static const std::string& opgezocht(std::map<K, std::string>& tabel, const K& sleutel, F tekst) {
        auto it = tabel.find(sleutel);
        if (it == tabel.end()) it = tabel.emplace(sleutel, tekst()).first;
        return it->second;
    }

    const Server& s_;
    std::string taal_;
    std::map<std::string, std::string> soorten_;
    std::map<store::TicketStatus, std::string> statussen_;
    std::map<int64_t, std::string> prioriteiten_;
    std::vector<std::string> vinkDelen_;
};

// The rows of one page in one allocation, with all that their views read: the
// queue's shared rows, the cell texts (map nodes do not move) and one buffer with
// the texts made for the page. Each row handed to the template shares the block.
struct RijBlok {
    RijBlok(store::WachtrijRijen lijst, const Server& s, std::string_view taal)
        : bron(std::move(lijst)), teksten(s, taal) {}

    store::WachtrijRijen bron;
    CelTeksten teksten;
    std::string gemaakt;  // complete before any view into it is taken
    std::vector<LijstRij> rijen;
};

// The planned date as a local date, appended to `uit`; the entered text itself
// (`gepland`) when it does not read as a time. Empty for empty input.
std::string_view geplandTekst(std::string& uit, std::string_view gepland, const sla::Zone& zone) {
    if (text::Trim(gepland).empty()) return {};
    auto m = store::parseTicketTijd(gepland);
    if (!m) return gepland;
    // A moment the store cannot write back shows as its written form, as the general formatter does.
    if (*m < store::EersteMoment() || *m > store::LaatsteMoment()) {
        uit += store::Formatteer(store::TijdTekst(*m), store::Patroon::datum, zone);
    } else {
        store::VoegWeergaveToe(uit, *m, store::Patroon::datum, zone);
    }
    return {};
}

tmpl::List rijen(const store::WachtrijRijen& lijst, const std::set<int64_t>& nieuw, store::Moment nu,
                 const sla::Zone& zone, const Server& s, std::string_view taal) {
    auto blok = std::make_shared<RijBlok>(lijst, s, taal);
    std::vector<LijstRij>& alle = blok->rijen;
    alle.resize(lijst->size());
    std::string& gemaakt = blok->gemaakt;
    gemaakt.reserve(lijst->size() * 64);
    // Where each made text lies in `gemaakt`, turned into views once it no longer grows.
    struct Stuk {
        std::string_view* veld;
        std::size_t van, lengte;
    };
    std::vector<Stuk> stukken;
    stukken.reserve(lijst->size() * 4);
    auto maak = [&](std::string_view& veld, auto schrijf) {
        const std::size_t van = gemaakt.size();
        const std::string_view bestaand = schrijf(gemaakt);
        if (gemaakt.size() > van)
            stukken.push_back({&veld, van, gemaakt.size() - van});
        else
            veld = bestaand;
    };
    CelTeksten& teksten = blok->teksten;
    for (std::size_t i = 0; i < lijst->size(); ++i) {
        const store::WachtrijRij& t = *(*lijst)[i];
        LijstRij& rij = alle[i];
        rij.SoortTekst = teksten.soort(t.Soort);
        rij.StatusTekst = teksten.status(t.Status);
        rij.PrioriteitTekst = teksten.prioriteit(t.Prioriteit);
        maak(rij.VinkLabel, [&](std::string& uit) {
            teksten.vink(uit, t.Nummer);
            return std::string_view();
        });
        rij.ID = t.ID;
        rij.Nieuw = nieuw.contains(t.ID);
        rij.OverDeadline = t.OverDeadline(nu);
        rij.TeLaat = t.TeLaat(nu);
        maak(rij.Gepland, [&](std::string& uit) { return geplandTekst(uit, t.GeplandOp, zone); });
        rij.Nummer = t.Nummer;
        rij.Onderwerp = t.Onderwerp;
        // The arrival is read once for both its forms; a text that is no time shows as it stands.
        const std::optional<store::Moment> binnen = store::LeesTijd(t.CreatedAt);
        auto binnenAls = [&](store::Patroon patroon) {
            return [&, patroon](std::string& uit) {
                if (!binnen) return std::string_view(t.CreatedAt);
                store::VoegWeergaveToe(uit, *binnen, patroon, zone);
                return std::string_view();
            };
        };
        maak(rij.Binnen, binnenAls(store::Patroon::datumTijd));
        maak(rij.BinnenKort, binnenAls(store::Patroon::kort));
        rij.CreatedAt = t.CreatedAt;
        rij.Soort = t.Soort;
        rij.Categorie = t.Categorie;
        rij.Team = t.Team;
        rij.Status = store::StatusTekst(t.Status);
        rij.Prioriteit = t.Prioriteit;
        rij.ToegewezenID = t.ToegewezenID;
        rij.Toegewezen = t.Toegewezen;
    }
    for (const Stuk& stuk : stukken) *stuk.veld = std::string_view(gemaakt).substr(stuk.van, stuk.lengte);

    tmpl::List uit;
    uit.reserve(alle.size());
    for (const LijstRij& rij : alle) uit.push_back(Value::Record(std::shared_ptr<const LijstRij>(blok, &rij)));
    return uit;
}

// The seven column headers for the current sort order.
tmpl::Map koppen(std::string_view volgorde, const std::vector<std::pair<std::string, std::string>>& paren) {
    const auto dubbele = volgorde.find(':');
    const std::string_view huidig = volgorde.substr(0, dubbele);
    const std::string_view richting =
        dubbele == std::string_view::npos ? std::string_view() : volgorde.substr(dubbele + 1);
    tmpl::Map uit;
    for (std::string_view sleutel : kSorteerSleutels) {
        std::string_view nieuw = sleutel == "binnen" || sleutel == "nummer" ? "af" : "op";
        std::string_view pijl;
        if (sleutel == huidig) {
            pijl = "▼";
            nieuw = "op";
            if (richting == "op") {
                pijl = "▲";
                nieuw = "af";
            }
        }
        tmpl::Map kop{{"Sleutel", std::string(sleutel)},
                      {"Link", naarBegin(met(paren, "volgorde", std::string(sleutel) + ":" + std::string(nieuw)))},
                      {"Pijl", std::string(pijl)}};
        uit.emplace(std::string(sleutel), std::move(kop));
    }
    return uit;
}

tmpl::Map keuze(std::string_view sleutel, std::string naam, std::string link, bool actief) {
    return {
        {"Sleutel", std::string(sleutel)}, {"Naam", std::move(naam)}, {"Link", std::move(link)}, {"Actief", actief}};
}

// The team choices above the list: for a distributor his own teams (no
// "team"), all teams ("team=alle"), then each visible team; for the others all
// teams (no "team"), then each team.
tmpl::List teamKeuzes(const std::vector<store::Team>& teams, bool verdeler,
                      const std::vector<std::pair<std::string, std::string>>& paren, std::string_view team) {
    tmpl::List uit;
    const auto gekozen = text::ParseInt(team);
    const bool eenTeam = gekozen && *gekozen > 0 && std::any_of(teams.begin(), teams.end(), [&](const store::Team& t) {
                             return t.ID == *gekozen;
                         });
    if (verdeler) {
        uit.emplace_back(keuze("wachtrij.team_eigen", "", naarBegin(met(paren, "team", "")), team.empty()));
        uit.emplace_back(
            keuze("wachtrij.team_alle", "", naarBegin(met(paren, "team", "alle")), !team.empty() && !eenTeam));
    } else {
        uit.emplace_back(keuze("wachtrij.team_alle", "", naarBegin(met(paren, "team", "")), !eenTeam));
    }
    for (const store::Team& t : teams) {
        uit.emplace_back(
            keuze("", t.Naam, naarBegin(met(paren, "team", std::to_string(t.ID))), eenTeam && *gekozen == t.ID));
    }
    return uit;
}

// The filter choices: everything, "open" and "wacht" keep the chosen agent; the others drop it.
tmpl::List filterKeuzes(const std::vector<std::pair<std::string, std::string>>& paren, std::string_view filter) {
    struct Keuze {
        std::string_view waarde;
        bool houdAgent;
    };
    static constexpr Keuze keuzes[] = {{"", true},       {"open", true}, {"wacht", true},    {"mijn", false},
                                       {"spoed", false}, {"oud", false}, {"gesloten", false}};
    tmpl::List uit;
    for (const Keuze& k : keuzes) {
        auto p = k.houdAgent ? met(paren, "filter", k.waarde) : met(paren, "filter", k.waarde, {"agent"});
        std::string sleutel = "wachtrij.filter." + std::string(k.waarde.empty() ? "alles" : k.waarde);
        uit.emplace_back(keuze(sleutel, "", naarBegin(p), filter == k.waarde));
    }
    return uit;
}

// The two 90-day averages move slowly but walk every ticket of the period and its
// comments; every open dashboard asks for them at each refresh. One reading per
// database serves all pages. Once it is a minute old (by the desk's clock) the pages
// keep getting it while one task in the background reads it anew, so that no page
// waits for that walk; only the very first reading is made on a page.
Uitkomst<std::pair<double, double>> gemiddelden(store::Store& db) {
    struct Stand {
        std::string pad;
        store::Moment om;       // when the figures were read
        store::Moment gestart;  // when the last reading anew was started
        std::pair<double, double> waarde;
    };
    static std::mutex mu;
    static std::optional<Stand> stand;  // guarded by mu
    constexpr auto geldigheid = chr::minutes{1};
    const store::Moment nu = db.NuMoment();
    {
        std::lock_guard slot(mu);
        if (stand && stand->pad == db.Pad()) {
            // A reading that never reported (its store closed first) is started again after a minute.
            if (nu - stand->om >= geldigheid && nu - stand->gestart >= geldigheid) {
                stand->gestart = nu;
                db.Achtergrond([&db, pad = db.Pad()] {
                    auto gelezen = store::Gemiddelden(db);
                    store::LogBijFout(gelezen, "gemiddelden lezen");
                    std::lock_guard bij(mu);
                    if (gelezen && stand && stand->pad == pad) {
                        stand->waarde = *gelezen;
                        stand->om = db.NuMoment();
                    }
                });
            }
            return stand->waarde;
        }
    }
    const auto waarde = PROBEER(store::Gemiddelden(db));
    std::lock_guard slot(mu);
    stand = Stand{db.Pad(), nu, nu, waarde};
    return waarde;
}

}  // namespace

// ---- small services --------------------------------------------------------------------------

int verversInterval(store::Store& db) {
    return static_cast<int>(db.Getal(store::inst::WachtrijInterval));
}

// The queue and dashboard still show what they can when a rights or team read fails: the
// failure is logged and the narrowest view is taken (no right, only the user's own
// tickets), never the widest.
bool welOfNiet(const Uitkomst<bool>& gelezen, std::string_view wat) {
    store::LogBijFout(gelezen, std::string(wat) + " lezen");
    return gelezen.value_or(false);
}

std::optional<std::vector<int64_t>> smalsteScope(store::Store& db, const store::Gebruiker& g) {
    auto scope = teamScope(db, g);
    store::LogBijFout(scope, "teams van gebruiker " + std::to_string(g.ID));
    return scope.value_or(std::vector<int64_t>{-1});
}

bool magAgentKiezen(store::Store& db, const store::Gebruiker& g) {
    if (g.HeeftRol(store::RolBeheerder) || g.HeeftRol(store::RolManager)) return true;
    return g.ID > 0 && welOfNiet(store::IsServiceManagerErgens(db, g.ID), "service manager");
}

std::optional<std::string> lokaleDag(std::string_view datum, bool totEinde, const sla::Zone& zone) {
    const auto dag = store::LeesDatum(datum);
    if (!dag) return std::nullopt;
    if (!totEinde) return store::TijdTekst(store::BeginVanDag(*dag, zone));
    const chr::year_month_day volgende{chr::sys_days{*dag} + chr::days{1}};
    return store::TijdTekst(store::BeginVanDag(volgende, zone) - chr::milliseconds{1});
}

namespace {

// The queue filter, with whether the user distributes (`verdeler`, asked only
// when needed) and the desk's zone given by the caller.
template <class Verdeler>
store::Filter filterVoor(store::Store& db, const http::Values& p, const store::Gebruiker& g, Verdeler verdeler,
                         const sla::Zone& zone) {
    store::Filter f;
    const std::string_view filter = p.Get("filter");
    if (eenVan(filter, kStatussen)) {
        f.Status = filter;
    } else if (filter == "open") {
        f.Status = "lopend";
    } else if (filter == "mijn") {
        f.Toegewezen = g.ID;
    } else if (filter == "spoed") {
        f.Prioriteit = 1;
    } else if (filter == "oud") {
        f.OuderDan = 3;
    } else if (filter == "telaat") {
        f.OverDeadline = true;
    } else if (filter == "zonder") {
        f.Status = "open";
        f.ZonderEigenaar = true;
    }

    f.Zoek = p.Get("zoek");

    if (auto agent = text::ParseInt(p.Get("agent")); agent && *agent > 0 && magAgentKiezen(db, g))
        f.Toegewezen = *agent;

    if (auto scope = smalsteScope(db, g)) f.TeamIDs = std::move(*scope);
    const std::string_view team = p.Get("team");
    if (team.empty()) {
        if (verdeler()) {
            auto eigen = store::TeamsVanGebruiker(db, g.ID);
            store::LogBijFout(eigen, "teams van de verdeler");
            f.TeamIDs = eigen.value_or(std::vector<int64_t>{-1});
        }
    } else if (auto id = text::ParseInt(team); id && *id > 0 && welOfNiet(magTeam(db, *id, g), "team")) {
        f.TeamIDs = {*id};
    }

    std::string_view prioriteit = p.Get("prioriteit");
    if (prioriteit.empty()) prioriteit = p.Get("stand");
    if (auto n = text::ParseInt(prioriteit); n && *n > 0) f.Prioriteit = *n;

    if (auto kanaal = p.Get("kanaal"); eenVan(kanaal, kKanalen)) f.Kanaal = kanaal;
    if (auto soort = p.Get("soort"); store::IsTicketSoort(soort)) f.Soort = soort;
    if (auto van = lokaleDag(p.Get("van"), false, zone)) f.Van = std::move(*van);
    if (auto tot = lokaleDag(p.Get("tot"), true, zone)) f.Tot = std::move(*tot);
    return f;
}

}  // namespace

store::Filter wachtrijFilter(store::Store& db, const http::Values& p, const store::Gebruiker& g) {
    return filterVoor(
        db, p, g, [&] { return welOfNiet(isVerdeler(db, g), "verdeler"); }, store::Tijdzone(db));
}

bool geldigeVolgorde(std::string_view v) {
    const auto dubbele = v.find(':');
    if (dubbele == std::string_view::npos) return false;
    const std::string_view richting = v.substr(dubbele + 1);
    return eenVan(v.substr(0, dubbele), kSorteerSleutels) && (richting == "op" || richting == "af");
}

std::string wachtrijVolgorde(store::Store& db, const http::Request& r, const store::Gebruiker& g) {
    const std::string sleutel = store::inst::WachtrijVolgorde.lid(g.ID);
    const std::string_view gevraagd = r.query.Get("volgorde");
    if (geldigeVolgorde(gevraagd)) {
        // A failed write still sorts this page as asked; the next page falls back to the stored order.
        store::LogBijFout(db.ZetInstelling(sleutel, gevraagd), "wachtrijkeuze " + sleutel + " bewaren");
        return std::string(gevraagd);
    }
    return db.InstellingOf(sleutel, "binnen:af");
}

namespace {

Mededeling mededelingIn(store::Store& db, store::Moment nu, const sla::Zone& zone) {
    const std::string tekst(text::Trim(db.Instelling(store::inst::MededelingTekst)));
    if (tekst.empty()) return {};
    const std::string start(text::Trim(db.Instelling(store::inst::MededelingStart)));
    const std::string eind(text::Trim(db.Instelling(store::inst::MededelingEind)));
    const std::string vandaag = lokaleDatum(nu, zone);
    if ((!start.empty() && vandaag < start) || (!eind.empty() && vandaag > eind)) return {tekst, "", false};
    const std::string code = crypto::HexEncode(crypto::Sha256(tekst + "|" + start + "|" + eind).substr(0, 6));
    return {tekst, code, true};
}

}  // namespace

Mededeling mededeling(store::Store& db, store::Moment nu) {
    return mededelingIn(db, nu, store::Tijdzone(db));
}

std::string duurTekst(const Server& s, std::string_view taal, double uren) {
    if (uren <= 0) return i18n::ZegIn(s.talen(), taal, i18n::tekst::NogGeenData);
    if (uren < 1) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.0f min", uren * 60);
        return buf;
    }
    if (uren < 48) return i18n::ZegfIn(s.talen(), taal, i18n::tekst::KommaUur, {uren});
    return i18n::ZegfIn(s.talen(), taal, i18n::tekst::KommaDagen, {uren / 24});
}

// ---- page data -------------------------------------------------------------------------------

namespace {

// What the parts of one page read once: the visitor, the moment, the desk's zone
// and the visitor's language.
struct Bezoek {
    store::Gebruiker g;
    store::Moment nu;
    sla::Zone zone;
    std::string taal;
};

Bezoek bezoek(const Server& s, const http::Request& r) {
    store::Store& db = s.db();
    store::Gebruiker g = s.gebruikerUit(r);  // the guard's user: the visitor
    std::string taal = s.taalVan(r, g.ID);
    return {std::move(g), db.NuMoment(), store::Tijdzone(db), std::move(taal)};
}

// The whole page, or the list part alone.
enum class Deel { pagina, lijst };

Uitkomst<tmpl::Map> wachtrijData(const Server& s, const http::Request& r, const Bezoek& b, Deel deel) {
    registreerRij();
    store::Store& db = s.db();
    const store::Gebruiker& g = b.g;
    const http::Values& q = r.query;
    const store::Moment nu = b.nu;

    // Whether the visitor distributes: read at most once, by the filter or below.
    std::optional<bool> gelezen;
    auto verdelerNu = [&] {
        if (!gelezen) gelezen = welOfNiet(isVerdeler(db, g), "verdeler");
        return *gelezen;
    };
    store::Filter f = filterVoor(db, q, g, verdelerNu, b.zone);
    const std::string volgorde = wachtrijVolgorde(db, r, g);
    f.Volgorde = volgorde;
    const store::WachtrijRijen lijst = PROBEER_WIKKEL(store::WachtrijLijst(db, f), "tickets");
    const std::set<int64_t> nieuw = PROBEER_WIKKEL(store::NieuweTickets(db, g.ID), "nieuwe tickets");

    tmpl::Map d;
    d["Afgekapt"] = lijst->size() >= kMaxRijen;
    d["Tickets"] = rijen(lijst, nieuw, nu, b.zone, s, b.taal);

    const auto paren = meegenomen(q);
    d["Koppen"] = koppen(volgorde, paren);

    // The agents fill the list's agent choice and the whole page's cell editor; the
    // statuses and priorities only that editor.
    const bool agentKeuze = magAgentKiezen(db, g);
    if (deel == Deel::pagina || agentKeuze) {
        tmpl::List agenten;
        for (auto& a : PROBEER_WIKKEL(store::LijstAgents(db), "agents"))
            agenten.emplace_back(naamEnID(a.ID, std::move(a.Naam)));
        d["Agenten"] = std::move(agenten);
    }
    if (deel == Deel::pagina) {
        tmpl::List statussen;
        for (std::string_view st : kStatussen) statussen.emplace_back(st);
        d["Statussen"] = std::move(statussen);
        d["Prioriteiten"] = prioriteiten(db, s.talen(), b.taal);
    }

    const bool verdeler = verdelerNu();
    auto zichtbaar = zichtbareTeams(db, g);
    store::LogBijFout(zichtbaar, "zichtbare teams");
    const std::vector<store::Team> teams = std::move(zichtbaar).value_or(std::vector<store::Team>{});

    for (auto [sleutel, naam] : {std::pair{"Filter", "filter"},
                                 {"Team", "team"},
                                 {"Kanaal", "kanaal"},
                                 {"Soort", "soort"},
                                 {"Van", "van"},
                                 {"Tot", "tot"},
                                 {"Agent", "agent"}})
        d[sleutel] = q.Get(naam);
    d["Zoek"] = f.Zoek;
    d["Verdeler"] = verdeler;
    d["MagWissen"] = welOfNiet(store::Mag(db, "ticket.verwijderen", g), "recht ticket.verwijderen");
    d["MagBulk"] = g.IsAgent();
    d["MagAgentKiezen"] = agentKeuze;
    d["Interval"] = verversInterval(db);

    const std::string query = alsQuery(paren);
    d["PollQuery"] = query.empty() ? std::string() : "?" + query;
    tmpl::Map velden;
    for (const auto& [naam, waarde] : paren) velden.emplace(naam, waarde);
    d["FilterVelden"] = std::move(velden);
    d["Nu"] = klokTijd(nu, b.zone);

    for (auto [sleutel, naam] : {std::pair{"Melding", "melding"},
                                 {"BulkAantal", "aantal"},
                                 {"BulkOver", "overgeslagen"},
                                 {"BulkMelders", "melders"},
                                 {"BulkBlijven", "blijven"}})
        d[sleutel] = q.Get(naam);

    // The choices above the list and the search form's extras.
    const std::string_view filter = q.Get("filter");
    d["Teamkeuzes"] = teamKeuzes(teams, verdeler, paren, q.Get("team"));
    d["Filterkeuzes"] = filterKeuzes(paren, filter);
    if (eenVan(filter, kTegelFilters)) d["FilterChip"] = "wachtrij.filter." + std::string(filter);
    d["WisLink"] = naarBegin(filter.empty() ? decltype(paren){} : decltype(paren){{"filter", std::string(filter)}});
    d["MeerOpen"] =
        !q.Get("kanaal").empty() || !q.Get("soort").empty() || !q.Get("van").empty() || !q.Get("tot").empty();
    return d;
}

Uitkomst<tmpl::Map> dashboardData(const Server& s, const Bezoek& b) {
    store::Store& db = s.db();
    const store::Gebruiker& g = b.g;
    const store::Moment nu = b.nu;
    tmpl::Map d;

    tmpl::Map tellingen;
    for (std::string_view st : kStatussen) tellingen.emplace(std::string(st), 0);
    for (const auto& [status, n] : PROBEER_WIKKEL(store::TelStatussen(db), "statustelling")) tellingen[status] = n;
    d["Tellingen"] = std::move(tellingen);

    // Counted over the list as the queue would show it (the first 300 in priority order), not over all tickets.
    const auto scope = smalsteScope(db, g);
    const store::OpenTelling open =
        PROBEER_WIKKEL(store::TelOpenLijst(db, scope ? *scope : std::vector<int64_t>{}), "open tickets");
    d["ZonderEigenaar"] = open.ZonderEigenaar;
    d["OverDeadline"] = open.OverDeadline;

    d["Interval"] = verversInterval(db);
    d["Nu"] = klokTijd(nu, b.zone);
    d["ToonBeheer"] = magAgentKiezen(db, g);
    d["WachtendKennis"] = PROBEER_WIKKEL(store::TelWachtendeKennis(db), "wachtende kennis");

    const Mededeling m = mededelingIn(db, nu, b.zone);
    d["Mededeling"] = m.tekst;
    d["MededelingCode"] = m.code;
    d["MededelingActief"] = m.actief;

    const store::NummerFormaat formaat = store::HaalNummerFormaat(db);
    const int64_t gebruikt = PROBEER_WIKKEL(store::TelNummersInReeks(db, formaat.VastDeel(nu)), "nummers in de reeks");
    int64_t max = 1;
    for (int i = 0; i < formaat.Lengte; ++i) max *= 10;
    d["NummerGebruikt"] = gebruikt;
    d["NummerMax"] = max;
    d["NummerBijnaVol"] = gebruikt * 100 >= max * 90;
    return d;
}

}  // namespace

// ---- handlers --------------------------------------------------------------------------------

void wachtrij(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const Bezoek b = bezoek(s, r);
    auto wachtrijGegevens = wachtrijData(s, r, b, Deel::pagina);
    if (!wachtrijGegevens) return storeFout(w, wachtrijGegevens.error(), "wachtrij");
    auto tegels = dashboardData(s, b);
    if (!tegels) return storeFout(w, tegels.error(), "dashboard");
    // Only the whole page's header shows the averages; the dashboard part leaves them out.
    auto gemiddeld = gemiddelden(s.db());
    if (!gemiddeld) return storeFout(w, gemiddeld.error(), "gemiddelden");
    tmpl::Map data = std::move(*wachtrijGegevens);
    data["GemReactie"] = duurTekst(s, b.taal, gemiddeld->first);
    data["GemOplossing"] = duurTekst(s, b.taal, gemiddeld->second);
    // The frame's language and rights serve the checklist too.
    vulBasis(s, r, "wachtrij", data);
    if (data["MagInstellingen"].AsBool()) {
        // The first-run checklist: "Stappen", "Klaar" and "Totaal", or null once it is done or hidden.
        tmpl::Value lijst = startlijstData(s, data["Taal"].AsText());
        if (!lijst.IsNull()) {
            bool gevonden = false;
            data["StartKlaar"] = lijst.FieldByName("Klaar", gevonden);
            data["Startlijst"] = std::move(lijst);
        }
    }
    for (auto& [sleutel, waarde] : *tegels) data.emplace(sleutel, std::move(waarde));
    render(s, w, "wachtrij", std::move(data));
}

void wachtrijDeel(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const Bezoek b = bezoek(s, r);
    auto lijst = wachtrijData(s, r, b, Deel::lijst);
    if (!lijst) return storeFout(w, lijst.error(), "wachtrij");
    tmpl::Map data = std::move(*lijst);
    data["Taal"] = b.taal;
    store::ZetBekeken(s.db(), b.g.ID, "tickets");
    renderDeel(s, w, "wachtrij_lijst", std::move(data));
}

void dashboardDeel(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const Bezoek b = bezoek(s, r);
    auto tegels = dashboardData(s, b);
    if (!tegels) return storeFout(w, tegels.error(), "dashboard");
    tmpl::Map data = std::move(*tegels);
    data["Taal"] = b.taal;
    renderDeel(s, w, "dashboard_deel", std::move(data));
}

void routesWachtrij(Server& s) {
    moet(s.route("GET /{$}", Bewaking::alsAgent, Baan::verzoek, op(s, wachtrij)));
    moet(s.route("GET /dashboard/deel", Bewaking::alsAgent, Baan::verzoek, op(s, dashboardDeel)));
    moet(s.route("GET /wachtrij", Bewaking::alsAgent, Baan::verzoek, op(s, wachtrij)));
    moet(s.route("GET /wachtrij/deel", Bewaking::alsAgent, Baan::verzoek, op(s, wachtrijDeel)));
}

}  // namespace orvanta::web
