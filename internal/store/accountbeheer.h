// Operations on accounts that change several rows at once: the first administrator, a
// staff member's whole record, the password and profile, and the authenticator. Each holds
// its own transaction, so a failure anywhere leaves the account as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/gebruiker.h"
#include "store/gebruikers.h"

namespace orvanta::store {

class Store;

// The refusal when a change would leave the desk without an active administrator.
inline constexpr std::string_view kLaatsteBeheerder = "dit is de laatste beheerder";

// The first administrator: the account with base role beheerder and the extra role agent,
// and the settings a new desk starts with; its id. Nothing when an administrator exists
// already, also when another first sign-in made one a moment ago.
Uitkomst<std::optional<int64_t>> MaakEersteBeheerder(Store& st, std::string_view naam, std::string_view email,
                                                     std::string_view wachtwoord);

// Everything the staff form sets for one account.
struct AgentWijziging {
    int64_t id = 0;
    std::string naam;
    std::string email;
    std::string rol;       // base role
    std::string verloopt;  // stored time, or empty
    std::vector<std::string> extraRollen;
    bool operationeel = false;  // works tickets: joins the default team
    bool tfaVerplicht = false;
    std::string teamsChat;
    std::optional<bool> aiLokaal;  // only when the form showed the choice
    std::vector<int64_t> regels;   // notification rules he subscribes to
    bool regelsBijRol = false;     // each role new to him brings its default subscriptions
};

// A new staff member as the agents page adds him.
struct NieuweAgent {
    std::string naam;
    std::string email;
    std::string rol;         // base role
    std::string wachtwoord;  // empty: he is invited to choose one
    std::string verloopt;    // stored time, or empty
    std::vector<std::string> extraRollen;
    bool operationeel = false;  // works tickets: joins the default team
    bool tfaVerplicht = false;
};

// Makes the account with its expiry, roles, default team, the default subscriptions of
// his roles and the second-factor choice, all or nothing. Gives the new id.
Uitkomst<int64_t> VoegAgentToe(Store& st, const NieuweAgent& a);

// Writes the whole staff record. Taking the administrator role from the last active
// administrator is refused with kLaatsteBeheerder (kind geweigerd).
Leeg WijzigAgent(Store& st, const AgentWijziging& w);

// A new password, and every session of the user but `sessie` (a token) ends with it.
Leeg ZetNieuwWachtwoord(Store& st, int64_t userID, std::string_view wachtwoord, std::string_view sessie);
// Name and address, and the first name when given.
Leeg BewaarProfiel(Store& st, int64_t userID, std::string_view naam, std::string_view email,
                   const std::optional<std::string>& voornaam);

// Switches the authenticator on as the second step and gives the new recovery codes.
Uitkomst<std::vector<std::string>> ZetAuthenticatorAan(Store& st, int64_t userID);
// Switches the authenticator off and forgets its secret.
Leeg ZetAuthenticatorUit(Store& st, int64_t userID);

// Which of the chosen accounts a bulk action of the callers page may touch.
struct MelderSelectie {
    std::vector<int64_t> ids;                   // to act on, in the order chosen
    std::vector<store::Gebruiker> voorbeelden;  // the first kMelderVoorbeelden of them that exist
    int64_t overgeslagen = 0;                   // no caller, or the acting user himself
    int64_t uitEntra = 0;                       // directory users left out of "verwijderen"
};
inline constexpr size_t kMelderVoorbeelden = 8;
// What a bulk action was asked for: the ticked ids, or, with a filter, every caller the
// callers list keeps for it, in list order.
struct MelderKeuze {
    std::vector<int64_t> ids;
    std::optional<MelderZoek> filter;
};
// The page acts on callers only, as its single-caller routes do: agents and administrators
// are managed under Agents, nobody acts on his own account, a directory user is not deleted
// (the next sync would bring him back), and only an administrator touches an administrator.
// A ticked id that names no account stays chosen (acting on it changes nothing). One read
// of the chosen accounts.
Uitkomst<MelderSelectie> SelecteerMelders(Store& st, const store::Gebruiker& door, std::string_view actie,
                                          const MelderKeuze& keuze);
// Carries out a bulk action ("handmatig", "vrijgeven", "verwijderen", "aanzetten",
// "uitzetten", "promoveer") on `ids` in one transaction. As with the single actions, an
// account that cannot be changed is logged and skipped.
Leeg VoerMelderActieUit(Store& st, std::string_view actie, const std::vector<int64_t>& ids);

}  // namespace orvanta::store
