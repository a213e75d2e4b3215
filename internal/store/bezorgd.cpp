/*
 * Records in meldingen_bezorgd what was delivered to whom on which day, so that the same thing is
 * told once a day. The insert itself decides whether a delivery is new, and the batch form adds an
 * app notification only for new ones.
 */
#include "store/bezorgd.h"

#include "store/meldingen.h"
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
        // An ignored duplicate changes no row, so the count is 0 and the answer false.
        return db.changes() > 0;
    });
}

Uitkomst<std::vector<int64_t>> NoteerBezorgingen(Store& opslag, const std::vector<int64_t>& wie, int64_t ticketID,
                                                 std::string_view soort, std::string_view dag,
                                                 const std::optional<std::string>& appTekst) {
    return opslag.Transactie([&](sqlite::Database&) -> Uitkomst<std::vector<int64_t>> {
        std::vector<int64_t> nieuw;
        for (int64_t userID : wie) {
            // A person listed twice in `wie` is returned once: the second round finds the record
            // the first one made.
            if (!PROBEER(NoteerBezorging(opslag, userID, ticketID, soort, dag))) continue;
            // An error here leaves the transaction with that error, so the deliveries recorded
            // before it are not kept either.
            if (appTekst) PROBEER(MaakNotificatie(opslag, userID, ticketID, soort, *appTekst));
            nieuw.push_back(userID);
        }
        return nieuw;
    });
}

Uitkomst<std::set<std::tuple<int64_t, int64_t, std::string>>> BezorgdOp(Store& opslag, std::string_view dag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::set<std::tuple<int64_t, int64_t, std::string>>> {
        auto st = PROBEER(db.query("SELECT user_id, ticket_id, soort FROM meldingen_bezorgd WHERE dag = ?", dag));
        std::set<std::tuple<int64_t, int64_t, std::string>> bezorgd;
        PROBEER(st.each(
            [&](const sqlite::Statement& r) { bezorgd.emplace(r.columnInt(0), r.columnInt(1), r.columnText(2)); }));
        return bezorgd;
    });
}

}  // namespace orvanta::store
