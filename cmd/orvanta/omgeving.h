// What the main program takes from its surroundings: the data folder's
// default, the polling interval of the mail and Teams workers, and the
// process caps.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::app {

// Where the default data folder is looked for. The service's folder is
// /var/lib/orvanta; an installation of the former name kept /var/lib/brennick.
struct DataMapBasis {
    std::filesystem::path nieuw = "/var/lib/orvanta";
    std::filesystem::path oud = "/var/lib/brennick";
};

// SERVICEDESK_DATA when it is set and not empty. Otherwise the new folder,
// except when it does not exist while the former folder holds "brennick.db":
// then the former folder.
std::string standaardDataMap(const DataMapBasis& basis = {});

// The data folder the program runs on: `gegeven` (the -data flag) when not
// empty, else standaardDataMap, made absolute against the working directory
// and cleaned. Paths inside it are written to files (a restore request) and
// read back at a later start, so they must not depend on where it began.
[[nodiscard]] Uitkomst<std::string> kiesDataMap(std::string_view gegeven, const DataMapBasis& basis = {});

// A duration in the notation "1h2m3.5s", "1500ms", "-2.5us" (units ns, us, µs,
// ms, s, m, h; every number needs its unit); nothing when it does not read.
std::optional<std::chrono::nanoseconds> leesDuur(std::string_view tekst);

// The polling interval of the mail and Teams workers: SERVICEDESK_MAIL_MS read
// as milliseconds ("1500" is 1.5 s, a decimal fraction is allowed); 60 s when
// absent or unreadable. Zero or less passes through: each worker turns it into
// 60 s itself.
std::chrono::nanoseconds mailInterval();

// The process caps: at most four threads run the program's work at once (the
// I/O and handler pools are sized from it), and a soft memory ceiling of
// 256 MiB, near which free heap memory is handed back to the system. Nothing
// fails at the ceiling. Environment:
//   ORVANTA_THREADS        a positive number replaces the thread cap
//   ORVANTA_MEMORY_LIMIT   a number of MiB replaces the ceiling; "0" or "off" switches it off
//   MALLOC_ARENA_MAX, GLIBC_TUNABLES with glibc.malloc.arena_max
//                          the C library's own arena setting is then left alone
struct Procesgrenzen {
    int draden = 4;
    std::size_t geheugen = 256u << 20;  // 0: no ceiling
    bool arenasBegrensd = false;        // the arena count was set here
};
Procesgrenzen leesProcesgrenzen();
// Applies what can be applied before anything else runs: the arena count and
// the heap's thresholds (each unless the environment sets it for the C library).
Procesgrenzen stelProcesgrenzenIn();

}  // namespace orvanta::app
