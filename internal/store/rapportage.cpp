// Reports: the figures of a period and the per-agent table, from a few grouped
// queries over covering indexes under the report's shared condition.
#include "store/rapportage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

#include "store/kalender.h"
#include "store/lateindexen.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "store/ticketvolg.h"
#include "text/text.h"

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

// The hours from creation to the first reply: the earliest public comment by any
// agent or administrator. Comments without a user never count. Read from
// idx_comments_reactie in time order, stopping at the first that counts.
constexpr std::string_view kEersteReactie =
    "(SELECT c.created_at FROM comments c JOIN users u2 ON u2.id = c.user_id "
    "WHERE c.ticket_id = t.id AND c.intern = 0 AND u2.rol IN ('agent','beheerder') ORDER BY c.created_at LIMIT 1)";

// Net lead time in hours: wall-clock time minus the time spent waiting for the caller, never below 0.
constexpr std::string_view kNettoUren =
    "max(0.0, (julianday(t.opgelost_op) - julianday(t.created_at)) * 24.0 - coalesce(t.wacht_seconden, 0) / 3600.0)";

constexpr std::string_view kMetDeadline = "coalesce(t.oplossing_vervalt_op, '') <> ''";

// The condition every query of a report shares, its arguments and the two bounds.
struct Waar {
    std::string sql;
    std::vector<int64_t> args;
    std::string onder;
    std::string boven;
};

Uitkomst<chr::year_month_day> leesDag(std::string_view tekst) {
    auto d = LeesDatum(tekst);
    if (!d) return fout("ongeldige datum: " + std::string(tekst), FoutSoort::ongeldig);
    return *d;
}

Uitkomst<Waar> waar(Store& opslag, const RapportFilter& f) {
    const RapportDagen dagen = PROBEER(RapportPeriode(opslag, f));
    Waar w;
    w.sql = "t.verwijderd_op IS NULL";
    if (!f.TeamIDs.empty()) {
        w.sql += " AND t.team_id IN (";
        for (size_t i = 0; i < f.TeamIDs.size(); ++i) w.sql += i ? ", ?" : "?";
        w.sql += ")";
        w.args = f.TeamIDs;
    }
    if (f.AgentID > 0) {
        w.sql += " AND t.toegewezen_id = ?";
        w.args.push_back(f.AgentID);
    }
    w.onder = dagen.Van + "T00:00:00.000Z";
    w.boven = dagen.Tot + "T23:59:59.999Z";
    return w;
}

// Prepares `sql`, whose placeholders are the condition's arguments and then, with
// `periode`, the two bounds.
Uitkomst<sqlite::Statement> vraag(sqlite::Database& db, std::string_view sql, const Waar& w, bool periode) {
    auto st = PROBEER(db.prepare(sql));
    int k = 0;
    for (int64_t a : w.args) st.bind(++k, a);
    if (periode) {
        st.bind(++k, w.onder);
        st.bind(++k, w.boven);
    }
    return st;
}

// The tickets of the condition whose `kolom` lies in the period. Each period column
// has a covering index of the tickets outside the trash (idx_tickets_rapport_*),
// so a report reads index entries, never a table row per ticket.
std::string binnenPeriode(const Waar& w, std::string_view kolom) {
    return w.sql + " AND " + std::string(kolom) + " BETWEEN ? AND ?";
}

// Per assignee (toegewezen_id, NULL for none) what one query counts, with the
// assignee's name when the user exists. Rows come in id order.
struct PerToegewezene {
    int64_t id = 0;
    bool gebruiker = false;  // the assignee is an existing user
    std::string naam;
    int64_t a = 0, b = 0;  // two counts, as the query names them
    double uren = 0;       // a sum of hours
};

Uitkomst<std::vector<PerToegewezene>> perToegewezene(sqlite::Database& db, const std::string& sql, const Waar& w,
                                                     bool periode) {
    auto st = PROBEER(vraag(db, sql, w, periode));
    std::vector<PerToegewezene> rijen;
    PROBEER(st.each([&](const sqlite::Statement& r) {
        rijen.push_back({.id = r.columnInt(0),
                         .gebruiker = r.columnInt(1) != 0,
                         .naam = r.columnText(2),
                         .a = r.columnInt(3),
                         .b = r.columnInt(4),
                         .uren = r.columnDouble(5)});
    }));
    return rijen;
}

