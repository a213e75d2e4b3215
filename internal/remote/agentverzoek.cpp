#include "remote/agentverzoek.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>

#include "platform/command.h"
#include "platform/system.h"
#include "remote/agent.h"
#include "text/format.h"

namespace orvanta::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInstalleren = "installeren";
constexpr std::string_view kVerwijderen = "verwijderen";

// What the service says when its wait ends without the root unit's outcome.
platform::RootTexts agentWachtTeksten(const std::string& wat) {
    return {.notTaken = wat + ": de NetBird-eenheid nam het verzoek niet aan (orvanta-netbird.path niet actief?)",
            .tooLate = wat + ": de NetBird-eenheid gaf geen uitkomst binnen de tijd",
            .stopped = wat + ": de service stopt"};
}

Uitkomst<std::string> agentVraag(const fs::path& dataMap, const std::string& verzoek, const std::string& wat,
                                 std::stop_token stop, const platform::RootWait& w) {
    const fs::path map = VerzoekMap(dataMap);
    PROBEER(platform::MakeDirectories(map, 0700));
    const std::string uitkomst = PROBEER(platform::AskRoot(map / AgentVerzoekBestand, map / AgentUitkomstBestand,
                                                           verzoek, stop, w, agentWachtTeksten(wat)));
    return platform::ReadOutcomeLine(uitkomst.substr(0, uitkomst.find('\n')),
                                     wat + ": onleesbare uitkomst van de NetBird-eenheid");
}

// A tag goes into the feed's address: letters, digits and ".-_+" only.
bool geldigeAgentTag(std::string_view tag) {
    return tag.size() <= 64 && std::ranges::all_of(tag, [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+';
           });
}

// A folder only root can write (mkdtemp gives 0700), removed with all it holds.
struct AgentWerkmap {
    fs::path pad;
    ~AgentWerkmap() {
        std::error_code ec;
        if (!pad.empty()) fs::remove_all(pad, ec);
    }
};

Uitkomst<std::string> agentInstalleer(std::string_view tag, const AgentRootOpties& o) {
    if (!geldigeAgentTag(tag)) return fout("NetBird installeren mislukte: ongeldige release", FoutSoort::geweigerd);
    std::string sjabloon = (o.werkBasis / "orvanta-netbird-XXXXXX").string();
    if (!::mkdtemp(sjabloon.data())) return fout("NetBird installeren mislukte: geen werkmap te maken");
    const AgentWerkmap werk{sjabloon};
    // Only the release the feed calls current, whatever the service asked for.
    const Pakket pakket = PROBEER(HaalPakket(o.feed, (werk.pad / "pakket").string()));
    if (!tag.empty() && tag != pakket.tag)
        return fout(
            "NetBird installeren mislukte: release " + text::Quote(tag) + " is niet de huidige (" + pakket.tag + ")",
            FoutSoort::geweigerd);
    const std::string naam = PROBEER_WIKKEL(intern::voerUit(30s, {"dpkg-deb", "-f", pakket.pad, "Package"}),
                                            "NetBird installeren mislukte: dpkg-deb");
    if (naam != PakketNaam)
        return fout(
            "NetBird installeren mislukte: het pakket heet " + text::Quote(naam) + ", niet " + std::string(PakketNaam),
            FoutSoort::geweigerd);
    const std::string nieuw = PROBEER_WIKKEL(intern::voerUit(30s, {"dpkg-deb", "-f", pakket.pad, "Version"}),
                                             "NetBird installeren mislukte: dpkg-deb");
    if (const auto nu = GeinstalleerdeVersie(); nu && VergelijkVersies(nieuw, *nu) < 0)
        return fout("NetBird installeren mislukte: versie " + nieuw + " is ouder dan de geïnstalleerde " + *nu,
                    FoutSoort::geweigerd);
    PROBEER(Installeer(pakket.pad, Machine{.systemdMap = "", .pakketLimiet = o.pakketLimiet}));
    auto versie = GeinstalleerdeVersie();
    if (!versie) return fout("NetBird installeren mislukte: het pakket staat er na de installatie niet");
    return *versie;
}

Uitkomst<std::string> agentVoerUit(std::string_view verzoek, const AgentRootOpties& o) {
    const std::string regel(verzoek.substr(0, verzoek.find('\n')));
    if (regel == kVerwijderen) {
        PROBEER(VerwijderPakket(Machine{.systemdMap = "", .pakketLimiet = o.pakketLimiet}));
        return std::string();
    }
    if (regel == kInstalleren) return agentInstalleer("", o);
    if (regel.starts_with(std::string(kInstalleren) + " "))
        return agentInstalleer(regel.substr(kInstalleren.size() + 1), o);
    return fout("onbekend verzoek aan de NetBird-eenheid", FoutSoort::geweigerd);
}

}  // namespace

fs::path VerzoekMap(const fs::path& dataMap) {
    return dataMap / "remote";
}

Uitkomst<std::string> InstalleerViaRoot(const fs::path& dataMap, std::string_view tag, std::stop_token stop,
                                        const platform::RootWait& w) {
    const std::string verzoek =
        tag.empty() ? std::string(kInstalleren) : std::string(kInstalleren) + " " + platform::OneLine(std::string(tag));
    return agentVraag(dataMap, verzoek + "\n", "NetBird installeren mislukte", stop, w);
}

Leeg VerwijderViaRoot(const fs::path& dataMap, const Machine& m, std::stop_token stop, const platform::RootWait& w) {
    PROBEER(agentVraag(dataMap, std::string(kVerwijderen) + "\n", "NetBird verwijderen mislukte", stop, w));
    (void)FirewallVerwijderen(m);
    return {};
}

Leeg VoerAgentVerzoekUit(const fs::path& dataMap, const AgentRootOpties& o) {
    const platform::ServiceFolder map = PROBEER(platform::ServiceFolder::Open(VerzoekMap(dataMap)));
    auto inhoud = map.Read(AgentVerzoekBestand);
    if (!inhoud && inhoud.error().is(FoutSoort::nietGevonden)) return {};
    // Gone before the work, so that the service sees the request was taken.
    map.Remove(AgentVerzoekBestand);
    const Uitkomst<std::string> r = inhoud ? agentVoerUit(*inhoud, o) : Uitkomst<std::string>(fout(inhoud.error()));
    return map.Write(AgentUitkomstBestand, platform::OutcomeLine(r) + "\n");
}

}  // namespace orvanta::remote
