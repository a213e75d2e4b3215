// The relay's message to the desk's Teams bot, as the bot endpoint reads it: any bytes
// must end in a message or nothing, never in a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/api/bot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)orvanta::web::leesBotBericht(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
