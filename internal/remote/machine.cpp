#include "remote/machine.h"

#include <filesystem>
#include <thread>

#include "platform/command.h"
#include "remote/agent.h"
#include "text/text.h"

namespace orvanta::remote {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTabel = "inet orvanta_netbird";
constexpr std::string_view kTabelNaam = "orvanta_netbird";

// Runs a package-manager command as a transient unit when systemd runs: --wait gives the
// command's own exit status, --pipe its output.
Uitkomst<std::string> alsBeheer(const Machine& m, std::vector<std::string> opdracht) {
    std::error_code ec;
    std::vector<std::string> omgeving = {"DEBIAN_FRONTEND=noninteractive"};
    if (!m.systemdMap.empty() && std::filesystem::is_directory(m.systemdMap, ec)) {
        opdracht.insert(opdracht.begin(), {"systemd-run", "--wait", "--pipe", "--collect", "--quiet",
                                           "--setenv=DEBIAN_FRONTEND=noninteractive"});
        omgeving.clear();
    }
    // An install or removal cut off halfway would leave the package database broken.
    return intern::voerUit(m.pakketLimiet, std::move(opdracht), std::move(omgeving), true);
}

// Removing the table only when present: "add" first makes the "delete" never fail.
std::string tabelWeg() {
    return "add table " + std::string(kTabel) + "\ndelete table " + std::string(kTabel) + "\n";
}

// The "delete rule" lines for the copies of our rule in the machine's own chains.
Uitkomst<std::string> kopieenWeg(const Machine& m) {
    auto lijst = firewall::voerUit({m.firewall.nft, "-j", "list", "ruleset"}, m.firewall.limiet);
    if (!lijst.ok()) return fout(firewall::verklaar("nft", lijst), lijst.error->soort());
    std::string uit;
    for (const auto& r : PROBEER(firewall::nftRegelsMet(lijst.output, MeshRegelNaam)))
        if (r.familie != "inet" || r.tabel != kTabelNaam)
            uit += "delete rule " + r.familie + " " + r.tabel + " " + r.keten + " handle " + std::to_string(r.handle) +
                   "\n";
    return uit;
}

Leeg nft(const Machine& m, const std::string& script) {
    auto run = firewall::voerUit({m.firewall.nft, script}, m.firewall.limiet);
    if (run.ok()) return {};
    return fout(firewall::verklaar("nft", run), run.error->soort());
}

// The mesh rule where firewalld or ufw holds the firewall (in their own rule sets an
// accept of ours in nftables has no say).
constexpr firewall::Benoemd kMeshRegel{MeshRegelNaam, "orvanta-netbird",
                                       "Orvanta servicedesk: toegang over het NetBird-netwerk."};

}  // namespace

