/*
 * Keeps the log of handled Teams messages, one row for each pair of conversation and message; a
 * failed read comes back as an error, not as "not seen".
 */
#include "store/teamsgezien.h"

namespace orvanta::store {

Uitkomst<bool> TeamsGezien(Store& opslag, std::string_view gesprek, std::string_view berichtID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        return PROBEER(db.queryInt("SELECT count(*) FROM teams_seen WHERE chat_id = ? AND message_id = ?", gesprek,
                                   berichtID)) > 0;
    });
}

Leeg MarkeerTeamsGezien(Store& opslag, std::string_view gesprek, std::string_view berichtID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // OR IGNORE makes a repeated mark succeed without a second row.
        return db.run("INSERT OR IGNORE INTO teams_seen (chat_id, message_id) VALUES (?, ?)", gesprek, berichtID);
    });
}

}  // namespace orvanta::store
