// Comments and history: replies, internal notes, history lines and AI reply drafts.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/event.h"
#include "store/ticket.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

// -- ticket history (geschiedenis.cpp)
// A history line. The operation that writes it stands without it, so a failure is only
// logged, here and in the two below.
void LogGebeurtenis(Store& st, int64_t ticketID, std::string_view soort, std::string_view tekst);
Uitkomst<std::vector<Event>> Events(Store& st, int64_t ticketID);  // newest first
// The same write inside a running Schrijf or Transactie.
void logEvent(sqlite::Database& db, int64_t ticketID, std::string_view soort, std::string_view tekst);
// A reply or internal note; the text is stored trimmed. Returns the new comment id.
Uitkomst<int64_t> VoegComment(Store& st, int64_t ticketID, int64_t userID, std::string_view auteur,
                              std::string_view tekst, bool intern);
Uitkomst<std::vector<Comment>> Comments(Store& st, int64_t ticketID);  // oldest first
// The newest stored AI draft of the ticket, trimmed.
Uitkomst<std::string> KlaargezetVoorstel(Store& st, int64_t ticketID);
// Whether the ticket has a public comment of a user whose base role is not melder: the
// first reaction has been given.
Uitkomst<bool> AgentHeeftGereageerd(Store& st, int64_t ticketID);
Leeg WisAIConcepten(Store& st, int64_t ticketID);  // the ticket's reply drafts
// A history line with the acting user.
void LogGebeurtenisDoor(Store& st, int64_t ticketID, int64_t userID, std::string_view soort, std::string_view tekst);

}  // namespace orvanta::store
