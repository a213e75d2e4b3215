// The rules by which the desk's own web address is made (the web server hands
// its address to the store: Store::ZetAdresBron).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::store {

// What the web server knows when it works out its own address.
struct DienstAdresGegevens {
    std::string HttpsBron;                  // setting https_bron
    std::string LeNaam;                     // setting https_le_naam
    std::int64_t HttpsPoortInGebruik = 0;   // port of the running HTTPS listener; 0: not running
    std::int64_t HttpsPoortInstelling = 0;  // setting https_poort; 0: unset (443)
    std::int64_t HttpPoort = 0;             // 0: unknown
    std::string HttpsNaam;                  // the name the running certificate serves when it does not cover the IP
    // For a link a caller opens on his own device: under the desk's own authority the plain
    // HTTP address, which keeps serving the report form and the follow page.
    bool VoorMelder = false;
};

// The service's base address without a trailing slash, or empty text; never an
// error. With a Let's Encrypt name: "https://" and that name; otherwise the
// machine's own IP (from `lokaalIP`, IPv6 in brackets) with "http://", or while
// HTTPS runs "https://" and `HttpsNaam` when set, else the IP. For a caller (`VoorMelder`) under the
// desk's own authority, the plain "http://" address of the IP, as without HTTPS. The port follows ":"
// unless it is the scheme's own (443; for http 80 or unknown).
std::string DienstAdres(const DienstAdresGegevens& g, const std::function<std::string()>& lokaalIP);

// The address on which this machine reaches the outside (the local side of a
// UDP socket connected to a documentation address: nothing is sent), else
// the first non-loopback, non-link-local IPv4 interface address; empty when
// there is none.
std::string LokaalIP();

// The choice LokaalIP makes, given the probe's local address (empty when the
// probe failed) and the interface addresses in order, all as numeric text.
std::string KiesLokaalIP(std::string_view probe, const std::vector<std::string>& interfaces);

}  // namespace orvanta::store
