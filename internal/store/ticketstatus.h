// The statuses of a ticket: one type, one stored text for each, and the groups of
// statuses that queries and rules share.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanta::store {

enum class TicketStatus { nieuw, in_behandeling, wacht, opgelost, gesloten };

// Every status, in the order a ticket goes through them.
inline constexpr std::array AlleStatussen{TicketStatus::nieuw, TicketStatus::in_behandeling, TicketStatus::wacht,
                                          TicketStatus::opgelost, TicketStatus::gesloten};
// A ticket that still asks for work.
inline constexpr std::array OpenStatussen{TicketStatus::nieuw, TicketStatus::in_behandeling, TicketStatus::wacht};
// Open and not waiting for the caller.
inline constexpr std::array LopendeStatussen{TicketStatus::nieuw, TicketStatus::in_behandeling};
// Done with, one way or the other.
inline constexpr std::array AfgerondeStatussen{TicketStatus::opgelost, TicketStatus::gesloten};

// The text the database stores ("in_behandeling").
std::string_view StatusTekst(TicketStatus status);
// The status of a stored text; nothing for any other text.
std::optional<TicketStatus> LeesTicketStatus(std::string_view tekst);
// The status of a text read from the tickets table, whose CHECK allows the five alone;
// nieuw for any other text.
TicketStatus StatusVanTekst(std::string_view tekst);
// Whether a stored text is `status`.
bool IsStatus(std::string_view tekst, TicketStatus status);
// Whether a stored text is one of `statussen`.
bool StatusIn(std::string_view tekst, std::span<const TicketStatus> statussen);
// Whether the status is one of `statussen`.
bool StatusIn(TicketStatus status, std::span<const TicketStatus> statussen);
// "<kolom> IN ('nieuw','in_behandeling','wacht')": the statuses named one by one, in the
// form the status indexes serve.
std::string StatusInSql(std::string_view kolom, std::span<const TicketStatus> statussen);

}  // namespace orvanta::store
