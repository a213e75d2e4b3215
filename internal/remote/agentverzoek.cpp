/*
 * Carries agent commands from the service to a root unit and back through two files in one folder.
 * The functions ending in ViaRoot build a request text, and agentVraag writes it, waits for the
 * outcome and turns that into a result again. On the other side VoerAgentVerzoekUit reads and
 * removes the request, checks and runs it, and writes the outcome. Both sides share the command
 * words, the line layout and the numbering of error kinds, so these must change together.
 */
#include "remote/agentverzoek.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/command.h"
#include "platform/system.h"
#include "remote/agent.h"
#include "text/format.h"

namespace orvanta::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These words are the protocol: the sending functions write them as the first line and
// agentVoerUit compares that line with them.
constexpr std::string_view kInstalleren = "installeren";
constexpr std::string_view kVerwijderen = "verwijderen";
constexpr std::string_view kAanmelden = "aanmelden";
constexpr std::string_view kStatus = "status";
constexpr std::string_view kLoskoppelen = "loskoppelen";
// The outcome's second line after a failure: its kind, as a number.
constexpr std::string_view kSoort = "soort ";

// The request and outcome files are one pair: one request at a time.
std::timed_mutex vraagMu;

// What the service says when its wait ends without the root unit's outcome.
platform::RootTexts agentWachtTeksten(const std::string& wat) {
    // The caller's `wat` goes in front of each text, so the message names the step that failed.
    return {.notTaken = wat + ": de NetBird-eenheid nam het verzoek niet aan (orvanta-netbird.path niet actief?)",
            .tooLate = wat + ": de NetBird-eenheid gaf geen uitkomst binnen de tijd",
            .stopped = wat + ": de service stopt"};
}

// The outcome file: the outcome line, and after a failure its kind.
std::string uitkomstTekst(const Uitkomst<std::string>& r) {
    // Success gives one line. A failure of kind 3 adds "soort 3" below it, which leesSoort turns
    // back into the kind.
    std::string tekst = platform::OutcomeLine(r) + "\n";
    if (!r) tekst += std::string(kSoort) + std::to_string(static_cast<int>(r.error().soort())) + "\n";
    return tekst;
}

// A missing, malformed or unknown kind falls back to the general one, so a damaged second line
// never hides the error text itself.
FoutSoort leesSoort(std::string_view regel) {
    if (!regel.starts_with(kSoort)) return FoutSoort::algemeen;
    const std::string getal(regel.substr(kSoort.size()));
    // At most two digits also keeps std::stoi from throwing on a number too large for an int.
    if (getal.empty() || !std::ranges::all_of(getal, [](unsigned char c) { return std::isdigit(c); }) ||
        getal.size() > 2)
        return FoutSoort::algemeen;
    const int n = std::stoi(getal);
    return n <= static_cast<int>(FoutSoort::schijfVol) ? static_cast<FoutSoort>(n) : FoutSoort::algemeen;
}

// The mutex is held until the outcome has been read, since a second request would overwrite the
// files of the first. It guards only the threads of this process.
Uitkomst<std::string> agentVraag(const fs::path& dataMap, const std::string& verzoek, const std::string& wat,
                                 std::stop_token stop, const platform::RootWait& w) {
    std::unique_lock slot(vraagMu, std::defer_lock);
    // Waits in steps so that a stop is noticed between tries. With a step of 1 s and a limit of 5
    // s, the seventh failed try is the first with `gewacht` above the limit, so the refusal comes
    // after about 7 s.
    for (auto gewacht = std::chrono::milliseconds(0); !slot.try_lock_for(w.step); gewacht += w.step) {
        if (stop.stop_requested()) return fout(wat + ": de service stopt", FoutSoort::tijdslimiet);
        if (gewacht > w.taken)
            return fout(wat + ": een ander verzoek aan de NetBird-eenheid loopt nog", FoutSoort::geweigerd);
    }
    const fs::path map = VerzoekMap(dataMap);
    // The request can hold the setup key, so the folder is made for its owner alone.
    PROBEER(platform::MakeDirectories(map, 0700));
    const std::string uitkomst = PROBEER(platform::AskRoot(map / AgentVerzoekBestand, map / AgentUitkomstBestand,
                                                           verzoek, stop, w, agentWachtTeksten(wat)));
    const size_t eind = uitkomst.find('\n');
    auto r = platform::ReadOutcomeLine(uitkomst.substr(0, eind), wat + ": onleesbare uitkomst van de NetBird-eenheid");
    // A success is complete with its first line, and so is a failure that came without a kind.
    if (r || eind == std::string::npos) return r;
    std::string_view soort = std::string_view(uitkomst).substr(eind + 1);
    // The error is built anew because its kind stands on the second line, apart from its text.
    return fout(r.error().tekst(), leesSoort(soort.substr(0, soort.find('\n'))));
}

