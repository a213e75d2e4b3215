// Search texts and entered dates as people type them: nothing crashes, the
// search words keep their promises, and a full-text query always closes its quotes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/ticket.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view tekst(reinterpret_cast<const char*>(data), size);
    using namespace orvanta::store;

    (void)parseTicketTijd(tekst);
    (void)volgordeSQL(tekst);

    const auto woorden = zoekwoorden(tekst);
    if (woorden.size() > 12) std::abort();
    for (const auto& w : woorden) {
        if (orvanta::text::Length(w) < 3 || w.find(' ') != std::string::npos) std::abort();
    }
    // Quotes come in pairs: a word never ends the phrase early.
    for (const std::string& q : {ftsZoekopdracht(tekst), ftsOf(woorden)}) {
        std::size_t quotes = 0;
        for (char c : q) quotes += c == '"';
        if (quotes % 2 != 0) std::abort();
    }
    return 0;
}
