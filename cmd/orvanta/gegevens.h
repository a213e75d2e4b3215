// The database file of the data folder, and the take-over of a database that
// still has the layout of the program's previous generation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fout/fout.h"
#include "store/importeren.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::app {

// When the file at `pad` exists, opens read-only, has a table `settings` with a
// column `sleutel` and a table `tickets` without a column `melder_naam`, it is
// of the previous layout: the answer is the path to move it to, beside it:
// "brennick-oud.db", or "brennick-oud-2.db", "-3" ... when an earlier move
// already holds that name (with or without its "-wal" and "-shm" files).
// Otherwise nothing.
std::optional<std::filesystem::path> isOudeDatabase(const std::filesystem::path& pad);

// Moves the database at `pad` and its "-wal" and "-shm" companions to `doel`
// (and `doel` with those endings); a missing companion is passed over. All or
// nothing: no existing file is ever replaced, and when one move fails the
// files already moved go back and the error says which file would not move.
[[nodiscard]] Leeg zetOudeDatabaseOpzij(const std::filesystem::path& pad, const std::filesystem::path& doel);

// Takes the data of the old database at `pad` over into `db` (opened and seeded),
// then seals at once the secrets that arrived in plain text, so that they are never
// left so, also when the process ends right after.
[[nodiscard]] Uitkomst<store::OudeImport> neemOudeDatabaseOver(store::Store& db, const std::filesystem::path& pad);

// The lines the command line prints after a take-over: per table of interest
// "%-14s %d", then per table that could not be copied "<table>: <error>".
std::string importVerslag(const store::OudeImport& uit);

}  // namespace orvanta::app
