// The audit log and the daily retention clean-ups.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "log/log.h"
#include "store/audit.h"
#include "store/kalender.h"
#include "store/store.h"

namespace orvanta::store {

namespace {

// Whether `tabel` holds a row whose `kolom` lies before `grens`, read beside the writer:
// a clean-up takes the write connection only when it has something to remove, so a
// day without old rows writes nothing and keeps no other writer waiting.
Uitkomst<bool> heeftOudeRijen(Store& opslag, std::string_view tabel, std::string_view kolom, const std::string& grens) {
    // Only this look runs under Lees. The delete follows in a separate Schrijf or Transactie call,
    // so callers pass the same `grens` to both.
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        // A bound parameter can stand for a value but not for a table or column name, so those two
        // are pasted in. Callers pass only literals from this file, and that must stay so.
        const std::string sql =
            "SELECT EXISTS (SELECT 1 FROM " + std::string(tabel) + " WHERE " + std::string(kolom) + " < ?)";
        return PROBEER(db.queryInt(sql, grens)) != 0;
    });
}

}  // namespace

bool AuditAan(Store& opslag) {
    return opslag.Aan(store::inst::AuditAan);
}

void SchrijfAudit(Store& opslag, std::string_view op, std::int64_t userID, std::string_view userNaam,
                  std::string_view ip, std::string_view objectSoort, std::int64_t objectID, std::string_view details) {
    // With the setting off there is no row and no log line either.
    if (!AuditAan(opslag)) return;
    auto gedaan = opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO audit (op, user_id, user_naam, ip, object_soort, object_id, details) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            op, userID, userNaam, ip, objectSoort, objectID, details);
    });
    // The caller goes on; a lost entry must at least leave a trace.
    if (!gedaan) log::Line("[gegevens] auditregel " + std::string(op) + " niet geschreven: " + gedaan.error().tekst());
}

Uitkomst<std::vector<AuditRegel>> LijstAudit(Store& opslag, std::string_view zoek, int maximum) {
    // Out of range is replaced, not clamped: 1001 gives 200 rows, not 1000.
    if (maximum < 1 || maximum > 1000) maximum = 200;
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<AuditRegel>> {
        std::vector<AuditRegel> lijst;
        std::string sql =
            "SELECT id, op, coalesce(user_id, 0), user_naam, ip, object_soort, object_id, details, created_at "
            "FROM audit";
        // ?1 is used three times but bound once. The numbered ?2 keeps its place when this clause
        // is left out, so the limit binds the same way with or without a search.
        if (!zoek.empty()) sql += " WHERE op LIKE ?1 OR user_naam LIKE ?1 OR details LIKE ?1";
        // Newest means last inserted: the order follows id, not created_at.
        sql += " ORDER BY id DESC LIMIT ?2";
        auto st = PROBEER(db.prepare(sql));
        if (!zoek.empty()) st.bind(1, "%" + std::string(zoek) + "%");
        st.bind(2, maximum);
        PROBEER(st.each([&](const sqlite::Statement& r) {
            // Filled by position, so the column order in the SELECT must stay that of the fields
            // in AuditRegel.
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnInt(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnInt(6), r.columnText(7), r.columnText(8)});
        }));
        return lijst;
    });
}

Uitkomst<bool> AuditKort(Store& opslag, std::string_view op, std::int64_t userID, std::string_view objectSoort,
                         std::int64_t objectID) {
    // Moments are compared as text in SQL, which holds as long as TijdTekst writes them so that
    // text order is time order.
    std::string grens = TijdTekst(opslag.NuMoment() - std::chrono::hours(1));
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        // A row whose user_id is NULL equals no bound number, so it does not count here, though
        // LijstAudit shows it as user 0.
        return PROBEER(db.queryInt("SELECT count(*) FROM audit WHERE op = ? AND user_id = ? AND object_soort = ? "
                                   "AND object_id = ? AND created_at > ?",
                                   op, userID, objectSoort, objectID, grens)) > 0;
    });
}

