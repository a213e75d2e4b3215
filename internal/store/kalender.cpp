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

int64_t Store::slaMinuten(std::string_view soort, int64_t prioriteit) {
    const bool reactie = soort == "reactie";
    if (prioriteit >= 1 && prioriteit <= 3) {
        const std::string sleutel =
            std::string(reactie ? "sla_reactie_" : "sla_oplossing_") + std::to_string(prioriteit);
        if (const int64_t minuten = InstellingInt(sleutel, 0); minuten > 0) return minuten;
    }
    return reactie ? InstellingInt("sla_reactie_standaard", 240) : InstellingInt("sla_oplossing_standaard", 960);
}

}  // namespace orvanta::store
