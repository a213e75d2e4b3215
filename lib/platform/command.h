// Running outside programs: never through a shell, always with a hard time-out.
//
// RunCommand() starts the program (looked up on PATH when the name has no slash) in a
// process group of its own, with standard input from /dev/null and standard
// output and standard error collected together. When the time-out passes, the
// whole group is killed. Once the program itself has exited, what it left
// running in the background (a browser started by xdg-open) is not waited for.
//
// A program is a wait the request threads' mark refuses (net/outside.h), and it is
// killed as soon as its stop token fires: the one in the options, else the current
// thread's outside-call stop (net::StopOutsideCalls).
//
// Thread-safe; blocks the calling thread for at most the time-out.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fout/fout.h"

namespace orvanta::platform {

struct CommandOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Output beyond this many bytes is read and dropped.
    size_t outputCap = 64 * 1024;
    // "NAME=value" entries that the program sees on top of (and in place of
    // the same names in) this process's environment. Unlike arguments, they are
    // not visible to other local users in the process list.
    std::vector<std::string> environment;
    // When it fires, the whole group is killed; none: the thread's outside-call stop.
    std::stop_token stop;
    // For the package manager: no stop cuts it off halfway (the time-out still holds).
    bool ignoreStop = false;
};

struct CommandResult {
    // Standard output and standard error as they arrived, up to the cap.
    std::string output;
    // Empty when the program ran and exited with status 0. Otherwise one of:
    //   "exit status N"                                   (kind algemeen)
    //   "signal: killed" (or another signal's name)       (kind algemeen)
    //   "timed out after 60s"                             (kind tijdslimiet)
    //   "stopped"                                         (kind tijdslimiet)
    //   "programma x vanaf een verzoekdraad: ..."         (kind geweigerd, under the mark)
    //   "exec: \"x\": executable file not found in $PATH" (kind nietGevonden)
    //   "fork: ..." and the like                          (kind algemeen)
    std::optional<Fout> error;
    // The program's exit status when it ran to its end; 0 also when it never ran
    // or was killed (see error).
    int exitCode = 0;

    bool ok() const { return !error; }
    // The output trimmed of surrounding white space, as error texts show it.
    std::string trimmedOutput() const;
};

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Starts the program and does not wait for it: it is detached into a session
// of its own, so it neither holds the caller nor becomes a zombie of it.
// Fails only when the program cannot be found or started.
[[nodiscard]] Leeg Spawn(const std::vector<std::string>& argv);

// The full path of the program `name` on PATH (or `name` itself when it holds
// a slash and is executable); nothing when there is none.
std::optional<std::string> FindExecutable(const std::string& name);

}  // namespace orvanta::platform
