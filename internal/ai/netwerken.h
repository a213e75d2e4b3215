// The desk's own networks: address ranges written by an administrator, one
// network or single address per entry, as the settings store them.
//
// Plain functions without state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::ai {

// One IPv4 or IPv6 network: its address with the host bits cleared, and the
// prefix length (at most 32 for IPv4, 128 for IPv6).
struct Netwerk {
    bool v6 = false;
    std::array<uint8_t, 16> adres{};  // IPv4 in the first four bytes
    int prefix = 0;

    // "address/prefix" in the usual short form ("10.0.5.20/32", "fd00::/8").
    std::string Tekst() const;
    bool operator==(const Netwerk&) const = default;
};

struct GelezenNetwerken {
    std::vector<Netwerk> netwerken;      // accepted, in input order
    std::vector<std::string> geweigerd;  // the refused entries as written, in input order
};

// Reads a list of networks separated by line breaks, blanks, tabs, commas or
// semicolons. An entry without "/" is one address (a /32 or /128 network); an
// entry with "/" is an address and prefix length, widened to the network that
// holds it. Entries that do not read, and networks wider than /8, are refused.
GelezenNetwerken LeesNetwerken(std::string_view tekst);

// The networks in their short text form, one per line (joined by line feeds).
std::string NetwerkenTekst(const std::vector<Netwerk>& netwerken);

}  // namespace orvanta::ai
