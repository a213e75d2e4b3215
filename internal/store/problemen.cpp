// Problems: the shared reads, the reach of a problem, closing its open
// tickets at once, and the links to articles and tickets.
#include "store/event.h"
#include "store/kennis.h"
#include "store/lezen_intern.h"
#include "store/reacties.h"
#include "store/schrijven_intern.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"

namespace orvanta::store {

// Only the two named values have a text of their own. Whatever else comes in, an empty or unknown
// status included, reads as "Open" instead of failing. The returned views point at string
// literals, so they stay valid after the call.
std::string_view ProbleemStatusTekst(std::string_view status) {
    if (status == "bekend") return "Bekend probleem";
    if (status == "opgelost") return "Opgelost";
    return "Open";
}

namespace {

// The column order is a contract with scanProbleem, which reads by position. The text stops right
// after the alias p, so a caller can add a JOIN or WHERE. Columns that may be NULL come back as ''
// or 0.
constexpr const char* ProbleemKolommen =
    "SELECT p.id, p.titel, coalesce(p.beschrijving, ''), coalesce(p.oorzaak, ''), coalesce(p.workaround, ''), "
    "coalesce(p.oplossing, ''), coalesce(p.status, ''), coalesce(p.kennis_id, 0), p.created_at, "
    "coalesce(p.bijgewerkt_op, '') FROM problems p";

// Position counts twice here: column n of ProbleemKolommen fills member n of Probleem. Column 7,
// for instance, is kennis_id and must be read as a number. A new column has to go in at the same
// place in the query, in this list and in the struct.
Probleem scanProbleem(const sqlite::Statement& r) {
    return {r.columnInt(0),  r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4),
            r.columnText(5), r.columnText(6), r.columnInt(7),  r.columnText(8), r.columnText(9)};
}

}  // namespace

// An unknown id is an error of kind geenRijen here, passed on by PROBEER, whereas
// ProbleemVanTicket treats finding nothing as a normal answer.
Uitkomst<Probleem> ProbleemVan(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<Probleem> {
        auto st = PROBEER(db.queryOne(std::string(ProbleemKolommen) + " WHERE p.id = ?", id));
        return scanProbleem(st);
    });
}

// A ticket can be linked to several problems; the one with the highest id wins. A ticket without a
// problem gives an empty optional, not an error.
Uitkomst<std::optional<Probleem>> ProbleemVanTicket(Store& opslag, int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return rijOfNiets(db,
                          std::string(ProbleemKolommen) +
                              " JOIN problem_tickets pt ON pt.problem_id = p.id WHERE pt.ticket_id = ? "
                              "ORDER BY p.id DESC LIMIT 1",
                          scanProbleem, ticketID);
    });
}

// Tickets in the trash count too, as nothing filters on verwijderd_op. The status condition is 1
// or 0 per row, so its sum is the number of open tickets: resolved, waiting and new give 3
// tickets, 2 open. Over no rows sum, min and max are NULL, hence the coalesce. An unknown id
// therefore also gives zeros and empty times.
Uitkomst<Impact> ProbleemImpact(Store& opslag, int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<Impact> {
        // An aggregate always gives one row: a problem without tickets counts zero.
        auto st = PROBEER(
            db.queryOne("SELECT count(*), coalesce(sum(" + StatusInSql("t.status", OpenStatussen) +
                            "), 0), "
                            "coalesce(min(t.created_at), ''), coalesce(max(t.created_at), '') "
                            "FROM problem_tickets pt JOIN tickets t ON t.id = pt.ticket_id WHERE pt.problem_id = ?",
                        id));
        return Impact{st.columnInt(0), st.columnInt(1), st.columnText(2), st.columnText(3)};
    });
}

