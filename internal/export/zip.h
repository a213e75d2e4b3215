// Download files of the desk: a zip archive written as a stream, entry after entry, into
// any sink (a response body), so that no entry is ever held whole in memory.
//
// Entries are deflated and carry their sizes and checksum in a descriptor after the data,
// so nothing has to be known before an entry starts. Names are stored as UTF-8. Past
// 65,535 entries or 4 GiB (an offset, a size or the directory) the archive carries the
// ZIP64 fields for what does not fit; below that it is a classic archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::export_ {

class ZipStroom {
  public:
    // `uit` takes the archive's bytes in order; false there ends the archive: every later
    // call returns false.
    using Uitvoer = std::function<bool(std::string_view)>;
    explicit ZipStroom(Uitvoer uit);
    ~ZipStroom();
    ZipStroom(const ZipStroom&) = delete;
    ZipStroom& operator=(const ZipStroom&) = delete;

    // Entries are dated 1980-01-01 (the format's first day) unless a clock is given: then
    // each entry carries the moment it was begun, in the server's local time as the
    // format expects.
    void ZetKlok(std::function<std::chrono::system_clock::time_point()> klok);

    // Starts an entry (ending an open one); `naam` with "/" between folders.
    bool Begin(std::string_view naam);
    bool Schrijf(std::string_view data);
    // Ends the open entry, if any, and writes the directory. Further calls return false.
    bool Sluit();

  private:
    struct Invoer {
        std::string naam;
        uint32_t crc = 0;
        uint64_t gepakt = 0, grootte = 0, plek = 0;
        uint16_t tijd = 0, datum = (1 << 5) | 1;  // DOS form
    };
    bool eindeInvoer();
    bool uit(std::string_view data);
    bool deflate(std::string_view data, bool laatste);

    Uitvoer uit_;
    std::function<std::chrono::system_clock::time_point()> klok_;
    struct Zlib;
    std::unique_ptr<Zlib> z_;
    std::vector<Invoer> invoer_;
    bool open_ = false, kapot_ = false, dicht_ = false;
    uint64_t plek_ = 0;
};

}  // namespace orvanta::export_
