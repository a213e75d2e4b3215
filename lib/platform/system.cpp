#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/command.h"

namespace orvanta::platform {
namespace {

std::string errnoText(std::string_view step, const std::filesystem::path& path, int err) {
    return std::string(step) + " " + path.string() + ": " + std::strerror(err);
}

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

void LogSystemError(const std::string& ident, std::string_view text) {
    ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%.*s", static_cast<int>(text.size()), text.data());
    ::closelog();
}

Leeg MakeDirectories(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return fout(errnoText("mkdir", partial, errno));
    }
    if (!std::filesystem::is_directory(folder, ec)) return fout(errnoText("mkdir", folder, ENOTDIR));
    return {};
}

namespace {

// Hands the object open at `fd` to `owner` (when given) and sets `mode`; the
// first failure's step and errno, or nothing.
std::optional<std::pair<std::string_view, int>> secureOpened(int fd, const struct stat& st, mode_t mode,
                                                             const std::optional<Owner>& owner) {
    if (owner && (st.st_uid != owner->uid || st.st_gid != owner->gid) && ::fchown(fd, owner->uid, owner->gid) != 0)
        return std::pair{std::string_view("chown"), errno};
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return std::pair{std::string_view("chmod"), errno};
    return std::nullopt;
}

// Walks the folder open at `dir` through descriptors only: every entry is opened
// relative to its folder without following a link and checked to be the entry
// that was listed, so a name swapped for a link meanwhile leads nowhere. Links are
// left alone; so is a file with more than one link that is not the new owner's
// already, which may be another user's file linked in.
void secureTree(int dir, const std::filesystem::path& path, const std::optional<Owner>& owner, std::string& problems) {
    auto note = [&](std::string_view step, const std::filesystem::path& p, int err) {
        if (!problems.empty()) problems += "; ";
        problems += errnoText(step, p, err);
    };
    const int listFd = ::dup(dir);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0) ::close(listFd);
        return note("read", path, errno);
    }
    while (const dirent* e = ::readdir(list)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::filesystem::path p = path / name;
        struct stat listed;
        if (::fstatat(dir, e->d_name, &listed, AT_SYMLINK_NOFOLLOW) != 0) {
            note("stat", p, errno);
            continue;
        }
        const bool folder = S_ISDIR(listed.st_mode);
        if (!folder && !S_ISREG(listed.st_mode)) continue;  // links, sockets, pipes
        if (!folder && listed.st_nlink > 1 && owner && listed.st_uid != owner->uid) {
            note("chown", p, EMLINK);
            continue;
        }
        const int flags = O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY | O_RDONLY : O_RDONLY | O_NONBLOCK | O_NOCTTY);
        const int fd = ::openat(dir, e->d_name, flags);
        if (fd < 0) {
            note("open", p, errno);
            continue;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_ino != listed.st_ino || st.st_dev != listed.st_dev ||
            (st.st_mode & S_IFMT) != (listed.st_mode & S_IFMT)) {
            note("open", p, ESTALE);
        } else {
            if (const auto failed = secureOpened(fd, st, folder ? 0700 : (st.st_mode & 0700), owner))
                note(failed->first, p, failed->second);
            if (folder) secureTree(fd, p, owner, problems);
        }
        ::close(fd);
    }
    ::closedir(list);
}

}  // namespace