// Returns how many tickets were really resolved; refused and failed ones are not in it. Only a
// failure to read the list comes back as an error. No transaction spans the loop, so tickets
// already resolved stay so when a later one fails. An empty mag lets every ticket through.
Uitkomst<int64_t> SluitProbleemTickets(Store& opslag, int64_t id, int64_t actor, std::string_view actorNaam,
                                       std::string_view antwoord, const std::function<bool(const Ticket&)>& mag) {
    // Every linked open ticket is read (and the result closed) before anything changes.
    const std::vector<Ticket> open = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        // Just the id, team and assignee are read, so mag sees the other fields of the Ticket at
        // their defaults. A check that needs more has to extend both this query and the lambda
        // below it.
        return alleRijen(
            db,
            "SELECT t.id, coalesce(t.team_id, 0), coalesce(t.toegewezen_id, 0) FROM problem_tickets pt "
            "JOIN tickets t ON t.id = pt.ticket_id "
            "WHERE pt.problem_id = ? AND " +
                StatusInSql("t.status", OpenStatussen),
            [](const sqlite::Statement& r) {
                Ticket t;
                t.ID = r.columnInt(0);
                t.TeamID = r.columnInt(1);
                t.ToegewezenID = r.columnInt(2);
                return t;
            },
            id);
    }));

    int64_t opgelost = 0;
    for (const Ticket& t : open) {
        if (mag && !mag(t)) continue;
        // The reply goes in before the status change, so the history shows it ahead of the
        // resolution. If it cannot be stored, that is only logged and the ticket is still
        // resolved.
        if (!antwoord.empty()) {
            LogBijFout(VoegComment(opslag, t.ID, actor, actorNaam, antwoord, false),
                       "antwoord op ticket " + std::to_string(t.ID) + " bij het sluiten van een probleem");
        }
        // Through the ticket change, so a waiting ticket gets its wait counted and
        // cleared and the history shows the resolution; no assignment, so no hook.
        Wijziging w;
        w.Status = "opgelost";
        // One ticket that fails does not hold up the others; the log names it.
        auto gewijzigd = Wijzig(opslag, t.ID, actor, w);
        LogBijFout(gewijzigd, "ticket " + std::to_string(t.ID) + " oplossen bij het sluiten van een probleem");
        if (gewijzigd) ++opgelost;
    }
    return opgelost;
}

// Unlike BewaarProbleem this does not look at the number of changed rows: for an unknown id the
// UPDATE matches nothing and still succeeds.
Leeg ZetProbleemKennis(Store& opslag, int64_t id, int64_t kennisID) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE problems SET kennis_id = ?, bijgewerkt_op = ? WHERE id = ?", kennisID, nu, id);
    });
}

// Deletes by ticket alone, so links to several problems all go at once. A ticket without a link is
// no error.
Leeg OntkoppelProbleem(Store& opslag, int64_t ticketID) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM problem_tickets WHERE ticket_id = ?", ticketID); });
}

// The SELECT gives no row for an unknown problem and OR IGNORE skips a link that is already there,
// so true means a new link was made. Unlike KoppelProbleem it writes no history line.
Uitkomst<bool> KoppelProbleemAanTicket(Store& opslag, int64_t problemID, int64_t ticketID) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<bool> {
        PROBEER(
            db.run("INSERT OR IGNORE INTO problem_tickets (problem_id, ticket_id) "
                   "SELECT id, ? FROM problems WHERE id = ?",
                   ticketID, problemID));
        return db.changes() > 0;
    });
}

// The link and its history line share one transaction, so a failed insert into events leaves no
// link without its line.
Uitkomst<bool> KoppelProbleem(Store& opslag, int64_t problemID, int64_t ticketID, int64_t userID) {
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<bool> {
        PROBEER(
            db.run("INSERT OR IGNORE INTO problem_tickets (problem_id, ticket_id) "
                   "SELECT id, ? FROM problems WHERE id = ?",
                   ticketID, problemID));
        // No row for an unknown problem or an existing link: then the history says nothing.
        if (db.changes() == 0) return false;
        PROBEER(db.run("INSERT INTO events (soort, ticket_id, user_id, tekst) VALUES ('probleem', ?, ?, ?)", ticketID,
                       idOfNull(userID), CodeRegel({"probleem", {}})));
        return true;
    });
}

