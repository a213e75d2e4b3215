// Graph's answers about mail as the Microsoft 365 mailbox reads them (the
// message list and a message's attachments): any bytes must end in records or
// an error, never in a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graph/postbus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta;
    const std::string_view tekst(reinterpret_cast<const char*>(data), size);
    (void)graph::LeesBerichten(tekst);
    (void)graph::LeesBijlagen(tekst);
    return 0;
}
