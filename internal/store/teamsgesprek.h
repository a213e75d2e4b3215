// The Teams conversation of a ticket: the chat it belongs to (bot_conversation_id), or for
// a ticket from the desk's channel the channel (bot_conversation_id), the team
// (bot_service_url) and the thread's root post (bot_message_id); and what the Teams
// intake looks up about tickets and staff by those ids.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/gebruiker.h"
#include "store/store.h"

namespace orvanta::store {

// Records `chatID` as the ticket's conversation (bot_conversation_id), so that later replies
// find the chat; the bot service address stays as it is.
[[nodiscard]] Leeg ZetTeamsGesprek(Store& st, int64_t ticketID, std::string_view chatID);

// A ticket as the Teams intake needs it.
struct TeamsTicket {
    int64_t ID = 0;
    std::string Status;
};

// The newest ticket (highest id) of the chat that is not "gesloten"; "opgelost" counts.
[[nodiscard]] Uitkomst<std::optional<TeamsTicket>> OpenChatTicket(Store& st, std::string_view chatID);
// The newest ticket of channel "teams-kanaal" whose thread root is `rootID`, in any status.
[[nodiscard]] Uitkomst<std::optional<TeamsTicket>> KanaalTicket(Store& st, std::string_view rootID);
// The thread roots of the newest (highest id first) channel tickets that are not
// "gesloten" and have a root, at most `aantal`.
[[nodiscard]] Uitkomst<std::vector<std::string>> OpenKanaalDraden(Store& st, int aantal);
// Status "wacht" with updated_at now: an agent answered.
[[nodiscard]] Leeg ZetTicketWacht(Store& st, int64_t ticketID);

// The active administrator or agent whose directory id is `entraID`; none for a blank id.
[[nodiscard]] Uitkomst<std::optional<Gebruiker>> AgentVoorEntraID(Store& st, std::string_view entraID);

}  // namespace orvanta::store
