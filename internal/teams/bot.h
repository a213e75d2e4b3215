// The Bot Framework connector: an agent's reply back into the Teams conversation
// that reached the desk through the desk's own bot.
//
// Every send asks the identity platform for a fresh application token of the bot
// (client credentials against the Bot Framework's tenant; nothing is cached) and
// posts one message activity to the conversation's service address. That address
// comes from the ticket, which took it from the relayed message; the bot token is
// only ever sent to an https address on the Bot Framework's own service hosts.
//
// No shared state apart from the address check for tests; any thread may call.
// Errors are in the desk's words and never carry the token or the secret.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "store/store.h"

namespace orvanta::teams {

inline constexpr std::string_view kStandaardLogin = "https://login.microsoftonline.com";

// The bot: application id (bot_app_id), secret (sealed bot_geheim) and sign-in base
// (bot_login, else the public endpoint; without trailing "/").
struct Config {
    std::string AppID, Geheim, Login;

    bool Ingesteld() const { return !AppID.empty() && !Geheim.empty(); }
    // A fresh bot token.
    [[nodiscard]] Uitkomst<std::string> token() const;
    // One message activity with `tekst` (trimmed) into the conversation. An empty text is
    // still posted. No error means that the connector accepted it.
    [[nodiscard]] Leeg Stuur(std::string_view serviceAdres, std::string_view conversatie, std::string_view tekst) const;
};

Config UitInstellingen(store::InstellingLezer& db);

// Whether `adres` is an https address on one of the Bot Framework's service hosts
// (port 443 or none, no user part, a plain host name).
bool BotServiceAdresToegestaan(std::string_view adres);

// Replaces the service-address check for the whole process, so that tests can reach a
// connector on loopback; an empty function restores BotServiceAdresToegestaan.
void ZetBotAdresToets(std::function<bool(std::string_view)> toets);

}  // namespace orvanta::teams
