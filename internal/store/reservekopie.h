// The database side of a backup: a consistent copy of the live database, and the
// check of a database file before it may replace the live one.
#pragma once

#include <cstdint>
#include <string>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

// Writes a compacted, consistent copy of the live database to `doel`, which must not
// exist yet. Holds the write connection for the run.
[[nodiscard]] Leeg KopieerDatabase(Store& st, const std::string& doel);

// What a database file holds, read without changing it.
struct Databasekeuring {
    std::string Integriteit;           // the answer of SQLite's integrity check: "ok" when whole
    bool HeeftBureautabellen = false;  // settings, users and tickets are all there
    int64_t Versie = 0;                // the highest layout version; 0 when it has none
};
// Opens the file read-only and examines it. Errors: the file cannot be opened, or the
// integrity check cannot run (both mean the file is damaged).
[[nodiscard]] Uitkomst<Databasekeuring> KeurDatabase(const std::string& pad);

}  // namespace orvanta::store
