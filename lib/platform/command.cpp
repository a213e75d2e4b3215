#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "net/outside.h"
#include "text/text.h"

namespace orvanta::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(const char* step, int err) {
    return std::string(step) + ": " + std::strerror(err);
}

std::string secondsText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// The argument vector as the exec functions want it; built before fork so the
// child only calls async-signal-safe functions.
std::vector<char*> cArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// This process's environment with `extra` put in place of the same names;
// empty when there is nothing extra, so the child keeps `environ` as it is.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    if (extra.empty()) return {};
    std::vector<std::string> out = extra;
    auto sameName = [](std::string_view a, std::string_view b) {
        return a.substr(0, a.find('=')) == b.substr(0, b.find('='));
    };
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry = *e;
        if (std::ranges::none_of(extra, [&](const std::string& x) { return sameName(x, entry); }))
            out.emplace_back(entry);
    }
    return out;
}

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* name = sig == SIGKILL ? "killed" : sigdescr_np(sig);
        return std::string("signal: ") + (name ? name : std::to_string(sig).c_str());
    }
    return "exit status " + std::to_string(status);
}

// In a freshly forked child: standard input from `in`, output and errors to
// `out`, no other descriptor open, no signal blocked, then the program.
[[noreturn]] void execChild(const std::string& program, char* const* args, int in, int out,
                            char* const* env = environ) {
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
    }
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), args, env);
    _exit(127);
}

}  // namespace

std::string CommandResult::trimmedOutput() const {
    return std::string(text::Trim(output));
}

std::optional<std::string> FindExecutable(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
    CommandResult result;
    if (argv.empty()) {
        result.error = Fout("exec: no command", FoutSoort::ongeldig);
        return result;
    }
    if (auto allowed = net::WaitAllowed(net::Wait::program, argv[0]); !allowed) {
        result.error = allowed.error();
        return result;
    }
    auto program = FindExecutable(argv[0]);
    if (!program) {
        result.error = Fout("exec: \"" + argv[0] + "\": executable file not found in $PATH", FoutSoort::nietGevonden);
        return result;
    }
    const std::stop_token stop = options.ignoreStop             ? std::stop_token()
                                 : options.stop.stop_possible() ? options.stop
                                                                : net::OutsideCallStop();
    auto args = cArgv(argv);
    auto environment = mergedEnvironment(options.environment);
    auto envp = cArgv(environment);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.error = Fout(errnoText("pipe", errno));
        return result;
    }
    auto deadline = Clock::now() + options.timeout;
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        result.error = Fout(errnoText("fork", err));
        return result;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        execChild(*program, args.data(), ::open("/dev/null", O_RDONLY), fds[1],
                  environment.empty() ? environ : envp.data());
    }
    ::setpgid(pid, pid);  // also from here, so a kill below never misses the group
    ::close(fds[1]);

    int status = 0;
    bool exited = false;
    bool timedOut = false;
    bool stopped = false;
    char buf[4096];
    while (true) {
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (!exited && (Clock::now() >= deadline || stop.stop_requested())) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            stopped = Clock::now() < deadline;
            timedOut = !stopped;
            break;
        }
        if (fds[0] < 0) {  // output closed while the program runs: wait for its exit
            if (exited) break;
            ::usleep(10000);
            continue;
        }
        // While the program runs, wait for output in short steps so its exit is
        // noticed soon; once it has exited, only take what is already there.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, exited ? 0 : static_cast<int>(std::clamp<long>(left.count(), 0, 50)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (exited) break;
            continue;
        }
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fds[0]);
            fds[0] = -1;
            continue;
        }
        size_t room = options.outputCap > result.output.size() ? options.outputCap - result.output.size() : 0;
        result.output.append(buf, std::min(room, static_cast<size_t>(n)));
        if (exited && Clock::now() >= deadline) break;  // something left behind keeps writing
    }
    if (fds[0] >= 0) ::close(fds[0]);

    if (stopped) {
        result.error = Fout("stopped", FoutSoort::tijdslimiet);
    } else if (timedOut) {
        result.error = Fout("timed out after " + secondsText(options.timeout), FoutSoort::tijdslimiet);
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        result.error = Fout(statusText(status));
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

Leeg Spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return fout("exec: no command", FoutSoort::ongeldig);
    auto program = FindExecutable(argv[0]);
    if (!program) return fout("exec: \"" + argv[0] + "\": executable file not found in $PATH", FoutSoort::nietGevonden);
    auto args = cArgv(argv);
    pid_t pid = ::fork();
    if (pid < 0) return fout(errnoText("fork", errno));
    if (pid == 0) {
        // The middle child starts a new session, forks the program and leaves at
        // once, so the program is adopted by init and never waited for here.
        ::setsid();
        pid_t inner = ::fork();
        if (inner != 0) _exit(inner < 0 ? 1 : 0);
        int devnull = ::open("/dev/null", O_RDWR);
        execChild(*program, args.data(), devnull, devnull);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fout("fork: could not start " + argv[0]);
    return {};
}

}  // namespace orvanta::platform
