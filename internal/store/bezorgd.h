// What the notification worker delivered: one record per person, ticket, kind and local
// day, written whatever the channels of the rule (app, mail, Teams), so that a condition
// that holds for hours is told once that day. The retention of notifications
// (`bewaar_meldingen_dagen`) cleans the records; they go with their person or ticket.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

// Records the delivery of `soort` about the ticket to the person on local day `dag`
// ("2026-03-05"); false when it was already recorded. One statement, so two tasks that
// deliver the same at once cannot both get true.
Uitkomst<bool> NoteerBezorging(Store& st, int64_t userID, int64_t ticketID, std::string_view soort,
                               std::string_view dag);

}  // namespace orvanta::store
