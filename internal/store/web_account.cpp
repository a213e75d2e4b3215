// Reads and writes of the sign-in, second-factor and profile pages.
#include "store/store.h"

namespace orvanta::store {

Leeg Store::ResetTweedeFactor(std::int64_t userID) {
    return Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("UPDATE users SET totp_aan = 0, totp_geheim = '', tfa_methode = '' WHERE id = ?", userID));
        return db.run("DELETE FROM herstelcodes WHERE user_id = ?", userID);
    });
}

}  // namespace orvanta::store
