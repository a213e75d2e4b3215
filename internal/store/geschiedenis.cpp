// Ticket history: one-line events per ticket, newest first.
#include <string>

#include "store/event.h"
#include "store/reacties.h"
#include "store/schrijven_intern.h"
#include "store/store.h"

namespace orvanta::store {

void logEvent(sqlite::Database& db, std::int64_t ticketID, std::string_view soort, std::string_view tekst) {
    // The operation that logs stands even when its history line fails; the log says so.
    LogBijFout(db.run("INSERT INTO events (soort, ticket_id, tekst) VALUES (?, ?, ?)", soort, ticketID, tekst),
               "geschiedenisregel van ticket " + std::to_string(ticketID));
}

void LogGebeurtenis(Store& opslag, std::int64_t ticketID, std::string_view soort, std::string_view tekst) {
    opslag.Schrijf([&](sqlite::Database& db) { logEvent(db, ticketID, soort, tekst); });
}

Uitkomst<std::vector<Event>> Events(Store& opslag, std::int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Event>> {
        auto st =
            PROBEER(db.query("SELECT id, soort, coalesce(tekst, ''), created_at FROM events WHERE ticket_id = ? "
                             "ORDER BY created_at DESC",
                             ticketID));
        std::vector<Event> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3)});
        }));
        return lijst;
    });
}

void LogGebeurtenisDoor(Store& opslag, int64_t ticketID, int64_t userID, std::string_view soort,
                        std::string_view tekst) {
    opslag.Schrijf([&](sqlite::Database& db) {
        LogBijFout(db.run("INSERT INTO events (soort, ticket_id, user_id, tekst) VALUES (?, ?, ?, ?)", soort, ticketID,
                          idOfNull(userID), tekst),
                   "geschiedenisregel van ticket " + std::to_string(ticketID));
    });
}

}  // namespace orvanta::store