// A value of a request that goes to the agent as one argument: no blanks or control
// characters, and not taken for an option.
bool veiligeWaarde(std::string_view w, size_t max) {
    // An empty value passes, so a caller that needs one must check for it. Bytes are compared
    // unsigned, which lets UTF-8 bytes from 0x80 up through instead of seeing them as negative.
    return w.size() <= max && !w.starts_with('-') &&
           std::ranges::none_of(w, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// "aanmelden" with the management address, the host name and the setup key, a line each.
Uitkomst<std::string> agentAanmelden(std::string_view rest, const AgentRootOpties& o) {
    // Empty lines count, as they stand for values left out: "\n\nSLEUTEL\n" gives three lines, the
    // first two empty. The closing newline adds no fourth.
    std::vector<std::string_view> regels;
    while (!rest.empty()) {
        const size_t eind = rest.find('\n');
        regels.push_back(rest.substr(0, eind));
        rest = eind == std::string_view::npos ? std::string_view{} : rest.substr(eind + 1);
    }
    const auto ongeldig = [] { return fout("aanmelden bij NetBird mislukte: ongeldig verzoek", FoutSoort::geweigerd); };
    if (regels.size() != 3) return ongeldig();
    const std::string_view beheer = regels[0], naam = regels[1], key = regels[2];
    const bool beheerGoed = beheer.empty() || ((beheer.starts_with("https://") || beheer.starts_with("http://")) &&
                                               veiligeWaarde(beheer, 500));
    // The name must already be in the form SchoonHostnaam gives: "desk" passes, while "Desk" would
    // change and is refused.
    const bool naamGoed = naam.empty() || (veiligeWaarde(naam, 64) && SchoonHostnaam(naam) == naam);
    if (!beheerGoed || !naamGoed || key.empty() || !veiligeWaarde(key, 200)) return ongeldig();
    PROBEER(Up(key, beheer, naam, o.tijden));
    return std::string();
}

// A tag goes into the feed's address: letters, digits and ".-_+" only.
bool geldigeAgentTag(std::string_view tag) {
    // An empty tag passes and stands for the current release.
    return tag.size() <= 64 && std::ranges::all_of(tag, [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+';
           });
}

// A folder only root can write (mkdtemp gives 0700), removed with all it holds.
struct AgentWerkmap {
    fs::path pad;
    ~AgentWerkmap() {
        // The error code form of remove_all is used because an exception leaving a destructor
        // would end the program.
        std::error_code ec;
        if (!pad.empty()) fs::remove_all(pad, ec);
    }
};

// Checks run from cheap to costly, and nothing is installed until the tag, the package's own name
// and its version have all been accepted. The returned text is the installed version.
Uitkomst<std::string> agentInstalleer(std::string_view tag, const AgentRootOpties& o) {
    if (!geldigeAgentTag(tag)) return fout("NetBird installeren mislukte: ongeldige release", FoutSoort::geweigerd);
    // mkdtemp replaces the X's in this string itself, so afterwards it holds the real path.
    std::string sjabloon = (o.werkBasis / "orvanta-netbird-XXXXXX").string();
    if (!::mkdtemp(sjabloon.data())) return fout("NetBird installeren mislukte: geen werkmap te maken");
    // Owns the folder from here on, so each later return, failed or not, removes the download with
    // it.
    const AgentWerkmap werk{sjabloon};
    // Only the release the feed calls current, whatever the service asked for.
    const Pakket pakket = PROBEER(HaalPakket(o.feed, (werk.pad / "pakket").string()));
    if (!tag.empty() && tag != pakket.tag)
        return fout(
            "NetBird installeren mislukte: release " + text::Quote(tag) + " is niet de huidige (" + pakket.tag + ")",
            FoutSoort::geweigerd);
    const std::string naam = PROBEER_WIKKEL(intern::voerUit(30s, {"dpkg-deb", "-f", pakket.pad, "Package"}),
                                            "NetBird installeren mislukte: dpkg-deb");
    // The name is read from inside the package, as a file name in the feed says nothing certain
    // about what would be installed.
    if (naam != PakketNaam)
        return fout(
            "NetBird installeren mislukte: het pakket heet " + text::Quote(naam) + ", niet " + std::string(PakketNaam),
            FoutSoort::geweigerd);
    const std::string nieuw = PROBEER_WIKKEL(intern::voerUit(30s, {"dpkg-deb", "-f", pakket.pad, "Version"}),
                                             "NetBird installeren mislukte: dpkg-deb");
    // Only an older version is refused. With 0.28.10 installed, 0.28.9 stops here, while 0.28.10
    // goes on and is installed again. Without an installed version there is nothing to compare.
    if (const auto nu = GeinstalleerdeVersie(); nu && VergelijkVersies(nieuw, *nu) < 0)
        return fout("NetBird installeren mislukte: versie " + nieuw + " is ouder dan de geïnstalleerde " + *nu,
                    FoutSoort::geweigerd);
    PROBEER(Installeer(pakket.pad, Machine{.systemdMap = "", .pakketLimiet = o.pakketLimiet}));
    // Asked again after the installation, so that the answer is what is on the machine and not
    // what the package promised.
    auto versie = GeinstalleerdeVersie();
    if (!versie) return fout("NetBird installeren mislukte: het pakket staat er na de installatie niet");
    return *versie;
}

// Compares the whole first line, so extra text after a command makes it unknown; only the
// installation takes a value on that line and only the sign-in reads further lines.
Uitkomst<std::string> agentVoerUit(std::string_view verzoek, const AgentRootOpties& o) {
    const size_t eind = verzoek.find('\n');
    const std::string regel(verzoek.substr(0, eind));
    if (regel == kAanmelden)
        return agentAanmelden(eind == std::string_view::npos ? std::string_view{} : verzoek.substr(eind + 1), o);
    if (regel == kStatus) return SchrijfStatus(PROBEER(LeesStatus(o.tijden)));
    if (regel == kLoskoppelen) {
        PROBEER(Down(o.tijden));
        return std::string();
    }
    if (regel == kVerwijderen) {
        PROBEER(VerwijderPakket(Machine{.systemdMap = "", .pakketLimiet = o.pakketLimiet}));
        return std::string();
    }
    if (regel == kInstalleren) return agentInstalleer("", o);
    // The blank is part of the prefix, so a longer word that merely starts with the command is not
    // taken for it.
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
    // OneLine keeps the tag from adding lines to the request; whether the tag is acceptable is
    // decided on the root side.
    const std::string verzoek =
        tag.empty() ? std::string(kInstalleren) : std::string(kInstalleren) + " " + platform::OneLine(std::string(tag));
    return agentVraag(dataMap, verzoek + "\n", "NetBird installeren mislukte", stop, w);
}

Leeg VerwijderViaRoot(const fs::path& dataMap, const Machine& m, std::stop_token stop, const platform::RootWait& w) {
    // A failed removal returns here, so the firewall rules stay as long as the package may still
    // be there. Once it is gone, a failure to clear them does not turn the removal into an error.
    PROBEER(agentVraag(dataMap, std::string(kVerwijderen) + "\n", "NetBird verwijderen mislukte", stop, w));
    (void)FirewallVerwijderen(m);
    return {};
}

Leeg AanmeldenViaRoot(const fs::path& dataMap, std::string_view setupKey, std::string_view beheer,
                      std::string_view hostnaam, std::stop_token stop, const platform::RootWait& w) {
    // The order of address, name and key must match agentAanmelden, which tells them apart by
    // position alone. OneLine keeps a newline inside a value from shifting the ones after it.
    const std::string verzoek = std::string(kAanmelden) + "\n" + platform::OneLine(std::string(beheer)) + "\n" +
                                platform::OneLine(std::string(hostnaam)) + "\n" +
                                platform::OneLine(std::string(setupKey)) + "\n";
    PROBEER(agentVraag(dataMap, verzoek, "aanmelden bij NetBird mislukte", stop, w));
    return {};
}

Uitkomst<AgentStatus> StatusViaRoot(const fs::path& dataMap, std::stop_token stop, const platform::RootWait& w) {
    const std::string document =
        PROBEER(agentVraag(dataMap, std::string(kStatus) + "\n", "status ophalen mislukte", stop, w));
    // The root side wrote this text with SchrijfStatus, so it is read by that function's
    // counterpart and not by ParseStatus, which would leave out the version.
    return LeesGeschrevenStatus(document);
}

Leeg LoskoppelenViaRoot(const fs::path& dataMap, std::stop_token stop, const platform::RootWait& w) {
    PROBEER(agentVraag(dataMap, std::string(kLoskoppelen) + "\n", "loskoppelen mislukte", stop, w));
    return {};
}

// A failed command is not a failure of this function: it goes into the outcome file for the
// service. The returned error concerns only opening the folder or writing that file.
Leeg VoerAgentVerzoekUit(const fs::path& dataMap, const AgentRootOpties& o) {
    const platform::ServiceFolder map = PROBEER(platform::ServiceFolder::Open(VerzoekMap(dataMap)));
    auto inhoud = map.Read(AgentVerzoekBestand);
    // No request means nothing to do, and no outcome is written. Any other read error goes on and
    // reaches the service as the outcome, so it does not have to wait for its time-out.
    if (!inhoud && inhoud.error().is(FoutSoort::nietGevonden)) return {};
    // Gone before the work, so that the service sees the request was taken.
    map.Remove(AgentVerzoekBestand);
    const Uitkomst<std::string> r = inhoud ? agentVoerUit(*inhoud, o) : Uitkomst<std::string>(fout(inhoud.error()));
    return map.Write(AgentUitkomstBestand, uitkomstTekst(r));
}

}  // namespace orvanta::remote