Leeg SecureFolder(const std::filesystem::path& folder, std::optional<Owner> owner) {
    // Parents get 0700 as well: they are created only for this folder.
    PROBEER(MakeDirectories(folder, 0700));
    const int fd = ::open(folder.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fout(errnoText("open", folder, errno));
    struct stat st;
    std::optional<std::pair<std::string_view, int>> failed;
    if (::fstat(fd, &st) != 0)
        failed = std::pair{std::string_view("stat"), errno};
    else
        failed = secureOpened(fd, st, 0700, owner);
    // A failure on the folder itself ends it before any content is touched.
    std::string problems = failed ? errnoText(failed->first, folder, failed->second) : "";
    if (!failed) secureTree(fd, folder, owner, problems);
    ::close(fd);
    if (!problems.empty()) return fout(problems);
    return {};
}

Leeg WriteFileAtomic(const std::filesystem::path& path, std::string_view content, mode_t mode, Flush flush) {
    std::filesystem::path tmp = path.string() + ".tmp";
    // A fresh file: whatever lies at the temporary name (a link, a hard link to
    // another file) is removed, never written through.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fout(errnoText("open", tmp, errno));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fout(errnoText("write", tmp, err));
        }
        done += static_cast<size_t>(n);
    }
    // The mode asked for, whatever the umask took away at creation; on disk before the
    // rename, so that a crash leaves the old file or the whole new one, never an empty one.
    bool goed = ::fchmod(fd, mode) == 0 && (flush == Flush::later || ::fsync(fd) == 0);
    int err = errno;
    if (::close(fd) != 0 && goed) {
        goed = false;
        err = errno;
    }
    if (!goed) {
        ::unlink(tmp.c_str());
        return fout(errnoText("write", tmp, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return fout(errnoText("rename", tmp, err));
    }
    return {};
}

Leeg SyncFilesystem(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return fout(errnoText("open", path, errno));
    const bool goed = ::syncfs(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!goed) return fout(errnoText("syncfs", path, err));
    return {};
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

std::optional<Owner> LookupAccount(const std::string& name) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return Owner{found->pw_uid, found->pw_gid, found->pw_dir ? found->pw_dir : ""};
}

Uitkomst<std::filesystem::path> ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fout("readlink /proc/self/exe: " + ec.message());
    return p;
}

bool StartedByServiceManager() {
    return ::getppid() == 1 && (envSet("INVOCATION_ID") || envSet("NOTIFY_SOCKET"));
}

void NotifyServiceManager(std::string_view state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return;
    std::string_view p = path;
    if (p.size() >= sizeof(sockaddr_un::sun_path)) return;
    if (p[0] != '/' && p[0] != '@') return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.data(), p.size());
    if (p[0] == '@') addr.sun_path[0] = '\0';  // abstract socket
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Best effort: a manager that does not listen leaves the program as it is.
    (void)::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    ::close(fd);
}

Leeg OpenUrl(const std::string& url) {
    return Spawn({"xdg-open", url});
}

void ShowMessage(const std::string& title, const std::string& text, bool isError) {
    std::string line = title + ": " + text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    if (!(envSet("DISPLAY") || envSet("WAYLAND_DISPLAY")) || !FindExecutable("notify-send")) return;
    // The line on standard error stands; the desktop bubble is extra, so its failure is not told.
    (void)RunCommand(
        {"notify-send", "--app-name=" + title, "--icon=" + std::string(isError ? "dialog-error" : "dialog-information"),
         "--urgency=" + std::string(isError ? "critical" : "normal"), title, text},
        {.timeout = std::chrono::seconds(5)});
}

std::vector<std::string> ElevatedCommand(const std::vector<std::string>& argv) {
    std::vector<std::string> out{"pkexec"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

Uitkomst<std::string> ReadHidden(int inFd, int outFd) {
    termios old{};
    bool terminal = ::isatty(inFd) && ::tcgetattr(inFd, &old) == 0;
    if (terminal) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        if (::tcsetattr(inFd, TCSANOW, &quiet) != 0) return fout(std::string("tcsetattr: ") + std::strerror(errno));
    }
    struct Restore {
        int fd;
        bool active;
        termios mode;
        ~Restore() {
            if (active) ::tcsetattr(fd, TCSANOW, &mode);
        }
    } restore{inFd, terminal, old};

    // Byte by byte, so nothing after the line end is taken from the input.
    std::string line;
    while (line.size() < 4096) {
        char c;
        ssize_t n = ::read(inFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fout(std::string("read: ") + std::strerror(errno));
        if (n == 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    // Only the echo of the line end; the answer itself is read already.
    (void)!::write(outFd, "\n", 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

size_t ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    int n = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    if (n != 2) return 0;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

void TrimHeap() {
    ::malloc_trim(0);
}

void LimitMallocArenas(int arenas) {
    ::mallopt(M_ARENA_MAX, arenas);
}

void SetMallocThresholds(std::size_t mapAbove, std::size_t trimAbove) {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapAbove));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(trimAbove));
}

}  // namespace orvanta::platform
