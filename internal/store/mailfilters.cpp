// Intake filters made from unwanted tickets; the intake matches, the store keeps and counts.
#include <string>

#include "store/adressen.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/teksten.h"

namespace orvanta::store {

// Newest filters come first, because the sort is on descending id.
Uitkomst<std::vector<store::MailFilter>> LijstMailFilters(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<store::MailFilter>> {
        auto st = PROBEER(db.query(
            "SELECT id, afzender, onderwerp, coalesce(gemaakt_door, ''), gemaakt_op, coalesce(uit_ticket, ''), "
            "treffers, coalesce(laatste_treffer, '') FROM mail_filters ORDER BY id DESC"));
        std::vector<store::MailFilter> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            // MailFilter is filled by position, so the SELECT order must equal the field order of
            // the struct. Columns 0 and 6, the id and the hit count, are read as integers and the
            // others as text.
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4),
                             r.columnText(5), r.columnInt(6), r.columnText(7)});
        }));
        return lijst;
    });
}

// Returns the id of the new row. Sender and subject go through trimSpatie first, while gemaaktDoor
// and uitTicket are stored as given. The hit columns aren't named in the INSERT and start at their
// table defaults.
Uitkomst<int64_t> MaakMailFilter(Store& opslag, std::string_view afzender, std::string_view onderwerp,
                                 std::string_view gemaaktDoor, std::string_view uitTicket) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        PROBEER(
            db.run("INSERT INTO mail_filters (afzender, onderwerp, gemaakt_door, gemaakt_op, uit_ticket) "
                   "VALUES (?, ?, ?, ?, ?)",
                   trimSpatie(afzender), trimSpatie(onderwerp), gemaaktDoor, opslag.Nu(), uitTicket));
        // Read inside the same write callback, since a later insert on this connection would
        // replace the value.
        return db.lastInsertId();
    });
}

Leeg WisMailFilter(Store& opslag, int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) { return db.run("DELETE FROM mail_filters WHERE id = ?", id); });
}

// Returns nothing: a failed update is logged with the filter id, and the caller isn't told.
void TelTreffer(Store& opslag, int64_t id) {
    // One statement, so hits of the mail and the Teams intake at the same time all count.
    opslag.Schrijf([&](sqlite::Database& db) {
        LogBijFout(db.run("UPDATE mail_filters SET treffers = treffers + 1, laatste_treffer = ? WHERE id = ?",
                          opslag.Nu(), id),
                   "treffer van mailfilter " + std::to_string(id));
    });
}

// Returns the id of the reporter whose system flag was changed, or 0 when the flag already had the
// requested value; 0 is therefore not an error. MaakMailFilter enters Schrijf while this
// Transactie is still running.
Uitkomst<int64_t> MaakFiltersUitTicket(Store& opslag, const store::Ticket& t, const store::Gebruiker& door,
                                       bool systeem, const std::vector<store::MailFilter>& filters) {
    return opslag.Transactie([&](sqlite::Database&) -> Uitkomst<int64_t> {
        int64_t gemarkeerd = 0;
        // With systeem true and an address already marked, the two sides are equal: nothing is set
        // or logged, and gemarkeerd stays 0.
        if (PROBEER(IsSysteemadres(opslag, t.MelderEmail)) != systeem) {
            // A ticket without a positive MelderID gets its reporter through ZoekOfMaakMelder, by
            // name and address.
            gemarkeerd = t.MelderID > 0 ? t.MelderID : PROBEER(ZoekOfMaakMelder(opslag, t.MelderNaam, t.MelderEmail));
            PROBEER(ZetSysteemadres(opslag, gemarkeerd, systeem));
            const std::string regel = CodeRegel({systeem ? "systeemaccount_aan" : "systeemaccount_uit",
                                                 {{"naam", door.Naam}, {"email", t.MelderEmail}}});
            LogGebeurtenisDoor(opslag, t.ID, door.ID, "systeemadres", regel);
        }
        // Runs even when the flag was unchanged. The first failing insert ends the loop and
        // returns its error from the transaction callback. Each filter records the user's name and
        // the ticket's Nummer, not their ids.
        for (const store::MailFilter& f : filters)
            PROBEER(MaakMailFilter(opslag, f.Afzender, f.Onderwerp, door.Naam, t.Nummer));
        return gemarkeerd;
    });
}

}  // namespace orvanta::store
