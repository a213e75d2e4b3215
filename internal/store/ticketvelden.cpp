// Ticket columns written directly, beside Wijzig.
#include <string>

#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/schrijven_intern.h"
#include "store/store.h"
#include "store/tickets.h"

namespace orvanta::store {

namespace {

// True for the empty text too: find_first_not_of then also finds nothing.
bool leeg(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Only a wholly blank text becomes nothing; any other is kept as given, with the spaces around it.
std::optional<std::string> nullAlsWit(std::string_view s) {
    if (leeg(s)) return std::nullopt;
    return std::string(s);
}

}  // namespace

// Leaves updated_at as it was, unlike ZetTicketMelder; a blank address clears the column.
Leeg ZetMelderEmail(Store& opslag, int64_t ticketID, std::string_view email) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET melder_email = ? WHERE id = ?", nullAlsWit(email), ticketID);
    });
}

// Changes the link alone: the name and address on the ticket stay, and so does updated_at.
Leeg ZetMelderID(Store& opslag, int64_t ticketID, int64_t melderID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET melder_id = ? WHERE id = ?", idOfNull(melderID), ticketID);
    });
}

// Replaces all three caller columns in one statement, so a blank name or address wipes the old
// value instead of keeping it.
Leeg ZetTicketMelder(Store& opslag, int64_t ticketID, int64_t melderID, std::string_view naam, std::string_view email) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db,
                       "UPDATE tickets SET melder_id = ?, melder_naam = ?, melder_email = ?, updated_at = ? "
                       "WHERE id = ?",
                       idOfNull(melderID), nullAlsWit(naam), nullAlsWit(email), nu, ticketID);
    });
}

Leeg ZetTicketLocatie(Store& opslag, int64_t ticketID, int64_t locatieID) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET locatie_id = ?, updated_at = ? WHERE id = ?", idOfNull(locatieID), nu,
                       ticketID);
    });
}

Leeg ZetTicketCategorie(Store& opslag, int64_t ticketID, int64_t categorieID) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return werkBij(db, "UPDATE tickets SET categorie_id = ?, updated_at = ? WHERE id = ?", idOfNull(categorieID),
                       nu, ticketID);
    });
}

// The planned time is always written, and a blank one clears it. The deadline has three cases:
// std::nullopt leaves oplossing_vervalt_op alone, a blank text clears it, and any other text
// replaces it.
Leeg ZetTicketPlanning(Store& opslag, int64_t ticketID, std::string_view gepland, std::optional<std::string> deadline) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        if (!deadline)
            return werkBij(db, "UPDATE tickets SET gepland_op = ?, updated_at = ? WHERE id = ?", nullAlsWit(gepland),
                           nu, ticketID);
        return werkBij(db, "UPDATE tickets SET gepland_op = ?, oplossing_vervalt_op = ?, updated_at = ? WHERE id = ?",
                       nullAlsWit(gepland), nullAlsWit(*deadline), nu, ticketID);
    });
}

// The test for a free ticket sits in the UPDATE itself, so of two users claiming the same ticket
// only the first gets it. NULL, 0 and negative ids all count as unassigned.
Uitkomst<bool> NeemOnbeheerdOver(Store& opslag, int64_t ticketID, int64_t userID) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        PROBEER(db.run(
            "UPDATE tickets SET toegewezen_id = ?, updated_at = ? WHERE id = ? AND coalesce(toegewezen_id, 0) <= 0",
            userID, nu, ticketID));
        // Read right after the UPDATE on the same connection, before another statement can change
        // the count. It is false when the ticket already has an assignee, even this same user, and
        // when no ticket has this id.
        return db.changes() > 0;
    });
}

// Moves updated_at and nothing else. An id without a ticket matches no row, which SQL does not
// treat as an error.
Leeg RaakTicketAan(Store& opslag, int64_t ticketID) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE tickets SET updated_at = ? WHERE id = ?", nu, ticketID); });
}

}  // namespace orvanta::store
