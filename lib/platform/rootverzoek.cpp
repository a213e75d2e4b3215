/*
 * Passes work between an unprivileged service and a root process through small files. AskRoot is
 * the asking end: it clears an old outcome, writes the request and polls until TakeFile yields an
 * outcome, or a time limit or a stop ends the wait. The root end opens the folder once with
 * ServiceFolder::Open and then names files relative to that descriptor, while AsFolderOwner lends
 * a root process the folder owner's rights for as long as the object lives. OutcomeLine and
 * ReadOutcomeLine are the two halves of the one-line result format.
 */
#include "platform/rootverzoek.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace orvanta::platform {
namespace fs = std::filesystem;

namespace {

Fout rootFileError(const fs::path& path, int e) {
    return Fout(path.string() + ": " + std::strerror(e), e == ENOENT ? FoutSoort::nietGevonden : FoutSoort::algemeen);
}

// Reads the open file `fd` (closing it) up to `max` bytes.
Uitkomst<std::string> readAndClose(int fd, const fs::path& path, std::size_t max) {
    std::string content;
    char buf[8192];
    // The size is tested after each read, so at most one chunk past the limit is held. With max
    // 65536 and full reads of 8192, eight reads give exactly 65536 and the ninth decides: 0 bytes
    // means the file fits, a full chunk makes 73728 and is refused.
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() <= max) content.append(buf, std::size_t(n));
    const int e = errno;
    ::close(fd);
    if (n < 0) return fout(rootFileError(path, e));
    if (content.size() > max) return fout(path.filename().string() + " is te groot");
    return content;
}

}  // namespace

Uitkomst<std::string> ReadNoFollow(const fs::path& path, std::size_t max) {
    // O_NOFOLLOW refuses a link in the last part of the path; O_NONBLOCK keeps the open from
    // hanging on a FIFO with no writer. The type is then checked on the descriptor, so what is
    // checked is what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fout(rootFileError(path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fout(path.filename().string() + " is geen gewoon bestand");
    }
    return readAndClose(fd, path, max);
}

std::optional<std::string> TakeFile(const fs::path& path) {
    auto content = ReadNoFollow(path);
    if (!content) return std::nullopt;
    ::unlink(path.c_str());
    return std::move(*content);
}

namespace {

// Root's check of a folder of the service's: a real folder, of the data folder's
// owner, writable by nobody else.
Leeg checkServiceFolder(int fd, const fs::path& path, uid_t owner) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fout(rootFileError(path, errno));
    if (st.st_uid != owner) return fout(path.string() + " hoort niet bij de eigenaar van de datamap");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fout(path.string() + " is schrijfbaar voor anderen");
    return {};
}

// A name of the service's folder: one plain name, never a path.
Leeg checkName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return fout("ongeldige bestandsnaam " + std::string(name));
    return {};
}

}  // namespace

Uitkomst<ServiceFolder> ServiceFolder::Open(const fs::path& folder) {
    if (!folder.is_absolute()) return fout(folder.string() + " is geen absoluut pad");
    const fs::path clean = folder.lexically_normal();
    std::vector<std::string> names;
    for (const auto& part : clean.relative_path()) names.push_back(part.string());
    if (names.size() < 2 || names.back().empty()) return fout(folder.string() + " ligt niet in een datamap");
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fout(rootFileError("/", errno));
    fs::path walked = "/";
    struct stat data {};
    // Each folder is opened from its parent's descriptor, so swapping an earlier part of the path
    // cannot redirect the walk. For /srv/app/updates, names has 3 entries: i = 1 is the data
    // folder and i = 2 the folder inside it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        walked /= names[i];
        const int next = ::openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        ::close(fd);
        if (next < 0) return fout(rootFileError(walked, e == ELOOP || e == ENOTDIR ? ENOTDIR : e));
        fd = next;
        // The data folder names the owner; it and the folder inside must be that owner's alone.
        if (i + 2 == names.size() && ::fstat(fd, &data) != 0) {
            const int err = errno;
            ::close(fd);
            return fout(rootFileError(walked, err));
        }
        if (i + 2 >= names.size()) {
            // For the data folder the owner comes from its own fstat, so in effect the mode
            // decides; for the folder inside, the owner must match as well.
            if (auto r = checkServiceFolder(fd, walked, data.st_uid); !r) {
                ::close(fd);
                return fout(r.error());
            }
        }
    }
    return ServiceFolder(fd, clean, data.st_uid, data.st_gid);
}

ServiceFolder::ServiceFolder(ServiceFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), uid_(other.uid_), gid_(other.gid_) {}

ServiceFolder::~ServiceFolder() {
    if (fd_ >= 0) ::close(fd_);
}

Uitkomst<int> ServiceFolder::OpenFile(std::string_view name) const {
    PROBEER(checkName(name));
    const std::string n(name);
    const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fout(rootFileError(path_ / n, errno));
    struct stat st {};
    // A link count above 1 means the file has another name, perhaps outside this folder, and a
    // foreign owner means the service did not place it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != uid_) {
        ::close(fd);
        return fout(n + " is geen gewoon bestand van de service");
    }
    return fd;
}

