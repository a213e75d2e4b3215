// Shared pieces of the store's user code; internal to the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "sqlite/sqlite.h"
#include "store/gebruiker.h"
#include "store/gebruikers.h"

namespace orvanta::store {

// A caller account that nothing else keeps, as a condition on `users u`: base role
// melder, no password, not from the directory, not marked by hand.
inline const std::string Verwijderbaar =
    "u.rol = 'melder' AND u.wachtwoord_hash IS NULL AND coalesce(u.bron, '') <> 'entra' "
    "AND coalesce(u.uitgesloten, 0) = 0";
// Such a caller with no ticket outside the trash (the callers without tickets).
inline const std::string MelderZonderTickets =
    Verwijderbaar + " AND NOT EXISTS (SELECT 1 FROM tickets t WHERE t.melder_id = u.id AND t.verwijderd_op IS NULL)";

// The conditions of a callers filter on `users u`, with the values they bind in order.
struct MelderVoorwaarden {
    std::string waar;
    std::vector<std::string> waarden;
};
MelderVoorwaarden melderVoorwaarden(const MelderZoek& zoek);

// The thirteen columns of a whole user, for "SELECT <these> FROM users u".
extern const char* const GebruikerKolommen;

// Reads a user from the thirteen columns starting at `eerste`.
store::Gebruiker scanGebruiker(const sqlite::Statement& st, int eerste = 0);

// The role word of a form: exactly beheerder, agent or melder, else agent.
std::string rolVanFormulier(std::string_view rol);

// A refusal by the unique address becomes "het adres %s is al in gebruik".
Fout dubbelAdres(Fout f, const std::string& adres);

// Links the caller-less tickets of that address to the user (errors ignored).
Leeg koppelTickets(sqlite::Database& db, std::int64_t id, std::string_view email);

// The SHA-256 of a token or code as 64 lower-case hexadecimal characters:
// the only form in which sign-in codes and tokens are stored.
std::string hashToken(std::string_view token);

}  // namespace orvanta::store
