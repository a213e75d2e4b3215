// Sealed texts from outside (a database or an imported file): opening never
// crashes, a text in no sealed form never opens, and sealing round-trips.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "secret/secret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view tekst(reinterpret_cast<const char*>(data), size);
    const std::string sleutel(32, 's');
    using namespace orvanta::secret;

    const std::string open = Ontsleutel(sleutel, tekst);
    if (!IsVerzegeld(tekst) && open != tekst) std::abort();
    if (IsVerzegeld(tekst) && !HeeftVerzegeldeVorm(tekst) && !open.empty()) std::abort();

    auto verzegeld = Versleutel(sleutel, tekst);
    if (!verzegeld || !HeeftVerzegeldeVorm(*verzegeld) || Ontsleutel(sleutel, *verzegeld) != tekst) std::abort();
    return 0;
}
