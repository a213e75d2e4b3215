// The NetBird agent on this machine: reading its status, the mesh-address rule,
// the host name it joins with, and choosing and proving its Linux package from
// the release feed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::remote {

// What the agent reports about itself; any text may be empty.
struct AgentStatus {
    std::string IP;  // mesh address without prefix length
    std::string FQDN;
    std::string Versie;
    std::string Fout;  // the agent's error towards the management service
};

// Reads the document of "netbird status --json"; the version stays empty.
[[nodiscard]] Uitkomst<AgentStatus> ParseStatus(std::string_view document);

// The mesh address in a text ("100.88.1.2/16" gives "100.88.1.2"): IPv4 in
// 100.64.0.0/10 (also IPv4-mapped), or IPv6 in fc00::/7; nothing otherwise.
std::optional<std::string> MeshAdres(std::string_view tekst);

// A host name for the mesh from a free text such as the organisation's name.
std::string SchoonHostnaam(std::string_view tekst);

struct Asset {
    std::string Name;
    std::string BrowserDownloadURL;
};

struct Release {
    std::string TagName;
    std::vector<Asset> Assets;
};

// Reads the feed's answer for one release; fails on an empty tag.
[[nodiscard]] Uitkomst<Release> LeesRelease(std::string_view json);

// The release's 64-bit Debian package of the agent and its checksum file.
struct PakketKeuze {
    Asset pakket, checksums;
};
[[nodiscard]] Uitkomst<PakketKeuze> KiesPakket(const Release& release);

// The expected SHA-256 for a file name from the text of a checksum file.
[[nodiscard]] Uitkomst<std::string> ZoekChecksum(std::string_view checksums, std::string_view naam);

// True when the computed hash equals the expected one, ignoring case.
bool ChecksumKlopt(std::string_view berekend, std::string_view verwacht);

// Orders two Debian package versions as dpkg does ("[epoch:]upstream[-revision]",
// "~" before anything, letters before other signs, digits as numbers): below zero
// when `a` is older, zero when equal, above zero when newer.
int VergelijkVersies(std::string_view a, std::string_view b);

}  // namespace orvanta::remote

namespace orvanta::remote {

// The agent's version, when the agent program is on the search path and answers.
std::optional<std::string> Detect();

// How long each command of the agent may take.
struct AgentTijden {
    std::chrono::milliseconds up = std::chrono::seconds(120);
    std::chrono::milliseconds status = std::chrono::seconds(30);
    std::chrono::milliseconds down = std::chrono::seconds(60);
};

// The agent's daemon and its control socket are root's: these run the agent program
// as the caller, which the installed service reaches through its root unit
// (agentverzoek.h).

// Joins the mesh. The setup key reaches the agent through its environment, not
// its arguments, so other local users cannot read it from the process list. An
// empty management address, or one of the vendor's cloud, passes none.
[[nodiscard]] Leeg Up(std::string_view setupKey, std::string_view beheer, std::string_view hostnaam,
                      const AgentTijden& t = {});

// The running agent's status, with its version.
[[nodiscard]] Uitkomst<AgentStatus> LeesStatus(const AgentTijden& t = {});

// Leaves the mesh; the agent stays installed.
[[nodiscard]] Leeg Down(const AgentTijden& t = {});

// A status as a small JSON document, and back (the version included).
std::string SchrijfStatus(const AgentStatus& status);
[[nodiscard]] Uitkomst<AgentStatus> LeesGeschrevenStatus(std::string_view document);

namespace intern {
// Runs `opdracht` (program first) without a shell under the time-out; its output,
// trimmed, or the failure followed by the first three lines of that output. A stop of the
// caller's outside calls kills it, unless it is the package manager (`pakketbeheer`).
Uitkomst<std::string> voerUit(std::chrono::milliseconds tijd, std::vector<std::string> opdracht,
                              std::vector<std::string> omgeving = {}, bool pakketbeheer = false);
}  // namespace intern

}  // namespace orvanta::remote
