// Reports: the figures of a period and the per-agent table, each figure one
// query under the report's shared condition.
#include "store/rapportage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "store/kalender.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "text/text.h"

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

// The hours from creation to the first reply: the earliest public comment by any
// agent or administrator. Comments without a user never count.
constexpr std::string_view kEersteReactie =
    "(SELECT min(c.created_at) FROM comments c JOIN users u2 ON u2.id = c.user_id "
    "WHERE c.ticket_id = t.id AND c.intern = 0 AND u2.rol IN ('agent','beheerder'))";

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

std::string binnenPeriode(const Waar& w, std::string_view kolom) {
    return w.sql + " AND " + std::string(kolom) + " BETWEEN ? AND ?";
}

std::string gemaakt(const Waar& w) {
    // Every status, named one by one: the same rows as no condition, in a form the
    // (status, created_at) index serves for "created in the period".
    return w.sql + " AND " + StatusInSql("t.status", AlleStatussen) + " AND t.created_at BETWEEN ? AND ?";
}

Leeg kerncijfers(sqlite::Database& db, const Waar& w, Rapport& r) {
    {
        auto st = PROBEER(vraag(db,
                                "SELECT count(*), coalesce(avg((julianday(eerste) - julianday(created_at)) * 24.0), 0) "
                                "FROM (SELECT t.created_at, " +
                                    std::string(kEersteReactie) + " AS eerste FROM tickets t WHERE " + gemaakt(w) + ")",
                                w, true));
        PROBEER(st.step());
        r.Binnen = st.columnInt(0);
        r.GemEersteReactie = st.columnDouble(1);
    }
    {
        auto st = PROBEER(vraag(db,
                                "SELECT count(*), coalesce(avg(" + std::string(kNettoUren) + "), 0), coalesce(sum(" +
                                    std::string(kMetDeadline) + "), 0), coalesce(sum(" + std::string(kMetDeadline) +
                                    " AND t.opgelost_op <= t.oplossing_vervalt_op), 0) FROM tickets t WHERE " +
                                    binnenPeriode(w, "t.opgelost_op"),
                                w, true));
        PROBEER(st.step());
        r.Opgelost = st.columnInt(0);
        r.GemDoorlooptijd = st.columnDouble(1);
        r.MetDeadline = st.columnInt(2);
        r.BinnenDeadline = st.columnInt(3);
    }
    {
        auto st =
            PROBEER(vraag(db, "SELECT count(*) FROM tickets t WHERE " + binnenPeriode(w, "t.gesloten_op"), w, true));
        PROBEER(st.step());
        r.Gesloten = st.columnInt(0);
    }
    {
        auto st = PROBEER(vraag(
            db, "SELECT count(*) FROM tickets t WHERE " + w.sql + " AND " + StatusInSql("t.status", OpenStatussen), w,
            false));
        PROBEER(st.step());
        r.Open = st.columnInt(0);
    }
    return {};
}

Uitkomst<std::map<std::string, int64_t>> perDatum(sqlite::Database& db, const Waar& w, std::string_view kolom,
                                                  const std::string& voorwaarde) {
    const std::string k(kolom);
    auto st = PROBEER(vraag(
        db, "SELECT substr(" + k + ", 1, 10), count(*) FROM tickets t WHERE " + voorwaarde + " GROUP BY 1", w, true));
    std::map<std::string, int64_t> tellingen;
    PROBEER(st.each([&](const sqlite::Statement& rij) { tellingen[rij.columnText(0)] = rij.columnInt(1); }));
    return tellingen;
}

