/*
 * Copies the live database, and separately inspects a candidate file, reporting what it finds for
 * the caller to judge.
 */
#include "store/reservekopie.h"

#include "store/store.h"

namespace orvanta::store {

Leeg KopieerDatabase(Store& opslag, const std::string& doel) {
    return opslag.Schrijf([&](sqlite::Database& db) { return db.run("VACUUM INTO ?", doel); });
}

Uitkomst<Databasekeuring> KeurDatabase(const std::string& pad) {
    auto db = PROBEER(sqlite::Database::Open(pad, {.readOnly = true}));
    Databasekeuring k;
    k.Integriteit = PROBEER(db.queryText("PRAGMA integrity_check"));
    // Finding two of the three tables, or a failed query, leaves the flag false.
    auto tabellen = db.queryInt(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('settings', 'users', 'tickets')");
    // An empty table gives 0 through coalesce; a missing one fails the query, which value_or turns
    // into 0.
    k.HeeftBureautabellen = tabellen && *tabellen == 3;
    // A database of a version before the layout was numbered has no versions yet.
    k.Versie = db.queryInt("SELECT coalesce((SELECT max(versie) FROM schema_versie), 0)").value_or(0);
    return k;
}

}  // namespace orvanta::store
