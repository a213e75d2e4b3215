/*
 * Installs an update in two halves that talk through two files in the updates folder. The service
 * side, installeerViaRoot, sends the reason, its own version and the signed manifest, and waits
 * for the outcome. The root side, VoerInstallatieUit, takes that request, verifies the manifest
 * anew, copies and hashes the package, installs it and writes three outcome lines. neemUitkomst
 * collects an outcome apart from that wait. Both sides depend on the order of the lines.
 */
#include "update/installatie.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/crypto.h"
#include "platform/command.h"
#include "platform/rootverzoek.h"
#include "platform/system.h"

namespace orvanta::update {
namespace fs = std::filesystem;

namespace {

std::string installatieFoutTekst(const std::string& wat, int e) {
    return wat + ": " + std::strerror(e);
}

// Copies the package `naam` of the service's folder into `naar` (a folder only root
// can write) and gives the SHA-256 of what it copied.
Uitkomst<std::string> kopieerMetSha(const platform::ServiceFolder& updates, const std::string& naam,
                                    const fs::path& naar) {
    const int in = PROBEER(updates.OpenFile(naam));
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
        // The cap is tested before the bytes are hashed or written, and a short write counts as a
        // failure, so digest and copy cover the same bytes.
        goed = totaal <= kMaxPakket && EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) == 1 &&
               ::write(uit, buf, static_cast<std::size_t>(n)) == n;
    }
    // read gives 0 at the end of the file and -1 on an error; just the first makes a complete
    // copy.
    goed = goed && n == 0;
    ::close(in);
    // close stands first so that it also runs when goed is already false; its result counts, as a
    // write error may surface only here.
    goed = ::close(uit) == 0 && goed;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int lengte = 0;
    if (!goed || EVP_DigestFinal_ex(ctx.get(), digest, &lengte) != 1) return fout("het pakket kopiëren lukte niet");
    return crypto::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), lengte));
}

// The whole check and install; the installed version.
Uitkomst<std::string> controleerEnInstalleer(const platform::ServiceFolder& updates, std::string_view manifestTekst,
                                             const RootOpties& o) {
    // Verified here with the key and channel in o, whatever the service found earlier.
    const Manifest m = PROBEER(Echt(o.bron, manifestTekst, o.kanaal));
    if (!Nieuwer(m.Version, o.versie))
        return fout("versie " + m.Version + " is niet nieuwer dan de geïnstalleerde " + o.versie, FoutSoort::geweigerd);
    char sjabloon[] = "/tmp/orvanta-update-XXXXXX";
    if (!::mkdtemp(sjabloon)) return fout(installatieFoutTekst("werkmap", errno));
    const fs::path werk = sjabloon;
    // Removes the work folder at each return below; the error_code form keeps a failed removal
    // from throwing out of the destructor.
    struct Opruimen {
        fs::path map;
        ~Opruimen() {
            std::error_code ec;
            fs::remove_all(map, ec);
        }
    } opruimen{werk};
    const fs::path kopie = werk / PakketNaam(m.Version);
    const std::string sha = PROBEER(kopieerMetSha(updates, PakketNaam(m.Version), kopie));
    // The digest was taken from the bytes written to the copy, and apt-get receives that copy, so
    // a later change in the service's folder has no effect.
    if (sha != m.SHA256) return fout(std::string(ShaWijktAfTekst));
    const auto apt = platform::RunCommand({"apt-get", "install", "-y", "-o",
                                           "DPkg::Lock::Timeout=" + std::to_string(kPakketSlotWacht.count()),
                                           kopie.string()},
                                          {.timeout = o.limiet,
                                           .environment = {"DEBIAN_FRONTEND=noninteractive"},
                                           .ignoreStop = true});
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

// The outcome file's lines: the first line's value or error, the reason, the version that asked.
Installatieuitkomst leesUitkomst(std::string_view inhoud) {
    std::vector<std::string> regels;
    for (std::size_t begin = 0; begin < inhoud.size();) {
        // Without a further newline find gives npos and min turns it into the size, so an
        // unfinished last line still counts; a closing newline adds no empty line.
        const std::size_t eind = std::min(inhoud.find('\n', begin), inhoud.size());
        regels.emplace_back(inhoud.substr(begin, eind - begin));
        begin = eind + 1;
    }
    return {
        .versie = platform::ReadOutcomeLine(regels.empty() ? "" : regels[0], "onleesbare uitkomst van de installatie"),
        .reden = regels.size() > 1 ? regels[1] : "",
        .vorigeVersie = regels.size() > 2 ? regels[2] : ""};
}

}  // namespace

Uitkomst<std::string> installeerViaRoot(const fs::path& updates, std::string_view reden, std::string_view eigenVersie,
                                        const Manifest& m, std::stop_token stop, const InstallatieLimieten& l) {
    // OneLine keeps the first two parts to one line each; the manifest goes last because its own
    // line breaks do not disturb the split there.
    const std::string verzoek =
        platform::OneLine(std::string(reden)) + "\n" + platform::OneLine(std::string(eigenVersie)) + "\n" + m.Tekst;
    const std::string uitkomst =
        PROBEER(platform::AskRoot(updates / VerzoekBestand, updates / UitkomstBestand, verzoek, stop,
                                  {.taken = l.oppakken, .done = l.klaar, .step = l.stap},
                                  {.notTaken = "de installatie-eenheid nam het verzoek niet aan "
                                               "(orvanta-update.path niet actief?)",
                                   .tooLate = "de installatie gaf geen uitkomst binnen de tijd",
                                   .stopped = std::string(OnderbrokenTekst)}));
    return leesUitkomst(uitkomst).versie;
}

std::optional<Installatieuitkomst> neemUitkomst(const fs::path& updates) {
    auto inhoud = platform::TakeFile(updates / UitkomstBestand);
    if (!inhoud) return std::nullopt;
    return leesUitkomst(*inhoud);
}

Leeg VoerInstallatieUit(const fs::path& updates, const RootOpties& o) {
    const platform::ServiceFolder map = PROBEER(platform::ServiceFolder::Open(updates));
    auto inhoud = map.Read(VerzoekBestand);
    // No request is a normal end: nothing is installed and no outcome is written.
    if (!inhoud && inhoud.error().is(FoutSoort::nietGevonden)) return {};
    // Gone before the work, so that the service sees the request was taken.
    map.Remove(VerzoekBestand);
    std::string reden, vorige;
    Uitkomst<std::string> r = std::string();
    if (!inhoud) {
        r = fout(inhoud.error());
    } else {
        // With "handmatig" and "1.0.6" as the first two lines, a is 9 and b is 15, so vorige is
        // the 5 characters from 10. Without a first newline the second search is skipped, since
        // npos + 1 would wrap to 0.
        const std::size_t a = inhoud->find('\n'), b = a == std::string::npos ? a : inhoud->find('\n', a + 1);
        if (b == std::string::npos) {
            r = fout("onleesbaar verzoek");
        } else {
            reden = inhoud->substr(0, a);
            vorige = inhoud->substr(a + 1, b - a - 1);
            r = controleerEnInstalleer(map, std::string_view(*inhoud).substr(b + 1), o);
        }
    }
    // Written after a refusal too, so that the asking side need not wait until its time is up. The
    // returned value tells whether this write worked, not whether the installation did.
    return map.Write(UitkomstBestand, platform::OutcomeLine(r) + "\n" + reden + "\n" + vorige + "\n");
}

}  // namespace orvanta::update
