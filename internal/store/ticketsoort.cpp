/*
 * Converts ticket kinds to text and back; reading searches the writing switch, so the two
 * spellings cannot drift apart.
 */
#include "store/ticketsoort.h"

namespace orvanta::store {

std::string_view SoortTekst(TicketSoort soort) {
    switch (soort) {
        case TicketSoort::storing:
            return "storing";
        case TicketSoort::aanvraag:
            return "aanvraag";
        case TicketSoort::vraag:
            return "vraag";
        case TicketSoort::wijziging:
            return "wijziging";
    }
    // Reached only by a value outside the four cases.
    return {};
}

std::optional<TicketSoort> LeesTicketSoort(std::string_view tekst) {
    // The match is exact, case included: "Storing" gives nullopt.
    for (TicketSoort s : TicketSoorten)
        if (SoortTekst(s) == tekst) return s;
    return std::nullopt;
}

bool IsTicketSoort(std::string_view tekst) {
    return LeesTicketSoort(tekst).has_value();
}

// Text that matches no kind, such as "Storing", yields the text of StandaardSoort.
std::string_view SoortTekstOfStandaard(std::string_view tekst) {
    return SoortTekst(LeesTicketSoort(tekst).value_or(StandaardSoort));
}

}  // namespace orvanta::store
