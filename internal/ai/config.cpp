/*
 * Reads the AI settings and decides whether the model server lies inside the own networks.
 * Plaats() takes the host from the endpoint, turns it into addresses through a cached lookup and
 * compares each with loopback and the configured networks; ZetVast then ties a request to those
 * same addresses. What cannot be resolved or read counts as external. The name cache, with the
 * resolver and clock that tests can replace, is shared by the whole process behind one mutex.
 */
#include "ai/config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ai/toestemming.h"
#include "http/client.h"
#include "net/lookup.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::ai {

namespace {

using Klok = std::chrono::steady_clock;
// How long a lookup result is reused, failed ones included.
constexpr std::chrono::seconds kNaamGeldig{60};
constexpr std::chrono::milliseconds kOpzoekTijd{2000};

// One entry of the name cache.
struct naamUitslag {
    std::vector<std::string> adressen;
    Klok::time_point tot;
};

// Declared ahead because NaamCache uses it as its default resolver.
std::vector<std::string> systeemOpzoeker(const std::string& host, std::chrono::milliseconds tijd);

struct NaamCache {
    std::mutex mu;
    std::map<std::string, naamUitslag> namen;                             // guarded by mu
    test::Opzoeker opzoeker = systeemOpzoeker;                            // guarded by mu
    std::function<Klok::time_point()> klok = [] { return Klok::now(); };  // guarded by mu
};

NaamCache& cache() {
    // Created on first use; the language makes that initialisation happen once, even with several
    // threads.
    static NaamCache c;
    return c;
}

// A resolver that hangs costs the caller no more than the time-out (net::LookUp), and a
// stop of the caller's outside calls ends the wait at once.
std::vector<std::string> systeemOpzoeker(const std::string& host, std::chrono::milliseconds tijd) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so the resolver does not list the same address again for each type.
    hints.ai_socktype = SOCK_STREAM;
    auto lijst = net::LookUp(host, "", hints, std::chrono::steady_clock::now() + tijd);
    // A failed lookup and a name without addresses look the same to the caller: an empty list,
    // which Plaats() treats as external.
    if (!lijst) return {};
    std::vector<std::string> adressen;
    for (addrinfo* a = lijst->get(); a; a = a->ai_next) {
        char tekst[INET6_ADDRSTRLEN] = {};
        const void* bron = a->ai_family == AF_INET
                               ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && inet_ntop(a->ai_family, bron, tekst, sizeof tekst))
            adressen.emplace_back(tekst);
    }
    return adressen;
}

// An address as a single-address network (an IPv4-mapped IPv6 address counts as IPv4).
std::optional<Netwerk> leesIP(const std::string& tekst) {
    if (tekst.find('/') != std::string::npos) return std::nullopt;
    auto gelezen = LeesNetwerken(tekst);
    if (gelezen.netwerken.size() != 1 || !gelezen.geweigerd.empty()) return std::nullopt;
    return gelezen.netwerken.front();
}

bool bevat(const Netwerk& net, const Netwerk& ip) {
    if (net.v6 != ip.v6) return false;
    for (int bit = 0; bit < net.prefix; ++bit) {
        const uint8_t masker = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((net.adres[bit / 8] & masker) != (ip.adres[bit / 8] & masker)) return false;
    }
    return true;
}

bool inBereik(const Netwerk& ip, const char* net) {
    auto n = LeesNetwerken(net).netwerken;
    return !n.empty() && bevat(n.front(), ip);
}

bool isLoopback(const Netwerk& ip) {
    return inBereik(ip, ip.v6 ? "::1/128" : "127.0.0.0/8");
}

