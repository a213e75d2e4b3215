// What the REST API reads and writes beyond the ticket operations of the other areas:
// attachments with their MIME type, the file of one attachment with its ticket's team,
// the active members of a team, and a ticket change that moves the team in the same
// transaction. Each operation takes the store first; see store.h for the helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fout/fout.h"
#include "store/ticket.h"

namespace orvanta::store {

class Store;

struct APIBijlage {
    int64_t ID = 0;
    std::string Naam;
    std::string Mime;  // empty when unknown
    int64_t Bytes = 0;
    std::string CreatedAt;
};
// Every attachment of the ticket, by id.
Uitkomst<std::vector<APIBijlage>> APIBijlagen(Store& st, int64_t ticketID);

struct APIBijlageBestand {
    std::string Naam;
    std::string Pad;     // relative to the data folder, with "/"
    int64_t TeamID = 0;  // the ticket's team, 0 when none
};
// geenRijen when there is no such attachment.
Uitkomst<APIBijlageBestand> APIBijlageVan(Store& st, int64_t id);

// The ids of the team's members whose account is active.
Uitkomst<std::set<int64_t>> ActieveTeamleden(Store& st, int64_t teamID);

// A change through the API, all or nothing: with `team` the ticket moves to that team first
// (as a move on the ticket page: history line, assignee cleared, so an assignee in the same
// change is kept), then the change `w` without an acting user, then with `onderwerp` the
// subject (the update time stays). Errors as Wijzig; a failed move is the move's error.
Leeg WijzigVanAPI(Store& st, const Ticket& t, const Wijziging& w, std::optional<int64_t> team,
                  std::optional<std::string> onderwerp);

}  // namespace orvanta::store
