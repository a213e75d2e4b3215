#include "platform/rootverzoek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/system.h"

namespace orvanta::platform {
namespace fs = std::filesystem;

namespace {

Fout rootFileError(const fs::path& path, int e) {
    return Fout(path.string() + ": " + std::strerror(e), e == ENOENT ? FoutSoort::nietGevonden : FoutSoort::algemeen);
}

}  // namespace

Uitkomst<std::string> ReadNoFollow(const fs::path& path, std::size_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fout(rootFileError(path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fout(path.filename().string() + " is geen gewoon bestand");
    }
    std::string content;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() <= max) content.append(buf, std::size_t(n));
    const int e = errno;
    ::close(fd);
    if (n < 0) return fout(rootFileError(path, e));
    if (content.size() > max) return fout(path.filename().string() + " is te groot");
    return content;
}

std::optional<std::string> TakeFile(const fs::path& path) {
    auto content = ReadNoFollow(path);
    if (!content) return std::nullopt;
    ::unlink(path.c_str());
    return std::move(*content);
}

Leeg WriteForService(const fs::path& path, std::string_view content) {
    const fs::path tmp = path.string() + ".nieuw";
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fout(rootFileError(tmp, errno));
    struct stat folder {};
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (ok && ::lstat(path.parent_path().c_str(), &folder) == 0 && ::geteuid() == 0)
        ok = ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fout(rootFileError(path, e));
    }
    return {};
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
    if (line.starts_with("FOUT ")) return fout(std::string(line.substr(5)));
    return fout(std::string(unreadable));
}

Uitkomst<std::string> AskRoot(const fs::path& requestFile, const fs::path& outcomeFile, std::string_view request,
                              std::stop_token stop, const RootWait& wait, const RootTexts& texts) {
    ::unlink(outcomeFile.c_str());
    PROBEER(WriteFileAtomic(requestFile, request, 0600));
    const auto begin = std::chrono::steady_clock::now();
    while (true) {
        if (auto outcome = TakeFile(outcomeFile)) return std::move(*outcome);
        const auto waited = std::chrono::steady_clock::now() - begin;
        if (waited > wait.taken && fs::exists(requestFile)) {
            ::unlink(requestFile.c_str());
            return fout(texts.notTaken, FoutSoort::geweigerd);
        }
        if (waited > wait.done) return fout(texts.tooLate, FoutSoort::tijdslimiet);
        if (stop.stop_requested()) return fout(texts.stopped, FoutSoort::tijdslimiet);
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait_for(lock, stop, wait.step, [] { return false; });
    }
}

}  // namespace orvanta::platform
