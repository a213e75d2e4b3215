// Fuzz target: any bytes as a WebDAV server's PROPFIND answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "knowledge/webdav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto lijst = orvanta::knowledge::leesMultistatus(std::string_view(reinterpret_cast<const char*>(data), size));
    if (lijst)
        for (const auto& p : *lijst)
            if (p.lengte < 0) __builtin_trap();
    return 0;
}
