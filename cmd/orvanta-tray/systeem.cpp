/*
 * Each question to the machine becomes an external command, a file access or an HTTP request, with
 * failure folded into the return value: onbekend, an empty optional, an exit code other than 0, or
 * no status. Commands and requests block until they end or their time limit passes, so the slow
 * ones, AlsBeheerder and LokaalBijwerken, belong on a worker thread. A Slot is the one thing here
 * that holds on to something between calls.
 */
#include "systeem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/client.h"
#include "platform/command.h"

namespace orvanta::vak {

namespace fs = std::filesystem;

Dienst LeesDienst() {
    const auto r = platform::RunCommand(
        {"systemctl", "show", "-p", "LoadState,ActiveState", "orvanta.service", "brennick.service"},
        {.timeout = std::chrono::seconds(5)});
    return r.ok() ? DienstUitSystemctl(r.output) : onbekend;
}

std::optional<Bestandsinfo> InfoVan(const fs::path& pad) {
    struct stat st {};
    if (::stat(pad.c_str(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
    return Bestandsinfo{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_size)};
}

std::optional<std::string> LeesTekst(const fs::path& pad) {
    std::ifstream in(pad, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

fs::path slotPad() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return fs::path(runtime) / "orvanta-tray.lock";
    // The temp folder is shared between users, so the user id keeps their locks apart.
    return fs::temp_directory_path() / ("orvanta-tray-" + std::to_string(::getuid()) + ".lock");
}

}  // namespace

Slot::Slot() {
    for (int poging = 0; poging < 21; ++poging) {
        if (poging > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // O_CLOEXEC keeps the programs started later from inheriting the descriptor and the lock
        // with it.
        const int fd = ::open(slotPad().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
}

Slot::~Slot() {
    if (fd_ >= 0) ::close(fd_);
}

int AlsBeheerder(const fs::path& programmaMap, const std::string& opdracht) {
    // The elevated command may wait for a long authorisation dialog and a whole update.
    const auto r =
        platform::RunCommand({"pkexec", (programmaMap / "orvanta").string(), "-uit-vak", "-service", opdracht},
                             {.timeout = std::chrono::hours(2)});
    if (r.ok()) return 0;
    if (r.error->is(FoutSoort::nietGevonden)) return kNietToegestaan;
    // A failure that left exit code 0 becomes 1, since 0 would read as success.
    return r.exitCode != 0 ? r.exitCode : 1;
}

LokaalAntwoord LokaalBijwerken(const std::string& adres) {
    http::ClientRequest v;
    v.method = "POST";
    // adres must end in a slash, as the path is joined to it as is.
    v.url = adres + "lokaal/bijwerken";
    v.headers.Set("X-Orvanta-Systeemvak", "1");
    v.timeout = std::chrono::seconds(900);
    v.followRedirects = false;
    auto a = http::Send(v);
    if (!a) return {};
    return {a->status, a->body.substr(0, 4096)};
}

}  // namespace orvanta::vak
