// Fuzz target for reading what an ACME server answers: every reader gets the
// same bytes, as a directory, an order, an authorisation, a problem document
// and a certificate chain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acme/intern.h"

using namespace orvanta::acme::intern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view invoer(reinterpret_cast<const char*>(data), size);
    if (auto d = LeesDirectory(invoer); d && (d->newNonce.empty() || d->newOrder.empty())) __builtin_trap();
    if (auto b = LeesBestelling(invoer); b && b->finalize.empty()) __builtin_trap();
    if (auto a = LeesAutorisatie(invoer)) {
        // The chosen challenge is one of the listed ones, of the asked type.
        for (std::string_view type : {"http-01", "dns-01"}) {
            const Challenge* c = LaatsteChallenge(*a, type);
            if (c && c->type != type) __builtin_trap();
        }
    }
    (void)LeesProbleem(invoer);
    if (auto keten = LeesKeten(invoer); keten && keten->empty()) __builtin_trap();
    return 0;
}