Uitkomst<std::int64_t> RuimAuditOp(Store& opslag) {
    const std::int64_t dagen = opslag.Getal(inst::AuditBewaarDagen);
    // Zero or less means keep everything. Counting back 0 days instead would put the border at the
    // present and take in the whole log.
    if (dagen <= 0) return 0;
    std::string grens = TijdTekst(DagenTerug(opslag.NuMoment(), dagen, Tijdzone(opslag)));
    if (!PROBEER(heeftOudeRijen(opslag, "audit", "created_at", grens))) return 0;
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::int64_t> {
        PROBEER(db.run("DELETE FROM audit WHERE created_at < ?", grens));
        // The count covers the last statement on this connection, so it is read before the write
        // connection is given back.
        return db.changes();
    });
}

Leeg RuimOudeRegelsOp(Store& opslag) {
    struct Regel {
        const char* tabel;
        const InstellingDef& instelling;
    };
    // Both notification tables follow one setting. A table added here needs a created_at column,
    // as the look and the delete both use it.
    static constexpr Regel regels[] = {
        {"events", inst::BewaarTijdlijnDagen},
        {"notificaties", inst::BewaarMeldingenDagen},
        {"meldingen_bezorgd", inst::BewaarMeldingenDagen},
        {"mail_messages", inst::BewaarMailDagen},
    };
    // Read once, so that all tables are measured from the same moment.
    Moment nu = opslag.NuMoment();
    Leeg eerste;
    for (const auto& r : regels) {
        const std::int64_t dagen = opslag.Getal(r.instelling);
        if (dagen <= 0) continue;
        std::string grens = TijdTekst(DagenTerug(nu, dagen, Tijdzone(opslag)));
        // One table that cannot be cleaned does not keep the others full.
        auto gedaan = [&]() -> Leeg {
            // PROBEER leaves only this inner lambda, so a failed look ends the work on one table
            // and not the loop.
            if (!PROBEER(heeftOudeRijen(opslag, r.tabel, "created_at", grens))) return {};
            return opslag.Schrijf([&](sqlite::Database& db) {
                return db.run("DELETE FROM " + std::string(r.tabel) + " WHERE created_at < ?", grens);
            });
        }();
        // `eerste` starts as success and takes one error at most. If events and mail_messages both
        // fail, the caller gets the one naming events.
        if (!gedaan && eerste) eerste = fout(wikkel(gedaan.error(), std::string("bewaartermijn van ") + r.tabel));
    }
    return eerste;
}

Uitkomst<std::int64_t> RuimVerlopenCodesOp(Store& opslag) {
    std::string grens = TijdTekst(DagenTerug(opslag.NuMoment(), 1, Tijdzone(opslag)));
    static constexpr const char* tabellen[] = {"login_codes", "login_links", "login_pending", "sessions"};
    std::vector<const char*> oud;
    // Unlike in RuimOudeRegelsOp, a failed look at one table ends the whole run here, before
    // anything is deleted.
    for (const char* tabel : tabellen)
        if (PROBEER(heeftOudeRijen(opslag, tabel, "verloopt_op", grens))) oud.push_back(tabel);
    // An empty transaction would still take the write connection.
    if (oud.empty()) return 0;
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<std::int64_t> {
        std::int64_t totaal = 0;
        for (const char* tabel : oud) {
            PROBEER(db.run("DELETE FROM " + std::string(tabel) + " WHERE verloopt_op < ?", grens));
            // Added up per table, because the next delete overwrites the count.
            totaal += db.changes();
        }
        return totaal;
    });
}

Leeg ZetStandaardBewaartermijnen(Store& opslag) {
    // All five or none: a half-set choice would pass for a made one.
    auto gezet = opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // The first std::pair fixes the element type for the bare braces after it. Values already
        // in settings are overwritten.
        for (const auto& [def, waarde] : {std::pair{&inst::ArchiefNaJaren, "1"},
                                          {&inst::ArchiefVerwijderNaJaren, "7"},
                                          {&inst::PrullenbakLegenDagen, "30"},
                                          {&inst::AuditAan, "1"},
                                          {&inst::BewaartermijnGekozen, "1"}})
            PROBEER(
                db.run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE "
                       "SET value = excluded.value",
                       def->sleutel, waarde));
        return {};
    });
    // The rows were written past ZetInstelling, so the cached settings are stale. Dropping them
    // after the transaction keeps a read during it from refilling the cache with the old values.
    opslag.VergeetInstellingen();
    return gezet;
}

}  // namespace orvanta::store