std::string perToegewezeneSql(std::string_view velden, std::string_view van, std::string_view voorwaarde) {
    return "SELECT t.toegewezen_id, u.id IS NOT NULL, coalesce(u.naam, ''), " + std::string(velden) + " FROM " +
           std::string(van) + " LEFT JOIN users u ON u.id = t.toegewezen_id WHERE " + std::string(voorwaarde) +
           " GROUP BY t.toegewezen_id ORDER BY t.toegewezen_id";
}

// The three passes both the report and the per-agent table are made of, each one
// grouped query by assignee: the report's totals are their sums.
struct Passen {
    std::vector<PerToegewezene> open;      // a: nieuw or in_behandeling, b: wacht; no period
    std::vector<PerToegewezene> opgelost;  // a: resolved, uren: net lead time
    std::vector<PerToegewezene> gemaakt;   // a: created, b: with a first reply, uren: to that reply
    // Only for the report: resolved with a deadline, and of those on time.
    int64_t metDeadline = 0, binnenDeadline = 0;
};

Uitkomst<Passen> passen(sqlite::Database& db, const Waar& w) {
    Passen p;
    // The open tickets, all of them whatever the period, in assignee order from their
    // own index; its condition must stay the one written here. SQLite does not choose
    // that index by itself, so it is named, once built (lateindexen.h): until then the
    // same figures come from the table.
    const bool openIndex = HeeftIndex(db, "idx_tickets_rapport_open");
    p.open = PROBEER(perToegewezene(
        db,
        perToegewezeneSql("sum(" + StatusInSql("t.status", LopendeStatussen) + "), sum(t.status = 'wacht'), 0.0",
                          openIndex ? "tickets t INDEXED BY idx_tickets_rapport_open" : "tickets t",
                          w.sql + " AND " + StatusInSql("t.status", OpenStatussen)),
        w, false));
    {
        auto st =
            PROBEER(vraag(db,
                          "SELECT t.toegewezen_id, u.id IS NOT NULL, coalesce(u.naam, ''), count(*), 0, "
                          "total(" +
                              std::string(kNettoUren) + "), coalesce(sum(" + std::string(kMetDeadline) +
                              "), 0), coalesce(sum(" + std::string(kMetDeadline) +
                              " AND t.opgelost_op <= t.oplossing_vervalt_op), 0) FROM tickets t "
                              "LEFT JOIN users u ON u.id = t.toegewezen_id WHERE " +
                              binnenPeriode(w, "t.opgelost_op") + " GROUP BY t.toegewezen_id ORDER BY t.toegewezen_id",
                          w, true));
        PROBEER(st.each([&](const sqlite::Statement& r) {
            p.opgelost.push_back({.id = r.columnInt(0),
                                  .gebruiker = r.columnInt(1) != 0,
                                  .naam = r.columnText(2),
                                  .a = r.columnInt(3),
                                  .uren = r.columnDouble(5)});
            p.metDeadline += r.columnInt(6);
            p.binnenDeadline += r.columnInt(7);
        }));
    }
    // Materialized, so that the first reply is looked up once per ticket, not once
    // for each aggregate that reads it.
    p.gemaakt = PROBEER(perToegewezene(
        db,
        "WITH m AS MATERIALIZED (SELECT t.toegewezen_id, t.created_at, " + std::string(kEersteReactie) +
            " AS eerste FROM tickets t WHERE " + binnenPeriode(w, "t.created_at") + ") " +
            perToegewezeneSql(
                "count(*), count(t.eerste), total((julianday(t.eerste) - julianday(t.created_at)) * 24.0)", "m t", "1"),
        w, true));
    return p;
}

