#include "store/store.h"

namespace orvanta::store {

sla::Kalender Store::Kalender() {
    return sla::StandaardKalender(InstellingOf("werkdagen", "1,2,3,4,5"), InstellingOf("werkdag_van", "08:00"),
                                  InstellingOf("werkdag_tot", "17:30"), InstellingOf("tijdzone", "Europe/Amsterdam"));
}

bool Store::TermijnenAutomatisch() {
    return Instelling("termijn_automatisch") == "1";
}

int64_t Store::TermijnMinuten(std::string_view soort, int64_t prioriteit) {
    return slaMinuten(soort, prioriteit);
}

namespace {
// Working minutes to a deadline: at most about ten years of working days, so that
// adding them to a moment stays well inside its range.
constexpr int64_t kMaxMinuten = 10'000'000;
}  // namespace

sla::Zone Store::Tijdzone() {
    return sla::Zone::Zoek(InstellingOf("tijdzone", "Europe/Amsterdam")).value_or(sla::Zone::UTC());
}

int64_t Store::slaMinuten(std::string_view soort, int64_t prioriteit) {
    const bool reactie = soort == "reactie";
    if (prioriteit >= 1 && prioriteit <= 3) {
        const std::string sleutel =
            std::string(reactie ? "sla_reactie_" : "sla_oplossing_") + std::to_string(prioriteit);
        if (const int64_t minuten = InstellingGetal(sleutel, {.standaard = 0, .min = 0, .max = kMaxMinuten}); minuten > 0)
            return minuten;
    }
    return reactie ? InstellingGetal("sla_reactie_standaard", {.standaard = 240, .min = 1, .max = kMaxMinuten})
                   : InstellingGetal("sla_oplossing_standaard", {.standaard = 960, .min = 1, .max = kMaxMinuten});
}

}  // namespace orvanta::store
