// Recent tickets for the mail-filter trial run.
#include "store/recent.h"

#include "store/lezen_intern.h"
#include "store/store.h"

namespace orvanta::store {

// A caller address of only blanks becomes null through `nullif(trim(...))`, so the account's
// address is used, or an empty text without one. The LEFT JOIN keeps tickets without an account.
// The cutoff is bound as stored time text, the form `created_at` must share to compare correctly.
Uitkomst<std::vector<Ticket>> RecenteTickets(Store& opslag, Moment sinds) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(
            db,
            "SELECT t.id, t.nummer, t.onderwerp, coalesce(nullif(trim(t.melder_email), ''), u.email, ''), "
            "coalesce(t.team_id, 0), coalesce(t.toegewezen_id, 0) "
            "FROM tickets t LEFT JOIN users u ON u.id = t.melder_id "
            "WHERE t.verwijderd_op IS NULL AND t.created_at >= ? ORDER BY t.id DESC",
            [](const sqlite::Statement& r) {
                // Columns are read by position, in the order of the SELECT.
                Ticket t;
                t.ID = r.columnInt(0);
                t.Nummer = r.columnText(1);
                t.Onderwerp = r.columnText(2);
                t.MelderEmail = r.columnText(3);
                t.TeamID = r.columnInt(4);
                t.ToegewezenID = r.columnInt(5);
                return t;
            },
            TijdTekst(sinds));
    });
}

}  // namespace orvanta::store
