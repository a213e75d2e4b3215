// The desk's Teams chats through Microsoft Graph, as its service account: the
// chat configuration from the settings, the delegated token, the one read
// request all Teams clients share, who-am-I, a user's address, the account's
// chats and messages, sending into a chat, and finding or making the one-on-one
// chat with a person (ChatVoorGebruiker).
//
// A ChatConfig is built for each use and passed by value; nothing is cached, not
// even the token: each operation asks for one (with a store through the token
// service, under its lock). Any thread may call. Errors are in the desk's words
// and never carry a token.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "graph/graph.h"
#include "store/gebruiker.h"
#include "store/store.h"

namespace orvanta::teams {

struct Chat {
    std::string ID;
    std::string Soort;  // Graph's chatType
    std::string Titel;
};

struct Bericht {
    std::string ChatID, ID;
    std::string Tekst;  // plain text (schoon)
    std::string VanNaam, VanID;
    std::string VanEmail;                          // left empty by Berichten
    bool VanMij = false;                           // left off by Berichten
    std::chrono::system_clock::time_point Tijd{};  // zero when absent or unreadable
};

// One chat member as Graph lists it; only the address is used.
struct Lid {
    std::string Email, UserID, Naam;
};

// A chat's messages as Graph lists them ("value": [...]), each with `chatID`. Fields
// that are missing or of another type read as empty; an answer that is not a JSON
// object is an error.
[[nodiscard]] Uitkomst<std::vector<Bericht>> LeesChatBerichten(std::string_view antwoord, std::string_view chatID);

struct ChatConfig {
    store::InstellingSchrijver* DB = nullptr;  // with the settings, tokens come from the token service
    std::string Scope;                         // empty: the default chat scope
    std::string Account;                       // teams_account
    std::string Tenant;                        // teams_tenant
    std::string Refresh;                       // kiesRefresh
    std::string Login;                         // sign-in base, without trailing "/"
    std::string Basis;                         // Graph base, without trailing "/"

    [[nodiscard]] Uitkomst<std::string> token() const;
    // GET with the token; the answer of a status below 400 (at most 4 MiB).
    [[nodiscard]] Uitkomst<std::string> vraag(const std::string& token, const std::string& adres) const;
    // A JSON POST with the token; the answer of a 2xx status.
    [[nodiscard]] Uitkomst<std::string> post(const std::string& token, const std::string& adres,
                                             const std::string& body) const;

    // The signed-in account: id, display name, and mail (else userPrincipalName).
    [[nodiscard]] Uitkomst<graph::Profiel> Wie() const;
    // Mail, else userPrincipalName; a blank id gives empty text without a request.
    [[nodiscard]] Uitkomst<std::string> Email(std::string_view gebruikerID) const;
    // The first page (at most 50) of the account's chats.
    [[nodiscard]] Uitkomst<std::vector<Chat>> Chats() const;
    // The newest (at most 20) messages of a chat.
    [[nodiscard]] Uitkomst<std::vector<Bericht>> Berichten(std::string_view chatID) const;
    // Posts `tekst`, formatted by Opmaakt, into the chat.
    [[nodiscard]] Leeg Stuur(std::string_view chatID, std::string_view tekst) const;

    // Steps of ChatVoorGebruiker, each with the token it obtained once.
    std::vector<Lid> chatLeden(const std::string& token, std::string_view chatID) const;
    // The first one-on-one chat of the account with a member of that address; empty when none.
    std::string zoekChat(const std::string& token, std::string_view email) const;
    [[nodiscard]] Uitkomst<std::string> maakChat(const std::string& token, std::string_view entraID) const;
};

// The default delegated scope: Chat.ReadWrite, User.Read, User.ReadBasic.All (a sender's
// address is read from the directory), offline_access.
std::string StandaardChatScope();
// The stored refresh token of the link: ms_refresh, else teams_refresh.
std::string kiesRefresh(store::InstellingLezer& db);
ChatConfig ChatUitInstellingen(store::InstellingSchrijver& db);

// The id of the one-on-one chat between the service account and `gebruiker`: the stored
// one without any request, else made (or, when making fails, found) and stored.
[[nodiscard]] Uitkomst<std::string> ChatVoorGebruiker(store::Store& db, const store::Gebruiker& gebruiker);

// Teams message HTML as plain text: tags removed (paragraphs and breaks become line
// ends), then the common entities decoded, runs of line ends cut to two, trimmed.
std::string schoon(std::string_view html);

}  // namespace orvanta::teams
