// Fuzz target: any bytes as an HTML mail body.
#include "htmltekst/htmltekst.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out = orvanta::htmltekst::Tekst(std::string_view(reinterpret_cast<const char*>(data), size));
    // The result never begins or ends with a line break.
    if (!out.empty() && (out.front() == '\n' || out.back() == '\n')) __builtin_trap();
    return 0;
}
