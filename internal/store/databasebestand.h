// The name of the desk's database file in its data folder.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvanta::store {

// The same name on every platform, so that a data folder means the same thing everywhere.
inline constexpr char kDatabaseBestand[] = "brennick.db";

namespace detail {
// The database file's name followed by `achtervoegsel`, as a constant.
template <std::size_t N>
constexpr std::array<char, sizeof kDatabaseBestand + N - 2> naastDatabase(const char (&achtervoegsel)[N]) {
    std::array<char, sizeof kDatabaseBestand + N - 2> naam{};
    std::size_t i = 0;
    for (std::size_t k = 0; k + 1 < sizeof kDatabaseBestand; ++k) naam[i++] = kDatabaseBestand[k];
    for (std::size_t k = 0; k + 1 < N; ++k) naam[i++] = achtervoegsel[k];
    return naam;
}
inline constexpr auto kWal = naastDatabase("-wal");
inline constexpr auto kShm = naastDatabase("-shm");
}  // namespace detail

// SQLite's files beside an open database: its write-ahead log and the log's index.
inline constexpr std::string_view kDatabaseWal{detail::kWal.data(), detail::kWal.size()};
inline constexpr std::string_view kDatabaseShm{detail::kShm.data(), detail::kShm.size()};

}  // namespace orvanta::store
