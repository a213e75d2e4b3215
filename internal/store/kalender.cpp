/*
 * Turns the desk's settings into a working-time calendar, a time zone and allowed minutes per
 * priority. Settings are read from the store at each call, so a change takes effect at the next
 * one. Just the zone found for a name is kept, separately per thread.
 */
#include "store/kalender.h"

#include "store/store.h"

namespace orvanta::store {

sla::Kalender Kalender(Store& opslag) {
    return sla::StandaardKalender(opslag.InstellingOf(store::inst::Werkdagen, "1,2,3,4,5"),
                                  opslag.InstellingOf(store::inst::WerkdagVan, "08:00"),
                                  opslag.InstellingOf(store::inst::WerkdagTot, "17:30"),
                                  opslag.InstellingOf(store::inst::Tijdzone, "Europe/Amsterdam"));
}

bool TermijnenAutomatisch(Store& opslag) {
    return opslag.Aan(store::inst::TermijnAutomatisch);
}

sla::Zone Tijdzone(Store& opslag) {
    // Pages format a date per row; the zone database search is done again only when the setting changes.
    thread_local std::string laatsteNaam;
    thread_local sla::Zone laatsteZone;
    std::string naam = opslag.InstellingOf(store::inst::Tijdzone, "Europe/Amsterdam");
    if (naam != laatsteNaam) {
        // The name is remembered even when the lookup fails, so an unknown zone gives UTC without
        // a new search at each call.
        laatsteZone = sla::Zone::Zoek(naam).value_or(sla::Zone::UTC());
        laatsteNaam = std::move(naam);
    }
    return laatsteZone;
}

int64_t TermijnMinuten(Store& opslag, std::string_view soort, int64_t prioriteit) {
    const bool reactie = soort == "reactie";
    // Also guards the array index below: priority 1 reads element 0, while 0 or 4 goes straight to
    // the standard value.
    if (prioriteit >= 1 && prioriteit <= 3) {
        static constexpr const InstellingDef* reacties[] = {&inst::SlaReactie1, &inst::SlaReactie2, &inst::SlaReactie3};
        static constexpr const InstellingDef* oplossingen[] = {&inst::SlaOplossing1, &inst::SlaOplossing2,
                                                               &inst::SlaOplossing3};
        const InstellingDef& def = *(reactie ? reacties : oplossingen)[prioriteit - 1];
        // Zero or less counts as not set for this priority.
        if (const int64_t minuten = opslag.Getal(def); minuten > 0) return minuten;
    }
    return reactie ? opslag.Getal(inst::SlaReactieStandaard) : opslag.Getal(inst::SlaOplossingStandaard);
}

}  // namespace orvanta::store
