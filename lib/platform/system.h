// Small Linux stand-ins for platform facilities: the system log, the data
// folder's permissions, the program's own path, the service manager's
// readiness messages, opening a URL, a message for the person at the desktop,
// elevation, console input without echo, and the heap.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::platform {

// Writes `text` to the system log (journald reads it) as an error of `ident`.
// Silent on failure: the caller's own log has the line.
void LogSystemError(const std::string& ident, std::string_view text);

// Locks a data folder down to its owner: creates it (and its parents) when
// missing with mode 0700, sets the folder to 0700, and takes the group and
// other bits off everything inside (files 0600, folders 0700, executables
// keep their owner bits). With `owner`, the folder and its contents are first
// handed to that uid:gid (needs root). Symbolic links are left alone and never
// followed. A failure on the folder itself ends it before any content is
// touched; failures inside are collected and returned after the walk.
struct Owner {
    uid_t uid;
    gid_t gid;
    std::filesystem::path home = {};  // as LookupAccount found it
};
[[nodiscard]] Leeg SecureFolder(const std::filesystem::path& folder, std::optional<Owner> owner = std::nullopt);

// Creates `folder` and any missing parents with `mode` (as mkdir -p would, but
// the parents get the same mode, not the default one). An existing folder is
// left as it is.
[[nodiscard]] Leeg MakeDirectories(const std::filesystem::path& folder, mode_t mode);

// Writes `content` to `path` through a temporary name beside it and a rename,
// so a reader sees the old file or the whole new one; the temporary file is
// created new (no link at its name is followed) and a link at `path` is
// replaced, not followed. The file gets `mode` and,
// with Flush::now, is flushed to disk before the rename. A writer of many files
// may pass Flush::later and call SyncFilesystem once when they are all written.
enum class Flush { now, later };
[[nodiscard]] Leeg WriteFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                   Flush flush = Flush::now);
// Flushes everything written to the file system that holds `path` (syncfs).
[[nodiscard]] Leeg SyncFilesystem(const std::filesystem::path& path);
// The whole content of a file; nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

// The uid and gid of a user account, when it exists.
std::optional<Owner> LookupAccount(const std::string& name);

// The absolute path of the running program (/proc/self/exe).
[[nodiscard]] Uitkomst<std::filesystem::path> ExecutablePath();

// Whether this process is a service started by systemd: its parent is the
// service manager (pid 1) and systemd gave it an invocation id or a
// notification socket. A program started from a shell never is.
bool StartedByServiceManager();

// Sends a state line ("READY=1", "STOPPING=1") to the service manager's
// notification socket; nothing happens when there is none.
void NotifyServiceManager(std::string_view state);

// Opens `url` in the desktop's default browser (xdg-open), without waiting.
[[nodiscard]] Leeg OpenUrl(const std::string& url);

// Shows a message to the person at the machine: on standard error, and as a
// desktop notification (notify-send) when a desktop session is reachable.
void ShowMessage(const std::string& title, const std::string& text, bool isError);

// The command line that runs `argv` with administrator rights (pkexec).
std::vector<std::string> ElevatedCommand(const std::vector<std::string>& argv);

// Reads one line from `inFd` without echo when it is a terminal: echo is
// switched off, up to 4096 bytes are read through the next line feed, an empty
// line is written to `outFd` (the typed line end was not echoed), trailing
// carriage returns and line feeds are stripped, and the terminal's old mode is
// restored on every way out. From a non-terminal the line is read the same way.
[[nodiscard]] Uitkomst<std::string> ReadHidden(int inFd, int outFd);

// The resident memory of this process in bytes (0 when unknown).
size_t ResidentBytes();
// Gives free heap memory back to the system.
void TrimHeap();
// Caps the number of malloc arenas (each thread may otherwise get its own).
void LimitMallocArenas(int arenas);
// Serves blocks below `mapAbove` bytes from the heap instead of fresh pages of
// their own, and gives the heap's free top back only beyond `trimAbove` bytes,
// so that a buffer of a few hundred kilobytes made per request does not cost a
// map, page faults and an unmap each time.
void SetMallocThresholds(std::size_t mapAbove, std::size_t trimAbove);

}  // namespace orvanta::platform
