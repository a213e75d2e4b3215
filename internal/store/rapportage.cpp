// Reports: the figures of a period and the per-agent table, counted in the reports'
// copy of the tickets (rapportbasis.h), with the names read beside them.
#include "store/rapportage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

#include "store/kalender.h"
#include "store/rapportbasis.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "store/ticketvolg.h"
#include "text/text.h"

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

Uitkomst<chr::year_month_day> leesDag(std::string_view tekst) {
    auto d = LeesDatum(tekst);
    if (!d) return fout("ongeldige datum: " + std::string(tekst), FoutSoort::ongeldig);
    return *d;
}

Uitkomst<BasisFilter> basisFilter(const RapportDagen& dagen, const RapportFilter& f) {
    const chr::sys_days van{PROBEER(leesDag(dagen.Van))};
    const chr::sys_days tot{PROBEER(leesDag(dagen.Tot))};
    return BasisFilter{.van = van.time_since_epoch().count(),
                       .tot = tot.time_since_epoch().count(),
                       .teamIDs = f.TeamIDs,
                       .agentID = f.AgentID};
}

// The names beside a count: every team and category, and the assignees it names that
// exist as users.
struct Namen {
    std::unordered_map<int64_t, std::string> teams, categorieen, gebruikers;
};

Uitkomst<Namen> namen(Store& opslag, const BasisTelling& t) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<Namen> {
        Namen n;
        auto alle = [&](std::string_view sql, std::unordered_map<int64_t, std::string>& uit) -> Leeg {
            auto st = PROBEER(db.query(sql));
            return st.each([&](const sqlite::Statement& r) { uit[r.columnInt(0)] = r.columnText(1); });
        };
        PROBEER(alle("SELECT id, naam FROM teams", n.teams));
        PROBEER(alle("SELECT id, naam FROM categories", n.categorieen));
        auto gebruiker = PROBEER(db.prepare("SELECT naam FROM users WHERE id = ?"));
        for (const auto& [id, per] : t.perToegewezene) {
            if (id == 0) continue;
            gebruiker.reset();
            gebruiker.bind(1, id);
            if (PROBEER(gebruiker.step())) n.gebruikers[id] = gebruiker.columnText(0);
        }
        return n;
    });
}

// The per-agent table: a row per existing user in the order the three kinds of figures
// (open now, resolved, replied) first meet them, each in id order; sorted by name in
// lower case.
std::vector<AgentTijd> tijdenUit(const BasisTelling& t, const Namen& n) {
    std::vector<AgentTijd> rijen;
    std::unordered_map<int64_t, size_t> plek;
    auto rij = [&](int64_t id) -> AgentTijd* {
        auto naam = n.gebruikers.find(id);
        if (naam == n.gebruikers.end()) return nullptr;
        auto [i, nieuw] = plek.try_emplace(id, rijen.size());
        if (nieuw) rijen.push_back({.AgentID = id, .Naam = naam->second});
        return &rijen[i->second];
    };
    for (const auto& [id, p] : t.perToegewezene) {
        if (p.open + p.wacht == 0) continue;
        if (AgentTijd* a = rij(id)) {
            a->Open = p.open;
            a->InWacht = p.wacht;
        }
    }
    for (const auto& [id, p] : t.perToegewezene) {
        if (p.opgelost == 0) continue;
        if (AgentTijd* a = rij(id)) {
            a->Opgelost = p.opgelost;
            a->OplossingUur = p.nettoUren / static_cast<double>(p.opgelost);
        }
    }
    for (const auto& [id, p] : t.perToegewezene) {
        if (p.gereageerd == 0) continue;
        if (AgentTijd* a = rij(id)) {
            a->Reacties = p.gereageerd;
            a->ReactieUur = p.reactieUren / static_cast<double>(p.gereageerd);
        }
    }
    std::stable_sort(rijen.begin(), rijen.end(), [](const AgentTijd& x, const AgentTijd& y) {
        return text::ToLower(x.Naam) < text::ToLower(y.Naam);
    });
    return rijen;
}

