// What the public report form and the caller's follow page read and write:
// the ticket's own files, the files of its public replies, and the update stamp.
#include "store/store.h"

namespace orvanta::store {

// Reads and records a ticket's attachments and stamps the ticket row. BijlagenBijReacties groups
// files under the comment that carries them, and PubliekeBijlage finds the name and path of one
// file. VoegTicketBijlage adds a record without a comment id, the column both of those reads
// depend on.
std::map<int64_t, std::vector<Store::VolgBijlage>> Store::BijlagenBijReacties(int64_t ticketID) {
    std::map<int64_t, std::vector<VolgBijlage>> perReactie;
    auto r = Schrijf([&](sqlite::Database& db) -> Leeg {
        auto st =
            PROBEER(db.query("SELECT comment_id, id, bestandsnaam, grootte, coalesce(created_at, '') "
                             "FROM attachments WHERE ticket_id = ? AND comment_id IS NOT NULL ORDER BY id",
                             ticketID));
        return st.each([&](const sqlite::Statement& rij) {
            // The first file of a comment creates its key, so a comment without files is absent
            // from the map.
            perReactie[rij.columnInt(0)].push_back(
                {rij.columnInt(1), rij.columnText(2), rij.columnInt(3), rij.columnText(4)});
        });
    });
    if (!r) return {};
    return perReactie;
}

std::optional<std::pair<std::string, std::string>> Store::PubliekeBijlage(int64_t ticketID, int64_t id) {
    auto r = Schrijf([&](sqlite::Database& db) -> Uitkomst<std::pair<std::string, std::string>> {
        // The inner join and the conditions leave no row for a file of another ticket, of an
        // internal note or without a comment.
        auto st =
            PROBEER(db.queryOne("SELECT a.bestandsnaam, a.pad FROM attachments a "
                                "JOIN comments c ON c.id = a.comment_id "
                                "WHERE a.id = ? AND a.ticket_id = ? AND c.ticket_id = a.ticket_id "
                                "AND c.intern = 0",
                                id, ticketID));
        return std::pair{st.columnText(0), st.columnText(1)};
    });
    if (!r) return std::nullopt;
    return std::move(*r);
}

Uitkomst<int64_t> Store::VoegTicketBijlage(int64_t ticketID, std::string_view bestandsnaam, std::string_view pad,
                                           std::string_view mime, int64_t grootte) {
    const std::string nu = Nu();
    return Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(
            db.run("INSERT INTO attachments (ticket_id, bestandsnaam, pad, mime, grootte, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   ticketID, bestandsnaam, pad, mime, grootte, nu));
        // Read in the same callback as the insert, before another insert on this connection can
        // replace it.
        return db.lastInsertId();
    });
}

Leeg Store::RaakTicketAan(int64_t ticketID) {
    const std::string nu = Nu();
    // An id that matches no ticket changes nothing and is not reported as an error.
    return Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE tickets SET updated_at = ? WHERE id = ?", nu, ticketID); });
}

}  // namespace orvanta::store
