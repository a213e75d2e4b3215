#include "mail/adres.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "text/text.h"

namespace orvanta::mail {

bool GeldigAdres(std::string_view adres) {
    if (adres.empty() || adres.size() > 254) return false;
    if (adres.find_first_of(std::string_view("\r\n\t\0,;<>\" ", 11)) != std::string_view::npos) return false;
    auto at = adres.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    auto domein = adres.substr(at + 1);
    return domein.find('.') != std::string_view::npos && domein.find('@') == std::string_view::npos;
}

std::vector<std::string> CCAdressen(std::string_view tekst) {
    std::vector<std::string> uit;
    std::size_t i = 0;
    while (i < tekst.size()) {
        auto eind = tekst.find_first_of(",; ", i);
        if (eind == std::string_view::npos) eind = tekst.size();
        auto stuk = text::Trim(tekst.substr(i, eind - i));
        if (stuk.find('@') != std::string_view::npos) uit.emplace_back(stuk);
        i = eind + 1;
    }
    return uit;
}

bool OpDezeComputer(std::string_view hostIn) {
    std::string host(text::Trim(hostIn));
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost") return true;
    while (!host.empty() && host.front() == '[') host.erase(0, 1);
    while (!host.empty() && host.back() == ']') host.pop_back();
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
        // An IPv4 address written in IPv6 form ("::ffff:127.0.0.1") is the same address.
        if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace orvanta::mail
