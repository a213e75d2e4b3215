// What the two intake workers share beyond their public rules. Not for use outside
// this folder.
#pragma once

#include <optional>
#include <string_view>

#include "fout/fout.h"
#include "store/store.h"
#include "store/teamsgezien.h"
#include "store/ticket.h"
#include "teams/intake.h"

namespace orvanta::teams::intern {

// A worker's state setting; a failed write is logged.
void zet(store::Store& st, const store::InstellingDef& def, std::string_view waarde);

// Handles one message and records it in the seen log in one transaction: both are kept
// or neither. `handel` returns the ticket it made, if any; `gemaakt` is called with it
// once the transaction is committed.
template <class F>
Leeg verwerkEnMarkeer(store::Store& st, std::string_view gesprek, std::string_view berichtID,
                      const NieuwTicketHaak& gemaakt, F&& handel) {
    auto ticket = st.Transactie([&](sqlite::Database&) -> Uitkomst<std::optional<store::Ticket>> {
        std::optional<store::Ticket> t = PROBEER(handel());
        PROBEER(store::MarkeerTeamsGezien(st, gesprek, berichtID));
        return t;
    });
    if (!ticket) return fout(ticket.error());
    if (*ticket && gemaakt) gemaakt(**ticket);
    return {};
}

}  // namespace orvanta::teams::intern
