// Who may draft with the desk's own (server) AI model.
//
// The set lives in two settings: `ai_server_agents` (ids one per line, "0" for
// nobody) and `ai_extern_agents` (the same ids without the "0"). While
// `ai_server_agents` has never been set the set follows a default: the ids of
// `ai_extern_agents` when the model counts as external, else every active agent
// and administrator unless `ai_server` is "0".
//
// Settings are read through the store's cache on every call. Two changes at the
// same moment may lose one of them (the later write wins).
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "fout/fout.h"
#include "store/gebruiker.h"
#include "store/instellingcatalogus.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::ai {

// Whether ticket text given to the configured model would leave the own networks
// (Config::Extern of the current settings).
bool aiExtern(store::InstellingLezer& st);

// Whether a model name denotes a model that the local model server forwards to a
// cloud service: its tag (after the first ":") contains "cloud", or its name part
// ends with "-cloud"; case and surrounding blanks do not count.
bool IsCloudModel(std::string_view model);

// The ids allowed to use the server model (see above). A failing list of agents
// gives the empty set (logged).
std::set<int64_t> serverAIAgenten(store::Store& st);

// Adds the id to the set or takes it out. When its membership already equals `aan`
// nothing is written; otherwise the positive ids, sorted as text, go one per line
// into `ai_extern_agents` and `ai_server_agents` ("0" there when none is left).
[[nodiscard]] Leeg zetServerAI(store::Store& st, int64_t id, bool aan);

// Whether the user may draft with the server model: a real user (id above 0) in the set.
bool magServerAI(store::Store& st, const store::Gebruiker& g);

// Whether the user may use a model on their own computer at all: agents, managers and
// service managers; an administrator without one of those roles does not qualify.
bool aiClientToegestaan(const store::Gebruiker& g);

// Whether an address of a model server points at the agent's own computer: "http" or
// "https", no user part, no path beyond "/", no query, and as host "localhost" (any
// case) or 127.0.0.1: exactly the hosts the pages' content policy lets the browser
// reach (a browser refuses [::1] in that policy). Names are never looked up, so a name that merely resolves to
// loopback is refused.
bool lokaalAdres(std::string_view adres);

// The own-computer model as the ticket page uses it: off (empty address and model)
// unless the user qualifies and an administrator allowed it; a cloud model becomes
// the automatic choice and an address off this computer the default local address.
// A preference that cannot be read counts as off (logged).
store::AILokaal aiLokaalVoor(store::Store& st, const store::Gebruiker& g);

// The catalogue key that explains why the user gets no AI button, or "" when one is
// offered.
std::string_view aiReden(store::Store& st, const store::Gebruiker& g);

}  // namespace orvanta::ai