// The per-agent table out of the passes: a row per existing user in the order the
// passes first meet them, sorted by name in lower case.
std::vector<AgentTijd> tijdenUit(const Passen& p) {
    std::vector<AgentTijd> rijen;
    std::unordered_map<int64_t, size_t> plek;
    auto rij = [&](const PerToegewezene& g) -> AgentTijd& {
        auto [i, nieuw] = plek.try_emplace(g.id, rijen.size());
        if (nieuw) rijen.push_back({.AgentID = g.id, .Naam = g.naam});
        return rijen[i->second];
    };
    for (const PerToegewezene& g : p.open) {
        if (!g.gebruiker) continue;
        AgentTijd& t = rij(g);
        t.Open = g.a;
        t.InWacht = g.b;
    }
    for (const PerToegewezene& g : p.opgelost) {
        if (!g.gebruiker) continue;
        AgentTijd& t = rij(g);
        t.Opgelost = g.a;
        t.OplossingUur = g.uren / static_cast<double>(g.a);
    }
    for (const PerToegewezene& g : p.gemaakt) {
        if (!g.gebruiker || g.b == 0) continue;
        AgentTijd& t = rij(g);
        t.Reacties = g.b;
        t.ReactieUur = g.uren / static_cast<double>(g.b);
    }
    std::stable_sort(rijen.begin(), rijen.end(), [](const AgentTijd& x, const AgentTijd& y) {
        return text::ToLower(x.Naam) < text::ToLower(y.Naam);
    });
    return rijen;
}

// The report's totals out of the passes, over every assignee and none.
void kerncijfersUit(const Passen& p, Rapport& r) {
    double reactieUren = 0, doorlooptijd = 0;
    int64_t gereageerd = 0;
    for (const PerToegewezene& g : p.open) r.Open += g.a + g.b;
    for (const PerToegewezene& g : p.opgelost) {
        r.Opgelost += g.a;
        doorlooptijd += g.uren;
    }
    for (const PerToegewezene& g : p.gemaakt) {
        r.Binnen += g.a;
        gereageerd += g.b;
        reactieUren += g.uren;
    }
    r.GemDoorlooptijd = r.Opgelost ? doorlooptijd / static_cast<double>(r.Opgelost) : 0;
    r.GemEersteReactie = gereageerd ? reactieUren / static_cast<double>(gereageerd) : 0;
    r.MetDeadline = p.metDeadline;
    r.BinnenDeadline = p.binnenDeadline;
}

Uitkomst<std::map<std::string, int64_t>> perDatum(sqlite::Database& db, const Waar& w, std::string_view kolom) {
    const std::string k(kolom);
    auto st = PROBEER(vraag(
        db, "SELECT substr(" + k + ", 1, 10), count(*) FROM tickets t WHERE " + binnenPeriode(w, kolom) + " GROUP BY 1",
        w, true));
    std::map<std::string, int64_t> tellingen;
    PROBEER(st.each([&](const sqlite::Statement& rij) { tellingen[rij.columnText(0)] = rij.columnInt(1); }));
    return tellingen;
}

// One point per day from the first to the last day; none when the last lies before the first.
Leeg reeks(sqlite::Database& db, const Waar& w, const RapportDagen& dagen, Rapport& r) {
    const auto binnen = PROBEER(perDatum(db, w, "t.created_at"));
    const auto opgelost = PROBEER(perDatum(db, w, "t.opgelost_op"));
    const chr::sys_days van{PROBEER(leesDag(dagen.Van))};
    const chr::sys_days tot{PROBEER(leesDag(dagen.Tot))};
    auto tel = [](const std::map<std::string, int64_t>& m, const std::string& dag) {
        auto i = m.find(dag);
        return i == m.end() ? int64_t{0} : i->second;
    };
    int64_t grootste = 1;
    for (chr::sys_days d = van; d <= tot; d += chr::days{1}) {
        DagPunt p;
        p.Dag = RapportDag(d);
        p.Binnen = tel(binnen, p.Dag);
        p.Opgelost = tel(opgelost, p.Dag);
        grootste = std::max({grootste, p.Binnen, p.Opgelost});
        r.PerDag.push_back(std::move(p));
    }
    for (DagPunt& p : r.PerDag) {
        p.BinnenPct = p.Binnen * 100 / grootste;
        p.OpgelostPct = p.Opgelost * 100 / grootste;
    }
    return {};
}

