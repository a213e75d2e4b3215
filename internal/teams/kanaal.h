// The desk's Teams channel through Microsoft Graph: the channel configuration
// from the settings, the delegated scope its read and post switches ask for, the
// account's teams and a team's channels, a channel's posts and a thread's
// replies, posting, and the ids in a channel link that Teams gives.
//
// Team and channel are arguments of every operation (the wizard passes the ones
// being chosen). Each operation asks for one token through the chat client; no
// state, any thread. Errors are in the desk's words.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "store/store.h"
#include "teams/chat.h"

namespace orvanta::teams {

struct Team {
    std::string ID, Naam;
};
struct Kanaal {
    std::string ID, Naam;
};

// One channel post or thread reply.
struct KanaalBericht {
    std::string ID;
    std::string GesprekID;  // the thread's root post
    std::string Tekst;      // plain text (schoon)
    std::string VanNaam, VanID;
    std::chrono::system_clock::time_point Tijd{};
};

// Channel posts or replies as Graph lists them ("value": [...]); a post without
// "replyToId" is its own thread's root. An answer that is not JSON is an error.
[[nodiscard]] Uitkomst<std::vector<KanaalBericht>> LeesKanaalBerichten(std::string_view antwoord);

struct KanaalConfig {
    store::InstellingSchrijver* DB = nullptr;
    std::string TeamID, KanaalID, Tenant, Refresh, Login, Basis;
    bool Lezen = false;   // ms_kanaal_lezen
    bool Posten = false;  // ms_kanaal_posten

    // Tenant, refresh token, team and channel all set.
    bool Compleet() const { return !Tenant.empty() && !Refresh.empty() && !TeamID.empty() && !KanaalID.empty(); }
    // ChannelMessage.Read.All and/or ChannelMessage.Send with User.Read, offline_access,
    // openid, profile; the default chat scope with neither switch.
    std::string scope() const;

    [[nodiscard]] Uitkomst<std::vector<Team>> Teams() const;
    [[nodiscard]] Uitkomst<std::vector<Kanaal>> Kanalen(std::string_view team) const;
    // The first page (at most 50) of top-level posts.
    [[nodiscard]] Uitkomst<std::vector<KanaalBericht>> Berichten(std::string_view team, std::string_view kanaal) const;
    // The first page (at most 50) of one thread's replies.
    [[nodiscard]] Uitkomst<std::vector<KanaalBericht>> Replies(std::string_view team, std::string_view kanaal,
                                                               std::string_view root) const;
    // A reply in the thread of `root`.
    [[nodiscard]] Leeg Antwoord(std::string_view team, std::string_view kanaal, std::string_view root,
                                std::string_view tekst) const;
    // The one POST: `tekst` through Opmaakt to ".../channels/<kanaal>/<suffix>" ("messages" for
    // a new post). Only 200 and 201 count as posted.
    [[nodiscard]] Leeg Post(std::string_view team, std::string_view kanaal, std::string_view suffix,
                            std::string_view tekst) const;

    // The chat configuration whose token and read request the channel uses.
    ChatConfig chat() const;
};

KanaalConfig KanaalUitInstellingen(store::InstellingSchrijver& db);

// Team id (groupId) and channel id from the link "Koppeling naar kanaal ophalen" gives.
[[nodiscard]] Uitkomst<std::pair<std::string, std::string>> ParseKanaalLink(std::string_view link);

}  // namespace orvanta::teams
