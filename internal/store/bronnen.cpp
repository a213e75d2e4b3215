// The knowledge sources as listed, each with its number of text chunks.
#include <string>

#include "store/adressen.h"
#include "store/store.h"

namespace orvanta::store {

// Rows come in ascending id. The chunk count is a subquery for each source rather than a join, so
// a source without chunks is still listed, with 0.
Uitkomst<std::vector<Bron>> LijstBronnen(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Bron>> {
        auto st =
            PROBEER(db.query("SELECT s.id, s.type, s.pad_of_url, s.status, coalesce(s.laatste_index_op, ''), "
                             "coalesce(s.foutmelding, ''), (SELECT count(*) FROM chunks c WHERE c.source_id = s.id) "
                             "FROM sources s ORDER BY s.id"));
        std::vector<Bron> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            // Filled by position: the SELECT's column order must match the member order of Bron. A
            // null index time or error message arrives as empty text.
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnInt(6)});
        }));
        return lijst;
    });
}

}  // namespace orvanta::store
