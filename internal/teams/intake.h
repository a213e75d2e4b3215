// The Teams intake: two workers that turn what people write to the desk in Teams
// into tickets and comments, and the replies from the ticket page back into Teams.
//
//   Chat     (Ronde)        the service account's chats: a new message becomes a ticket
//                           of channel "teams", or a comment on the chat's open ticket.
//   Channel  (RondeKanaal)  the desk's channel: a new top-level post becomes a ticket of
//                           channel "teams-kanaal"; a reply in its thread a comment.
//
// Both run at the mail interval and report in settings that the integrations page shows
// (teams_laatste_* and teams_kanaal_*). At most ten new tickets a pass; the rest waits
// for the next pass.
//
// Nothing lost, nothing doubled: what a message becomes and its record in the seen log
// (store/teamsgezien.h) are written in one transaction. A message whose handling failed
// (a database error, an unreadable list) stays unseen and the next pass tries it again;
// a message dropped on purpose (too old, blank, a mail filter, an agent's post) is
// recorded. Channel passes never run side by side: RondeKanaal holds one process-wide
// lock, so a pass asked for by hand waits for the worker's.
//
// Identity: a sender is known only by the id Graph gives. The caller's address is what
// Graph answers for that id; an agent in the channel is the staff member whose directory
// id (users.entra_id) is that id, else whose address Graph gives for it. A display name
// decides nothing: anyone can take any name.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fout/fout.h"
#include "store/store.h"
#include "store/ticket.h"

namespace orvanta::teams {

// Called with each ticket made from a Teams message, after it is stored (the caller's
// confirmation). Empty: skipped.
using NieuwTicketHaak = std::function<void(const store::Ticket&)>;

// One pass of the chat worker, each new ticket handed to `gemaakt`. Silent (nothing
// written) without tenant or refresh token, or when teams_actief is not "1".
void Ronde(store::Store& st, const NieuwTicketHaak& gemaakt = {});
// An agent's reply into the chat of a ticket (its bot_conversation_id).
[[nodiscard]] Leeg StuurAntwoord(store::Store& st, std::string_view tekst, const store::Ticket& t);

// One pass of the channel worker, under the channel lock (a second caller waits). Silent
// without a complete channel link, or when ms_kanaal_lezen is not "1".
void RondeKanaal(store::Store& st, const NieuwTicketHaak& gemaakt = {});
// An agent's reply for a channel ticket: into the thread of its root post, or as a new
// post when it has none. Team and channel come from the ticket.
[[nodiscard]] Leeg StuurKanaalAntwoord(store::Store& st, std::string_view tekst, const store::Ticket& t);

// A worker task: one pass after `eerst`, then one per interval, until the object goes;
// the destructor stops it and waits for a running pass.
class Werker {
  public:
    Werker(std::function<void()> ronde, std::chrono::nanoseconds interval, std::chrono::nanoseconds eerst);
    ~Werker();
    Werker(const Werker&) = delete;
    Werker& operator=(const Werker&) = delete;

  private:
    std::jthread draad_;
};
// The chat worker: a pass at once, then one per interval (60 s when zero or less).
std::unique_ptr<Werker> StartWorker(store::Store& st, std::chrono::nanoseconds interval, NieuwTicketHaak gemaakt = {});
// The channel worker: the first pass after half an interval.
std::unique_ptr<Werker> StartKanaalWorker(store::Store& st, std::chrono::nanoseconds interval,
                                          NieuwTicketHaak gemaakt = {});

// ---- rules of both workers, exposed for their tests

// The cut-off under the settings key: the stored time when it reads as one, else now,
// stored there.
store::Moment koppelGrens(store::Store& st, const store::InstellingDef& def);
// The subject of a message: its first line that is not blank, trimmed, cut to 120
// characters; "(geen onderwerp)" when every line is blank.
std::string eersteRegel(std::string_view tekst);
// The first text that is not blank, trimmed; empty when none.
std::string eerstNietLeeg(std::initializer_list<std::string_view> teksten);
// "#<kanaal> (<team>)", "#<kanaal>", or the team name alone when the channel has none.
std::string kanaalNaamLabel(std::string_view kanaal, std::string_view team);
// The outcomes of the Teams passes are status records (store/toestand.h): the chat's
// (toestand::TeamsChat) and the channel's (toestand::TeamsKanaal) last pass, a failure by
// its kind or under one of the codes below, and the counts of the channel's last pass that
// handled posts (toestand::TeamsKanaalUitkomst, values nieuw, eigen and agent).
inline constexpr std::string_view RemChats = "koppelingen.teams_rem_chats";
inline constexpr std::string_view RemKanaal = "koppelingen.teams_rem_kanaal";
// A read refused by Graph (" 403"): the service account is no member of the team.
inline constexpr std::string_view KanaalGeenToegang = "koppelingen.teams_kanaal_geen_toegang";
// The code a failed channel read is recorded under.
std::string_view kanaalFoutCode(const Fout& f);

}  // namespace orvanta::teams