// One point per day from the first to the last day; none when the last lies before the first.
Leeg reeks(sqlite::Database& db, const Waar& w, const RapportDagen& dagen, Rapport& r) {
    const auto binnen = PROBEER(perDatum(db, w, "t.created_at", gemaakt(w)));
    const auto opgelost = PROBEER(perDatum(db, w, "t.opgelost_op", binnenPeriode(w, "t.opgelost_op")));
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

// One grouped count of the tickets created in the period: at most 20 groups, largest first.
Uitkomst<std::vector<GroepTelling>> tellingPer(sqlite::Database& db, std::string_view label, std::string_view join,
                                               const Waar& w) {
    auto st =
        PROBEER(vraag(db,
                      "SELECT " + std::string(label) + " AS naam, count(*) AS n FROM tickets t " + std::string(join) +
                          " WHERE " + gemaakt(w) + " GROUP BY naam ORDER BY n DESC, naam LIMIT 20",
                      w, true));
    std::vector<GroepTelling> groepen;
    PROBEER(st.each([&](const sqlite::Statement& rij) { groepen.push_back({rij.columnText(0), rij.columnInt(1)}); }));
    return groepen;
}

Leeg verdelingen(sqlite::Database& db, const Waar& w, Rapport& r) {
    r.PerTeam = PROBEER(tellingPer(db, "coalesce(tm.naam, 'geen team')", "LEFT JOIN teams tm ON tm.id = t.team_id", w));
    r.PerAgent =
        PROBEER(tellingPer(db, "coalesce(u.naam, 'niemand')", "LEFT JOIN users u ON u.id = t.toegewezen_id", w));
    r.PerCategorie = PROBEER(
        tellingPer(db, "coalesce(c.naam, 'geen categorie')", "LEFT JOIN categories c ON c.id = t.categorie_id", w));
    r.PerPrioriteit = PROBEER(tellingPer(db, "CAST(t.prioriteit AS TEXT)", "", w));
    r.PerSoort = PROBEER(tellingPer(db, "t.soort", "", w));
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
    Rapport r;
    r.Van = dagen.Van;
    r.Tot = dagen.Tot;
    const Leeg gelezen = opslag.Lees([&](sqlite::Database& db) -> Leeg {
        PROBEER(kerncijfers(db, w, r));
        PROBEER(reeks(db, w, dagen, r));
        return verdelingen(db, w, r);
    });
    PROBEER(gelezen);
    r.TijdenAgent = PROBEER(TijdenPerAgent(opslag, f));
    r.Oudste = PROBEER(oudste(opslag, f));
    return r;
}

Uitkomst<std::vector<AgentTijd>> TijdenPerAgent(Store& opslag, const RapportFilter& f) {
    const Waar w = PROBEER(waar(opslag, f));
    constexpr std::string_view kVan = " FROM tickets t JOIN users u ON u.id = t.toegewezen_id WHERE ";
    const std::string open = "SELECT u.id, u.naam, sum(" + StatusInSql("t.status", LopendeStatussen) +
                             "), sum(t.status = 'wacht')" + std::string(kVan) + w.sql + " AND " +
                             StatusInSql("t.status", OpenStatussen) + " GROUP BY u.id ORDER BY u.id";
    const std::string opgelost = "SELECT u.id, u.naam, count(*), avg(" + std::string(kNettoUren) + ")" +
                                 std::string(kVan) + binnenPeriode(w, "t.opgelost_op") + " GROUP BY u.id ORDER BY u.id";
    const std::string gereageerd =
        "SELECT id, naam, count(*), avg((julianday(eerste) - julianday(created_at)) * 24.0) FROM "
        "(SELECT u.id, u.naam, t.created_at, " +
        std::string(kEersteReactie) + " AS eerste" + std::string(kVan) + gemaakt(w) +
        ") WHERE eerste IS NOT NULL GROUP BY id ORDER BY id";

    std::vector<AgentTijd> rijen;
    std::unordered_map<int64_t, size_t> plek;
    auto rij = [&](const sqlite::Statement& s) -> AgentTijd& {
        auto [i, nieuw] = plek.try_emplace(s.columnInt(0), rijen.size());
        if (nieuw) rijen.push_back({.AgentID = s.columnInt(0), .Naam = s.columnText(1)});
        return rijen[i->second];
    };
    const Leeg gelezen = opslag.Lees([&](sqlite::Database& db) -> Leeg {
        auto a = PROBEER(vraag(db, open, w, false));
        PROBEER(a.each([&](const sqlite::Statement& s) {
            AgentTijd& t = rij(s);
            t.Open = s.columnInt(2);
            t.InWacht = s.columnInt(3);
        }));
        auto b = PROBEER(vraag(db, opgelost, w, true));
        PROBEER(b.each([&](const sqlite::Statement& s) {
            AgentTijd& t = rij(s);
            t.Opgelost = s.columnInt(2);
            t.OplossingUur = s.columnDouble(3);
        }));
        auto c = PROBEER(vraag(db, gereageerd, w, true));
        return c.each([&](const sqlite::Statement& s) {
            AgentTijd& t = rij(s);
            t.Reacties = s.columnInt(2);
            t.ReactieUur = s.columnDouble(3);
        });
    });
    PROBEER(gelezen);
    std::stable_sort(rijen.begin(), rijen.end(), [](const AgentTijd& x, const AgentTijd& y) {
        return text::ToLower(x.Naam) < text::ToLower(y.Naam);
    });
    return rijen;
}

}  // namespace orvanta::store
