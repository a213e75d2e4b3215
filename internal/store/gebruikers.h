// People: users and roles, first names, passwords and sessions, one-time and recovery codes,
// pending sign-ins and API tokens. Codes and tokens are stored only as their SHA-256 in lower-case hex.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/apitoken.h"
#include "store/gebruiker.h"
#include "store/tijd.h"

namespace orvanta::store {

class Store;

// Readers return the database error; a few writers whose failure the caller cannot act on
// (last contact, photo attempts, a pending sign-in) log it and return nothing.

// -- users and roles (gebruikers.cpp). Addresses are kept trimmed and lower-case and looked
//    up case-insensitively; a duplicate gives "het adres <adres> is al in gebruik".
// The user with that id; kind geenRijen when there is none.
Uitkomst<store::Gebruiker> HaalGebruiker(Store& st, int64_t id);
Uitkomst<store::Gebruiker> GebruikerVoorEmail(Store& st, std::string_view email);
// The first user (lowest id) with that name, case-insensitively; a blank name is geenRijen.
Uitkomst<store::Gebruiker> GebruikerVoorNaam(Store& st, std::string_view naam);
// The user's directory id and chosen language (empty when none); geenRijen for no such user.
Uitkomst<std::string> EntraIDVan(Store& st, int64_t id);
Uitkomst<std::string> TaalVan(Store& st, int64_t id);
// Every user by base role (agent, beheerder, melder), then name.
Uitkomst<std::vector<store::Gebruiker>> LijstGebruikers(Store& st);
// Active users with base role beheerder or agent, by name.
Uitkomst<std::vector<store::Gebruiker>> LijstAgents(Store& st);
// Every user who is more than a caller (a base role other than melder, or the extra role
// agent, manager or service manager), active or not, by base role, then name. Reads the
// staff only, however many callers the desk has.
Uitkomst<std::vector<store::Gebruiker>> LijstStaf(Store& st);
// A filter of the callers list. `zoek`, already trimmed and lowered (text::ToLower), keeps
// a caller whose name, a space and address, lowered, contain it; `status` "actief",
// "uitgezet", "handmatig" (kept out of the directory sync) or "zonder_tickets" (as
// MeldersZonderTickets) keeps only those; any other status filters nothing.
struct MelderZoek {
    std::string zoek;
    std::string status;
};
// Where a page of callers starts: page number `pagina` (from 1), read from the nearer end
// of the list, or, for the page beside one just shown, after or before the key (name, id)
// of the row at its edge, so that each page costs what it shows.
struct MelderSleutel {
    std::string naam;
    int64_t id = 0;
};
struct MelderPlek {
    int64_t pagina = 1;
    std::optional<MelderSleutel> na;    // the rows after this one
    std::optional<MelderSleutel> voor;  // the rows before this one
};
struct MelderPagina {
    std::vector<store::Gebruiker> melders;  // by name, then id
    int64_t gevonden = 0;                   // every caller the filter keeps
    int64_t pagina = 1;                     // the page shown: the one asked for, within 1..paginas
    int64_t paginas = 1;
};
// One page of the callers (base role melder) the filter keeps, `perPagina` of them. A key
// counts only with the page number it was given for; past the last page is the last page.
Uitkomst<MelderPagina> MeldersOpPagina(Store& st, const MelderZoek& zoek, const MelderPlek& plek, int64_t perPagina);
Uitkomst<bool> BestaatBeheerder(Store& st);
Uitkomst<int64_t> TelGebruikers(Store& st);    // every user of every role, active or not
Uitkomst<int64_t> TelBeheerders(Store& st);    // active, base role beheerder
Uitkomst<int64_t> TelOperationeel(Store& st);  // active agents, managers and service managers (base or extra role)
// A new user with the base role's row in user_rollen. Role words other than exactly
// beheerder, agent or melder become agent. A non-empty password needs 8..72 bytes.
Uitkomst<int64_t> MaakGebruiker(Store& st, std::string_view naam, std::string_view email, std::string_view rol,
                                std::string_view wachtwoord);
// The id of the user with that address (any role or state), or a new caller. An empty
// address gives 0 and makes nothing.
Uitkomst<int64_t> ZoekOfMaakMelder(Store& st, std::string_view naam, std::string_view email);
void RaakAan(Store& st, int64_t id);  // a caller's last contact; a failure is logged
Leeg ZetActief(Store& st, int64_t id, bool actief);
Leeg MaakAgent(Store& st, int64_t id);  // caller -> agent; others unchanged
Leeg voegRolToe(Store& st, int64_t id, std::string_view rol);
// Replaces the extra global roles; only agent and manager are kept.
Leeg ZetRollen(Store& st, int64_t id, const std::vector<std::string>& rollen);
Leeg WijzigGebruiker(Store& st, int64_t id, std::string_view naam, std::string_view email, std::string_view rol,
                     std::string_view verloopt);
Leeg WijzigProfiel(Store& st, int64_t id, std::string_view naam, std::string_view email);
// Deletes the user and clears him as owner of devices. The last active administrator
// is refused with "dit is de laatste beheerder". An unknown id is no error.
Leeg VerwijderGebruiker(Store& st, int64_t id);
Leeg ZetFoto(Store& st, int64_t id, std::string_view pad, std::string_view mime);
Leeg VerwijderFoto(Store& st, int64_t id);
Uitkomst<std::vector<FotoKandidaat>> FotoKandidaten(Store& st, Moment moment, int maximum);
// The photo sync's bookkeeping; a failure is logged, and the next run tries again.
void ZetFotoGeprobeerd(Store& st, int64_t id);
void ZetFotoUitEntra(Store& st, int64_t id, std::string_view pad, std::string_view mime);
Leeg ZetTaal(Store& st, int64_t id, std::string_view taal);         // empty stores none
void koppelTickets(Store& st, int64_t id, std::string_view email);  // a failure is logged
// -- first names and local AI (voornamen.cpp)
// Each first-name reader gives geenRijen for no such user, and empty text for no name.
Uitkomst<std::string> Voornaam(Store& st, int64_t userID);  // the directory's first name, else the own one
Uitkomst<std::string> VoornaamUitEntra(Store& st, int64_t userID);
Uitkomst<std::string> EigenVoornaam(Store& st, int64_t userID);
Leeg ZetVoornaam(Store& st, int64_t userID, std::string_view voornaam);  // blank stores none
// The first name, else the first word of the name; empty when the name begins with initials.
Uitkomst<std::string> Roepnaam(Store& st, const store::Gebruiker& g);
// The name with its leading initials replaced by the first name.
Uitkomst<std::string> VolledigeNaam(Store& st, const store::Gebruiker& g);
// The user's local-model preference; the standard address when none is stored.
Uitkomst<AILokaal> AILokaalVan(Store& st, int64_t userID);
Leeg ZetAILokaalToegestaan(Store& st, int64_t userID, bool aan);
Leeg ZetAILokaalVoorkeur(Store& st, int64_t userID, std::string_view adres, std::string_view model);
Leeg ZetAILokaal(Store& st, int64_t userID, const AILokaal& ai);
// -- passwords and sessions (sessies.cpp). Where `gelezen` is given it receives whatever
//    user record was read, also with an error (an inactive account's session, for one).
// Errors: "e-mailadres of wachtwoord is onjuist" (unknown, inactive, no password, wrong),
// "dit account is verlopen; vraag een beheerder om het te verlengen" (only after a correct
// password). An older scrypt hash is accepted and replaced by bcrypt.
Uitkomst<store::Gebruiker> ControleerWachtwoord(Store& st, std::string_view email, std::string_view wachtwoord,
                                                store::Gebruiker* gelezen = nullptr);
Leeg WijzigWachtwoord(Store& st, int64_t userID, std::string_view wachtwoord);
Uitkomst<bool> HeeftWachtwoord(Store& st, int64_t userID);  // geenRijen for no such user
// A session ending `dagen` x 24 hours from now; returns the token (43 characters).
Uitkomst<std::string> MaakSessie(Store& st, int64_t userID, int dagen);
// The session's user. Errors: "geen sessie", "sessie verlopen" (unknown, ended, idle,
// account expired), "account is uitgezet".
Uitkomst<store::Gebruiker> Sessie(Store& st, std::string_view token, store::Gebruiker* gelezen = nullptr);
// Ending sessions. A session that could not be removed stays valid, so callers answer
// the error (a sign-out that failed says so).
Leeg VerwijderSessie(Store& st, std::string_view token);
Leeg VerwijderAndereSessies(Store& st, int64_t userID, std::string_view token);
Leeg RuimSessiesOp(Store& st);  // sessions past their end
// -- one-time codes, second factor, pending sign-ins (codes.cpp)
// A six-digit code valid `minuten` minutes (15 when 0 or less); ends older unused codes
// of the same user and purpose.
Uitkomst<std::string> MaakCode(Store& st, int64_t userID, std::string_view doel, int minuten);
// When the newest code of that purpose was made; empty when none.
Uitkomst<std::string> LaatsteCodeTijd(Store& st, int64_t userID, std::string_view doel);
// Accepts the newest usable code once; five wrong tries end it. Errors: "vul de code in",
// "deze code is verlopen of al gebruikt", "te vaak geprobeerd; vraag een nieuwe code aan",
// "de code klopt niet". Safe under concurrent calls.
Leeg ControleerCode(Store& st, int64_t userID, std::string_view doel, std::string_view code);
Leeg ZetWachtwoordMetCode(Store& st, int64_t userID, std::string_view wachtwoord);
Leeg ZetLoginWijze(Store& st, int64_t userID, std::string_view wijze);
// The authenticator secret, opened; empty when none (or when it cannot be opened).
Uitkomst<std::string> TotpGeheim(Store& st, int64_t userID);
Leeg ZetTotpGeheim(Store& st, int64_t userID, std::string_view geheim);
Leeg ZetTotpAan(Store& st, int64_t userID, bool aan);
Leeg ZetTfaVerplicht(Store& st, int64_t userID, bool verplicht);
Uitkomst<std::string> TfaMethode(Store& st, int64_t userID);  // "email" or "authenticator"
Uitkomst<bool> TfaMethodeGekozen(Store& st, int64_t userID);
Leeg ZetTfaMethode(Store& st, int64_t userID, std::string_view methode);
// Ten new recovery codes replace the old ones (all or nothing); shown only here.
Uitkomst<std::vector<std::string>> MaakHerstelcodes(Store& st, int64_t userID);
Uitkomst<bool> GebruikHerstelcode(Store& st, int64_t userID, std::string_view code);  // true once per code
Uitkomst<int64_t> TelHerstelcodes(Store& st, int64_t userID);                         // unused codes
Uitkomst<std::string> MaakLoginPending(Store& st, int64_t userID);                    // valid 600 seconds
// The user of a pending sign-in; "deze aanmelding is verlopen; log opnieuw in" otherwise.
Uitkomst<int64_t> LosLoginPending(Store& st, std::string_view token);
void VerwijderLoginPending(Store& st, std::string_view token);  // a failure is logged
// -- API tokens (apitokens.cpp)
// Returns the token (64 hex characters), which is never available again.
Uitkomst<std::string> MaakAPIToken(Store& st, std::string_view naam, std::string_view rol, int64_t teamID);
Uitkomst<std::vector<APIToken>> LijstAPITokens(Store& st);  // newest first
Leeg VerwijderAPIToken(Store& st, int64_t id);
// Errors: "geen token", "ongeldig token", "dit token is uitgezet".
Uitkomst<APIToken> ControleerAPIToken(Store& st, std::string_view token, APIToken* gelezen = nullptr);
// -- second factor reset (codes.cpp), directory exclusion and hand-made callers (gebruikers.cpp)
// Switches the user's second factor back to "not set up" in one transaction: authenticator
// off, its secret and the chosen method cleared, every recovery code deleted.
Leeg ResetTweedeFactor(Store& st, int64_t userID);
// Marks one account as excluded from the directory synchronisation (or not).
Leeg ZetUitgesloten(Store& st, int64_t userID, bool uitgesloten);
// A caller account entered by hand (MaakGebruiker with role melder, no password), marked as
// excluded from the directory synchronisation so that it is never cleaned up automatically.
Uitkomst<int64_t> MaakMelderMetHand(Store& st, std::string_view naam, std::string_view email);

}  // namespace orvanta::store
