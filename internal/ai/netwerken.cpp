/*
 * Turns the administrator's text into networks and back. LeesNetwerken cuts the text into entries
 * and leesNetwerk reads each one: the address first, because its family sets the highest prefix,
 * then the prefix, then the host bits are cleared. An entry that fails at any step comes back as
 * nullopt and ends up among the refused ones.
 */
#include "ai/netwerken.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace orvanta::ai {

namespace {

bool isScheiding(char c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == ',' || c == ';';
}

// One address in either family; inet_pton is strict (no leading zeros in IPv4,
// no zone suffix in IPv6), which is what an administrator's list should be.
std::optional<Netwerk> leesAdres(std::string_view tekst) {
    // inet_pton needs text that ends in a zero byte, which a string_view does not promise.
    std::string s(tekst);
    Netwerk n;
    if (s.find(':') == std::string::npos) {
        if (inet_pton(AF_INET, s.c_str(), n.adres.data()) != 1) return std::nullopt;
        n.prefix = 32;
    } else {
        if (inet_pton(AF_INET6, s.c_str(), n.adres.data()) != 1) return std::nullopt;
        n.v6 = true;
        n.prefix = 128;
        static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::equal(std::begin(kMapped), std::end(kMapped), n.adres.begin())) {
            // An IPv4 address written in IPv4-mapped form is that IPv4 address.
            std::copy(n.adres.begin() + 12, n.adres.end(), n.adres.begin());
            // The comparison of Netwerk covers all 16 bytes, so leftovers of the mapped form would
            // make equal IPv4 networks differ.
            std::fill(n.adres.begin() + 4, n.adres.end(), 0);
            n.v6 = false;
            n.prefix = 32;
        }
    }
    return n;
}

std::optional<int> leesPrefix(std::string_view tekst, int max) {
    int p = 0;
    // Three digits are enough for 128. The check on eind below refuses trailing text, as in "24x".
    if (tekst.empty() || tekst.size() > 3) return std::nullopt;
    auto [eind, ec] = std::from_chars(tekst.data(), tekst.data() + tekst.size(), p);
    if (ec != std::errc() || eind != tekst.data() + tekst.size() || p < 0 || p > max) return std::nullopt;
    return p;
}

void wisHostBits(Netwerk& n) {
    const int bytes = n.v6 ? 16 : 4;
    for (int i = 0; i < bytes; ++i) {
        const int bitsHier = std::clamp(n.prefix - i * 8, 0, 8);
        n.adres[i] &= static_cast<uint8_t>(0xFF00u >> bitsHier);
    }
}

std::optional<Netwerk> leesNetwerk(std::string_view stuk) {
    const auto streep = stuk.find('/');
    auto n = leesAdres(stuk.substr(0, streep));
    if (!n) return std::nullopt;
    if (streep != std::string_view::npos) {
        // The limit follows the family after reading, so a mapped address takes an IPv4 prefix of
        // at most 32.
        auto p = leesPrefix(stuk.substr(streep + 1), n->v6 ? 128 : 32);
        if (!p) return std::nullopt;
        n->prefix = *p;
        wisHostBits(*n);
    }
    return n;
}

}  // namespace

std::string Netwerk::Tekst() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, adres.data(), buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(prefix);
}

GelezenNetwerken LeesNetwerken(std::string_view tekst) {
    GelezenNetwerken uit;
    size_t i = 0;
    while (i < tekst.size()) {
        while (i < tekst.size() && isScheiding(tekst[i])) ++i;
        size_t begin = i;
        while (i < tekst.size() && !isScheiding(tekst[i])) ++i;
        // Happens only when separators end the text.
        if (begin == i) continue;
        std::string_view stuk = tekst.substr(begin, i - begin);
        // Anything wider than a /8 would count half the internet as the desk's own network.
        if (auto n = leesNetwerk(stuk); n && n->prefix >= 8)
            uit.netwerken.push_back(*n);
        else
            uit.geweigerd.emplace_back(stuk);
    }
    return uit;
}

std::string NetwerkenTekst(const std::vector<Netwerk>& netwerken) {
    std::string uit;
    for (const Netwerk& n : netwerken) {
        if (!uit.empty()) uit += '\n';
        uit += n.Tekst();
    }
    return uit;
}

}  // namespace orvanta::ai
