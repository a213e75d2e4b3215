// Asking a root unit for work through a request file, and its outcome back.
//
// The service runs unprivileged. It writes a request file into a folder of its
// own; a path unit on that file starts a root one-shot unit. The root side takes
// the request away when it starts (so the service sees it was taken), does the
// work and writes the outcome file, whose first line is "OK <value>" or
// "FOUT <text>". Either side reads what the other wrote without following a link
// and capped in size. Root works in the service's folder only through descriptors
// (ServiceFolder), so no link the service plants, at a file or at a folder, before
// or during the work, leads a read or a write of root's anywhere else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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

// A folder of the service's in which root reads the request and writes the outcome,
// held open by descriptor. It is opened one name at a time from "/" without following
// a link; it and its parent (the data folder) must belong to the data folder's owner
// and be writable by nobody else. Every later read, removal and write is relative to
// the held descriptor, so a folder swapped for a link meanwhile changes nothing root
// does: what it writes stays in the folder it opened.
class ServiceFolder {
  public:
    // `folder` is the data folder joined with one name ("updates", "remote").
    [[nodiscard]] static Uitkomst<ServiceFolder> Open(const std::filesystem::path& folder);
    ServiceFolder(ServiceFolder&& other) noexcept;
    ServiceFolder& operator=(ServiceFolder&&) = delete;
    ~ServiceFolder();

    // A file the service placed there: a regular file with one link, owned by the
    // folder's owner and readable by nobody else, at most `max` bytes. A missing
    // file is an error of kind nietGevonden.
    [[nodiscard]] Uitkomst<std::string> Read(std::string_view name, std::size_t max = MaxRootFile) const;
    // The same checks, for a file read in pieces: an open descriptor the caller closes.
    [[nodiscard]] Uitkomst<int> OpenFile(std::string_view name) const;
    // Removes the name (whatever it is; a link is removed, not followed).
    void Remove(std::string_view name) const;
    // A fresh file under a temporary name (created new, no link followed), handed to
    // the folder's owner, then renamed over `name`.
    [[nodiscard]] Leeg Write(std::string_view name, std::string_view content) const;

  private:
    ServiceFolder(int fd, std::filesystem::path path, uid_t uid, gid_t gid)
        : fd_(fd), path_(std::move(path)), uid_(uid), gid_(gid) {}
    int fd_;
    std::filesystem::path path_;
    uid_t uid_;
    gid_t gid_;
};

// While it lives, the file steps of a root process run with the rights of the owner
// of `folder` (its effective user and group, no further groups), so that a link or a
// hard link that owner planted there reaches nothing the owner could not reach itself.
// Outside root, or for a folder of root's, nothing changes. The ids hold for every
// thread of the process; root's rights come back when it ends.
class AsFolderOwner {
  public:
    [[nodiscard]] static Uitkomst<AsFolderOwner> Of(const std::filesystem::path& folder);
    AsFolderOwner(AsFolderOwner&& other) noexcept;
    AsFolderOwner& operator=(AsFolderOwner&&) = delete;
    ~AsFolderOwner();

  private:
    AsFolderOwner() = default;
    bool active_ = false;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
};

// The text on one line: line ends inside it would break a file's layout.
std::string OneLine(std::string text);

// "OK <value>" or "FOUT <error text>", on one line.
std::string OutcomeLine(const Uitkomst<std::string>& outcome);
// Back from such a line; anything else is an error with `unreadable`.
Uitkomst<std::string> ReadOutcomeLine(std::string_view line, std::string_view unreadable);

}  // namespace orvanta::platform
