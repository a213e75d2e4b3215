// The REST API's own reads and its ticket change.
#include "store/apigegevens.h"

#include "store/lezen_intern.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"

namespace orvanta::store {

Uitkomst<std::vector<APIBijlage>> APIBijlagen(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(
            db,
            "SELECT id, bestandsnaam, coalesce(mime, ''), coalesce(grootte, 0), coalesce(created_at, '') "
            "FROM attachments WHERE ticket_id = ? ORDER BY id",
            [](const sqlite::Statement& r) {
                // The initialiser follows the member order of APIBijlage, so the SELECT list,
                // these indexes and the struct must stay in step.
                return APIBijlage{r.columnInt(0), r.columnText(1), r.columnText(2), r.columnInt(3), r.columnText(4)};
            },
            ticketID);
    });
}

Uitkomst<APIBijlageBestand> APIBijlageVan(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<APIBijlageBestand> {
        // The inner join also requires the ticket to be in tickets; an attachment without such a
        // row is reported like an unknown id.
        auto r =
            PROBEER(db.queryOne("SELECT a.bestandsnaam, a.pad, coalesce(t.team_id, 0) FROM attachments a "
                                "JOIN tickets t ON t.id = a.ticket_id WHERE a.id = ?",
                                id));
        return APIBijlageBestand{r.columnText(0), r.columnText(1), r.columnInt(2)};
    });
}

Uitkomst<std::set<int64_t>> ActieveTeamleden(Store& opslag, int64_t teamID) {
    auto ids = opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db,
                         "SELECT l.user_id FROM team_leden l JOIN users u ON u.id = l.user_id "
                         "WHERE l.team_id = ? AND u.actief = 1",
                         eersteGetal, teamID);
    });
    // The error is rewrapped because the vector result and the set result are different types.
    if (!ids) return std::unexpected(std::move(ids).error());
    return std::set<int64_t>(ids->begin(), ids->end());
}

Leeg WijzigVanAPI(Store& opslag, const Ticket& t, const Wijziging& w, std::optional<int64_t> team,
                  std::optional<std::string> onderwerp) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // The move is skipped when the ticket is already in that team according to the passed t:
        // with TeamID 3, a request for 3 does nothing and one for 5 moves it. A false answer from
        // the move becomes an error here, which ends the transaction before Wijzig runs. Both
        // helpers receive the store instead of db, so this relies on their writes joining the open
        // transaction.
        if (team && *team != t.TeamID && !PROBEER(VerplaatsNaarTeam(opslag, t.ID, *team)))
            return fout("ticket " + t.Nummer + " naar team " + std::to_string(*team) + " verplaatsen mislukt");
        PROBEER(Wijzig(opslag, t.ID, 0, w));
        // Only an absent subject is skipped; an empty string that is present does overwrite the
        // stored one.
        if (onderwerp) PROBEER(db.run("UPDATE tickets SET onderwerp = ? WHERE id = ?", *onderwerp, t.ID));
        return {};
    });
}

}  // namespace orvanta::store
