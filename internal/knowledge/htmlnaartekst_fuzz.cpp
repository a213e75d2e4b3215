// Fuzz target: any bytes as a web page or HTML document, through to its chunks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "knowledge/tekst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string tekst = orvanta::knowledge::htmlNaarTekst(std::string_view(reinterpret_cast<const char*>(data), size));
    if (tekst.find("\n\n\n") != std::string::npos) __builtin_trap();
    for (const auto& brok : orvanta::knowledge::Brokken(tekst)) {
        if (brok.empty() || brok.size() > 900) __builtin_trap();
        if (brok.front() == ' ' || brok.front() == '\n' || brok.back() == ' ' || brok.back() == '\n') __builtin_trap();
    }
    return 0;
}
