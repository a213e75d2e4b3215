/*
 * Asks the release feed for one release, picks a package and its checksum file from the answer,
 * and stores the package once its SHA-256 matches. HaalPakket drives the steps, and its downloads
 * go through haal, which has toegestaan check the address before each request. The package stays
 * in memory until its hash is proven, so a failure up to that point leaves nothing on disk. After
 * that, schrijf puts the bytes in place under their final name.
 */
#include "remote/pakket.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "http/client.h"
#include "remote/agent.h"
#include "text/text.h"

namespace orvanta::remote {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Accepts only https addresses on the feed's known hosts.
Leeg toegestaan(const Feed& feed, std::string_view url) {
    std::string klein = text::ToLower(url);
    if (!klein.starts_with("https://"))
        return fout("NetBird-adres is geen https: " + std::string(url), FoutSoort::geweigerd);
    std::string_view rest = std::string_view(klein).substr(8);
    std::string_view host = rest.substr(0, rest.find_first_of("/:?#"));
    if (std::ranges::find(feed.hosts, host) == feed.hosts.end())
        return fout("NetBird-adres op een onbekende host: " + std::string(host), FoutSoort::geweigerd);
    return {};
}

// One GET; redirects are followed by hand so each hop's address is checked too.
Uitkomst<std::string> haal(const Feed& feed, std::string url, std::chrono::milliseconds tijd, size_t max) {
    // Five requests at most, so four redirects can be followed; a fifth redirect answer ends in
    // the error below the loop.
    for (int sprong = 0; sprong < 5; ++sprong) {
        PROBEER(toegestaan(feed, url));
        http::ClientRequest req;
        req.url = url;
        req.timeout = tijd;
        req.maxAnswerBytes = max;
        // The 3xx answer has to come back here, or its target would be requested without passing
        // toegestaan.
        req.followRedirects = false;
        req.caFile = feed.caFile;
        req.headers.Set("Accept", "application/vnd.github+json");
        req.headers.Set("User-Agent", "Orvanta");
        auto antwoord = PROBEER(http::Send(req));
        // A 3xx without a Location falls through to the status error. A relative Location is
        // refused on the next round, because it does not begin with https.
        if (antwoord.status >= 300 && antwoord.status < 400 && !antwoord.headers.Get("Location").empty()) {
            url = std::string(antwoord.headers.Get("Location"));
            continue;
        }
        if (antwoord.status != 200) return fout("status " + std::to_string(antwoord.status), FoutSoort::extern_);
        // The body is a member, so without std::move it would be copied, which matters for a
        // package of hundreds of megabytes.
        return std::move(antwoord.body);
    }
    return fout("te veel doorverwijzingen", FoutSoort::extern_);
}

std::string sha256Hex(std::string_view data) {
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), h, &n, EVP_sha256(), nullptr);
    std::string uit;
    char buf[3];
    for (unsigned int i = 0; i < n; ++i) {
        // The zero padding keeps two digits per byte: 10 becomes "0a", not "a".
        std::snprintf(buf, sizeof buf, "%02x", h[i]);
        uit += buf;
    }
    return uit;
}

// Writes the proven bytes as a fresh 0600 file through a temporary name.
Leeg schrijf(const fs::path& doel, std::string_view data) {
    fs::path deel = doel.string() + ".deel";
    ::unlink(deel.c_str());
    // O_EXCL insists on a new file, which is why a leftover from an interrupted run is unlinked
    // first.
    int fd = ::open(deel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fout("pakket opslaan mislukte");
    bool goed = true;
    for (size_t i = 0; goed && i < data.size();) {
        // write() may take fewer bytes than offered, so i advances by what was really written.
        ssize_t n = ::write(fd, data.data() + i, data.size() - i);
        goed = n > 0;
        if (goed) i += size_t(n);
    }
    // Both calls stand before their "&& goed", so the descriptor is closed even when a write
    // failed.
    goed = ::fsync(fd) == 0 && goed;
    goed = ::close(fd) == 0 && goed;
    if (!goed || ::rename(deel.c_str(), doel.c_str()) != 0) {
        ::unlink(deel.c_str());
        return fout("pakket opslaan mislukte");
    }
    return {};
}

}  // namespace

Uitkomst<Pakket> HaalPakket(const Feed& feed, const std::string& map, std::string_view tag) {
    std::string adres = feed.basis + (tag.empty() ? "/latest" : "/tags/" + std::string(tag));
    std::string json = PROBEER_WIKKEL(haal(feed, adres, 60s, 8u << 20), "NetBird-release ophalen mislukte");
    Release release = PROBEER(LeesRelease(json));
    PakketKeuze keuze = PROBEER(KiesPakket(release));
    std::string sommen =
        PROBEER_WIKKEL(haal(feed, keuze.checksums.BrowserDownloadURL, 60s, 8u << 20), "checksums ophalen mislukte");
    std::string verwacht = PROBEER(ZoekChecksum(sommen, keuze.pakket.Name));
    // The name comes from the feed and is joined to the folder, so a slash or a name like ".."
    // could lead outside it.
    if (keuze.pakket.Name.find('/') != std::string::npos || keuze.pakket.Name.starts_with("."))
        return fout("ongeldige pakketnaam: " + keuze.pakket.Name, FoutSoort::extern_);

    std::string data = PROBEER_WIKKEL(haal(feed, keuze.pakket.BrowserDownloadURL, 600s, 512u << 20),
                                      "installatiebestand downloaden mislukte");
    std::string berekend = sha256Hex(data);
    if (!ChecksumKlopt(berekend, verwacht))
        return fout("checksum klopt niet (kreeg " + berekend + ", verwachtte " + verwacht + ")", FoutSoort::extern_);

    std::error_code ec;
    fs::create_directories(map, ec);
    // The mode is set even when the folder already existed, since create_directories leaves an
    // existing one as it was.
    if (ec || ::chmod(map.c_str(), 0700) != 0) return fout("map voor het pakket maken mislukte");
    fs::path doel = fs::path(map) / keuze.pakket.Name;
    PROBEER(schrijf(doel, data));
    // The tag is the one the release reports, so a caller that asked for the latest learns which
    // version it got.
    return Pakket{doel.string(), release.TagName};
}

}  // namespace orvanta::remote
