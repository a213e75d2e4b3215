/*
 * Links tickets to Teams chats and channel threads through the bot_ columns of the tickets table,
 * and finds the staff member behind a directory id. Lookups that find nothing give an empty
 * optional, which keeps "no such ticket" apart from a failed read.
 */
#include "store/teamsgesprek.h"

#include "store/gebruikers.h"
#include "store/lezen_intern.h"
#include "store/schrijven_intern.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// Reads by position, so each query that uses it must select id first and status second.
TeamsTicket leesTicket(const sqlite::Statement& r) {
    return {r.columnInt(0), r.columnText(1)};
}

}  // namespace

Leeg ZetTeamsGesprek(Store& opslag, int64_t ticketID, std::string_view chatID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE tickets SET bot_conversation_id = ? WHERE id = ?", chatID, ticketID);
    });
}

// A chat can have had several tickets: with 3 open, 5 "opgelost" and 8 closed, this gives 5.
Uitkomst<std::optional<TeamsTicket>> OpenChatTicket(Store& opslag, std::string_view chatID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return rijOfNiets(db,
                          "SELECT id, status FROM tickets WHERE bot_conversation_id = ? AND status <> 'gesloten' "
                          "ORDER BY id DESC LIMIT 1",
                          leesTicket, chatID);
    });
}

Uitkomst<std::optional<TeamsTicket>> KanaalTicket(Store& opslag, std::string_view rootID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return rijOfNiets(db,
                          "SELECT id, status FROM tickets WHERE bot_message_id = ? AND kanaal = 'teams-kanaal' "
                          "ORDER BY id DESC LIMIT 1",
                          leesTicket, rootID);
    });
}

Uitkomst<std::vector<std::string>> OpenKanaalDraden(Store& opslag, int aantal) {
    return opslag.Lees([&](sqlite::Database& db) {
        // The coalesce treats a NULL root like an empty one; both are left out.
        return alleRijen(db,
                         "SELECT bot_message_id FROM tickets WHERE kanaal = 'teams-kanaal' AND status <> 'gesloten' "
                         "AND coalesce(bot_message_id, '') <> '' ORDER BY id DESC LIMIT ?",
                         eersteTekst, int64_t{aantal});
    });
}

// The current status is not looked at, so a closed ticket goes to "wacht" too; the caller decides
// whether that is wanted.
Leeg ZetTicketWacht(Store& opslag, int64_t ticketID) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET status = 'wacht', updated_at = ? WHERE id = ?", nu, ticketID);
    });
}

Uitkomst<std::optional<Gebruiker>> AgentVoorEntraID(Store& opslag, std::string_view entraID) {
    const std::string id(text::Trim(entraID));
    // Stops before the query, so a blank id cannot match a user whose entra_id is stored empty.
    if (id.empty()) return std::nullopt;
    auto gevonden = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        return rijOfNiets(db,
                          "SELECT id FROM users WHERE entra_id = ? AND actief = 1 AND rol IN ('beheerder','agent') "
                          "ORDER BY id LIMIT 1",
                          eersteGetal, id);
    }));
    if (!gevonden) return std::nullopt;
    return std::optional<Gebruiker>(PROBEER(HaalGebruiker(opslag, *gevonden)));
}

}  // namespace orvanta::store
