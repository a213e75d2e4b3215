// Installing, removing and steering the agent with root rights the service does not have.
//
// The installed service runs as an unprivileged user. It asks by writing the
// request file "remote/agent.verzoek" in its data folder: "installeren", with a
// release tag or none for the latest, "verwijderen", or one of the agent's commands,
// which need root as its daemon's control socket is root's: "aanmelden" (lines with the
// management address, the host name and the setup key), "status" or "loskoppelen". A
// request with a setup key is the service's own 0600 file, which root removes as it
// reads it; the key reaches the agent through its environment. A root unit, started by a
// path unit on that file, runs VoerAgentVerzoekUit. That side trusts nothing the
// service wrote: it downloads the release the feed calls current itself (https to
// the pinned hosts only, proven against the release's checksum file) into a folder
// only root can write, refuses a named release that is not that one and a package
// older than the installed agent, checks that it is the agent's package, installs it and
// reads the installed version back; a removal removes the agent's package only and
// reads back that it is gone. Its outcome goes into "remote/agent.uitkomst":
// "OK <installed version>" ("OK " after a removal, the status as SchrijfStatus writes
// it after "status") or "FOUT <text>" with a line "soort <number>" that keeps the
// failure's kind, which the service waits for. One request at a time per process.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "platform/rootverzoek.h"
#include "remote/agent.h"
#include "remote/machine.h"
#include "remote/pakket.h"

namespace orvanta::remote {

inline constexpr std::string_view AgentVerzoekBestand = "agent.verzoek";
inline constexpr std::string_view AgentUitkomstBestand = "agent.uitkomst";

// The folder of the request and outcome files inside the data folder.
std::filesystem::path VerzoekMap(const std::filesystem::path& dataMap);

// ---- the service's side

// Asks the root unit to install the agent of release `tag` (the latest when empty)
// and waits for its outcome: the installed version, or what went wrong. A stop
// ends the wait at once with an error of kind tijdslimiet.
[[nodiscard]] Uitkomst<std::string> InstalleerViaRoot(const std::filesystem::path& dataMap, std::string_view tag,
                                                      std::stop_token stop, const platform::RootWait& w = {});

// Asks the root unit to remove the agent and waits; after a removal the mesh rule
// goes as well (through nft, which the service may run; its failure is ignored).
[[nodiscard]] Leeg VerwijderViaRoot(const std::filesystem::path& dataMap, const Machine& m, std::stop_token stop,
                                    const platform::RootWait& w = {});

// The agent's commands through the root unit; each gives what Up, LeesStatus and
// Down give, a failure with its kind.
[[nodiscard]] Leeg AanmeldenViaRoot(const std::filesystem::path& dataMap, std::string_view setupKey,
                                    std::string_view beheer, std::string_view hostnaam, std::stop_token stop,
                                    const platform::RootWait& w = {});
[[nodiscard]] Uitkomst<AgentStatus> StatusViaRoot(const std::filesystem::path& dataMap, std::stop_token stop,
                                                  const platform::RootWait& w = {});
[[nodiscard]] Leeg LoskoppelenViaRoot(const std::filesystem::path& dataMap, std::stop_token stop,
                                      const platform::RootWait& w = {});

// ---- the root side

struct AgentRootOpties {
    Feed feed;
    // Where the root side makes its download folder; only root may write there.
    std::filesystem::path werkBasis = "/tmp";
    std::chrono::milliseconds pakketLimiet = std::chrono::minutes(10);
    AgentTijden tijden;
};

// Answers the request in the data folder, if there is one, and writes the outcome.
// An error only when the outcome itself could not be written.
[[nodiscard]] Leeg VoerAgentVerzoekUit(const std::filesystem::path& dataMap, const AgentRootOpties& o);

}  // namespace orvanta::remote
