// The Teams conversation of a ticket: the chat the desk opened with its caller.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <string_view>

#include "fout/fout.h"
#include "store/store.h"

namespace orvanta::store {

// Records `chatID` as the ticket's conversation (bot_conversation_id), so that later replies
// find the chat; the bot service address stays as it is.
[[nodiscard]] Leeg ZetTeamsGesprek(Store& st, int64_t ticketID, std::string_view chatID);

}  // namespace orvanta::store
