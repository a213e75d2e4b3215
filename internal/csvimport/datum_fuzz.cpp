// Fuzz target: any bytes as a date, in both orders and in a zone with daylight saving.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "csvimport/rijen.h"

using namespace orvanta::csvimport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto zone = orvanta::sla::Zone::Zoek("Europe/Amsterdam").value_or(orvanta::sla::Zone::UTC());
    const std::string_view tekst(reinterpret_cast<const char*>(data), size);
    for (bool dagEerst : {false, true}) {
        const auto moment = LeesDatum(tekst, dagEerst, zone);
        const auto dag = dagTekst(tekst, dagEerst, zone);
        if (moment.has_value() != !dag.empty()) __builtin_trap();
        if (!dag.empty() && dag.size() != 10) __builtin_trap();
    }
    (void)eersteDeelBoven12(tekst);
    return 0;
}
