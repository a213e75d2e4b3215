// The Teams bot endpoint "POST /api/bot/messages": a relay outside the desk posts
// the messages people type to the desk's bot, with the shared secret `bot_geheim`
// in a request header; each message becomes a new ticket of kind "vraag" on the
// channel "teams", and the answer names its number.
//
// The ticket keeps the relay's service address, and agents' replies later go there
// with a Bot Framework access token. So only https addresses on the Bot Framework's
// own service hosts are taken: whoever knows the secret cannot point replies, and
// the token, at another host.
//
// No guard, no state; any handler thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::web {

class Server;

void routesBot(Server& s);

// One message as the relay posts it: a JSON object with the text members
// conversation_id, service_url, van_naam, van_email and tekst (each may be missing or
// null). Only the first JSON value counts. Nothing when the body is not such an object
// or a member is of another type.
struct BotBericht {
    std::string conversationID, serviceURL, vanNaam, vanEmail, tekst;
};
std::optional<BotBericht> leesBotBericht(std::string_view body);

// Whether `geheim` is set and `kop` equals it byte for byte, compared in constant time.
bool botGeheimKlopt(std::string_view kop, std::string_view geheim);

// The subject of a message: its first 120 characters, never cut inside one.
std::string botOnderwerp(std::string_view tekst);

}  // namespace orvanta::web