// The count is a subquery, so a problem without tickets stays in the list with 0. Status sorts as
// plain text: bekend, then open, then opgelost.
Uitkomst<std::vector<ProbleemRij>> LijstProblemen(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) {
        return alleRijen(db,
                         "SELECT p.id, p.titel, p.status, coalesce(p.oorzaak, ''), coalesce(p.oplossing, ''), "
                         "(SELECT count(*) FROM problem_tickets pt WHERE pt.problem_id = p.id) "
                         "FROM problems p ORDER BY p.status, p.titel",
                         [](const sqlite::Statement& r) {
                             return ProbleemRij{r.columnInt(0),  r.columnText(1), r.columnText(2),
                                                r.columnText(3), r.columnText(4), r.columnInt(5)};
                         });
    });
}

Uitkomst<int64_t> MaakProbleem(Store& opslag, std::string_view titel, std::string_view beschrijving,
                               std::string_view oorzaak, std::string_view oplossing) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(db.run("INSERT INTO problems (titel, beschrijving, oorzaak, oplossing) VALUES (?, ?, ?, ?)", titel,
                       beschrijving, oorzaak, oplossing));
        // Read inside the same write, before another insert on this connection can change the last
        // id.
        return db.lastInsertId();
    });
}

// Writes the whole set of fields, so the caller must hand over the unchanged ones too: an empty
// text replaces what was stored.
Leeg BewaarProbleem(Store& opslag, int64_t id, const ProbleemTeksten& p) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        PROBEER(
            db.run("UPDATE problems SET titel = ?, beschrijving = ?, oorzaak = ?, workaround = ?, oplossing = ?, "
                   "status = ?, bijgewerkt_op = ? WHERE id = ?",
                   p.Titel, p.Beschrijving, p.Oorzaak, p.Workaround, p.Oplossing, p.Status, nu, id));
        // SQLite counts matched rows, not differing ones, so saving the same values again still
        // succeeds; zero means that the id does not exist.
        if (db.changes() == 0) return fout("probleem " + std::to_string(id) + " bestaat niet", FoutSoort::geenRijen);
        return {};
    });
}

// Gives the linked tickets in whatever status, closed and trashed ones too, oldest first, with the
// id deciding between equal times. Only the six selected fields are filled.
Uitkomst<std::vector<Ticket>> TicketsVanProbleem(Store& opslag, int64_t problemID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(
            db,
            "SELECT t.id, t.nummer, t.onderwerp, t.status, coalesce(t.team_id, 0), coalesce(t.toegewezen_id, 0) "
            "FROM problem_tickets pt JOIN tickets t ON t.id = pt.ticket_id WHERE pt.problem_id = ? "
            "ORDER BY t.created_at, t.id",
            [](const sqlite::Statement& r) {
                Ticket t;
                t.ID = r.columnInt(0);
                t.Nummer = r.columnText(1);
                t.Onderwerp = r.columnText(2);
                t.Status = StatusVanTekst(r.columnTextView(3));
                t.TeamID = r.columnInt(4);
                t.ToegewezenID = r.columnInt(5);
                return t;
            },
            problemID);
    });
}

// Works in two steps: the ids first, then each ticket in full through HaalID once that read is
// closed. The status is not checked again, so a ticket resolved in between is still returned.
Uitkomst<std::vector<Ticket>> OpenTicketsVanProbleem(Store& opslag, int64_t problemID) {
    const std::vector<int64_t> ids = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db,
                         "SELECT t.id FROM problem_tickets pt JOIN tickets t ON t.id = pt.ticket_id "
                         "WHERE pt.problem_id = ? AND " +
                             StatusInSql("t.status", OpenStatussen) + " ORDER BY t.id",
                         eersteGetal, problemID);
    }));
    std::vector<Ticket> tickets;
    for (int64_t id : ids) {
        // A ticket wiped since the list was read is no longer open.
        auto t = HaalID(opslag, id);
        if (!t && t.error().is(FoutSoort::geenRijen)) continue;
        // Any error other than a missing row ends the whole call, so the caller never gets a
        // partial list.
        tickets.push_back(PROBEER(std::move(t)));
    }
    return tickets;
}

}  // namespace orvanta::store
