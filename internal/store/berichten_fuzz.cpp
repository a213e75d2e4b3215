// Message texts typed by administrators: filling and the unknown-name scan
// never crash, every reported name stands in the text as a placeholder, and a
// value is inserted as it stands, never filled itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/berichten.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view tekst(reinterpret_cast<const char*>(data), size);
    using namespace orvanta::store;

    for (const std::string& naam : OnbekendeVariabelen(tekst)) {
        if (naam.empty() || tekst.find("{{" + naam + "}}") == std::string_view::npos) std::abort();
    }
    (void)VulBericht(tekst, {});
    // The text itself as the only value: whatever placeholders it holds stay in the result.
    const Waarden waarden{{"tekst", std::string(tekst)}};
    const std::string gevuld = VulBericht("<{{tekst}}>", waarden);
    if (gevuld.find(tekst) == std::string::npos && !tekst.empty()) std::abort();
    return 0;
}
