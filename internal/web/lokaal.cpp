#include "web/lokaal.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

namespace orvanta::web {

namespace {

std::string zonderPoort(std::string_view host) {
    // "[::1]:8484" -> "::1"; "host:8484" -> "host"; a bare IPv6 address stays whole.
    std::string_view h = host;
    if (!h.empty() && h.front() == '[') {
        const auto sluit = h.find(']');
        h = sluit == std::string_view::npos ? h.substr(1) : h.substr(1, sluit - 1);
    } else if (h.find(':') == h.rfind(':') && h.find(':') != std::string_view::npos) {
        h = h.substr(0, h.find(':'));
    }
    std::string uit(h);
    for (char& c : uit) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return uit;
}

}  // namespace

bool doorgestuurd(const http::Headers& koppen) {
    // What proxies and tunnels add; a value in any of them means the socket's
    // peer is not where the request began.
    constexpr std::array<std::string_view, 11> proxyKoppen = {
        "Forwarded", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto", "X-Forwarded-Server",
        "X-Real-Ip", "X-Client-Ip",     "True-Client-Ip",   "Cf-Connecting-Ip",  "X-Original-Url",
        "Via"};
    for (auto naam : proxyKoppen) {
        for (auto waarde : koppen.GetAll(naam)) {
            if (!waarde.empty()) return true;
        }
    }
    return false;
}

bool lokaleHost(std::string_view host) {
    const std::string h = zonderPoort(host);
    if (h == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool vanafDezeServer(const http::Request& r) {
    // A local proxy or a forged Host must not make a remote request look local.
    if (doorgestuurd(r.headers) || !lokaleHost(r.host)) return false;
    std::string host = r.clientAddress;
    if (host.size() > 2 && host.front() == '[') {
        auto sluit = host.find(']');
        if (sluit != std::string::npos) host = host.substr(1, sluit - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        host = host.substr(0, host.find(':'));  // "127.0.0.1:5000"
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace orvanta::web
