// Texts and rules: message texts, caller templates, canned answers and mail filters.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/berichten.h"
#include "store/gebruiker.h"
#include "store/intake.h"
#include "store/ticket.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

// -- message texts (berichten.cpp). Team 0 holds the general text.
Uitkomst<std::vector<BerichtTemplate>> Berichten(Store& st, int64_t teamID);  // by key
// The team's own text (whatever its switch), else the general one; nullopt when neither.
Uitkomst<std::optional<BerichtTemplate>> Bericht(Store& st, std::string_view sleutel, int64_t teamID);
Leeg ZetBericht(Store& st, std::string_view soort, std::string_view sleutel, int64_t teamID, std::string_view onderwerp,
                std::string_view tekst, bool actief);
// Whether subject and text are still the ones the desk seeded for this key: then they may be
// read in the language of the message rather than as stored.
bool IsStandaardBericht(const BerichtTemplate& b);
// privacy_tekst and privacy_url, trimmed and joined by a space.
std::string PrivacyRegel(Store& st);
// -- caller templates (melderssjablonen.cpp)
Uitkomst<std::vector<MelderSjabloon>> LijstMelderSjablonen(Store& st);  // by event, audience, name
Uitkomst<MelderSjabloon> MelderSjabloonVan(Store& st, int64_t id);
// id 0 or less inserts (language empty); another id updates that template and keeps its
// language, geenRijen when there is none. Team 0 or less is stored as none.
Uitkomst<int64_t> ZetMelderSjabloon(Store& st, int64_t id, std::string_view gebeurtenis, std::string_view doelgroep,
                                    int64_t teamID, std::string_view naam, std::string_view onderwerp,
                                    std::string_view tekst, bool actief);
Leeg VerwijderMelderSjabloon(Store& st, int64_t id);
// Whether the address's domain is exactly one of the lines of intern_domeinen.
bool IsInterneMelder(Store& st, std::string_view email);
// The language-neutral choice: the team's own, the preferred one from the setting
// melder_<gebeurtenis>_<doelgroep>, the newest general one; nullopt when there is none.
Uitkomst<std::optional<MelderSjabloon>> SjabloonVoorMelder(Store& st, std::string_view gebeurtenis,
                                                           std::string_view doelgroep, int64_t teamID);
// The newest active template in exactly that language, of the team then general; else
// SjabloonVoorMelder.
Uitkomst<std::optional<MelderSjabloon>> SjabloonVoorMelderInTaal(Store& st, std::string_view gebeurtenis,
                                                                 std::string_view doelgroep, int64_t teamID,
                                                                 std::string_view taal);
std::string MeldingTaal(Store& st);  // melding_taal, "en" when empty
// -- canned answers (standaardantwoorden.cpp)
Uitkomst<std::vector<StandaardAntwoord>> StandaardAntwoorden(Store& st);  // by title (ASCII case ignored), id
// Title cut to 80 and text to 5000 characters; both required ("een naam en een tekst zijn
// verplicht", kind ongeldig). An update of a missing id is geenRijen.
Uitkomst<int64_t> BewaarStandaardAntwoord(Store& st, int64_t id, std::string_view titel, std::string_view tekst);
Leeg WisStandaardAntwoord(Store& st, int64_t id);
// -- mail filters (mailfilters.cpp)
Uitkomst<std::vector<store::MailFilter>> LijstMailFilters(Store& st);  // newest first
Uitkomst<int64_t> MaakMailFilter(Store& st, std::string_view afzender, std::string_view onderwerp,
                                 std::string_view gemaaktDoor, std::string_view uitTicket);
Leeg WisMailFilter(Store& st, int64_t id);
// The mail-filter form of a ticket: the caller's system mark set to `systeem` (with a history
// line by `door`; a ticket without a caller account gets one by address) and one filter per
// entry of `filters`, all in one transaction. Gives the caller account's id when its mark
// changed, else 0.
Uitkomst<int64_t> MaakFiltersUitTicket(Store& st, const store::Ticket& t, const store::Gebruiker& door, bool systeem,
                                       const std::vector<store::MailFilter>& filters);
void TelTreffer(Store& st, int64_t id);  // one more hit, now; a failure is only logged
Leeg zaaiMelderSjablonen(sqlite::Database& db);
Leeg zaaiEngelseSjablonen(sqlite::Database& db);
Leeg zaaiBerichten(sqlite::Database& db);

}  // namespace orvanta::store
