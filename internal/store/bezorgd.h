// What the notification worker delivered: one record per person, ticket, kind and local
// day, written whatever the channels of the rule (app, mail, Teams), so that a condition
// that holds for hours is told once that day. The retention of notifications
// (`bewaar_meldingen_dagen`) cleans the records; they go with their person or ticket.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

// Records the delivery of `soort` about the ticket to the person on local day `dag`
// ("2026-03-05"); false when it was already recorded. One statement, so two tasks that
// deliver the same at once cannot both get true.
Uitkomst<bool> NoteerBezorging(Store& st, int64_t userID, int64_t ticketID, std::string_view soort,
                               std::string_view dag);

// NoteerBezorging for each person of `wie` and, when `appTekst` is given, MaakNotificatie
// for each one newly recorded, all in one transaction: either every record is kept or
// none. Returns the persons not recorded before, in the order given.
Uitkomst<std::vector<int64_t>> NoteerBezorgingen(Store& st, const std::vector<int64_t>& wie, int64_t ticketID,
                                                 std::string_view soort, std::string_view dag,
                                                 const std::optional<std::string>& appTekst);

// The deliveries recorded for local day `dag`, as (person, ticket, kind): a pass reads
// them once and passes by what was told already without a write per person.
Uitkomst<std::set<std::tuple<int64_t, int64_t, std::string>>> BezorgdOp(Store& st, std::string_view dag);

}  // namespace orvanta::store
