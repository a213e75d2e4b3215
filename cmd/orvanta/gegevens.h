// The database file of the data folder, and the take-over of a database that
// still has the layout of the program's previous generation.
#pragma once

#include <filesystem>
#include <optional>

namespace orvanta::app {

// When the file at `pad` exists, opens read-only, has a table `settings` with a
// column `sleutel` and a table `tickets` without a column `melder_naam`, it is
// of the previous layout: the answer is the path to move it to
// ("brennick-oud.db" beside it). Otherwise nothing.
std::optional<std::filesystem::path> isOudeDatabase(const std::filesystem::path& pad);

// Moves the database at `pad` and its "-wal" and "-shm" companions to `doel`
// (and `doel` with those endings). A missing companion or a failed rename is
// passed over; true when the database file itself was moved.
bool zetOudeDatabaseOpzij(const std::filesystem::path& pad, const std::filesystem::path& doel);

}  // namespace orvanta::app
