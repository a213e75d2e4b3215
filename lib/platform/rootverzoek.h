// Asking a root unit for work through a request file, and its outcome back.
//
// The service runs unprivileged. It writes a request file into a folder of its
// own; a path unit on that file starts a root one-shot unit. The root side takes
// the request away when it starts (so the service sees it was taken), does the
// work and writes the outcome file, whose first line is "OK <value>" or
// "FOUT <text>". Either side reads what the other wrote without following a link
// and capped in size; root never writes through a link the service planted.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::platform {

// The most a request or outcome file may hold.
inline constexpr std::size_t MaxRootFile = 64 * 1024;

struct RootWait {
    // The root unit takes the request away when it starts; still there after this: not started.
    std::chrono::milliseconds taken = std::chrono::seconds(30);
    std::chrono::milliseconds done = std::chrono::minutes(15);
    std::chrono::milliseconds step = std::chrono::milliseconds(250);
};

// What the service says when the wait ends without an outcome.
struct RootTexts {
    std::string notTaken;  // nobody took the request (the path unit is not active)
    std::string tooLate;   // taken, but no outcome within the time
    std::string stopped;   // the service stops
};

// Removes an old outcome, writes `request` (0600) to `requestFile` and waits for
// `outcomeFile`, whose whole text it gives and removes. Errors: not taken in time
// (geweigerd, the request is withdrawn), no outcome in time (tijdslimiet), a stop
// (tijdslimiet, at once); each with its text from `texts`.
[[nodiscard]] Uitkomst<std::string> AskRoot(const std::filesystem::path& requestFile,
                                            const std::filesystem::path& outcomeFile, std::string_view request,
                                            std::stop_token stop, const RootWait& wait, const RootTexts& texts);

// A file the other side may have placed: never through a link, at most `max` bytes.
// A missing file is an error of kind nietGevonden.
[[nodiscard]] Uitkomst<std::string> ReadNoFollow(const std::filesystem::path& path, std::size_t max = MaxRootFile);

// Reads and removes such a file; nothing when there is none or it cannot be read.
std::optional<std::string> TakeFile(const std::filesystem::path& path);

// Root writes into the service's folder: a fresh file (no link followed, nothing
// overwritten in place), handed to the folder's owner, then renamed into place.
[[nodiscard]] Leeg WriteForService(const std::filesystem::path& path, std::string_view content);

// The text on one line: line ends inside it would break a file's layout.
std::string OneLine(std::string text);

// "OK <value>" or "FOUT <error text>", on one line.
std::string OutcomeLine(const Uitkomst<std::string>& outcome);
// Back from such a line; anything else is an error with `unreadable`.
Uitkomst<std::string> ReadOutcomeLine(std::string_view line, std::string_view unreadable);

}  // namespace orvanta::platform
