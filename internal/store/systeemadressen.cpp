// System addresses (accounts of machines and services, never written to) and
// the count of recent mail tickets by which the intake stops a mail flood.
#include <string>

#include "store/adressen.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

// The flag is stored as 1 or 0, and the queries below test for exactly 1 or take the maximum. An
// id without a user matches no row, so nothing changes and SQLite sees no error in that.
Leeg ZetSysteemadres(Store& opslag, int64_t userID, bool aan) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET systeemadres = ? WHERE id = ?", aan ? 1 : 0, userID);
    });
}

Uitkomst<bool> IsSysteemadres(Store& opslag, std::string_view email) {
    const std::string adres = trimSpatie(email);
    // A blank address is answered without a query, so it can't match users whose email is empty.
    if (adres.empty()) return false;
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        // The maximum over all matching rows means one marked account is enough when several
        // differ only in case. With no match, coalesce turns NULL into 0 and the answer is false.
        return PROBEER(db.queryInt("SELECT coalesce(max(systeemadres), 0) FROM users WHERE lower(email) = lower(?)",
                                   adresVorm(adres))) > 0;
    });
}

Uitkomst<std::vector<Systeemaccount>> LijstSysteemaccounts(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Systeemaccount>> {
        auto st = PROBEER(
            db.query("SELECT id, naam, email FROM users WHERE systeemadres = 1 ORDER BY lower(naam), lower(email)"));
        std::vector<Systeemaccount> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2)});
        }));
        return lijst;
    });
}

Uitkomst<std::set<int64_t>> SysteemadresIDs(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::set<int64_t>> {
        auto st = PROBEER(db.query("SELECT id FROM users WHERE systeemadres = 1"));
        std::set<int64_t> ids;
        PROBEER(st.each([&](const sqlite::Statement& r) { ids.insert(r.columnInt(0)); }));
        return ids;
    });
}

// Counts from `sinds` itself onwards and adds the highest number among those tickets. An aggregate
// without GROUP BY gives one row even when nothing matches, so a sender without recent mail
// tickets yields 0 and an empty text.
Uitkomst<std::pair<int64_t, std::string>> RecenteMailTickets(Store& opslag, std::string_view email, Moment sinds) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::pair<int64_t, std::string>> {
        // Trashed tickets count too: a flood into the trash is still a flood.
        auto st =
            PROBEER(db.queryOne("SELECT count(*), coalesce(max(nummer), '') FROM tickets "
                                "WHERE lower(melder_email) = lower(?) AND kanaal = 'mail' AND created_at >= ?",
                                trimSpatie(email), TijdTekst(sinds)));
        return std::pair<int64_t, std::string>{st.columnInt(0), st.columnText(1)};
    });
}

}  // namespace orvanta::store
