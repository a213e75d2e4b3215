// What the two intake workers share beyond their public rules. Not for use outside
// this folder.
#pragma once

#include <optional>
#include <string_view>

#include "fout/fout.h"
#include "store/store.h"
#include "store/teamsgezien.h"
#include "store/ticket.h"

namespace orvanta::teams::intern {

// Calls the hook with the ticket when one is set.
void meldNieuwTicket(const store::Ticket& t);
// A worker's state setting; a failed write is logged.
void zet(store::Store& st, const store::InstellingDef& def, std::string_view waarde);

// Handles one message and records it in the seen log in one transaction: both are kept
// or neither. `handel` returns the ticket it made, if any; the hook is called with it
// once the transaction is committed.
template <class F>
Leeg verwerkEnMarkeer(store::Store& st, std::string_view gesprek, std::string_view berichtID, F&& handel) {
    auto gemaakt = st.Transactie([&](sqlite::Database&) -> Uitkomst<std::optional<store::Ticket>> {
        std::optional<store::Ticket> t = PROBEER(handel());
        PROBEER(store::MarkeerTeamsGezien(st, gesprek, berichtID));
        return t;
    });
    if (!gemaakt) return fout(gemaakt.error());
    if (*gemaakt) meldNieuwTicket(**gemaakt);
    return {};
}

}  // namespace orvanta::teams::intern
