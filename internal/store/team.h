// Teams (ticket queues) and their members.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::store {

struct Team {
    std::int64_t ID = 0;
    std::string Naam;
    std::string Omschrijving;
    bool Actief = false;
    std::string Mailbox;         // address of an active linked mailbox
    std::int64_t MailboxID = 0;  // 0 for none
    bool Verdeelt = false;       // coordinators hand out the tickets of every team
    std::int64_t Leden = 0;
    std::int64_t Tickets = 0;  // tickets of the team outside the trash
};

struct TeamLid {
    std::int64_t UserID = 0;
    std::string Naam;
    std::string Email;
    std::string Rol;  // "agent" or "servicemanager"
    bool Coordinator = false;
};

// Name and description of the team made when none exists.
inline constexpr std::string_view StandaardTeamNaam = "ICT Servicedesk";
inline constexpr std::string_view StandaardTeamOmschrijving = "Standaardwachtrij";

}  // namespace orvanta::store