// The report's totals, over every assignee and none.
void kerncijfersUit(const BasisTelling& t, Rapport& r) {
    double reactieUren = 0, doorlooptijd = 0;
    int64_t gereageerd = 0;
    for (const auto& [id, p] : t.perToegewezene) {
        r.Open += p.open + p.wacht;
        r.Opgelost += p.opgelost;
        doorlooptijd += p.nettoUren;
        r.Binnen += p.gemaakt;
        gereageerd += p.gereageerd;
        reactieUren += p.reactieUren;
    }
    r.GemDoorlooptijd = r.Opgelost ? doorlooptijd / static_cast<double>(r.Opgelost) : 0;
    r.GemEersteReactie = gereageerd ? reactieUren / static_cast<double>(gereageerd) : 0;
    r.MetDeadline = t.metDeadline;
    r.BinnenDeadline = t.binnenDeadline;
    r.Gesloten = t.gesloten;
}

// One point per day from the first to the last day; none when the last lies before the first.
void reeks(const BasisTelling& t, const BasisFilter& f, Rapport& r) {
    int64_t grootste = 1;
    for (size_t i = 0; i < t.binnenPerDag.size(); ++i) {
        DagPunt p;
        p.Dag = RapportDag(chr::sys_days{chr::days{f.van + static_cast<int64_t>(i)}});
        p.Binnen = t.binnenPerDag[i];
        p.Opgelost = t.opgelostPerDag[i];
        grootste = std::max({grootste, p.Binnen, p.Opgelost});
        r.PerDag.push_back(std::move(p));
    }
    for (DagPunt& p : r.PerDag) {
        p.BinnenPct = p.Binnen * 100 / grootste;
        p.OpgelostPct = p.Opgelost * 100 / grootste;
    }
}

// A grouping of the tickets created in the period: counts summed by label (two teams
// of one name are one group), the 20 largest, largest first and then by label.
template <class K, class Label>
std::vector<GroepTelling> groepen(const std::map<K, int64_t>& tellingen, Label label) {
    std::map<std::string, int64_t> perLabel;
    for (const auto& [k, n] : tellingen) perLabel[label(k)] += n;
    std::vector<GroepTelling> uit;
    for (auto& [naam, n] : perLabel) uit.push_back({naam, n});
    std::stable_sort(uit.begin(), uit.end(),
                     [](const GroepTelling& x, const GroepTelling& y) { return x.Aantal > y.Aantal; });
    if (uit.size() > 20) uit.resize(20);
    return uit;
}

void verdelingen(const BasisTelling& t, const Namen& n, Rapport& r) {
    auto naam = [](const std::unordered_map<int64_t, std::string>& namen, int64_t id, std::string_view geen) {
        auto i = namen.find(id);
        return i == namen.end() ? std::string(geen) : i->second;
    };
    std::map<int64_t, int64_t> perAgent;
    for (const auto& [id, p] : t.perToegewezene) {
        if (p.gemaakt) perAgent[id] = p.gemaakt;
    }
    r.PerTeam = groepen(t.perTeam, [&](int64_t id) { return naam(n.teams, id, "geen team"); });
    r.PerAgent = groepen(perAgent, [&](int64_t id) { return naam(n.gebruikers, id, "niemand"); });
    r.PerCategorie = groepen(t.perCategorie, [&](int64_t id) { return naam(n.categorieen, id, "geen categorie"); });
    r.PerPrioriteit = groepen(t.perPrioriteit, [](int64_t p) { return std::to_string(p); });
    r.PerSoort = groepen(t.perSoort, [](const std::string& soort) { return soort; });
}

