// The seen log of the Teams intake (table teams_seen): every chat message and channel
// post or reply that the intake has dealt with, by conversation key and message id.
// The chat worker keys it by chat id, the channel worker by team id, "/" and channel
// id. Rows are never deleted. Each operation takes the store first; see store.h.
#pragma once

#include <string_view>

#include "fout/fout.h"
#include "store/store.h"

namespace orvanta::store {

// Whether the message is in the log.
[[nodiscard]] Uitkomst<bool> TeamsGezien(Store& st, std::string_view gesprek, std::string_view berichtID);
// Records the message; a record already there is left alone. Call it inside the transaction
// that stores what the message became, so that both or neither are kept.
[[nodiscard]] Leeg MarkeerTeamsGezien(Store& st, std::string_view gesprek, std::string_view berichtID);

}  // namespace orvanta::store
