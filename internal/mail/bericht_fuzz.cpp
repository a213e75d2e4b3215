// Raw messages as a mailbox delivers them: any bytes must end in a record or
// an error, never in a crash, a hang or memory beyond the caps per part.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/afzender.h"
#include "mail/bericht.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta;
    auto b = mail::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (b) {
        // The rules that read the parsed fields run on them as the intake would.
        (void)mail::EchteMelder({"example.org"}, *b);
        (void)mail::SchoonOnderwerp(b->Onderwerp);
    }
    return 0;
}
