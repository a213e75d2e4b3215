/*
 * Keeps and queries the rows behind the AI assistant in SQLite. Reads run inside Lees, single
 * writes inside Schrijf, and the draft replacement inside Transactie; each lambda passes a
 * database error out through its result. The search texts live in two tables, one for live and one
 * for archived tickets. Drafts and refused attempts also steer the suggestion queue:
 * TicketsVoorVoorstel skips a ticket that has either, so saving a draft or counting a refusal
 * takes the ticket out of the next selection.
 */
#include "store/aiindex.h"

#include "store/store.h"

namespace orvanta::store {
namespace {

// A table name cannot be a bound parameter in SQL, so callers paste this result into the
// statement. It yields one of two fixed literals; values such as the ticket id still have to be
// bound.
std::string_view indexTabel(bool archief) {
    return archief ? "ticket_tekst_archief" : "ticket_tekst";
}

}  // namespace

Uitkomst<std::vector<int64_t>> GeindexeerdeTickets(Store& opslag, bool archief) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<int64_t>> {
        std::vector<int64_t> ids;
        auto q = PROBEER(db.query("SELECT ticket_id FROM " + std::string(indexTabel(archief)) + " ORDER BY ticket_id"));
        PROBEER(q.each([&](const sqlite::Statement& r) { ids.push_back(r.columnInt(0)); }));
        return ids;
    });
}

Uitkomst<bool> TicketNummerBestaat(Store& opslag, std::string_view nummer) {
    const std::string n(nummer);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        // ?1 appears twice but is one parameter, so a single value serves both tables. The OR
        // gives 0 or 1, which the comparison turns into the bool.
        return PROBEER(db.queryInt("SELECT EXISTS (SELECT 1 FROM tickets WHERE nummer = ?1) OR "
                                   "EXISTS (SELECT 1 FROM tickets_archief WHERE nummer = ?1)",
                                   n)) != 0;
    });
}

Leeg VerwijderTicketIndex(Store& opslag, int64_t ticketID, bool archief) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("DELETE FROM " + std::string(indexTabel(archief)) + " WHERE ticket_id = ?", ticketID);
    });
}

Leeg ZetTicketIndex(Store& opslag, int64_t ticketID, std::string_view tekst, std::string_view categorie,
                    std::string_view opgelostOp) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // The upsert needs a unique ticket_id. On a second call for the same ticket all three
        // columns take the new values, so an empty categorie or opgelostOp overwrites what was
        // stored.
        return db.run(
            "INSERT INTO ticket_tekst (ticket_id, tekst, categorie, opgelost_op) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (ticket_id) DO UPDATE SET tekst = excluded.tekst, categorie = excluded.categorie, "
            "opgelost_op = excluded.opgelost_op",
            ticketID, tekst, categorie, opgelostOp);
    });
}

Leeg ZetArchiefIndex(Store& opslag, int64_t ticketID, std::string_view tekst) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // Unlike ZetTicketIndex this never inserts: for a ticket without an archive row it changes
        // nothing and still succeeds.
        return db.run("UPDATE ticket_tekst_archief SET tekst = ? WHERE ticket_id = ?", tekst, ticketID);
    });
}

Uitkomst<std::optional<ArchiefIndexbron>> ArchiefticketVoorIndex(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::optional<ArchiefIndexbron>> {
        auto t = PROBEER(db.query(
            "SELECT onderwerp, coalesce(beschrijving, ''), coalesce(melder_naam, '') FROM tickets_archief WHERE id = ?",
            ticketID));
        // A step without a row means the ticket is not in the archive and gives an empty optional.
        // A database error leaves through PROBEER instead, so callers can tell the two apart.
        if (!PROBEER(t.step())) return std::optional<ArchiefIndexbron>{};
        ArchiefIndexbron a{t.columnText(0), t.columnText(1), t.columnText(2), {}};
        auto c =
            PROBEER(db.query("SELECT coalesce(auteur, ''), coalesce(tekst, ''), intern FROM comments_archief "
                             "WHERE ticket_id = ? ORDER BY id",
                             ticketID));
        // The columns are read by position, so the SELECT order and these indexes must change
        // together. A ticket without comments keeps an empty list.
        PROBEER(c.each([&](const sqlite::Statement& r) {
            a.Comments.push_back(
                Comment{.Auteur = r.columnText(0), .Tekst = r.columnText(1), .Intern = r.columnBool(2)});
        }));
        return std::optional<ArchiefIndexbron>(std::move(a));
    });
}

Uitkomst<std::vector<std::string>> ZoekTicketIndex(Store& opslag, std::string_view vraag, int n) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<std::string>> {
        std::vector<std::string> teksten;
        // The query text is an FTS expression, so malformed syntax gives an error rather than an
        // empty list. The LEFT JOIN keeps an index row whose ticket is no longer in tickets; its
        // caller then counts as an empty address. Rank sorts ascending because a better match has
        // a lower value. SQLite reads a negative LIMIT as no limit, so n should be zero or more.
        auto q = PROBEER(
            db.query("SELECT tt.tekst FROM ticket_tekst_fts f JOIN ticket_tekst tt ON tt.ticket_id = f.rowid "
                     "LEFT JOIN tickets t ON t.id = tt.ticket_id "
                     "WHERE ticket_tekst_fts MATCH ? AND NOT EXISTS (SELECT 1 FROM users u WHERE u.systeemadres = 1 "
                     "AND u.email = lower(coalesce(t.melder_email, ''))) ORDER BY f.rank LIMIT ?",
                     vraag, n));
        PROBEER(q.each([&](const sqlite::Statement& r) { teksten.push_back(r.columnText(0)); }));
        return teksten;
    });
}

