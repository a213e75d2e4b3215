// The kinds of a ticket: one type and one stored text for each.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvanta::store {

enum class TicketSoort { storing, aanvraag, vraag, wijziging };

// Every kind, in the order the pages show them.
inline constexpr std::array TicketSoorten{TicketSoort::storing, TicketSoort::aanvraag, TicketSoort::vraag,
                                          TicketSoort::wijziging};
// The kind a ticket gets when none, or no known one, is given.
inline constexpr TicketSoort StandaardSoort = TicketSoort::storing;

// The text the database stores and forms send ("aanvraag").
std::string_view SoortTekst(TicketSoort soort);
// The kind of a stored or sent text (compared exactly); nothing for any other text.
std::optional<TicketSoort> LeesTicketSoort(std::string_view tekst);
// Whether a text is one of the kinds.
bool IsTicketSoort(std::string_view tekst);
// The stored text of the kind a text names, else that of StandaardSoort.
std::string_view SoortTekstOfStandaard(std::string_view tekst);

}  // namespace orvanta::store
