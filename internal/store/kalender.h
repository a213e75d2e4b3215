// The working-time calendar and the desk's time zone, from the settings.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "sla/sla.h"

namespace orvanta::store {

class Store;

// The calendar from the settings werkdagen, werkdag_van, werkdag_tot and
// tijdzone (empty values take their defaults), built afresh at each call.
sla::Kalender Kalender(Store& st);
// Whether `termijn_automatisch` is exactly "1".
bool TermijnenAutomatisch(Store& st);
// Working minutes allowed for "reactie" (any other kind counts as
// "oplossing") at priority 1 to 3, falling back to the standard values.
int64_t TermijnMinuten(Store& st, std::string_view soort, int64_t prioriteit);
// The desk's time zone (setting `tijdzone`, "Europe/Amsterdam" when empty, UTC when
// unknown): the zone of every date and clock time that people read or type.
sla::Zone Tijdzone(Store& st);

}  // namespace orvanta::store
