// Notifications: notification rules, who receives them, in-app notifications and chat ids.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/gebruiker.h"
#include "store/meldingsregel.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

// -- notification rules and recipients (meldingsregels.cpp)
Uitkomst<std::vector<Meldingsregel>> Meldingsregels(Store& st);  // with Aantal
// The rule with its roles; an empty, inactive rule (id 0) when there is none, so that an
// unknown key reaches nobody.
Uitkomst<Meldingsregel> Regel(Store& st, std::string_view sleutel);
// Regel with the team's own switch, days and channels while meldingen_per_team is "1".
Uitkomst<Meldingsregel> RegelVoor(Store& st, std::string_view sleutel, int64_t teamID);
Leeg ZetMeldingsregel(Store& st, int64_t id, bool actief, int64_t dagen, bool app, bool mail, bool teams,
                      const std::vector<std::string>& rollen);
Uitkomst<std::vector<std::string>> regelRollen(Store& st, int64_t id);
Uitkomst<std::set<int64_t>> MeldingsregelsVoorGebruiker(Store& st, int64_t userID);
Leeg ZetMeldingsregelsGebruiker(Store& st, int64_t userID, const std::vector<int64_t>& regelIDs);
Uitkomst<std::vector<int64_t>> RegelIDsVoorRollen(Store& st, const std::vector<std::string>& rollen);  // active rules
Leeg ZetMeldingsregelsVoorRollen(Store& st, int64_t userID, const std::vector<std::string>& rollen);   // only adds
// Every active non-caller's subscriptions back to those of his roles, in one transaction
// that also records how many (toestand::MeldingenGelijk); returns how many.
Uitkomst<int64_t> ZetMeldingsregelsGelijk(Store& st);
Uitkomst<bool> HeeftEigenMeldingen(Store& st, int64_t userID);
Uitkomst<bool> WilMelding(Store& st, int64_t userID, int64_t regelID);
Leeg ZetTeamRegel(Store& st, int64_t teamID, int64_t regelID, bool actief, int64_t dagen, bool app, bool mail,
                  bool teams);
Uitkomst<bool> TeamRegelAfwijking(Store& st, int64_t teamID, int64_t regelID);
// Who receives `regel` for a ticket of `teamID` assigned to `userID` (0: nobody).
Uitkomst<std::vector<store::Gebruiker>> Ontvangers(Store& st, const Meldingsregel& regel, int64_t teamID,
                                                   int64_t userID);
// Selection by the rule's roles; teamID -1: no team restriction.
Uitkomst<std::vector<store::Gebruiker>> ontvangersVanRegel(Store& st, const Meldingsregel& regel, int64_t teamID,
                                                           int64_t userID);
// The team's coordinators, else (unless alleenCoordinatoren) its members, else all agents.
Uitkomst<std::vector<store::Gebruiker>> teamOntvangers(Store& st, const Meldingsregel& regel, int64_t teamID,
                                                       bool alleenCoordinatoren);
Uitkomst<std::vector<Reactie>> RecenteReacties(Store& st, int64_t minuten);            // newest first, at most 200
Uitkomst<std::vector<DatumWijziging>> RecenteWijzigingen(Store& st, int64_t minuten);  // newest first, at most 200
// -- in-app notifications, per-ticket silence, Teams chat ids (meldingen.cpp)
// False when the person already has one of that kind about that ticket this UTC day.
Uitkomst<bool> MaakNotificatie(Store& st, int64_t userID, int64_t ticketID, std::string_view soort,
                               std::string_view tekst);
Uitkomst<std::vector<Notificatie>> LijstNotificaties(Store& st, int64_t userID, bool alleenOngelezen);  // newest 100
Uitkomst<int64_t> TelOngelezen(Store& st, int64_t userID);
Leeg MarkeerGelezen(Store& st, int64_t userID);
Uitkomst<bool> MeldingenUit(Store& st, int64_t ticketID);  // false for an unknown ticket
Leeg ZetMeldingenUit(Store& st, int64_t ticketID, bool uit);
Uitkomst<std::set<int64_t>> TicketsZonderMeldingen(Store& st);
Leeg ZetTeamsChat(Store& st, int64_t userID, std::string_view chatID);
Uitkomst<std::string> TeamsChatVan(Store& st, int64_t userID);  // empty when none or no such user
// Whether the account was made after `moment` (stored-time form); false when it is empty or
// there is no such account.
Uitkomst<bool> AccountJongerDan(Store& st, int64_t userID, std::string_view moment);
// -- seeding steps, run by Seed inside its transaction
Leeg zaaiMeldingsregels(sqlite::Database& db);

}  // namespace orvanta::store
