// What the Teams workers read from Graph: lists of chat messages and channel posts. Any
// bytes must end in records or an error, never in a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "teams/chat.h"
#include "teams/kanaal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta;
    const std::string_view tekst(reinterpret_cast<const char*>(data), size);
    (void)teams::LeesChatBerichten(tekst, "chat");
    (void)teams::LeesKanaalBerichten(tekst);
    return 0;
}
