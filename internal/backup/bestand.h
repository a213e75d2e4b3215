// File handling shared by the archive and the backups: an owned descriptor
// with complete reads and writes, and the walk over a folder tree.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::backup {

// "<stap> <pad>: <the system's text for err>".
Fout systeemFout(std::string_view stap, const std::filesystem::path& pad, int err);

// One open file descriptor, closed when the object goes.
class bestand {
  public:
    bestand() = default;
    bestand(bestand&& ander) noexcept;
    bestand& operator=(bestand&& ander) noexcept;
    bestand(const bestand&) = delete;
    bestand& operator=(const bestand&) = delete;
    ~bestand();

    // open(2), always with O_CLOEXEC.
    [[nodiscard]] static Uitkomst<bestand> open(const std::filesystem::path& pad, int vlaggen, mode_t modus = 0600);
    // openat(2) relative to an open folder, always with O_CLOEXEC.
    [[nodiscard]] static Uitkomst<bestand> openIn(const bestand& map, const std::string& naam, int vlaggen,
                                                  mode_t modus = 0600);

    int fd() const { return fd_; }
    const std::filesystem::path& pad() const { return pad_; }

    // Up to `n` bytes; 0 at the end of the file.
    [[nodiscard]] Uitkomst<std::size_t> lees(char* p, std::size_t n);
    // All of `data`.
    [[nodiscard]] Leeg schrijf(std::string_view data);
    // fsync(2).
    [[nodiscard]] Leeg sync();
    // close(2) with its result; the object is empty afterwards.
    [[nodiscard]] Leeg sluit();

  private:
    int fd_ = -1;
    std::filesystem::path pad_;
};

// Walks `bron` depth first in byte order of the names within each folder and
// calls `bezoek` with the path relative to `bron` and whether it is a folder
// (a folder before its contents). Only folders and regular files are visited;
// links and special files are passed over, and so is whatever cannot be read.
// The first error of `bezoek` ends the walk and is returned.
[[nodiscard]] Leeg wandel(const std::filesystem::path& bron,
                          const std::function<Leeg(const std::filesystem::path& relatief, bool isMap)>& bezoek);

// Flushes a folder's entries (a rename or a new file in it) to disk.
[[nodiscard]] Leeg syncMap(const std::filesystem::path& map);

}  // namespace orvanta::backup
