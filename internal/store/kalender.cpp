#include "store/kalender.h"

#include "store/store.h"

namespace orvanta::store {

sla::Kalender Kalender(Store& opslag) {
    return sla::StandaardKalender(
        opslag.InstellingOf("werkdagen", "1,2,3,4,5"), opslag.InstellingOf("werkdag_van", "08:00"),
        opslag.InstellingOf("werkdag_tot", "17:30"), opslag.InstellingOf("tijdzone", "Europe/Amsterdam"));
}

bool TermijnenAutomatisch(Store& opslag) {
    return opslag.Instelling("termijn_automatisch") == "1";
}

namespace {
// Working minutes to a deadline: at most about ten years of working days, so that
// adding them to a moment stays well inside its range.
constexpr int64_t kMaxMinuten = 10'000'000;
}  // namespace

sla::Zone Tijdzone(Store& opslag) {
    // Pages format a date per row; the zone database search is done again only when the setting changes.
    thread_local std::string laatsteNaam;
    thread_local sla::Zone laatsteZone;
    std::string naam = opslag.InstellingOf("tijdzone", "Europe/Amsterdam");
    if (naam != laatsteNaam) {
        laatsteZone = sla::Zone::Zoek(naam).value_or(sla::Zone::UTC());
        laatsteNaam = std::move(naam);
    }
    return laatsteZone;
}

int64_t TermijnMinuten(Store& opslag, std::string_view soort, int64_t prioriteit) {
    const bool reactie = soort == "reactie";
    if (prioriteit >= 1 && prioriteit <= 3) {
        const std::string sleutel =
            std::string(reactie ? "sla_reactie_" : "sla_oplossing_") + std::to_string(prioriteit);
        if (const int64_t minuten = opslag.InstellingGetal(sleutel, {.standaard = 0, .min = 0, .max = kMaxMinuten});
            minuten > 0)
            return minuten;
    }
    return reactie
               ? opslag.InstellingGetal("sla_reactie_standaard", {.standaard = 240, .min = 1, .max = kMaxMinuten})
               : opslag.InstellingGetal("sla_oplossing_standaard", {.standaard = 960, .min = 1, .max = kMaxMinuten});
}

}  // namespace orvanta::store
