// The remote-access card of the integrations page: a NetBird token and group, one-hour
// and 24-hour setup keys, the join in the background, refresh, disconnect and removal.
// Every route is for administrators and answers 303 back to the card. The administrator's
// choices and the credentials are `remote_*` settings; the agent's state, the card's log and
// the last action's outcome are the status record toestand::Remote. The only thing held in
// memory is the flag that lets one join run at a time.
#pragma once

#include <unistd.h>

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/http.h"
#include "platform/rootverzoek.h"
#include "remote/agent.h"
#include "remote/machine.h"
#include "remote/pakket.h"
#include "store/event.h"
#include "store/store.h"
#include "web/web.h"

namespace orvanta::web {

class Server;

void routesRemote(Server& s);

// The page values of the card (`Remote*`). The setup keys and the group list are for
// administrators only; the groups are listed only when `groepen` is set and a token is stored.
void remoteData(store::Store& db, int poort, bool beheerder, bool groepen,
                const std::function<std::string(std::string_view)>& vertaal, tmpl::Map& data);

// ---- the operations behind the handlers, for their tests

// What an action needs: the store, the data folder, the desk's port, the texts in the
// language of the request that caused it and the desk's stop, which ends a wait.
struct RemoteOmgeving {
    store::Store& db;
    std::string dataMap;
    int poort = 0;
    std::function<std::string(std::string_view)> vertaal;
    std::stop_token stop = {};
};

// The machine and the release feed the card works with; tests point them at stand-ins.
// The installed service installs, removes, joins, reads and disconnects the agent through
// its root unit; a desk that runs as root (development) does it itself, as no root unit is
// installed there.
struct RemoteOpties {
    remote::Machine machine;
    remote::Feed feed;
    bool viaRoot = ::geteuid() != 0;
    platform::RootWait wachten;
};
void zetRemoteOpties(RemoteOpties o);

// Adds a line with the desk's local time, its text kept as a code with values; keeps the last 12.
void remoteLog(store::Store& db, store::GeschiedenisRegel regel);
// The stored log in the reader's language (`vertaal` gives a catalogue text); lines stored
// before they were codes show as they were stored.
std::string remoteLogTekst(std::string_view opgeslagen, const std::function<std::string(std::string_view)>& vertaal);

// Each gives whether it succeeded (for the redirect).
bool remoteTokenOpslaan(const RemoteOmgeving& o, std::string_view token, std::string_view beheer);
void remoteTokenWissen(const RemoteOmgeving& o);
void remoteGroepKiezen(const RemoteOmgeving& o, std::string_view groep);
// "gemaakt", "geentoken" or "geengroep" or "mislukt".
std::string remoteKeyMaken(const RemoteOmgeving& o);
void remoteSupportKey(const RemoteOmgeving& o);
// Starts the join when none runs and the key is plausible; `start` runs the work in the
// background and gives false when it cannot. Gives whether a join was started.
bool remoteAanzetten(const RemoteOmgeving& o, std::string_view key,
                     const std::function<bool(std::function<void()>)>& start);
// The join itself, also in tests.
void remoteUitvoeren(store::Store& db, const std::string& dataMap, const std::string& key, const std::string& beheer,
                     const std::string& hostnaam, int poort, std::stop_token stop = {});
void remoteVernieuwen(const RemoteOmgeving& o);
void remoteLos(const RemoteOmgeving& o);
void remoteVerwijderen(const RemoteOmgeving& o);

}  // namespace orvanta::web
