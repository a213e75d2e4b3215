#include "update/installatie.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "platform/command.h"
#include "platform/system.h"

namespace orvanta::update {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxVerzoek = 64 * 1024;

std::string installatieFoutTekst(const std::string& wat, int e) {
    return wat + ": " + std::strerror(e);
}

// A file the service user may have placed: never through a link, capped.
Uitkomst<std::string> leesZonderLink(const fs::path& pad, std::size_t max) {
    const int fd = ::open(pad.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fout(installatieFoutTekst(pad.string(), errno),
                    errno == ENOENT ? FoutSoort::nietGevonden : FoutSoort::algemeen);
    std::string inhoud;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && inhoud.size() <= max)
        inhoud.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return fout(installatieFoutTekst(pad.string(), errno));
    if (inhoud.size() > max) return fout(pad.filename().string() + " is te groot");
    return inhoud;
}

// Root writes into the service's folder: a fresh file (no link followed, nothing
// overwritten in place), handed to the folder's owner, then renamed into place.
Leeg schrijfUitkomstAlsRoot(const fs::path& updates, const std::string& tekst) {
    const fs::path doel = updates / UitkomstBestand, tmp = updates / (std::string(UitkomstBestand) + ".nieuw");
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fout(installatieFoutTekst(tmp.string(), errno));
    struct stat map {};
    bool goed = ::write(fd, tekst.data(), tekst.size()) == static_cast<ssize_t>(tekst.size());
    if (goed && ::lstat(updates.c_str(), &map) == 0 && ::geteuid() == 0)
        goed = ::fchown(fd, map.st_uid, map.st_gid) == 0;
    goed = ::close(fd) == 0 && goed;
    if (!goed || ::rename(tmp.c_str(), doel.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fout(installatieFoutTekst(doel.string(), e));
    }
    return {};
}

// Copies the package into `naar` (a folder only root can write) and gives the SHA-256 of what it copied.
Uitkomst<std::string> kopieerMetSha(const fs::path& van, const fs::path& naar) {
    const int in = ::open(van.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fout(installatieFoutTekst(van.string(), errno));
    const int uit = ::open(naar.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (uit < 0) {
        ::close(in);
        return fout(installatieFoutTekst(naar.string(), errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool goed = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::uint64_t totaal = 0;
    char buf[65536];
    ssize_t n = 0;
    while (goed && (n = ::read(in, buf, sizeof buf)) > 0) {
        totaal += static_cast<std::uint64_t>(n);
        goed = totaal <= kMaxPakket && EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) == 1 &&
               ::write(uit, buf, static_cast<std::size_t>(n)) == n;
    }
    goed = goed && n == 0;
    ::close(in);
    goed = ::close(uit) == 0 && goed;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int lengte = 0;
    if (!goed || EVP_DigestFinal_ex(ctx.get(), digest, &lengte) != 1) return fout("het pakket kopiëren lukte niet");
    return crypto::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), lengte));
}

// The whole check and install; the installed version.
Uitkomst<std::string> controleerEnInstalleer(const fs::path& updates, std::string_view manifestTekst,
                                             const RootOpties& o) {
    const Manifest m = PROBEER(Echt(o.bron, manifestTekst, o.kanaal));
    if (!Nieuwer(m.Version, o.versie))
        return fout("versie " + m.Version + " is niet nieuwer dan de geïnstalleerde " + o.versie, FoutSoort::geweigerd);
    char sjabloon[] = "/tmp/orvanta-update-XXXXXX";
    if (!::mkdtemp(sjabloon)) return fout(installatieFoutTekst("werkmap", errno));
    const fs::path werk = sjabloon;
    struct Opruimen {
        fs::path map;
        ~Opruimen() {
            std::error_code ec;
            fs::remove_all(map, ec);
        }
    } opruimen{werk};
    const fs::path kopie = werk / PakketNaam(m.Version);
    const std::string sha = PROBEER(kopieerMetSha(updates / PakketNaam(m.Version), kopie));
    if (sha != m.SHA256) return fout(std::string(ShaWijktAfTekst));
    const auto apt = platform::RunCommand({"apt-get", "install", "-y", kopie.string()},
                                          {.timeout = o.limiet, .environment = {"DEBIAN_FRONTEND=noninteractive"}});
    if (!apt.ok()) {
        const std::string uitvoer = apt.trimmedOutput();
        const std::string staart = uitvoer.size() > 400 ? uitvoer.substr(uitvoer.size() - 400) : uitvoer;
        return fout("apt-get: " + apt.error->tekst() + (staart.empty() ? "" : ": " + staart), apt.error->soort());
    }
    const auto versie =
        platform::RunCommand({"dpkg-query", "-W", "-f=${Version}", o.pakket}, {.timeout = std::chrono::seconds(30)});
    if (!versie.ok()) return fout("dpkg-query: " + versie.error->tekst());
    if (versie.trimmedOutput() != m.Version)
        return fout("na de installatie staat versie " + versie.trimmedOutput() + " er, niet " + m.Version);
    return m.Version;
}

// One line: line ends inside an error text would break the outcome file's layout.
std::string eenRegel(std::string t) {
    for (char& c : t)
        if (c == '\n' || c == '\r') c = ' ';
    return t;
}

}  // namespace

Uitkomst<std::string> installeerViaRoot(const fs::path& updates, std::string_view reden, std::string_view eigenVersie,
                                        const Manifest& m, std::stop_token stop, const InstallatieLimieten& l) {
    const fs::path verzoek = updates / VerzoekBestand, uitkomst = updates / UitkomstBestand;
    ::unlink(uitkomst.c_str());
    PROBEER(platform::WriteFileAtomic(
        verzoek, eenRegel(std::string(reden)) + "\n" + eenRegel(std::string(eigenVersie)) + "\n" + m.Tekst, 0600));
    const auto begin = std::chrono::steady_clock::now();
    while (true) {
        if (auto u = neemUitkomst(updates)) return u->versie;
        const auto duur = std::chrono::steady_clock::now() - begin;
        if (duur > l.oppakken && fs::exists(verzoek)) {
            ::unlink(verzoek.c_str());
            return fout("de installatie-eenheid nam het verzoek niet aan (orvanta-update.path niet actief?)",
                        FoutSoort::geweigerd);
        }
        if (duur > l.klaar) return fout("de installatie gaf geen uitkomst binnen de tijd", FoutSoort::tijdslimiet);
        if (stop.stop_requested()) return fout(std::string(OnderbrokenTekst), FoutSoort::tijdslimiet);
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait_for(lock, stop, l.stap, [] { return false; });
    }
}

std::optional<Installatieuitkomst> neemUitkomst(const fs::path& updates) {
    const fs::path pad = updates / UitkomstBestand;
    auto inhoud = leesZonderLink(pad, kMaxVerzoek);
    if (!inhoud) return std::nullopt;
    ::unlink(pad.c_str());
    std::vector<std::string> regels;
    for (std::size_t begin = 0; begin < inhoud->size();) {
        const std::size_t eind = std::min(inhoud->find('\n', begin), inhoud->size());
        regels.push_back(inhoud->substr(begin, eind - begin));
        begin = eind + 1;
    }
    Installatieuitkomst u{.versie = std::string(),
                          .reden = regels.size() > 1 ? std::string(regels[1]) : "",
                          .vorigeVersie = regels.size() > 2 ? std::string(regels[2]) : ""};
    const std::string_view eerste = regels.empty() ? std::string_view() : std::string_view(regels[0]);
    if (eerste.starts_with("OK "))
        u.versie = std::string(eerste.substr(3));
    else
        u.versie = fout(eerste.starts_with("FOUT ") ? std::string(eerste.substr(5))
                                                    : "onleesbare uitkomst van de installatie");
    return u;
}

Leeg VoerInstallatieUit(const fs::path& updates, const RootOpties& o) {
    const fs::path verzoek = updates / VerzoekBestand;
    auto inhoud = leesZonderLink(verzoek, kMaxVerzoek);
    if (!inhoud && inhoud.error().is(FoutSoort::nietGevonden)) return {};
    // Gone before the work, so that the service sees the request was taken.
    ::unlink(verzoek.c_str());
    std::string reden, vorige, manifest;
    Uitkomst<std::string> r = std::string();
    if (!inhoud) {
        r = fout(inhoud.error());
    } else {
        const std::size_t a = inhoud->find('\n'), b = a == std::string::npos ? a : inhoud->find('\n', a + 1);
        if (b == std::string::npos) {
            r = fout("onleesbaar verzoek");
        } else {
            reden = inhoud->substr(0, a);
            vorige = inhoud->substr(a + 1, b - a - 1);
            r = controleerEnInstalleer(updates, std::string_view(*inhoud).substr(b + 1), o);
        }
    }
    const std::string eerste = r ? "OK " + *r : "FOUT " + eenRegel(r.error().tekst());
    return schrijfUitkomstAlsRoot(updates, eerste + "\n" + reden + "\n" + vorige + "\n");
}

}  // namespace orvanta::update