// The first 10 open tickets in queue order; the agent filter applies to the first 300 the list gives.
Uitkomst<std::vector<Ticket>> oudste(Store& opslag, const RapportFilter& f) {
    Filter lijst;
    lijst.Status = "open";
    lijst.TeamIDs = f.TeamIDs;
    std::vector<Ticket> open = PROBEER(Lijst(opslag, lijst));
    std::vector<Ticket> tien;
    for (Ticket& t : open) {
        if (tien.size() == 10) break;
        if (f.AgentID > 0 && t.ToegewezenID != f.AgentID) continue;
        tien.push_back(std::move(t));
    }
    return tien;
}

}  // namespace

std::string RapportDag(chr::sys_days dag) {
    const chr::year_month_day d{dag};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

Uitkomst<RapportDagen> RapportPeriode(Store& opslag, const RapportFilter& f) {
    const chr::sys_days vandaag{LokaleDatum(opslag.NuMoment(), Tijdzone(opslag))};
    chr::sys_days van = vandaag - chr::days{30};
    if (!f.Van.empty()) van = PROBEER(leesDag(f.Van));
    chr::sys_days tot = vandaag;
    if (!f.Tot.empty()) tot = PROBEER(leesDag(f.Tot));
    if ((tot - van).count() >= MaxRapportDagen) return fout("de periode is langer dan drie jaar", FoutSoort::ongeldig);
    return RapportDagen{RapportDag(van), RapportDag(tot)};
}

Uitkomst<Rapport> Rapportage(Store& opslag, const RapportFilter& f) {
    const RapportDagen dagen = PROBEER(RapportPeriode(opslag, f));
    const BasisFilter filter = PROBEER(basisFilter(dagen, f));
    // The figures read only tickets, their comments and the names of users, teams and
    // categories: kept while neither the ticket version (which moves with tickets and
    // those names) nor the comment version moves, both taken before the read begins.
    TicketVolg& volg = opslag.ticketVolg();
    const std::uint64_t versie = TicketVersie(opslag);
    std::string sleutel = dagen.Van + "|" + dagen.Tot + "|" + std::to_string(f.AgentID) + "|" +
                          std::to_string(volg.reactieVersie.load()) + "|";
    for (int64_t team : f.TeamIDs) sleutel += std::to_string(team) + ",";
    std::shared_ptr<const Rapport> cijfers = volg.rapporten.kijk(versie, sleutel).value_or(nullptr);
    if (!cijfers) {
        const BasisTelling t = PROBEER(volg.rapportBasis.tel(opslag, filter));
        const Namen n = PROBEER(namen(opslag, t));
        Rapport r;
        r.Van = dagen.Van;
        r.Tot = dagen.Tot;
        kerncijfersUit(t, r);
        r.TijdenAgent = tijdenUit(t, n);
        reeks(t, filter, r);
        verdelingen(t, n, r);
        cijfers = std::make_shared<const Rapport>(std::move(r));
        volg.rapporten.bewaar(versie, sleutel, cijfers);
    }
    // The longest open tickets come from the ticket list, read anew each time.
    Rapport r = *cijfers;
    r.Oudste = PROBEER(oudste(opslag, f));
    return r;
}

Leeg BereidRapportenVoor(Store& opslag) {
    PROBEER(opslag.ticketVolg().rapportBasis.tel(opslag, BasisFilter{}));
    log::Line("tickets voor de rapporten gelezen");
    return {};
}

bool RapportenWordenVoorbereid(Store& opslag) {
    return opslag.ticketVolg().rapportBasis.wordtGelezen();
}

Uitkomst<std::vector<AgentTijd>> TijdenPerAgent(Store& opslag, const RapportFilter& f) {
    const RapportDagen dagen = PROBEER(RapportPeriode(opslag, f));
    const BasisFilter filter = PROBEER(basisFilter(dagen, f));
    const BasisTelling t = PROBEER(opslag.ticketVolg().rapportBasis.tel(opslag, filter));
    const Namen n = PROBEER(namen(opslag, t));
    return tijdenUit(t, n);
}

}  // namespace orvanta::store
