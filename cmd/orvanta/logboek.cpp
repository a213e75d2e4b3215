#include "orvanta/logboek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace orvanta::app {
namespace {

std::string oudPad(const std::filesystem::path& pad, int nummer) {
    return pad.string() + "." + std::to_string(nummer);
}

}  // namespace

Uitkomst<std::shared_ptr<logboek>> logboek::Open(std::filesystem::path pad, std::uint64_t maximum, int bewaren) {
    std::shared_ptr<logboek> lb(new logboek(std::move(pad), maximum, bewaren));
    PROBEER(lb->openBestand());
    if (lb->grootte > lb->maximum) PROBEER(lb->doorschuiven());
    return lb;
}

logboek::~logboek() {
    if (bestand >= 0) ::close(bestand);
}

Leeg logboek::openBestand() {
    int fd = ::open(pad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return fout("open " + pad.string() + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fout("stat " + pad.string() + ": " + std::strerror(err));
    }
    // An older log may have been readable by everyone; it holds addresses and errors.
    if (st.st_mode & 0137) ::fchmod(fd, st.st_mode & 0640);
    bestand = fd;
    grootte = static_cast<std::uint64_t>(st.st_size);
    return {};
}

Leeg logboek::doorschuiven() {
    ::close(bestand);
    bestand = -1;
    // Failures of the delete and the renames are passed over: the log goes on
    // in a fresh file whatever became of the older ones.
    ::unlink(oudPad(pad, bewaren).c_str());
    for (int n = bewaren - 1; n >= 1; --n) ::rename(oudPad(pad, n).c_str(), oudPad(pad, n + 1).c_str());
    ::rename(pad.c_str(), oudPad(pad, 1).c_str());
    PROBEER(openBestand());
    grootte = 0;
    return {};
}

Uitkomst<std::size_t> logboek::Write(std::string_view bytes) {
    std::lock_guard lock(mu);
    if (bestand < 0) return fout("write " + pad.string() + ": file already closed");
    if (grootte + bytes.size() > maximum) PROBEER(doorschuiven());
    std::size_t gedaan = 0;
    while (gedaan < bytes.size()) {
        ssize_t n = ::write(bestand, bytes.data() + gedaan, bytes.size() - gedaan);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            grootte += gedaan;
            return fout("write " + pad.string() + ": " + std::strerror(errno));
        }
        gedaan += static_cast<std::size_t>(n);
    }
    grootte += gedaan;
    return gedaan;
}

Leeg logboek::Close() {
    log::SetSink(nullptr);
    std::lock_guard lock(mu);
    if (bestand < 0) return fout("close " + pad.string() + ": file already closed");
    int fd = bestand;
    bestand = -1;
    if (::close(fd) != 0) return fout("close " + pad.string() + ": " + std::strerror(errno));
    return {};
}

void logboek::WriteLine(std::string_view line) {
    if (auto r = Write(line); !r) {
        // The log cannot report its own failure; standard error still can.
        std::string regel = std::string(line);
        (void)!::write(STDERR_FILENO, regel.data(), regel.size());
    }
}

Uitkomst<std::shared_ptr<logboek>> startLogbestand(const std::filesystem::path& dataMap, std::string_view versie) {
    PROBEER(platform::MakeDirectories(dataMap, 0700));
    auto lb = PROBEER(logboek::Open(dataMap / "app.log"));
    // A file that takes not even the first line is no log: lines stay on standard error.
    PROBEER_WIKKEL(lb->Write("\n=== Orvanta " + std::string(versie) + " gestart ===\n"), "logbestand");
    log::SetSink(lb);
    return lb;
}

}  // namespace orvanta::app
