// In-app notifications, the per-ticket silence switch, each person's Teams
// chat id, and the age test of an account.
#include <string>

#include "store/meldingen.h"
#include "store/store.h"

namespace orvanta::store {

bool MaakNotificatie(Store& opslag, int64_t userID, int64_t ticketID, std::string_view soort, std::string_view tekst) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        // One statement, so that overlapping callers cannot both insert. The day is the UTC
        // calendar day of the stored-time form.
        auto r = db.run(
            "INSERT INTO notificaties (user_id, ticket_id, soort, tekst, created_at) SELECT ?1, ?2, ?3, ?4, ?5 "
            "WHERE NOT EXISTS (SELECT 1 FROM notificaties WHERE user_id = ?1 AND ticket_id = ?2 AND soort = ?3 "
            "AND substr(created_at, 1, 10) = substr(?5, 1, 10))",
            userID, ticketID, soort, tekst, nu);
        return r.has_value() && db.changes() > 0;
    });
}

Uitkomst<std::vector<Notificatie>> LijstNotificaties(Store& opslag, int64_t userID, bool alleenOngelezen) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::vector<Notificatie>> {
        auto st = PROBEER(db.query(
            std::string("SELECT n.id, n.user_id, n.ticket_id, coalesce(t.nummer, ''), coalesce(t.onderwerp, ''), "
                        "n.soort, n.tekst, n.gelezen, n.created_at FROM notificaties n "
                        "LEFT JOIN tickets t ON t.id = n.ticket_id WHERE n.user_id = ?") +
                (alleenOngelezen ? " AND n.gelezen = 0" : "") + " ORDER BY n.id DESC LIMIT 100",
            userID));
        std::vector<Notificatie> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnInt(1), r.columnInt(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnText(6), r.columnInt(7) == 1, r.columnText(8)});
        }));
        return lijst;
    });
}

int64_t TelOngelezen(Store& opslag, int64_t userID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM notificaties WHERE user_id = ? AND gelezen = 0", userID).value_or(0);
    });
}

void MarkeerGelezen(Store& opslag, int64_t userID) {
    opslag.Schrijf([&](sqlite::Database& db) {
        LogBijFout(db.run("UPDATE notificaties SET gelezen = 1 WHERE user_id = ? AND gelezen = 0", userID),
                   "notificaties gelezen");
    });
}

bool MeldingenUit(Store& opslag, int64_t ticketID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryInt("SELECT coalesce(meldingen_uit, 0) FROM tickets WHERE id = ?", ticketID).value_or(0) == 1;
    });
}

Leeg ZetMeldingenUit(Store& opslag, int64_t ticketID, bool uit) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE tickets SET meldingen_uit = ? WHERE id = ?", uit ? 1 : 0, ticketID);
    });
}

std::set<int64_t> TicketsZonderMeldingen(Store& opslag) {
    std::set<int64_t> ids;
    opslag.Schrijf([&](sqlite::Database& db) {
        auto st = db.query("SELECT id FROM tickets WHERE meldingen_uit = 1");
        if (!st) return;
        if (!st->each([&](const sqlite::Statement& r) { ids.insert(r.columnInt(0)); })) ids.clear();
    });
    return ids;
}

Leeg ZetTeamsChat(Store& opslag, int64_t userID, std::string_view chatID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET teams_chat_id = ? WHERE id = ?", chatID, userID);
    });
}

std::string TeamsChatVan(Store& opslag, int64_t userID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryText("SELECT coalesce(teams_chat_id, '') FROM users WHERE id = ?", userID).value_or("");
    });
}

bool AccountJongerDan(Store& opslag, int64_t userID, std::string_view moment) {
    if (moment.empty()) return false;
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryInt("SELECT created_at > ? FROM users WHERE id = ?", moment, userID).value_or(0) == 1;
    });
}

}  // namespace orvanta::store
