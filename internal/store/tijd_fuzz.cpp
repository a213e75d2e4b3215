// Times and numbers typed by people or read from files: reading never crashes,
// a time that reads prints in the stored form and reads back to the same
// millisecond, and a number that reads is the same when printed and read again.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/store.h"
#include "store/tijd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view tekst(reinterpret_cast<const char*>(data), size);
    using namespace orvanta::store;

    const auto t = LeesTijd(tekst);
    // The stored form has four-digit years; an offset can carry a time just outside them.
    const auto jaar =
        t ? static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*t)}.year()) : 0;
    if (t && jaar >= 0 && jaar <= 9999) {
        const std::string opgeslagen = TijdTekst(*t);
        const auto terug = LeesTijd(opgeslagen);
        if (opgeslagen.size() != 24 || !terug || *terug != std::chrono::floor<std::chrono::milliseconds>(*t))
            std::abort();
    }
    // A text that is no time comes back as it is; a time always gives some text.
    static const orvanta::sla::Zone amsterdam = *orvanta::sla::Zone::Zoek("Europe/Amsterdam");
    if (!tekst.empty() && Formatteer(tekst, Patroon::datumTijd, amsterdam).empty()) std::abort();

    if (const auto n = LeesGeheelGetal(tekst)) {
        if (LeesGeheelGetal(std::to_string(*n)) != n) std::abort();
    }
    return 0;
}
