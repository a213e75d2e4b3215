// Running the agent program itself.
#include <filesystem>

#include "platform/command.h"
#include "remote/agent.h"
#include "text/text.h"

namespace orvanta::remote {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view programma = "netbird";
// Matched as a substring of the management address, so a scheme, port or path around this host
// does not matter.
constexpr std::string_view cloudHost = "api.netbird.io";

// The first `n` lines of a trimmed output, joined by one blank.
std::string eersteRegels(std::string_view uitvoer, int n) {
    // Taking 3 lines of "a\nb\nc\nd" gives "a b c". An empty line in between counts as one of the
    // `n`.
    std::string uit;
    for (int i = 0; i < n && !uitvoer.empty(); ++i) {
        size_t eind = uitvoer.find('\n');
        if (!uit.empty()) uit += ' ';
        uit += uitvoer.substr(0, eind);
        uitvoer = eind == std::string_view::npos ? std::string_view{} : uitvoer.substr(eind + 1);
    }
    return uit;
}

// The agent's absence as its own text, not under the step that needed it.
Leeg geinstalleerd() {
    if (platform::FindExecutable(std::string(programma))) return {};
    return fout("NetBird is niet geïnstalleerd", FoutSoort::nietGevonden);
}

// Runs the agent; its output, trimmed, or the failure with the start of that output.
Uitkomst<std::string> voerUit(std::chrono::milliseconds tijd, std::vector<std::string> argumenten,
                              std::vector<std::string> omgeving = {}) {
    // Checked before the command starts, so that a missing program gives the plain not-installed
    // error rather than a failed start.
    PROBEER(geinstalleerd());
    argumenten.insert(argumenten.begin(), std::string(programma));
    return intern::voerUit(tijd, std::move(argumenten), std::move(omgeving));
}

}  // namespace

// Needs a non-empty `opdracht`, since the time-out branch reads its first element. Each failure
// keeps its kind, so callers can still tell a time-out from a refusal after the text has changed.
Uitkomst<std::string> intern::voerUit(std::chrono::milliseconds tijd, std::vector<std::string> opdracht,
                                      std::vector<std::string> omgeving, bool pakketbeheer) {
    platform::CommandOptions opties;
    opties.timeout = tijd;
    opties.environment = std::move(omgeving);
    opties.ignoreStop = pakketbeheer;
    auto r = platform::RunCommand(opdracht, opties);
    std::string uitvoer = r.trimmedOutput();
    if (r.ok()) return uitvoer;
    // The partial output is dropped here. Only the file name of the program is shown, so
    // "/usr/bin/dpkg-deb" would appear as "dpkg-deb".
    if (r.error->is(FoutSoort::tijdslimiet)) {
        const std::string naam = std::filesystem::path(opdracht.front()).filename().string();
        return fout(naam + " deed er te lang over", FoutSoort::tijdslimiet);
    }
    // Without output the error goes on unchanged; adding to it would leave a loose ": " at the
    // end.
    if (uitvoer.empty()) return std::unexpected(*r.error);
    return fout(r.error->tekst() + ": " + eersteRegels(uitvoer, 3), r.error->soort());
}

// Takes the first non-blank line of the answer. Absence, a time-out and a non-zero exit all give
// nothing, so callers cannot tell these apart.
std::optional<std::string> Detect() {
    auto uitvoer = voerUit(30s, {"version"});
    if (!uitvoer) return std::nullopt;
    std::string_view rest = *uitvoer;
    while (!rest.empty()) {
        size_t eind = rest.find('\n');
        std::string_view regel = text::Trim(rest.substr(0, eind));
        if (!regel.empty()) return std::string(regel);
        rest = eind == std::string_view::npos ? std::string_view{} : rest.substr(eind + 1);
    }
    return std::nullopt;
}

Leeg Up(std::string_view setupKey, std::string_view beheer, std::string_view hostnaam, const AgentTijden& t) {
    // voerUit checks this as well, but its error would get the step's text in front; checking here
    // first keeps the message bare.
    PROBEER(geinstalleerd());
    std::vector<std::string> argumenten = {"up"};
    // An empty name leaves the option out altogether instead of passing an empty argument.
    if (!hostnaam.empty()) argumenten.insert(argumenten.end(), {"--hostname", std::string(hostnaam)});
    if (!beheer.empty() && !beheer.contains(cloudHost))
        argumenten.insert(argumenten.end(), {"--management-url", std::string(beheer)});
    PROBEER_WIKKEL(voerUit(t.up, argumenten, {"NB_SETUP_KEY=" + std::string(setupKey)}),
                   "aanmelden bij NetBird mislukte");
    return {};
}

Uitkomst<AgentStatus> LeesStatus(const AgentTijden& t) {
    PROBEER(geinstalleerd());
    std::string document = PROBEER_WIKKEL(voerUit(t.status, {"status", "--json"}), "status ophalen mislukte");
    AgentStatus status = PROBEER(ParseStatus(document));
    // A failed version command leaves the version empty and does not spoil a status that was read
    // well. It runs under its own 30 seconds, on top of `t.status`.
    if (auto versie = Detect()) status.Versie = *versie;
    return status;
}

Leeg Down(const AgentTijden& t) {
    PROBEER(geinstalleerd());
    PROBEER_WIKKEL(voerUit(t.down, {"down"}), "loskoppelen mislukte");
    return {};
}

}  // namespace orvanta::remote