Uitkomst<std::string> ServiceFolder::Read(std::string_view name, std::size_t max) const {
    const int fd = PROBEER(OpenFile(name));
    // A request may carry a secret (a setup key): the service writes it for itself
    // alone, so one that others could read or change was not written that way.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
        ::close(fd);
        return fout(std::string(name) + " is niet alleen voor de service leesbaar", FoutSoort::geweigerd);
    }
    return readAndClose(fd, path_ / name, max);
}

void ServiceFolder::Remove(std::string_view name) const {
    if (!checkName(name)) return;
    ::unlinkat(fd_, std::string(name).c_str(), 0);
}

Leeg ServiceFolder::Write(std::string_view name, std::string_view content) const {
    PROBEER(checkName(name));
    // A leftover from an interrupted write is removed first, since O_EXCL would otherwise fail on
    // it. Until the rename, readers of the name see the old content, then the whole new one.
    const std::string tmp = std::string(name) + ".nieuw";
    ::unlinkat(fd_, tmp.c_str(), 0);
    const int fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fout(rootFileError(path_ / tmp, errno));
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // Root hands the file over before the rename: with mode 0600 the service could not read a file
    // of root's.
    if (ok && ::geteuid() == 0) ok = ::fchown(fd, uid_, gid_) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(fd_, tmp.c_str(), fd_, std::string(name).c_str()) != 0) {
        const int e = errno;
        ::unlinkat(fd_, tmp.c_str(), 0);
        return fout(rootFileError(path_ / name, e));
    }
    return {};
}

Uitkomst<AsFolderOwner> AsFolderOwner::Of(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fout(rootFileError(folder, errno));
    if (!S_ISDIR(st.st_mode)) return fout(folder.string() + " is geen map");
    AsFolderOwner a;
    if (::geteuid() != 0 || st.st_uid == 0) return a;
    a.gid_ = ::getegid();
    const int n = ::getgroups(0, nullptr);
    if (n < 0) return fout(std::string("getgroups: ") + std::strerror(errno));
    a.groups_.resize(std::size_t(n));
    if (::getgroups(n, a.groups_.data()) != n) return fout(std::string("getgroups: ") + std::strerror(errno));
    // Groups first: once the user is not root, they can no longer be changed.
    a.active_ = true;
    // The -1 arguments leave the real and saved ids alone; a saved user id of root is what lets
    // the destructor switch back. active_ is already set, so when a later call fails, destroying
    // the object undoes the earlier ones.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(-1, st.st_gid, -1) != 0 || ::setresuid(-1, st.st_uid, -1) != 0)
        return fout(std::string("de rechten van de eigenaar van ") + folder.string() +
                    " aannemen: " + std::strerror(errno));
    return a;
}

AsFolderOwner::AsFolderOwner(AsFolderOwner&& other) noexcept
    : active_(std::exchange(other.active_, false)), gid_(other.gid_), groups_(std::move(other.groups_)) {}

AsFolderOwner::~AsFolderOwner() {
    // The user comes back first, because without root's effective id the group calls after it
    // would be refused.
    if (!active_) return;
    // Failing here leaves the process with the owner's rights only, which is the safe side.
    (void)!::setresuid(-1, 0, -1);
    (void)!::setresgid(-1, gid_, -1);
    (void)!::setgroups(groups_.size(), groups_.data());
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string OutcomeLine(const Uitkomst<std::string>& outcome) {
    return outcome ? "OK " + OneLine(*outcome) : "FOUT " + OneLine(outcome.error().tekst());
}

Uitkomst<std::string> ReadOutcomeLine(std::string_view line, std::string_view unreadable) {
    if (line.starts_with("OK ")) return std::string(line.substr(3));
    // Only the text of an error crosses in the line, not its kind.
    if (line.starts_with("FOUT ")) return fout(std::string(line.substr(5)));
    return fout(std::string(unreadable));
}

Uitkomst<std::string> AskRoot(const fs::path& requestFile, const fs::path& outcomeFile, std::string_view request,
                              std::stop_token stop, const RootWait& wait, const RootTexts& texts) {
    ::unlink(outcomeFile.c_str());
    // The old outcome is gone before the request appears, otherwise the first pass of the loop
    // could take it as the answer to this one.
    PROBEER(WriteFileAtomic(requestFile, request, 0600));
    const auto begin = std::chrono::steady_clock::now();
    while (true) {
        if (auto outcome = TakeFile(outcomeFile)) return std::move(*outcome);
        const auto waited = std::chrono::steady_clock::now() - begin;
        // Once the request has disappeared this branch no longer applies, and waiting goes on to
        // the done limit. Removing it here keeps root from later starting on work already reported
        // as refused.
        if (waited > wait.taken && fs::exists(requestFile)) {
            ::unlink(requestFile.c_str());
            return fout(texts.notTaken, FoutSoort::geweigerd);
        }
        if (waited > wait.done) return fout(texts.tooLate, FoutSoort::tijdslimiet);
        if (stop.stop_requested()) return fout(texts.stopped, FoutSoort::tijdslimiet);
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // Nothing notifies this local variable and the predicate stays false: it is a sleep of one
        // step that a stop request cuts short.
        cv.wait_for(lock, stop, wait.step, [] { return false; });
    }
}

}  // namespace orvanta::platform
