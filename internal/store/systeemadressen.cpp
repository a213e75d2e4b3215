// System addresses (accounts of machines and services, never written to) and
// the count of recent mail tickets by which the intake stops a mail flood.
#include <string>

#include "store/adressen.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

Leeg ZetSysteemadres(Store& opslag, int64_t userID, bool aan) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET systeemadres = ? WHERE id = ?", aan ? 1 : 0, userID);
    });
}

bool IsSysteemadres(Store& opslag, std::string_view email) {
    const std::string adres = trimSpatie(email);
    if (adres.empty()) return false;
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryInt("SELECT coalesce(max(systeemadres), 0) FROM users WHERE lower(email) = lower(?)",
                           adresVorm(adres))
                   .value_or(0) > 0;
    });
}

std::vector<Systeemaccount> LijstSysteemaccounts(Store& opslag) {
    std::vector<Systeemaccount> lijst;
    opslag.Schrijf([&](sqlite::Database& db) {
        auto st =
            db.query("SELECT id, naam, email FROM users WHERE systeemadres = 1 ORDER BY lower(naam), lower(email)");
        if (!st) return;
        if (!st->each([&](const sqlite::Statement& r) {
                lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2)});
            }))
            lijst.clear();
    });
    return lijst;
}

std::set<int64_t> SysteemadresIDs(Store& opslag) {
    std::set<int64_t> ids;
    opslag.Schrijf([&](sqlite::Database& db) {
        auto st = db.query("SELECT id FROM users WHERE systeemadres = 1");
        if (!st) return;
        if (!st->each([&](const sqlite::Statement& r) { ids.insert(r.columnInt(0)); })) ids.clear();
    });
    return ids;
}

std::pair<int64_t, std::string> RecenteMailTickets(Store& opslag, std::string_view email, Moment sinds) {
    return opslag.Schrijf([&](sqlite::Database& db) -> std::pair<int64_t, std::string> {
        // Trashed tickets count too: a flood into the trash is still a flood.
        auto st = db.queryOne(
            "SELECT count(*), coalesce(max(nummer), '') FROM tickets "
            "WHERE lower(melder_email) = lower(?) AND kanaal = 'mail' AND created_at >= ?",
            trimSpatie(email), TijdTekst(sinds));
        if (!st) return {0, ""};
        return {st->columnInt(0), st->columnText(1)};
    });
}

}  // namespace orvanta::store
