// Replies and internal notes on a ticket.
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

// Adds a reply, or an internal note when `intern` is set, and returns its id. The texts are
// checked first, so invalid input changes nothing. A `userID` of 0 or less is stored as NULL.
Uitkomst<int64_t> VoegComment(Store& opslag, int64_t ticketID, int64_t userID, std::string_view auteur,
                              std::string_view tekst, bool intern) {
    PROBEER(geldigeTeksten({auteur, tekst}));
    RaakAan(opslag, userID);
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        std::optional<std::string_view> naam;
        // A blank author becomes NULL, which lets Comments fall back to the user's name.
        if (nietLeeg(auteur)) naam = auteur;
        PROBEER(db.run(
            "INSERT INTO comments (ticket_id, user_id, auteur, tekst, intern, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            ticketID, userID > 0 ? std::optional<int64_t>(userID) : std::nullopt, naam, trimSpatie(tekst), intern, nu));
        // Read before logEvent, because an insert made there would replace the last id.
        const int64_t id = db.lastInsertId();
        logEvent(db, ticketID, "reactie", CodeRegel({intern ? "notitie" : "antwoord", {}}));
        return id;
    });
}

// The name shown is the stored author, else the user's present name, else empty. The LEFT JOIN
// keeps comments without a user, and the id settles the order within one moment.
Uitkomst<std::vector<Comment>> Comments(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Comment>> {
        auto st = PROBEER(db.query(
            "SELECT c.id, c.ticket_id, coalesce(c.user_id, 0), coalesce(nullif(c.auteur, ''), u.naam, ''), c.tekst, "
            "c.intern, c.created_at FROM comments c LEFT JOIN users u ON u.id = c.user_id "
            "WHERE c.ticket_id = ? ORDER BY c.created_at, c.id",
            ticketID));
        std::vector<Comment> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnInt(1), r.columnInt(2), r.columnText(3), r.columnText(4),
                             r.columnInt(5) == 1, r.columnText(6)});
        }));
        return lijst;
    });
}

Uitkomst<std::string> KlaargezetVoorstel(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::string> {
        auto tekst = db.queryText("SELECT tekst FROM ai_drafts WHERE ticket_id = ? ORDER BY id DESC LIMIT 1", ticketID);
        // No draft is an ordinary answer, given as an empty text; other errors are passed on
        // below.
        if (!tekst && tekst.error().is(FoutSoort::geenRijen)) return std::string();
        return trimSpatie(PROBEER(std::move(tekst)));
    });
}

// Internal notes, callers' replies and comments without a user do not count. The role is the
// present one, so promoting a caller changes the answer for his older replies.
Uitkomst<bool> AgentHeeftGereageerd(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        return PROBEER(db.queryInt("SELECT EXISTS (SELECT 1 FROM comments c JOIN users u ON u.id = c.user_id "
                                   "WHERE c.ticket_id = ? AND c.intern = 0 AND u.rol <> 'melder')",
                                   ticketID)) == 1;
    });
}

// Removes all drafts of the ticket, since deleting just the newest would make KlaargezetVoorstel
// return the one before it.
Leeg WisAIConcepten(Store& opslag, int64_t ticketID) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM ai_drafts WHERE ticket_id = ?", ticketID); });
}

}  // namespace orvanta::store
