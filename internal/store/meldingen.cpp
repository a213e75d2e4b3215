// In-app notifications, the per-ticket silence switch, each person's Teams
// chat id, and the age test of an account.
#include <string>

#include "store/lezen_intern.h"
#include "store/meldingen.h"
#include "store/store.h"

namespace orvanta::store {

// True means that a row was written. The text is not part of the duplicate test, so a second
// notice of the same kind on the same day is dropped even when it says something else.
Uitkomst<bool> MaakNotificatie(Store& opslag, int64_t userID, int64_t ticketID, std::string_view soort,
                               std::string_view tekst) {
    // Taken once, so that the stored time and the day compared in the statement cannot differ.
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        // One statement, so that overlapping callers cannot both insert. The day is the UTC
        // calendar day of the stored-time form.
        PROBEER(
            db.run("INSERT INTO notificaties (user_id, ticket_id, soort, tekst, created_at) SELECT ?1, ?2, ?3, ?4, ?5 "
                   "WHERE NOT EXISTS (SELECT 1 FROM notificaties WHERE user_id = ?1 AND ticket_id = ?2 AND soort = ?3 "
                   "AND substr(created_at, 1, 10) = substr(?5, 1, 10))",
                   userID, ticketID, soort, tekst, nu));
        // The statement inserts one row or none, so the change count tells which of the two
        // happened.
        return db.changes() > 0;
    });
}

// The unread filter works before the limit, so read notifications take no places among the 100. A
// notification whose ticket is not found stays in the list, with an empty number and subject.
Uitkomst<std::vector<Notificatie>> LijstNotificaties(Store& opslag, int64_t userID, bool alleenOngelezen) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Notificatie>> {
        auto st = PROBEER(db.query(
            std::string("SELECT n.id, n.user_id, n.ticket_id, coalesce(t.nummer, ''), coalesce(t.onderwerp, ''), "
                        "n.soort, n.tekst, n.gelezen, n.created_at FROM notificaties n "
                        "LEFT JOIN tickets t ON t.id = n.ticket_id WHERE n.user_id = ?") +
                (alleenOngelezen ? " AND n.gelezen = 0" : "") + " ORDER BY n.id DESC LIMIT 100",
            userID));
        std::vector<Notificatie> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            // Filled by position: the nine selected columns must keep the order of the fields of
            // Notificatie.
            lijst.push_back({r.columnInt(0), r.columnInt(1), r.columnInt(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnText(6), r.columnInt(7) == 1, r.columnText(8)});
        }));
        return lijst;
    });
}

// Not capped like the list: with 149 unread this returns 149 while LijstNotificaties returns 100.
Uitkomst<int64_t> TelOngelezen(Store& opslag, int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM notificaties WHERE user_id = ? AND gelezen = 0", userID);
    });
}

// Also marks unread notifications that fell outside the 100 listed.
Leeg MarkeerGelezen(Store& opslag, int64_t userID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE notificaties SET gelezen = 1 WHERE user_id = ? AND gelezen = 0", userID);
    });
}

Uitkomst<bool> MeldingenUit(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        // An unknown ticket has nothing switched off.
        const auto uit = PROBEER(rijOfNiets(
            db, "SELECT coalesce(meldingen_uit, 0) FROM tickets WHERE id = ?",
            [](const sqlite::Statement& r) { return r.columnInt(0) == 1; }, ticketID));
        return uit.value_or(false);
    });
}

// An unknown ticket changes no row and still counts as success.
Leeg ZetMeldingenUit(Store& opslag, int64_t ticketID, bool uit) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE tickets SET meldingen_uit = ? WHERE id = ?", uit ? 1 : 0, ticketID);
    });
}

// A NULL switch does not equal 1, so such tickets are left out, in line with MeldingenUit.
Uitkomst<std::set<int64_t>> TicketsZonderMeldingen(Store& opslag) {
    const auto ids = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, "SELECT id FROM tickets WHERE meldingen_uit = 1", eersteGetal);
    }));
    return std::set<int64_t>(ids.begin(), ids.end());
}

// An empty chatID reads back through TeamsChatVan exactly like no chat at all. An unknown user
// changes nothing and gives no error.
Leeg ZetTeamsChat(Store& opslag, int64_t userID, std::string_view chatID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET teams_chat_id = ? WHERE id = ?", chatID, userID);
    });
}

Uitkomst<std::string> TeamsChatVan(Store& opslag, int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::string> {
        const auto chat =
            PROBEER(rijOfNiets(db, "SELECT coalesce(teams_chat_id, '') FROM users WHERE id = ?", eersteTekst, userID));
        return chat.value_or("");
    });
}

// Strictly later: an account made at exactly `moment` gives false. The times are compared as text,
// which follows time order only while both use the same stored-time form.
Uitkomst<bool> AccountJongerDan(Store& opslag, int64_t userID, std::string_view moment) {
    // An empty text sorts before any timestamp, so without this line every account with a creation
    // time would count as younger.
    if (moment.empty()) return false;
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        const auto jonger = PROBEER(rijOfNiets(
            db, "SELECT created_at > ? FROM users WHERE id = ?",
            [](const sqlite::Statement& r) { return r.columnInt(0) == 1; }, moment, userID));
        return jonger.value_or(false);
    });
}

}  // namespace orvanta::store
