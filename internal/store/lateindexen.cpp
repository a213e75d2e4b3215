/*
 * Finds the marked indexes a database lacks and builds them one at a time. BouwLateIndexen walks
 * the layout in its own order and gives each index a separate write, so other writers get a turn
 * in between.
 */
#include "store/lateindexen.h"

#include "store/schema.h"

namespace orvanta::store {

namespace {

// The index built unless it is there; true when this call built it.
Uitkomst<bool> bouwIndex(Store& st, const schema::Object& index) {
    return st.Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        // Checked within the same write as the build, so an index that exists by then gives false
        // and no error.
        if (HeeftIndex(db, index.naam)) return false;
        PROBEER(db.exec(index.sql));
        return true;
    });
}

}  // namespace

bool HeeftIndex(sqlite::Database& db, std::string_view naam) {
    auto n = db.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?", naam);
    return n && *n > 0;
}

std::vector<std::string> OntbrekendeLateIndexen(Store& st) {
    return st.Lees([](sqlite::Database& db) {
        std::vector<std::string> ontbrekend;
        for (const schema::Object& o : schema::Objecten()) {
            if (o.naKlaar && !HeeftIndex(db, o.naam)) ontbrekend.emplace_back(o.naam);
        }
        return ontbrekend;
    });
}

std::vector<std::string> BouwLateIndexen(Store& st, std::stop_token stop) {
    std::vector<std::string> gebouwd;
    for (const schema::Object& o : schema::Objecten()) {
        if (!o.naKlaar) continue;
        if (stop.stop_requested()) break;
        auto r = bouwIndex(st, o);
        LogBijFout(r, "index " + std::string(o.naam) + " aanmaken (de volgende start probeert het opnieuw)");
        // Skips both a failed build, already logged, and an index that was there.
        if (!r || !*r) continue;
        log::Line("index " + std::string(o.naam) + " op de achtergrond aangemaakt");
        gebouwd.emplace_back(o.naam);
    }
    return gebouwd;
}

}  // namespace orvanta::store
