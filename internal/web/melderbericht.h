// Messages to callers: the confirmation of a new ticket, an agent's answer, the
// resolved and the closed notice, and the caller templates they are made from.
//
// `melderMelding` picks the caller template for an event (by audience, team and
// the language of caller messages), fills it with the ticket's values and hands
// it to `naarMelder`, which chooses mail and/or Teams, falls back from Teams to
// mail, and never writes to one of the desk's own system addresses. Nothing here
// returns an error: a message that cannot go out is recorded (the mail error in
// the delivery status record, a Teams error in the log) and the action
// that asked for it goes on.
//
// Any handler thread may call these functions; they keep no state apart from the
// Teams delivery below, which is set once at start (or by a test).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "store/berichten.h"
#include "store/store.h"
#include "store/ticket.h"

namespace orvanta::web {

class Server;

// Sends the caller message of `gebeurtenis` ("nieuw", "antwoord" or "gesloten") for `t`;
// `tekst` fills {{tekst}} (the description, the reply, or empty).
void melderMelding(const Server& s, std::string_view gebeurtenis, std::string_view tekst, const store::Ticket& t);
// The confirmation of a ticket an intake (mail, Teams) made: the caller message of "nieuw"
// with the description, for this desk; `s` must outlive whoever holds it.
std::function<void(const store::Ticket&)> bevestigNieuwTicket(const Server& s);
// Sends the resolved message (the message text "mail_opgelost" of the ticket's team).
void melderOpgelost(const Server& s, const store::Ticket& t);

// The message `melderMelding` would send, before delivery: subject and body, the follow line
// and the privacy line added for "nieuw". Nothing while the event's switch is off, no active
// template is found, or the body comes out empty.
struct MelderBericht {
    std::string onderwerp;
    std::string tekst;
};
std::optional<MelderBericht> melderBericht(const Server& s, std::string_view gebeurtenis, std::string_view tekst,
                                           const store::Ticket& t);
// The same for the resolved message; no switch is read and no line is added.
std::optional<MelderBericht> opgelostBericht(const Server& s, const store::Ticket& t);

// The placeholder values of a message to the caller of `t`, the status in the language of
// caller messages.
store::Waarden melderWaarden(const Server& s, std::string_view tekst, const store::Ticket& t);
// The placeholder values of the caller-template test mail to `naar`: a sample ticket whose
// follow link has the form of a real one but opens no ticket; its words in the language
// of caller messages.
store::Waarden voorbeeldWaarden(const Server& s, std::string_view naar);

// Delivers a finished message to the ticket's caller by the channels of `melderWeg`.
void naarMelder(const Server& s, std::string_view gebeurtenis, std::string_view onderwerp, std::string_view tekst,
                const store::Ticket& t);

struct MelderWeg {
    bool mail = false;
    bool teams = false;
    bool operator==(const MelderWeg&) const = default;
};
// The channels for the ticket's caller: the fixed choice while `melder_via` is "kies", else the
// ticket's own channel (Teams for "teams" and "teams-kanaal", mail for every other).
MelderWeg melderWeg(store::Store& db, const store::Ticket& t);

// The switch of an event: `melder_<event>_aan`, "1" when empty ("0" for "antwoord"); only the
// exact value "1" is on.
bool magMelderMelden(store::Store& db, std::string_view gebeurtenis);

// The line that points the caller to the follow page, in the language of caller messages.
std::string volgRegel(const Server& s, std::string_view volglink);
// The body with the privacy line appended: only for "nieuw", only when there is a privacy text
// and the template's own text (`ruweTekst`, before filling) does not hold "{{privacy}}".
std::string metPrivacy(std::string_view gebeurtenis, std::string_view ruweTekst, std::string tekst,
                       std::string_view privacy);
// The Teams text of an event, as plain text: the fixed line for "nieuw", "opgelost" and
// "gesloten" in the language of caller messages; any other event gives `tekst` unchanged.
std::string melderTeamsRegel(const Server& s, std::string_view gebeurtenis, std::string_view tekst,
                             const store::Ticket& t);
// The caller templates for the settings page, without those of "antwoord"; unless `alle`,
// a team above 0 sees only the general templates and its own.
Uitkomst<std::vector<store::MelderSjabloon>> berichtSjablonen(store::Store& db, int64_t team, bool alle);

// ---- Teams delivery
// Posts the plain text `tekst` to the caller of `t` (the Teams clients format it): into the
// channel thread for a ticket of channel "teams-kanaal", else into the bot conversation or the
// caller's Teams chat.
using MelderTeamsBezorging = std::function<Leeg(const Server& s, std::string_view tekst, const store::Ticket& t)>;
// Replaces the delivery for the whole process; an empty function restores the default.
void ZetMelderTeams(MelderTeamsBezorging bezorging);
// The default delivery: into the channel thread (or a new channel post) for a channel ticket,
// else as antwoordViaChat. Every refusal (channel posting off, no channel conversation, bot or
// Teams connection not set up, no account) answers why, so the message falls back to mail.
Leeg teamsBezorgen(const Server& s, std::string_view tekst, const store::Ticket& t);
// A text for the caller of a ticket that is not a channel ticket: into the bot conversation
// (ticket with conversation and bot service address), into the ticket's Teams chat (a
// conversation without bot service address), else into a one-on-one chat the desk opens with
// the caller's Microsoft 365 account, which then becomes the ticket's conversation.
Leeg antwoordViaChat(const Server& s, std::string_view tekst, const store::Ticket& t);
// Whether antwoordViaChat has a way to the caller of `t`: the ticket's own conversation, or
// the desk's Teams chat link (signed in). Where it has none, the reply form does not offer it.
bool chatMogelijk(const Server& s, const store::Ticket& t);

// ---- settings routes (each checks the right instellingen.beheren)
void melderSjabloonOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
void melderSjabloonVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);
void melderSjabloonTest(const Server& s, http::Request& r, http::ResponseWriter& w);

// The placeholders of subject and text that the desk does not fill, joined by ", "
// in order of appearance; empty when every placeholder is known.
std::string onbekendeVariabelenTekst(std::string_view onderwerp, std::string_view tekst);
// The query part "&waarschuwing=<reference>" that carries those names to the settings
// page as a one-time text; empty when there are none.
std::string waarschuwingVraag(const Server& s, const http::Request& r, std::string namen);

}  // namespace orvanta::web
