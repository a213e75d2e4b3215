// The user record that travels through the whole desk, and the role words.
//
// A `Gebruiker` is a plain value: the signed-in user of every request is a
// copy of it. Its predicates look only at the record, never at the database,
// and never at `Actief` or `Verloopt` (sign-in and sessions check those).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::store {

// Role words, compared exactly (case counts).
inline constexpr std::string_view RolBeheerder = "beheerder";
inline constexpr std::string_view RolAgent = "agent";
inline constexpr std::string_view RolMelder = "melder";
inline constexpr std::string_view RolManager = "manager";
inline constexpr std::string_view RolServiceManager = "servicemanager";

struct Gebruiker {
    std::int64_t ID = 0;
    std::string Naam;
    std::string Email;   // as stored: trimmed and lower-case when the store wrote it
    std::string Rol;     // base role: beheerder, agent or melder
    std::string Rollen;  // every row of user_rollen joined with ",", base role included, no fixed order
    bool Actief = false;
    std::string Verloopt;  // account expiry in stored-time form; empty = none
    std::string LoginWijze;
    std::string Foto;  // path relative to the data folder
    std::string FotoMime;
    bool TotpAan = false;
    bool TfaVerplicht = true;
    bool Uitgesloten = false;
    std::string Voornaam;  // left empty by the store's readers

    // True when the base role is `rol`, or an element of `Rollen` (split on
    // "," and trimmed) is exactly `rol`.
    bool HeeftRol(std::string_view rol) const;
    bool IsBeheerder() const { return HeeftRol(RolBeheerder); }
    // Agent, manager or service manager.
    bool IsAgent() const;
    bool IsManager() const { return HeeftRol(RolManager); }
    bool IsServiceManager() const { return HeeftRol(RolServiceManager); }
    // May use the staff side: an agent-like role or administrator. Callers may not.
    bool MagInloggen() const { return IsAgent() || IsBeheerder(); }
    // Display names of the held roles, in the order Gebruiker, Agent,
    // Beheerder, Service manager ("manager" has no display name here).
    std::vector<std::string> RolNamen() const;
};

// Whether sign-in lets `g` onto the staff side at `nu`: a staff role, active, an
// address to sign in with, and not expired (an expiry that cannot be read counts as
// passed). How he proves who he is (password, mailed code, Microsoft) is each sign-in's
// own question. The import of a whole installation counts an administrator only when
// this holds.
bool KanAanmelden(const Gebruiker& g, std::chrono::system_clock::time_point nu);

// Whether staff can sign in with Microsoft 365, from the settings `ms_client` and
// `ms_functies`: an application is set and sign-in is among the chosen functions (no
// choice made means all of them).
bool MsAanmeldenIngesteld(std::string_view client, std::string_view functies);

// A user whose directory photo is due.
struct FotoKandidaat {
    std::int64_t ID = 0;
    std::string EntraID;
};

// The local-model-server preference of a user.
struct AILokaal {
    bool Aan = false;
    std::string Adres;
    std::string Model;
};

// Whether a name begins with initials: at least two words, the first made of
// upper-case letters each optionally followed by "." and either ending in "."
// or exactly one character long ("J. Jansen", "J Jansen", "J.P. Jansen"; not
// "AB Jansen", not "Jansen").
bool BeginMetVoorletters(std::string_view naam);

// Whether one word consists of initials only (upper-case letters, each
// optionally followed by "."), as BeginMetVoorletters tests its first word.
bool IsVoorletters(std::string_view woord);

}  // namespace orvanta::store
