// The ticket counts of the health answer.
#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"

namespace orvanta::store {

Uitkomst<TicketAantallen> TelTicketsEnOpen(Store& opslag) {
    // On the write connection: the answer counts what was just written.
    return opslag.Schrijf([](sqlite::Database& db) -> Uitkomst<TicketAantallen> {
        TicketAantallen uit;
        uit.Alle = PROBEER(db.queryInt("SELECT count(*) FROM tickets"));
        uit.Open = PROBEER(db.queryInt("SELECT count(*) FROM tickets WHERE " + StatusInSql("status", OpenStatussen)));
        return uit;
    });
}

}  // namespace orvanta::store
