// Small write helpers shared by the store's files; internal to the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "fout/fout.h"
#include "sqlite/sqlite.h"

namespace orvanta::store {

// NULL for an id of 0 or less.
inline std::optional<int64_t> idOfNull(int64_t id) {
    if (id <= 0) return std::nullopt;
    return id;
}

// Runs one UPDATE of one row; geenRijen when the row is not there.
template <class... A>
Leeg werkBij(sqlite::Database& db, const std::string& sql, A&&... args) {
    PROBEER(db.run(sql, std::forward<A>(args)...));
    if (db.changes() == 0) return fout("geen rij bijgewerkt", FoutSoort::geenRijen);
    return {};
}

}  // namespace orvanta::store
