// Starting the package install so that it outlives the service: the package's
// maintainer scripts restart the service, and whatever runs in the service's own
// process group or cgroup is ended with it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/command.h"
#include "update/werker.h"

namespace orvanta::update {
namespace {

const std::string kInstalleerder = "apt-get";

std::vector<std::string> installeerOpdracht(const std::string& pakket) {
    return {kInstalleerder, "install", "-y", pakket};
}

// "orvanta-update-<version>", the version taken from the log's name "setup-<version>.log".
std::string eenheidNaam(const std::string& log) {
    std::string naam = std::filesystem::path(log).stem().string();
    if (naam.starts_with("setup-")) naam.erase(0, 6);
    return "orvanta-update-" + veiligTeken(naam);
}

Leeg viaSystemd(const std::string& pakket, const std::string& log) {
    std::vector<std::string> argv = {"systemd-run",
                                     "--unit=" + eenheidNaam(log),
                                     "--collect",
                                     "--quiet",
                                     "--property=StandardOutput=append:" + log,
                                     "--property=StandardError=append:" + log};
    for (auto& a : installeerOpdracht(pakket)) argv.push_back(std::move(a));
    // systemd-run returns once the unit is queued; the install runs in a cgroup of its own.
    auto r = platform::RunCommand(argv, {.timeout = std::chrono::seconds(60)});
    if (!r.ok()) return fout("systemd-run: " + r.error->tekst() + (r.output.empty() ? "" : ": " + r.trimmedOutput()));
    return {};
}

// A double fork into a session of its own; the program's output is appended to the log.
Leeg losgekoppeld(const std::string& pakket, const std::string& log) {
    const std::vector<std::string> opdracht = installeerOpdracht(pakket);
    auto programma = platform::FindExecutable(opdracht[0]);
    if (!programma) return fout("exec: \"" + opdracht[0] + "\": executable file not found in $PATH");
    std::vector<char*> argv;
    for (const auto& a : opdracht) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int uit = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (uit < 0) return fout(log + ": " + std::strerror(errno));
    int melding[2];  // the exec error of the grandchild; closed unread on success
    if (::pipe2(melding, O_CLOEXEC) != 0) {
        ::close(uit);
        return fout(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t kind = ::fork();
    if (kind == 0) {
        ::setsid();
        if (::fork() != 0) _exit(0);
        const int niets = ::open("/dev/null", O_RDONLY);
        ::dup2(niets, 0);
        ::dup2(uit, 1);
        ::dup2(uit, 2);
        ::execv(programma->c_str(), argv.data());
        const int fout = errno;
        (void)!::write(melding[1], &fout, sizeof fout);
        _exit(127);
    }
    ::close(uit);
    ::close(melding[1]);
    if (kind < 0) {
        ::close(melding[0]);
        return fout(std::string("fork: ") + std::strerror(errno));
    }
    int status = 0;
    while (::waitpid(kind, &status, 0) < 0 && errno == EINTR) {
    }
    int execFout = 0;
    ssize_t n;
    while ((n = ::read(melding[0], &execFout, sizeof execFout)) < 0 && errno == EINTR) {
    }
    ::close(melding[0]);
    if (n > 0) return fout(opdracht[0] + " starten: " + std::strerror(execFout));
    return {};
}

}  // namespace

Leeg startSetup(const std::string& pakket, const std::string& log, const SetupOpties& o) {
    std::error_code ec;
    if (std::filesystem::is_directory(o.systemdMap, ec) && platform::FindExecutable("systemd-run")) {
        if (viaSystemd(pakket, log)) return {};
    }
    return losgekoppeld(pakket, log);
}

}  // namespace orvanta::update
