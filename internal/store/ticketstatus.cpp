/*
 * Turns ticket statuses into stored texts and back, and builds SQL conditions from groups of them.
 * Reading, comparing and the SQL all take their texts from StatusTekst, so they cannot drift
 * apart. Reading walks AlleStatussen, so a status left out of that array would not be read back.
 */
#include "store/ticketstatus.h"

#include <algorithm>

namespace orvanta::store {

std::string_view StatusTekst(TicketStatus status) {
    switch (status) {
        case TicketStatus::nieuw:
            return "nieuw";
        case TicketStatus::in_behandeling:
            return "in_behandeling";
        case TicketStatus::wacht:
            return "wacht";
        case TicketStatus::opgelost:
            return "opgelost";
        case TicketStatus::gesloten:
            return "gesloten";
    }
    // Reached only by a value outside the enum.
    return {};
}

std::optional<TicketStatus> LeesTicketStatus(std::string_view tekst) {
    for (TicketStatus s : AlleStatussen)
        if (StatusTekst(s) == tekst) return s;
    return std::nullopt;
}

TicketStatus StatusVanTekst(std::string_view tekst) {
    return LeesTicketStatus(tekst).value_or(TicketStatus::nieuw);
}

bool IsStatus(std::string_view tekst, TicketStatus status) {
    return StatusTekst(status) == tekst;
}

bool StatusIn(std::string_view tekst, std::span<const TicketStatus> statussen) {
    return std::any_of(statussen.begin(), statussen.end(), [&](TicketStatus s) { return IsStatus(tekst, s); });
}

bool StatusIn(TicketStatus status, std::span<const TicketStatus> statussen) {
    return std::find(statussen.begin(), statussen.end(), status) != statussen.end();
}

// The texts hold no quotes, so they need no escaping. An empty span gives "IN ()", which SQLite
// accepts and which matches no row.
std::string StatusInSql(std::string_view kolom, std::span<const TicketStatus> statussen) {
    std::string sql = std::string(kolom) + " IN (";
    for (size_t i = 0; i < statussen.size(); ++i) {
        if (i > 0) sql += ',';
        sql += '\'';
        sql += StatusTekst(statussen[i]);
        sql += '\'';
    }
    return sql + ")";
}

}  // namespace orvanta::store
