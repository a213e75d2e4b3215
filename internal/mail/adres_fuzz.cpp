// Header texts read as one address, and encoded words decoded: any bytes give
// a result, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/adres.h"
#include "mail/afzender.h"
#include "mail/woorden.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta;
    std::string_view tekst(reinterpret_cast<const char*>(data), size);
    auto a = mail::leesAdres(tekst);
    if (!a.Adres.empty() && a.Adres.find('@') == std::string::npos) __builtin_trap();
    (void)mail::decodeWoorden(tekst);
    // The text split in two gives a pattern and a text for the wildcard matcher.
    auto midden = tekst.size() / 2;
    (void)mail::Wildcard(tekst.substr(0, midden), tekst.substr(midden));
    return 0;
}
