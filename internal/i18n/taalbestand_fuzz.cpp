// Fuzz target: any bytes as an uploaded language file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "i18n/catalogus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanta::i18n;
    static const Bundel nl =
        *Controleer("nl", R"({"a": "Hallo {naam}", "b": {"one": "1 ticket", "other": "{n} tickets"}, "c": "x"})", {})
             .bundel;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Controle c = Controleer("en", bytes, nl);
    if (!c.bundel) return 0;
    // What the catalogue writes must read back as the same texts.
    auto geschreven = Opmaken(*c.bundel);
    if (!geschreven) __builtin_trap();
    Controle terug = Controleer("en", *geschreven, nl);
    if (!terug.bundel || *terug.bundel != *c.bundel) __builtin_trap();
    return 0;
}
