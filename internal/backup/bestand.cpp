/*
 * Wraps POSIX file descriptors in a move-only owner whose calls return errors as values, and walks
 * folder trees in a repeatable order. `open` and `openIn` set the descriptor and its path
 * together; the path serves the error texts that `systeemFout` builds from the failed step and
 * errno. After writing, call `sync` and then `sluit` to learn of late failures, since the
 * destructor closes without reporting. `syncMap` follows that same sequence for a folder.
 */
#include "backup/bestand.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvanta::backup {

namespace fs = std::filesystem;

Fout systeemFout(std::string_view stap, const fs::path& pad, int err) {
    return Fout(std::string(stap) + " " + pad.string() + ": " + std::strerror(err));
}

bestand::bestand(bestand&& ander) noexcept : fd_(ander.fd_), pad_(std::move(ander.pad_)) {
    ander.fd_ = -1;
}

bestand& bestand::operator=(bestand&& ander) noexcept {
    // Without this test a self-assignment would close the file and leave the object empty.
    if (this != &ander) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ander.fd_;
        pad_ = std::move(ander.pad_);
        ander.fd_ = -1;
    }
    return *this;
}

bestand::~bestand() {
    if (fd_ >= 0) ::close(fd_);
}

Uitkomst<bestand> bestand::open(const fs::path& pad, int vlaggen, mode_t modus) {
    int fd = ::open(pad.c_str(), vlaggen | O_CLOEXEC, modus);
    if (fd < 0) return fout(systeemFout("open", pad, errno));
    bestand b;
    b.fd_ = fd;
    b.pad_ = pad;
    return b;
}

Uitkomst<bestand> bestand::openIn(const bestand& map, const std::string& naam, int vlaggen, mode_t modus) {
    // Built before `openat`, because an allocation after it could overwrite the errno that the
    // error text needs.
    fs::path pad = map.pad_ / naam;
    int fd = ::openat(map.fd_, naam.c_str(), vlaggen | O_CLOEXEC, modus);
    if (fd < 0) return fout(systeemFout("open", pad, errno));
    bestand b;
    b.fd_ = fd;
    b.pad_ = std::move(pad);
    return b;
}

Uitkomst<std::size_t> bestand::lees(char* p, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd_, p, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) return fout(systeemFout("read", pad_, errno));
    }
}

Leeg bestand::schrijf(std::string_view data) {
    while (!data.empty()) {
        ssize_t w = ::write(fd_, data.data(), data.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return fout(systeemFout("write", pad_, errno));
        }
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

Leeg bestand::sync() {
    if (::fsync(fd_) != 0) return fout(systeemFout("sync", pad_, errno));
    return {};
}

Leeg bestand::sluit() {
    int fd = fd_;
    // Cleared before the close, so the destructor does not close the number again even when
    // `close` fails; a second call finds -1 and succeeds.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return fout(systeemFout("close", pad_, errno));
    return {};
}

namespace {

Leeg wandelIn(const fs::path& bron, const fs::path& relatief,
              const std::function<Leeg(const fs::path&, bool)>& bezoek) {
    std::error_code ec;
    // The names are gathered and the listing closed before any visit, so files that `bezoek`
    // creates in this folder are not picked up.
    std::vector<std::pair<std::string, bool>> namen;
    for (fs::directory_iterator it(bron / relatief, ec), eind; !ec && it != eind; it.increment(ec)) {
        // Asks about the entry itself without following it: a link to a folder counts as a link,
        // which keeps the walk out of cycles.
        auto soort = it->symlink_status(ec).type();
        if (ec) {
            ec.clear();
            continue;
        }
        if (soort == fs::file_type::directory || soort == fs::file_type::regular)
            namen.emplace_back(it->path().filename().string(), soort == fs::file_type::directory);
    }
    std::sort(namen.begin(), namen.end());
    for (const auto& [naam, isMap] : namen) {
        fs::path rel = relatief.empty() ? fs::path(naam) : relatief / naam;
        PROBEER(bezoek(rel, isMap));
        if (isMap) PROBEER(wandelIn(bron, rel, bezoek));
    }
    return {};
}

}  // namespace

Leeg wandel(const fs::path& bron, const std::function<Leeg(const fs::path&, bool)>& bezoek) {
    return wandelIn(bron, fs::path(), bezoek);
}

Leeg syncMap(const fs::path& map) {
    auto m = PROBEER(bestand::open(map, O_RDONLY | O_DIRECTORY));
    PROBEER(m.sync());
    return m.sluit();
}

}  // namespace orvanta::backup