Leeg Installeer(const std::string& pakket, const Machine& m) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pakket, ec))
        return std::unexpected(wikkel(Fout(pakket + ": bestand bestaat niet", FoutSoort::nietGevonden),
                                      "installatiebestand niet gevonden"));
    // apt-get reads a path as a file only when it holds a slash; an absolute one always does.
    const std::string pad = std::filesystem::absolute(pakket, ec).string();
    // Unattended upgrades may hold the package database: apt-get waits for it a while.
    PROBEER_WIKKEL(
        alsBeheer(m, {"apt-get", "install", "-y", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=120", pad}),
        "NetBird installeren mislukte");
    return {};
}

std::optional<std::string> GeinstalleerdeVersie() {
    auto uit = intern::voerUit(30s, {"dpkg-query", "-W", "-f=${Status}\t${Version}", std::string(PakketNaam)});
    if (!uit) return std::nullopt;
    const size_t tab = uit->find('\t');
    if (tab == std::string::npos || uit->substr(0, tab) != "install ok installed") return std::nullopt;
    return uit->substr(tab + 1);
}

Leeg VerwijderPakket(const Machine& m) {
    if (!GeinstalleerdeVersie())
        return fout("NetBird staat niet in de lijst met geïnstalleerde programma's", FoutSoort::nietGevonden);
    // dpkg does not wait for the package database as apt-get does: it is asked again while
    // another program holds the lock, up to the limit.
    const auto grens = std::chrono::steady_clock::now() + m.pakketLimiet;
    auto weg = alsBeheer(m, {"dpkg", "-r", std::string(PakketNaam)});
    while (!weg && weg.error().tekst().find("frontend lock") != std::string::npos &&
           std::chrono::steady_clock::now() < grens) {
        std::this_thread::sleep_for(1s);
        weg = alsBeheer(m, {"dpkg", "-r", std::string(PakketNaam)});
    }
    PROBEER_WIKKEL(std::move(weg), "NetBird verwijderen mislukte");
    if (auto nog = GeinstalleerdeVersie())
        return fout("NetBird verwijderen mislukte: versie " + *nog + " staat er nog", FoutSoort::extern_);
    return {};
}

Leeg Verwijder(const Machine& m) {
    PROBEER(VerwijderPakket(m));
    (void)FirewallVerwijderen(m);
    return {};
}

Leeg FirewallRegel(std::string_view adres, int poort, const Machine& m) {
    // Only an address the mesh rule accepts reaches the script, in its own written form.
    const std::optional<std::string> mesh = MeshAdres(adres);
    if (!mesh || poort < 1 || poort > 65535)
        return fout("onbekend adres of poort voor de firewallregel", FoutSoort::ongeldig);
    if (const auto b = firewall::Firewall(m.firewall).Wie(); b != firewall::Beheerder::nftables) {
        PROBEER_WIKKEL(firewall::SluitBij(b, m.firewall, {kMeshRegel}), "firewallregel plaatsen mislukte");
        PROBEER_WIKKEL(firewall::OpenBij(b, m.firewall, kMeshRegel, {.poorten = {poort}, .doel = *mesh}),
                       "firewallregel plaatsen mislukte");
        return {};
    }
    const std::string familie = mesh->contains(':') ? "ip6" : "ip";
    const std::string tabel(kTabel);
    const std::string regel = familie + " daddr " + *mesh + " tcp dport " + std::to_string(poort) +
                              " accept comment \"" + std::string(MeshRegelNaam) + "\"";
    // A chain of the machine that drops by default is not overruled by an accept of ours
    // elsewhere: the rule goes first in each of those as well.
    const std::string weg = PROBEER_WIKKEL(kopieenWeg(m), "firewallregel plaatsen mislukte");
    auto lijst = firewall::voerUit({m.firewall.nft, "-j", "list", "ruleset"}, m.firewall.limiet);
    if (!lijst.ok()) return fout(wikkel(Fout(firewall::verklaar("nft", lijst)), "firewallregel plaatsen mislukte"));
    const auto dicht =
        PROBEER_WIKKEL(firewall::dichteKetens(lijst.output, "inet", kTabelNaam), "firewallregel plaatsen mislukte");
    // One run is one transaction: the old rules go and the new ones come, or nothing changes.
    const std::string script = weg + tabelWeg() + "add table " + tabel + "\n" +                   //
                               "add chain " + tabel + " invoer" +                                 //
                               " { type filter hook input priority filter; policy accept; }\n" +  //
                               "add rule " + tabel + " invoer " + regel + "\n" +                  //
                               firewall::zetVooraan(dicht, familie == "ip6", regel);
    PROBEER_WIKKEL(nft(m, script), "firewallregel plaatsen mislukte");
    return {};
}

Leeg FirewallVerwijderen(const Machine& m) {
    if (const auto b = firewall::Firewall(m.firewall).Wie(); b != firewall::Beheerder::nftables) {
        PROBEER_WIKKEL(firewall::SluitBij(b, m.firewall, {kMeshRegel}), "firewallregel verwijderen mislukte");
        return {};
    }
    const std::string weg = PROBEER_WIKKEL(kopieenWeg(m), "firewallregel verwijderen mislukte");
    PROBEER_WIKKEL(nft(m, weg + tabelWeg()), "firewallregel verwijderen mislukte");
    return {};
}

}  // namespace orvanta::remote
