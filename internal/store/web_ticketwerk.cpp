// Ticket columns that the reply and the fields form write directly, beside Wijzig.
#include <string>

#include "store/store.h"

namespace orvanta::store {

namespace {

// Writes single columns of tickets and users directly, without the history line and assignment
// hook of Wijzig. The setters turn blank text and ids of 0 or lower into NULL and pass the UPDATE
// to werkBij, which reports a missing row as geenRijen. NeemOnbeheerdOver answers with a bool
// instead, and LogGebeurtenisDoor is the separate way to add a history row.
bool leeg(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Only blank text becomes NULL; other text is stored untrimmed, so " a " keeps its spaces.
std::optional<std::string> tekstOfNull(std::string_view s) {
    if (leeg(s)) return std::nullopt;
    return std::string(s);
}

std::optional<int64_t> idOfNull(int64_t id) {
    if (id <= 0) return std::nullopt;
    return id;
}

// Runs one UPDATE of one row; geenRijen when the row is not there.
template <class... A>
Leeg werkBij(sqlite::Database& db, const std::string& sql, A&&... args) {
    PROBEER(db.run(sql, std::forward<A>(args)...));
    // SQLite counts a matched row even when its values stay the same, so 0 means that no row has
    // this id.
    if (db.changes() == 0) return fout("geen rij bijgewerkt", FoutSoort::geenRijen);
    return {};
}

}  // namespace

Leeg Store::ZetMelderEmail(int64_t ticketID, std::string_view email) {
    return Schrijf([&](sqlite::Database& db) {
        // Leaves updated_at alone, as ZetMelderID does; ZetTicketMelder is the one that stamps the
        // row.
        return werkBij(db, "UPDATE tickets SET melder_email = ? WHERE id = ?", tekstOfNull(email), ticketID);
    });
}

Leeg Store::ZetMelderID(int64_t ticketID, int64_t melderID) {
    return Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET melder_id = ? WHERE id = ?", idOfNull(melderID), ticketID);
    });
}

Leeg Store::ZetTicketMelder(int64_t ticketID, int64_t melderID, std::string_view naam, std::string_view email) {
    const std::string nu = Nu();
    return Schrijf([&](sqlite::Database& db) {
        // The three caller columns are replaced together: a blank name or email clears the stored
        // one instead of keeping it.
        return werkBij(db,
                       "UPDATE tickets SET melder_id = ?, melder_naam = ?, melder_email = ?, updated_at = ? "
                       "WHERE id = ?",
                       idOfNull(melderID), tekstOfNull(naam), tekstOfNull(email), nu, ticketID);
    });
}

Leeg Store::ZetTicketLocatie(int64_t ticketID, int64_t locatieID) {
    const std::string nu = Nu();
    return Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET locatie_id = ?, updated_at = ? WHERE id = ?", idOfNull(locatieID), nu,
                       ticketID);
    });
}

Leeg Store::ZetTicketCategorie(int64_t ticketID, int64_t categorieID) {
    const std::string nu = Nu();
    return Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET categorie_id = ?, updated_at = ? WHERE id = ?", idOfNull(categorieID),
                       nu, ticketID);
    });
}

Leeg Store::ZetTicketPlanning(int64_t ticketID, std::string_view gepland, std::optional<std::string> deadline) {
    const std::string nu = Nu();
    return Schrijf([&](sqlite::Database& db) -> Leeg {
        // An absent deadline leaves the stored one untouched, whereas a given but blank one goes
        // through tekstOfNull below and clears it.
        if (!deadline)
            return werkBij(db, "UPDATE tickets SET gepland_op = ?, updated_at = ? WHERE id = ?", tekstOfNull(gepland),
                           nu, ticketID);
        return werkBij(db, "UPDATE tickets SET gepland_op = ?, oplossing_vervalt_op = ?, updated_at = ? WHERE id = ?",
                       tekstOfNull(gepland), tekstOfNull(*deadline), nu, ticketID);
    });
}

Uitkomst<bool> Store::NeemOnbeheerdOver(int64_t ticketID, int64_t userID) {
    const std::string nu = Nu();
    return Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        // The test for an unassigned ticket sits in the UPDATE itself, so when two agents claim
        // the same ticket the second one matches no row and gets false. An unknown ticket gives
        // false too.
        PROBEER(db.run(
            "UPDATE tickets SET toegewezen_id = ?, updated_at = ? WHERE id = ? AND coalesce(toegewezen_id, 0) <= 0",
            userID, nu, ticketID));
        return db.changes() > 0;
    });
}

Leeg Store::WisAIConcepten(int64_t ticketID) {
    // Having no drafts to delete is a success, since the count of changed rows is not checked.
    return Schrijf([&](sqlite::Database& db) { return db.run("DELETE FROM ai_drafts WHERE ticket_id = ?", ticketID); });
}

Leeg Store::ZetUitgesloten(int64_t userID, bool uitgesloten) {
    return Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE users SET uitgesloten = ? WHERE id = ?", uitgesloten ? 1 : 0, userID);
    });
}

void Store::LogGebeurtenisDoor(int64_t ticketID, int64_t userID, std::string_view soort, std::string_view tekst) {
    Schrijf([&](sqlite::Database& db) {
        // The method returns nothing, so a failed insert shows up only in the log. A user id of 0
        // or lower is stored as NULL.
        LogBijFout(db.run("INSERT INTO events (soort, ticket_id, user_id, tekst) VALUES (?, ?, ?, ?)", soort, ticketID,
                          idOfNull(userID), tekst),
                   "geschiedenisregel van ticket " + std::to_string(ticketID));
    });
}

}  // namespace orvanta::store
