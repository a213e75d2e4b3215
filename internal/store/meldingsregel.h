// Notification rules for staff, their recipients, the recent events the
// notification worker polls, and in-app notifications.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::store {

// A rule with its switch, days, three channels and default roles.
struct Meldingsregel {
    std::int64_t ID = 0;
    std::string Sleutel;
    std::string Naam;
    std::string Uitleg;
    bool Actief = false;
    std::int64_t Dagen = 0;
    bool App = false;
    bool Mail = false;
    bool Teams = false;
    std::vector<std::string> Rollen;  // ordered by name
    std::int64_t Aantal = 0;          // recipients; filled only by Meldingsregels

    bool Heeft(std::string_view rol) const { return std::find(Rollen.begin(), Rollen.end(), rol) != Rollen.end(); }
    bool IsSpeciaal() const { return Heeft("servicemanager") || Heeft("manager"); }
};

// Whether the rule concerns one person (the ticket's assignee).
bool IsPersoonlijkeRegel(std::string_view sleutel);

// A recent reply on a ticket.
struct Reactie {
    std::string Nummer;
    std::string Onderwerp;
    std::string Auteur;
    std::int64_t AuteurID = 0;  // 0: no account
};

// A recent change of the plan date or the deadline.
struct DatumWijziging {
    std::string Nummer;
    std::string Soort;  // "plandatum" or "deadline"
};

// An in-app notification with its ticket's number and subject (empty when the ticket is gone).
struct Notificatie {
    std::int64_t ID = 0;
    std::int64_t UserID = 0;
    std::int64_t TicketID = 0;
    std::string Nummer;
    std::string Onderwerp;
    std::string Soort;
    std::string Tekst;
    bool Gelezen = false;
    std::string CreatedAt;
};

}  // namespace orvanta::store
