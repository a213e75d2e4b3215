// Calendars from arbitrary setting texts: every computation ends, never goes
// backwards, and counts no negative minutes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sla/sla.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view invoer(reinterpret_cast<const char*>(data), size);
    std::string_view delen[5];
    for (auto& deel : delen) {
        const size_t eind = invoer.find('\n');
        deel = invoer.substr(0, eind);
        invoer = eind == std::string_view::npos ? std::string_view() : invoer.substr(eind + 1);
    }
    using namespace orvanta::sla;
    const Kalender k = StandaardKalender(delen[0], delen[1], delen[2], delen[3]);

    // Start, minutes and span from the last line's bytes, within a few years of 2026.
    uint64_t getal = 0;
    for (char c : delen[4]) getal = getal * 131 + static_cast<unsigned char>(c);
    const Moment start = Moment{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}} +
                         std::chrono::seconds{static_cast<int64_t>(getal % (3 * 366 * 86400))};
    const int64_t minuten = static_cast<int64_t>((getal >> 20) % 200'000) - 1000;
    const auto span = std::chrono::minutes{static_cast<int64_t>((getal >> 7) % (2 * 366 * 1440))};

    const Moment deadline = k.Plus(start, minuten);
    if (minuten > 0 && deadline < start) std::abort();
    if (minuten <= 0 && deadline != start) std::abort();
    const int64_t tussen = k.Tussen(start, start + span);
    if (tussen < 0 || tussen > span.count()) std::abort();
    (void)k.VolgendeStart(start);
    return 0;
}