Uitkomst<std::vector<Bronfragment>> ZoekBronfragmenten(Store& opslag, std::string_view vraag, int n) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Bronfragment>> {
        std::vector<Bronfragment> uit;
        // The inner joins drop a hit whose chunk or source row is gone, so every fragment comes
        // with the pad_of_url of its source.
        auto q =
            PROBEER(db.query("SELECT c.tekst, s.pad_of_url FROM chunks_fts f JOIN chunks c ON c.id = f.rowid "
                             "JOIN sources s ON s.id = c.source_id WHERE chunks_fts MATCH ? ORDER BY f.rank LIMIT ?",
                             vraag, n));
        PROBEER(q.each([&](const sqlite::Statement& r) { uit.push_back({r.columnText(0), r.columnText(1)}); }));
        return uit;
    });
}

Uitkomst<std::vector<ArtikelTreffer>> ZoekGepubliceerdeKennis(Store& opslag, std::string_view vraag, int n) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<ArtikelTreffer>> {
        std::vector<ArtikelTreffer> uit;
        auto q =
            PROBEER(db.query("SELECT k.titel, k.inhoud FROM knowledge_fts f JOIN knowledge k ON k.id = f.rowid "
                             "WHERE knowledge_fts MATCH ? AND k.gepubliceerd = 1 ORDER BY f.rank LIMIT ?",
                             vraag, n));
        PROBEER(q.each([&](const sqlite::Statement& r) { uit.push_back({r.columnText(0), r.columnText(1)}); }));
        return uit;
    });
}

Leeg BewaarAIConcept(Store& opslag, int64_t ticketID, std::string_view tekst, std::string_view bronnenJson,
                     std::string_view model) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // Deleting first leaves one draft per ticket after the save. The transaction keeps the old
        // draft if the insert fails. The new row starts with automatisch 0, so
        // MarkeerConceptAutomatisch has to run after this, and again after each later save.
        PROBEER(db.run("DELETE FROM ai_drafts WHERE ticket_id = ?", ticketID));
        return db.run(
            "INSERT INTO ai_drafts (ticket_id, tekst, bronnen_json, model, automatisch) VALUES (?, ?, ?, ?, 0)",
            ticketID, tekst, bronnenJson, model);
    });
}

Leeg MarkeerConceptAutomatisch(Store& opslag, int64_t ticketID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE ai_drafts SET automatisch = 1 WHERE ticket_id = ?", ticketID);
    });
}

Uitkomst<std::vector<int64_t>> TicketsVoorVoorstel(Store& opslag, std::string_view vanaf, int n) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<int64_t>> {
        std::vector<int64_t> ids;
        // Each NOT EXISTS removes a ticket on its own, so one comment, one draft or one counted
        // attempt is enough. Both addresses are lowered, and a ticket without a caller address
        // compares as an empty string. The id breaks ties between equal creation times, which
        // keeps the order stable when LIMIT cuts the list. The start time is bound as text, so it
        // must have the same layout as created_at.
        auto q = PROBEER(
            db.query("SELECT t.id FROM tickets t WHERE t.status IN ('nieuw', 'in_behandeling') AND t.created_at >= ? "
                     "AND NOT EXISTS (SELECT 1 FROM comments c WHERE c.ticket_id = t.id) "
                     "AND NOT EXISTS (SELECT 1 FROM ai_drafts d WHERE d.ticket_id = t.id) "
                     "AND NOT EXISTS (SELECT 1 FROM ai_draft_pogingen p WHERE p.ticket_id = t.id AND p.pogingen >= 1) "
                     "AND NOT EXISTS (SELECT 1 FROM users u WHERE u.systeemadres = 1 "
                     "AND lower(u.email) = lower(coalesce(t.melder_email, ''))) "
                     "ORDER BY t.created_at, t.id LIMIT ?",
                     vanaf, n));
        PROBEER(q.each([&](const sqlite::Statement& r) { ids.push_back(r.columnInt(0)); }));
        return ids;
    });
}

Leeg TelGeweigerdePoging(Store& opslag, int64_t ticketID, std::string_view reden) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // The first refusal inserts a row with 1; a later one raises the stored count, so a third
        // refusal gives 3, while reason and time are those of the latest.
        return db.run(
            "INSERT INTO ai_draft_pogingen (ticket_id, pogingen, laatste_fout, laatste_poging) "
            "VALUES (?, 1, ?, ?) ON CONFLICT(ticket_id) DO UPDATE SET pogingen = pogingen + 1, "
            "laatste_fout = excluded.laatste_fout, laatste_poging = excluded.laatste_poging",
            ticketID, reden, opslag.Nu());
    });
}

Leeg WisPogingen(Store& opslag, int64_t ticketID) {
    // Removing the row, rather than setting the count to zero, also drops the last reason and
    // time. The ticket can then be picked by TicketsVoorVoorstel again if its other conditions
    // hold.
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM ai_draft_pogingen WHERE ticket_id = ?", ticketID); });
}

}  // namespace orvanta::store
