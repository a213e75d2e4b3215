// Fuzz target for the manifest reader: a page from the update server, the
// manifest found in it, its canonical form and the version comparison.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/feed.h"
#include "update/json.h"

using namespace orvanta::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view pagina(reinterpret_cast<const char*>(data), size);
    // A valid point of P-256 (the generator), so the signature check runs to its end.
    static const Bron bron{.host = "updates.example",
                           .sleutel =
                               "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                               "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"};
    if (auto stuk = manifestStuk(pagina)) {
        (void)Echt(bron, *stuk, "productie");
        // The canonical form is itself canonical: reading it back writes the same bytes.
        const std::string een = canoniekZonder(*stuk);
        if (!een.empty() && canoniekZonder(een) != een) __builtin_trap();
    }
    (void)Nieuwer(pagina.substr(0, size / 2), pagina.substr(size / 2));
    return 0;
}
