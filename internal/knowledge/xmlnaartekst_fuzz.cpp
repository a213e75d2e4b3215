// Fuzz target: any bytes as the XML member of an Office or OpenDocument file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "knowledge/tekst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string tekst = orvanta::knowledge::xmlNaarTekst(std::string_view(reinterpret_cast<const char*>(data), size));
    // Every tag is gone: a "<" left over can only come from a decoded "&lt;".
    if (tekst.size() > size) __builtin_trap();
    return 0;
}
