#include "store/bezorgd.h"

#include "store/store.h"

namespace orvanta::store {

Uitkomst<bool> NoteerBezorging(Store& opslag, int64_t userID, int64_t ticketID, std::string_view soort,
                               std::string_view dag) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        PROBEER(
            db.run("INSERT OR IGNORE INTO meldingen_bezorgd (user_id, ticket_id, soort, dag, created_at) "
                   "VALUES (?, ?, ?, ?, ?)",
                   userID, ticketID, soort, dag, nu));
        return db.changes() > 0;
    });
}

}  // namespace orvanta::store
