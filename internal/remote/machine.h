// The agent's package on this machine and the firewall rule of the mesh.
//
// Installing and removing go through the package manager and need root: the
// installed service asks its root unit (agentverzoek.h), which calls these; a desk
// that runs as root itself calls them directly. They run in a transient systemd
// unit when systemd runs (so the package scripts do not run in the service's own
// cgroup), else directly. Only the file named is installed, never a name looked up
// in a package source.
//
// The rule "Orvanta (NetBird)" lets TCP to the desk's port in on the mesh address
// only. Whoever is in charge of the firewall holds it, as the LAN rule: firewalld
// (a service "orvanta-netbird" with a rich rule to the mesh address), ufw (a rule
// to that address with the name as comment), else an nftables table of its own,
// replaced and removed as a whole in one run of nft. It never touches the LAN rule.
//
// Every function may be called from any thread; each is its own run of the tools.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "firewall/firewall.h"
#include "fout/fout.h"

namespace orvanta::remote {

inline constexpr std::string_view MeshRegelNaam = "Orvanta (NetBird)";
// The agent's Debian package.
inline constexpr std::string_view PakketNaam = "netbird";

struct Machine {
    // Where systemd runs; when this folder exists, the package manager runs under systemd-run.
    // Empty: always directly (the root unit is a unit of its own already).
    std::string systemdMap = "/run/systemd/system";
    // The most apt-get or dpkg may take.
    std::chrono::milliseconds pakketLimiet = std::chrono::minutes(10);
    // The firewall tools (tests point them at stand-ins or into a namespace of their own).
    firewall::Opties firewall;
};

// Installs the agent from the Debian package at `pakket`. Errors: "installatiebestand
// niet gevonden: ...", "NetBird installeren mislukte: ...".
[[nodiscard]] Leeg Installeer(const std::string& pakket, const Machine& m = {});

// The installed version of the agent's package; nothing when it is not installed.
std::optional<std::string> GeinstalleerdeVersie();

// Removes the agent's package and reads back that it is gone. Errors: "NetBird staat
// niet in de lijst met geïnstalleerde programma's", "NetBird verwijderen mislukte: ...".
[[nodiscard]] Leeg VerwijderPakket(const Machine& m = {});

// VerwijderPakket, then the mesh rule (whose failure is ignored).
[[nodiscard]] Leeg Verwijder(const Machine& m = {});

// Replaces the mesh rule by one for `poort` on `adres`, which must be a mesh address.
// Errors: "onbekend adres of poort voor de firewallregel" (nothing run), "firewallregel
// plaatsen mislukte: ...".
[[nodiscard]] Leeg FirewallRegel(std::string_view adres, int poort, const Machine& m = {});

// Removes the mesh rule when present.
[[nodiscard]] Leeg FirewallVerwijderen(const Machine& m = {});

}  // namespace orvanta::remote
