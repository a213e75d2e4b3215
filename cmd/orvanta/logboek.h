// The rotating log file "app.log" in the data folder.
//
// Once started, the process logger writes into it. A write that would take the
// file past `maximum` bytes first moves the older files up (".1" newest, ".3"
// oldest; the oldest is dropped) and opens a fresh file; a line is never split
// between files, and a single write larger than the maximum goes whole into a
// fresh file. The log is readable by its owner and group only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "log/log.h"

namespace orvanta::app {

class logboek : public log::Sink {
public:
    static constexpr std::uint64_t standaardMaximum = 4u << 20;  // 4 MiB
    static constexpr int standaardBewaren = 3;

    // Opens (or creates) the log at `pad` for appending; a file already larger
    // than `maximum` is rotated first.
    [[nodiscard]] static Uitkomst<std::shared_ptr<logboek>> Open(std::filesystem::path pad,
                                                                 std::uint64_t maximum = standaardMaximum,
                                                                 int bewaren = standaardBewaren);
    ~logboek() override;

    // Writes `bytes` in one piece, rotating first when needed. Fails with
    // "file already closed" after Close, or when a fresh file cannot be opened
    // (nothing is written then).
    [[nodiscard]] Uitkomst<std::size_t> Write(std::string_view bytes);
    // Sends the process logger back to standard error and closes the file.
    [[nodiscard]] Leeg Close();

    void WriteLine(std::string_view line) override;
    const std::filesystem::path& Pad() const { return pad; }

private:
    logboek(std::filesystem::path p, std::uint64_t max, int bew) : pad(std::move(p)), maximum(max), bewaren(bew) {}
    [[nodiscard]] Leeg openBestand();
    [[nodiscard]] Leeg doorschuiven();

    std::mutex mu;  // guards the fields below
    std::filesystem::path pad;
    std::uint64_t maximum;
    int bewaren;
    int bestand = -1;
    std::uint64_t grootte = 0;
};

// Creates the data folder when missing (0700), opens "app.log" there, sends
// the process logger into it and writes the start line with `versie`.
[[nodiscard]] Uitkomst<std::shared_ptr<logboek>> startLogbestand(const std::filesystem::path& dataMap,
                                                                 std::string_view versie);

}  // namespace orvanta::app