// The five groupings of the tickets created in the period, in one pass: the tickets
// are counted once per combination of team, assignee, category, priority and kind,
// and each grouping sums those counts by its label. Each grouping keeps its 20
// largest groups, largest first and then by label.
Leeg verdelingen(sqlite::Database& db, const Waar& w, Rapport& r) {
    auto groep = [](int soort, std::string_view label, std::string_view join) {
        return "SELECT " + std::to_string(soort) + ", naam, n FROM (SELECT " + std::string(label) +
               " AS naam, sum(g.n) AS n FROM g " + std::string(join) + " GROUP BY naam ORDER BY n DESC, naam LIMIT 20)";
    };
    const std::string sql =
        "WITH g AS MATERIALIZED (SELECT t.team_id, t.toegewezen_id, t.categorie_id, t.prioriteit, t.soort, "
        "count(*) AS n FROM tickets t WHERE " +
        binnenPeriode(w, "t.created_at") + " GROUP BY 1, 2, 3, 4, 5) " +
        groep(0, "coalesce(tm.naam, 'geen team')", "LEFT JOIN teams tm ON tm.id = g.team_id") + " UNION ALL " +
        groep(1, "coalesce(u.naam, 'niemand')", "LEFT JOIN users u ON u.id = g.toegewezen_id") + " UNION ALL " +
        groep(2, "coalesce(c.naam, 'geen categorie')", "LEFT JOIN categories c ON c.id = g.categorie_id") +
        " UNION ALL " + groep(3, "CAST(g.prioriteit AS TEXT)", "") + " UNION ALL " + groep(4, "g.soort", "");
    std::array<std::vector<GroepTelling>*, 5> naar = {&r.PerTeam, &r.PerAgent, &r.PerCategorie, &r.PerPrioriteit,
                                                      &r.PerSoort};
    auto st = PROBEER(vraag(db, sql, w, true));
    PROBEER(st.each([&](const sqlite::Statement& rij) {
        const int64_t soort = rij.columnInt(0);
        if (soort >= 0 && soort < static_cast<int64_t>(naar.size()))
            naar[static_cast<size_t>(soort)]->push_back({rij.columnText(1), rij.columnInt(2)});
    }));
    // The order within each grouping, whatever order the compound select gives its parts in.
    for (std::vector<GroepTelling>* groepen : naar) {
        std::sort(groepen->begin(), groepen->end(), [](const GroepTelling& x, const GroepTelling& y) {
            return x.Aantal != y.Aantal ? x.Aantal > y.Aantal : x.Naam < y.Naam;
        });
    }
    return {};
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
    const Waar w = PROBEER(waar(opslag, f));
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
        Rapport r;
        r.Van = dagen.Van;
        r.Tot = dagen.Tot;
        const Leeg gelezen = opslag.Lees([&](sqlite::Database& db) -> Leeg {
            const Passen p = PROBEER(passen(db, w));
            kerncijfersUit(p, r);
            r.TijdenAgent = tijdenUit(p);
            auto st = PROBEER(
                vraag(db, "SELECT count(*) FROM tickets t WHERE " + binnenPeriode(w, "t.gesloten_op"), w, true));
            PROBEER(st.step());
            r.Gesloten = st.columnInt(0);
            PROBEER(reeks(db, w, dagen, r));
            return verdelingen(db, w, r);
        });
        PROBEER(gelezen);
        cijfers = std::make_shared<const Rapport>(std::move(r));
        volg.rapporten.bewaar(versie, sleutel, cijfers);
    }
    // The longest open tickets come from the ticket list, read anew each time.
    Rapport r = *cijfers;
    r.Oudste = PROBEER(oudste(opslag, f));
    return r;
}

Uitkomst<std::vector<AgentTijd>> TijdenPerAgent(Store& opslag, const RapportFilter& f) {
    const Waar w = PROBEER(waar(opslag, f));
    const Passen p = PROBEER(opslag.Lees([&](sqlite::Database& db) { return passen(db, w); }));
    return tijdenUit(p);
}

}  // namespace orvanta::store