bool isPrivaatOfLinkLokaal(const Netwerk& ip) {
    if (ip.v6) return inBereik(ip, "fc00::/7") || inBereik(ip, "fe80::/10");
    for (const char* net : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"})
        if (inBereik(ip, net)) return true;
    return false;
}

bool isBinnen(const Netwerk& ip, const std::vector<Netwerk>& eigen) {
    // The own machine is inside even when no networks are configured.
    if (isLoopback(ip)) return true;
    for (const Netwerk& n : eigen)
        if (bevat(n, ip)) return true;
    return false;
}

// The host of an absolute URL ("scheme://[user@]host[:port]/..."), lower-case without
// brackets; empty when the text has no scheme or no host ("localhost:11434" has none).
std::string hostVan(std::string_view adres) {
    const auto schema = adres.find("://");
    if (schema == std::string_view::npos || schema == 0) return {};
    for (char c : adres.substr(0, schema))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    std::string_view rest = adres.substr(schema + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // An IPv6 address contains colons itself, so the brackets mark its end: "[::1]:11434" gives
    // "::1".
    if (rest.starts_with('[')) {
        const auto eind = rest.find(']');
        return eind == std::string_view::npos ? std::string() : text::ToLower(rest.substr(1, eind - 1));
    }
    return text::ToLower(rest.substr(0, rest.find(':')));
}

std::vector<std::string> zoekNaam(const std::string& host) {
    NaamCache& c = cache();
    test::Opzoeker opzoeker;
    {
        std::lock_guard slot(c.mu);
        auto it = c.namen.find(host);
        if (it != c.namen.end() && it->second.tot > c.klok()) return it->second.adressen;
        // Copied so the lookup can run without the lock; it may take two seconds and would hold up
        // every other caller. Two threads may thus look up the same name at once, and the last one
        // to finish fills the entry.
        opzoeker = c.opzoeker;
    }
    std::vector<std::string> adressen = opzoeker(host, kOpzoekTijd);
    std::lock_guard slot(c.mu);
    c.namen[host] = naamUitslag{adressen, c.klok() + kNaamGeldig};
    return adressen;
}

std::vector<std::string> endpointAdressen(std::string_view endpoint) {
    const std::string host = hostVan(text::Trim(endpoint));
    if (host.empty()) return {};
    // Answered here and for literal addresses below without the resolver, so those endpoints do
    // not depend on name service.
    if (host == "localhost") return {"127.0.0.1"};
    if (leesIP(host)) return {host};
    return zoekNaam(host);
}

bool isLokaleServer(const Config& c) {
    return c.Provider == "ollama" && !IsCloudModel(c.Model);
}

}  // namespace

Plaatsing Config::Plaats() const {
    if (VastePlaatsing) return *VastePlaatsing;
    if (!isLokaleServer(*this)) return {};
    Plaatsing p{.extern_ = false, .adressen = endpointAdressen(Endpoint)};
    // Without addresses the loop below has nothing to reject, so this case must be set separately.
    if (p.adressen.empty()) p.extern_ = true;
    for (const std::string& a : p.adressen) {
        auto ip = leesIP(a);
        if (!ip || !isBinnen(*ip, Netwerken)) p.extern_ = true;
    }
    return p;
}

std::string Config::BuitenEigenNetwerk() const {
    if (!isLokaleServer(*this)) return {};
    for (const std::string& a : endpointAdressen(Endpoint)) {
        auto ip = leesIP(a);
        // Picks out an address that is private or link-local but missing from the configured
        // networks; a public address gives no result here.
        if (ip && !isBinnen(*ip, Netwerken) && isPrivaatOfLinkLokaal(*ip)) return a;
    }
    return {};
}

int Wachttijd(int64_t seconden) {
    if (seconden <= 0) return 120;
    // 5 becomes 10 and 3600 becomes 1800. Applying it twice changes nothing, so post() can clamp a
    // value LeesConfig has already clamped.
    return static_cast<int>(std::clamp<int64_t>(seconden, 10, 1800));
}

Config LeesConfig(store::InstellingLezer& st) {
    namespace inst = store::inst;
    Config c;
    c.Netwerken = LeesNetwerken(st.Instelling(inst::EigenNetwerk)).netwerken;
    c.Provider = st.InstellingOf(inst::AiProvider, "ollama");
    // ollamaStap appends "/api/chat" directly, so trailing slashes have to go.
    c.Endpoint = st.InstellingOf(inst::AiEndpoint, store::StandaardAIAdres);
    while (c.Endpoint.ends_with('/')) c.Endpoint.pop_back();
    c.Model = st.Instelling(inst::AiModel);
    c.Sleutel = st.Geheim(inst::AiSleutel);
    c.Timeout = Wachttijd(st.Getal(inst::AiTimeout));
    // Every value other than "aan", an unset one included, means without thinking first.
    c.ZonderDenken = st.Instelling(inst::AiDenken) != "aan";
    return c;
}

void ZetVast(const Plaatsing& p, http::ClientRequest& verzoek) {
    verzoek.pinnedAddresses = p.adressen;
    // A redirect could lead to a host the verdict says nothing about.
    verzoek.followRedirects = false;
}

namespace test {

void ZetOpzoeker(Opzoeker opzoeker) {
    NaamCache& c = cache();
    std::lock_guard slot(c.mu);
    c.opzoeker = opzoeker ? std::move(opzoeker) : systeemOpzoeker;
    // Emptied under the same lock, so answers of the previous resolver are not reused.
    c.namen.clear();
}

void ZetKlok(std::function<Klok::time_point()> klok) {
    NaamCache& c = cache();
    std::lock_guard slot(c.mu);
    // zoekNaam calls the clock while holding the mutex, so a replacement must not call back into
    // these functions; the resolver is called without it.
    c.klok = klok ? std::move(klok) : [] { return Klok::now(); };
}

}  // namespace test

}  // namespace orvanta::ai
