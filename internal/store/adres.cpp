// The desk's own web address: the source set by the web server, the public
// address setting, and the rules by which the server works out its address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "store/adres.h"
#include "store/adressen.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

namespace {

// Takes off every trailing slash, so "a//" becomes "a" and a path starting with "/" can be
// appended directly. Text of slashes alone becomes empty, which callers treat as no address.
std::string zonderSlashAchter(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// A numeric address read for classification; IPv4-mapped IPv6 counts as IPv4.
struct IPAdres {
    bool v4 = false;
    unsigned char bytes[16] = {};  // v4: the first four
};

std::optional<IPAdres> leesIP(std::string_view tekst) {
    IPAdres ip;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string t(tekst);
    if (inet_pton(AF_INET, t.c_str(), ip.bytes) == 1) {
        ip.v4 = true;
        return ip;
    }
    if (inet_pton(AF_INET6, t.c_str(), ip.bytes) != 1) return std::nullopt;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes, mapped, 12) == 0) {
        std::memmove(ip.bytes, ip.bytes + 12, 4);
        std::memset(ip.bytes + 4, 0, 12);
        ip.v4 = true;
    }
    return ip;
}

bool isLoopback(const IPAdres& ip) {
    if (ip.v4) return ip.bytes[0] == 127;
    static constexpr unsigned char een[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.bytes, een, 16) == 0;
}

bool isOnbepaald(const IPAdres& ip) {
    const std::size_t n = ip.v4 ? 4 : 16;
    for (std::size_t i = 0; i < n; ++i)
        if (ip.bytes[i] != 0) return false;
    return true;
}

bool isLinkLokaal(const IPAdres& ip) {
    if (ip.v4) return ip.bytes[0] == 169 && ip.bytes[1] == 254;
    // The prefix is ten bits long, so only the top two bits of the second byte count: 0x9a passes,
    // 0xc0 does not.
    return ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
}

std::string tekstVan(const IPAdres& ip) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(ip.v4 ? AF_INET : AF_INET6, ip.bytes, buf, sizeof buf) == nullptr) return {};
    return buf;
}

// A family other than IPv4 or IPv6 leaves the buffer empty; leesIP later rejects that empty text,
// so such interface entries drop out.
std::string adresTekst(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    } else if (sa->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

// The local side of a UDP socket "connected" to a documentation address:
// the kernel picks the outgoing route, and no packet leaves the machine.
std::string probeerRoute() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return {};
    std::string uit;
    sockaddr_in doel{};
    doel.sin_family = AF_INET;
    doel.sin_port = htons(9);
    inet_pton(AF_INET, "192.0.2.1", &doel.sin_addr);
    // Connecting fails when there is no route, and the answer then stays empty.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&doel), sizeof doel) == 0) {
        sockaddr_storage lokaal{};
        socklen_t lengte = sizeof lokaal;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&lokaal), &lengte) == 0)
            uit = adresTekst(reinterpret_cast<const sockaddr*>(&lokaal));
    }
    ::close(s);
    return uit;
}

}  // namespace

void Store::ZetAdresBron(AdresFunctie bron) {
    // An empty function is stored as a null pointer. Replacing swaps the pointer as a whole, so a
    // reader gets either the old source or the new one.
    adresBron_.store(bron ? std::make_shared<const AdresFunctie>(std::move(bron)) : nullptr);
}

std::shared_ptr<const Store::AdresFunctie> Store::AdresBron() const {
    // The caller shares ownership, so the function stays alive during his call even if another
    // source is set meanwhile.
    return adresBron_.load();
}

namespace {

std::string adresVoor(Store& opslag, Store::AdresVoor voor) {
    std::string publiek = zonderSlashAchter(trimSpatie(opslag.Instelling(store::inst::PubliekeURL)));
    // The public address wins for desk and caller alike; `voor` matters only to the hook.
    if (!publiek.empty()) return publiek;
    const auto bron = opslag.AdresBron();
    if (!bron || !*bron) return {};
    return zonderSlashAchter((*bron)(voor));
}

}  // namespace

std::string EigenAdres(Store& opslag) {
    return adresVoor(opslag, Store::AdresVoor::desk);
}

std::string MelderAdres(Store& opslag) {
    return adresVoor(opslag, Store::AdresVoor::melder);
}

std::string KiesLokaalIP(std::string_view probe, const std::vector<std::string>& interfaces) {
    // The probe's answer may be IPv6 or link-local, since it is the route the kernel chose. The
    // interface list is held to stricter rules because its order says nothing about reachability.
    if (auto ip = leesIP(probe); ip && !isLoopback(*ip) && !isOnbepaald(*ip)) return tekstVan(*ip);
    for (const std::string& kandidaat : interfaces) {
        auto ip = leesIP(kandidaat);
        if (ip && ip->v4 && !isLoopback(*ip) && !isLinkLokaal(*ip)) return tekstVan(*ip);
    }
    return {};
}

std::string LokaalIP() {
    const std::string probe = probeerRoute();
    std::vector<std::string> interfaces;
    ifaddrs* lijst = nullptr;
    if (::getifaddrs(&lijst) == 0) {
        for (ifaddrs* a = lijst; a != nullptr; a = a->ifa_next) {
            // An interface without an address has a null pointer here.
            if (a->ifa_addr != nullptr) interfaces.push_back(adresTekst(a->ifa_addr));
        }
        ::freeifaddrs(lijst);
    }
    return KiesLokaalIP(probe, interfaces);
}

std::string DienstAdres(const DienstAdresGegevens& g, const std::function<std::string()>& lokaalIP) {
    const auto metPoort = [](std::string basis, int64_t poort, bool weglaten) {
        if (!weglaten) basis += ":" + std::to_string(poort);
        return basis;
    };
    // Starts again with only the HTTP port filled in. `VoorMelder` is false in the fresh copy, so
    // this recurses just once, and without HTTPS data it ends at the plain address.
    if (g.VoorMelder && g.HttpsBron == "eigen") {
        DienstAdresGegevens zonderHTTPS;
        zonderHTTPS.HttpPoort = g.HttpPoort;
        return DienstAdres(zonderHTTPS, lokaalIP);
    }
    if (g.HttpsBron == "letsencrypt" && !g.LeNaam.empty()) {
        // The running port goes before the setting, and the setting before 443. With no listener
        // and a setting of 8443 the result ends in ":8443".
        int64_t poort = g.HttpsPoortInGebruik;
        if (poort == 0) poort = g.HttpsPoortInstelling > 0 ? g.HttpsPoortInstelling : 443;
        return metPoort("https://" + g.LeNaam, poort, poort == 443);
    }
    if (g.HttpsPoortInGebruik != 0 && !g.HttpsNaam.empty())
        return metPoort("https://" + g.HttpsNaam, g.HttpsPoortInGebruik, g.HttpsPoortInGebruik == 443);
    // Asked only now, so the cases with a name never look up the interfaces.
    std::string ip = lokaalIP ? lokaalIP() : std::string();
    if (ip.empty()) return {};
    // Without brackets the colons of an IPv6 address would run into the port separator.
    if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
    if (g.HttpsPoortInGebruik != 0) {
        return metPoort("https://" + ip, g.HttpsPoortInGebruik, g.HttpsPoortInGebruik == 443);
    }
    // Port 8080 gives ":8080"; 80 and the unknown 0 give no suffix.
    return metPoort("http://" + ip, g.HttpPoort, g.HttpPoort == 80 || g.HttpPoort == 0);
}

}  // namespace orvanta::store
