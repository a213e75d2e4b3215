#include "store/teamsgesprek.h"

namespace orvanta::store {

Leeg ZetTeamsGesprek(Store& opslag, int64_t ticketID, std::string_view chatID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE tickets SET bot_conversation_id = ? WHERE id = ?", chatID, ticketID);
    });
}

}  // namespace orvanta::store
