// Fuzz target: any bytes as a CSV file, mapped and turned into records of every kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "csvimport/rijen.h"
#include "csvimport/testhulp.h"
#include "text/text.h"

using namespace orvanta::csvimport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto tabel = LeesTekst(std::string(reinterpret_cast<const char*>(data), size));
    if (!tabel) return 0;
    // A file without headers or without records has to come back as an error, so a table that does
    // come back has at least one of each.
    if (tabel->Koppen.empty() || tabel->Regels == 0) __builtin_trap();
    // Whatever the bytes, what comes out is UTF-8.
    for (const auto& kop : tabel->Koppen)
        if (!orvanta::text::ValidUtf8(kop)) __builtin_trap();
    for (const auto& rij : test::alleRijen(*tabel))
        for (const auto& cel : rij)
            if (!orvanta::text::ValidUtf8(cel)) __builtin_trap();

    const auto utc = orvanta::sla::Zone::UTC();
    for (const auto& soort : Soorten) {
        const auto kolommen = Koppel(*tabel, soort, {}, Algemeen());
        if (kolommen.size() != tabel->Koppen.size()) __builtin_trap();
        // A column may be skipped, kept as extra where ExtraNaar lists the kind, or mapped to a
        // field of that kind. Any other role is a crash.
        for (const auto& k : kolommen)
            if (k.Rol != "overslaan" && !(k.Rol == "extra" && ExtraNaar.contains(soort)) && !IsVeld(soort, k.Rol))
                __builtin_trap();
        const size_t rijen = regels(*tabel, kolommen).size();
        // Each mapped row ends up in Lijst or is counted in Overgeslagen: with 10 rows and 7 in
        // Lijst, Overgeslagen has to be 3. A row lost or counted twice traps.
        auto binnen = [&](const auto& uit) {
            if (uit.Lijst.size() + static_cast<size_t>(uit.Overgeslagen) != rijen) __builtin_trap();
        };
        if (soort == "tickets") binnen(TicketsUit(*tabel, kolommen, Algemeen(), utc));
        if (soort == "gebruikers") binnen(GebruikersUit(*tabel, kolommen));
        if (soort == "apparaten") binnen(ApparatenUit(*tabel, kolommen, utc));
    }
    return 0;
}
