// Reads and writes of the new-ticket page and of the caller messages.
#include "store/store.h"

namespace orvanta::store {

// Links tickets to problems, lists the open tickets of a problem and makes caller accounts by
// hand. The list is built in two steps: the ids are gathered inside Schrijf, and HaalID loads each
// ticket after that call has returned.
Uitkomst<bool> Store::KoppelProbleemAanTicket(int64_t problemID, int64_t ticketID) {
    return Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        PROBEER(
            db.run("INSERT OR IGNORE INTO problem_tickets (problem_id, ticket_id) "
                   "SELECT id, ? FROM problems WHERE id = ?",
                   ticketID, problemID));
        // False when the insert added nothing: the SELECT found no such problem, or OR IGNORE
        // skipped a row that conflicts with a stored one.
        return db.changes() > 0;
    });
}

std::vector<Ticket> Store::OpenTicketsVanProbleem(int64_t problemID) {
    std::vector<int64_t> ids = Schrijf([&](sqlite::Database& db) {
        std::vector<int64_t> lijst;
        auto st = db.query(
            "SELECT t.id FROM problem_tickets pt JOIN tickets t ON t.id = pt.ticket_id "
            "WHERE pt.problem_id = ? AND t.status IN ('nieuw','in_behandeling','wacht') ORDER BY t.id",
            problemID);
        // A read that fails halfway drops the ids already gathered, so the result is empty rather
        // than partial.
        if (!st || !st->each([&](const sqlite::Statement& r) { lijst.push_back(r.columnInt(0)); })) lijst.clear();
        return lijst;
    });
    std::vector<Ticket> tickets;
    for (int64_t id : ids) {
        // A ticket that can no longer be loaded is left out of the result.
        if (auto t = HaalID(id)) tickets.push_back(std::move(*t));
    }
    return tickets;
}

Uitkomst<int64_t> Store::MaakMelderMetHand(std::string_view naam, std::string_view email) {
    const int64_t id = PROBEER(MaakGebruiker(naam, email, RolMelder, ""));
    // The account exists either way; without the mark it is merely open to the usual clean-up.
    LogBijFout(Schrijf([&](sqlite::Database& db) { return db.run("UPDATE users SET uitgesloten = 1 WHERE id = ?", id); }),
               "melder " + std::to_string(id) + " markeren");
    return id;
}

}  // namespace orvanta::store
