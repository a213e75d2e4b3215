// Teams and rights: teams and their members, mailbox teams, and the rights matrix.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/gebruiker.h"
#include "store/instellingcatalogus.h"
#include "store/recht.h"
#include "store/team.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

// -- teams and members (teams.cpp)
Uitkomst<std::vector<Team>> LijstTeams(Store& st);
// LijstTeams without the mailbox and the counts, for pick lists: counting a
// team's tickets reads every ticket row.
Uitkomst<std::vector<Team>> LijstTeamsZonderTellingen(Store& st);
Uitkomst<Team> HaalTeam(Store& st, int64_t id);
// A blank name makes nothing and gives 0 with kind geenRijen.
Uitkomst<int64_t> MaakTeam(Store& st, std::string_view naam, std::string_view omschrijving);
Leeg WijzigTeam(Store& st, int64_t id, std::string_view naam, std::string_view omschrijving, bool actief);
// Deletes the team; its tickets and mailboxes move to the default team that remains,
// and API tokens limited to it are switched off.
Leeg VerwijderTeam(Store& st, int64_t id);
Uitkomst<std::string> TeamNaam(Store& st, int64_t id);  // empty for no such team
Uitkomst<int64_t> StandaardTeam(Store& st);             // lowest id, made when none
Leeg ZetVerdeelt(Store& st, int64_t id, bool verdeelt);
Uitkomst<std::vector<TeamLid>> TeamLeden(Store& st, int64_t teamID);
// Replaces the members (all or nothing); coordinator marks start cleared.
Leeg ZetTeamLeden(Store& st, int64_t teamID, const std::map<int64_t, std::string>& leden);
Leeg ZetCoordinatoren(Store& st, int64_t teamID, const std::map<int64_t, bool>& coordinatoren);
// Members and coordinators together (teamwijzigingen.cpp): a failure leaves the team as it was.
Leeg ZetTeamBezetting(Store& st, int64_t teamID, const std::map<int64_t, std::string>& leden,
                      const std::map<int64_t, bool>& coordinatoren);
// WijzigTeam and ZetVerdeelt together.
Leeg WijzigTeamGeheel(Store& st, int64_t id, std::string_view naam, std::string_view omschrijving, bool actief,
                      bool verdeelt);
Uitkomst<std::vector<int64_t>> TeamsVanGebruiker(Store& st, int64_t userID);
Uitkomst<std::vector<int64_t>> TeamLedenIDs(Store& st, int64_t teamID);   // active members
Uitkomst<std::vector<int64_t>> Coordinatoren(Store& st, int64_t teamID);  // active coordinators
// The user's role in the team; empty when he is no member.
Uitkomst<std::string> TeamRolVan(Store& st, int64_t teamID, int64_t userID);
Uitkomst<bool> ServiceManagerVan(Store& st, int64_t teamID, int64_t userID);
Uitkomst<bool> IsServiceManagerErgens(Store& st, int64_t userID);
Uitkomst<bool> IsCoordinatorVan(Store& st, int64_t teamID, int64_t userID);
// Coordinator of an active team that hands out its tickets.
Uitkomst<bool> IsVerdeler(Store& st, int64_t userID);
// Puts a user who is in no team into the default team (made when none).
Leeg ZetInStandaardTeam(Store& st, int64_t userID);
Leeg ZetMailboxTeam(Store& st, int64_t mailboxID, int64_t teamID);
Leeg ZetMailboxSoort(Store& st, int64_t mailboxID, std::string_view soort);
// The team's first active mailbox; 0 when it has none.
Uitkomst<int64_t> MailAccountVoorTeam(Store& st, int64_t teamID);
// Moves a ticket, clears its assignee and logs "team"; false when nothing moved (already
// in that team, or no such ticket).
Uitkomst<bool> VerplaatsNaarTeam(Store& st, int64_t ticketID, int64_t teamID);
// Since when the ticket is in its team (its creation when never moved); geenRijen for no
// such ticket.
Uitkomst<std::string> InTeamSinds(Store& st, int64_t ticketID);
// -- rights (rechten.cpp). Administrators pass every check without a read; a failed read
//    is an error, never a refusal.
Uitkomst<bool> Mag(Store& st, std::string_view recht, const store::Gebruiker& g);
// Whether `g` may change the setting: it holds the right the catalogue declares
// for it ("beheerder" is the administrator role itself).
Uitkomst<bool> MagInstelling(Store& st, const InstellingDef& def, const store::Gebruiker& g);
// As Mag for an action on a ticket of `teamID`; there the service-manager role counts
// only when held in that team, and the team's own matrix counts while
// rechten_per_team is "1".
Uitkomst<bool> MagInTeam(Store& st, std::string_view recht, int64_t teamID, const store::Gebruiker& g);
// Of `rechten`, those the user holds (true); the others are missing from the map.
Uitkomst<std::map<std::string, bool>> RechtenVoor(Store& st, const store::Gebruiker& g,
                                                  const std::vector<std::string>& rechten);
Uitkomst<std::vector<std::string>> RollenVan(Store& st, const store::Gebruiker& g);
Uitkomst<bool> RechtAan(Store& st, std::string_view rol, std::string_view recht);
Leeg ZetRecht(Store& st, std::string_view rol, std::string_view recht, bool aan);
Leeg ZetTeamRecht(Store& st, int64_t teamID, std::string_view rol, std::string_view recht, bool aan);
// One box of the rights matrix.
struct RechtKeuze {
    std::string rol;
    std::string recht;
    bool aan = false;
};
// The whole matrix at once (teamwijzigingen.cpp): the team's own when teamID is above 0,
// else the general one. All boxes or none.
Leeg ZetRechtenMatrix(Store& st, int64_t teamID, const std::vector<RechtKeuze>& keuzes);
Uitkomst<RechtenMatrix> TeamRechten(Store& st, int64_t teamID);
// The general matrix as stored, in one read (a right without a row is missing).
Uitkomst<RechtenMatrix> AlgemeneRechten(Store& st);
Leeg zaaiRechten(sqlite::Database& db);
Leeg zaaiTeams(sqlite::Database& db);

}  // namespace orvanta::store
