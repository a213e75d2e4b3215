// The indexes built after ready: those the layout marks naKlaar (schema.h), which
// Open leaves out of an existing database because each takes seconds on a large desk.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace orvanta::store {

// Whether the database holds the index; false also when sqlite_master cannot be read.
bool HeeftIndex(sqlite::Database& db, std::string_view naam);

// The marked indexes the database lacks, in script order.
std::vector<std::string> OntbrekendeLateIndexen(Store& st);

// Builds the missing marked indexes, each in one hold of the write connection, so a
// write waits for one build at most; stops between two builds once `stop` is asked.
// Each build is logged; a failed one is logged and left for the next start, and the
// others go on. Returns the indexes it built.
std::vector<std::string> BouwLateIndexen(Store& st, std::stop_token stop = {});

}  // namespace orvanta::store
