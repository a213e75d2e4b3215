// Fuzz target for reading a token's claims: the text Microsoft's token endpoint
// returns as access or ID token, and the address and tenant read from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/graph.h"

using namespace orvanta::graph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view token(reinterpret_cast<const char*>(data), size);
    Claims c = LeesClaims(token);
    std::string adres = c.Adres();
    // The address is one of the three claims, trimmed, with an "@".
    if (!adres.empty() && adres.find('@') == std::string::npos) __builtin_trap();
    (void)c.MetMFA();
    (void)TenantUitToken(token);
    (void)KnipUtf8(token, size / 2);
    return 0;
}
