// Small read helpers shared by the store's files; internal to the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "sqlite/sqlite.h"

namespace orvanta::store {

// Whether the table has a column of exactly this name (case counts). The table
// name must come from the program's own lists, never from input. A failed query
// or an unknown table answers no.
bool HeeftKolom(sqlite::Database& db, std::string_view tabel, std::string_view kolom);

// Readers of a one-column row, for alleRijen and rijOfNiets.
inline int64_t eersteGetal(const sqlite::Statement& r) {
    return r.columnInt(0);
}
inline std::string eersteTekst(const sqlite::Statement& r) {
    return r.columnText(0);
}

// Every row of the query, each read by `lees`; a failure part-way is the error, never a
// shortened list.
template <class Lees, class... A>
auto alleRijen(sqlite::Database& db, std::string_view sql, Lees lees, A&&... args)
    -> Uitkomst<std::vector<std::invoke_result_t<Lees&, const sqlite::Statement&>>> {
    auto st = PROBEER(db.query(sql, std::forward<A>(args)...));
    std::vector<std::invoke_result_t<Lees&, const sqlite::Statement&>> lijst;
    PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(lees(r)); }));
    return lijst;
}

// The first row of the query read by `lees`, std::nullopt when there is none: for a lookup
// where "none" is an ordinary answer. Any other failure is the error.
template <class Lees, class... A>
auto rijOfNiets(sqlite::Database& db, std::string_view sql, Lees lees, A&&... args)
    -> Uitkomst<std::optional<std::invoke_result_t<Lees&, const sqlite::Statement&>>> {
    auto st = db.queryOne(sql, std::forward<A>(args)...);
    if (st) return lees(*st);
    if (st.error().is(FoutSoort::geenRijen)) return std::nullopt;
    return std::unexpected(std::move(st).error());
}

}  // namespace orvanta::store
