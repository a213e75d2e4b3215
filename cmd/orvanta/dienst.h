// The service and the one-shot commands around it: installing and removing
// the systemd unit, locking the data folder down, the system log, the service
// commands the tray runs with administrator rights (start, stop, herstart,
// bijwerken) with their outcome texts, opening the desk in the browser and
// reading a password without echo.
//
// Texts a person reads are Dutch when the interface language is Dutch, else
// English. Every outside program runs with a hard time-out.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "orvanta/omgeving.h"
#include "platform/service.h"

namespace orvanta::app {

inline constexpr const char* dienstNaam = "orvanta";
inline constexpr const char* oudeDienstNaam = "brennick";

// Exit code of a service process whose start failed: the unit does not restart
// on it (a failed start is reported, not retried), while the exit code 1 of a
// restart requested from the browser does restart it.
inline constexpr int afsluitStartMislukt = 3;
// The service account's home: none (Debian's name for a system account without one).
inline constexpr std::string_view kGeenThuismap = "/nonexistent";

// Everything the service commands reach outside the process; the defaults
// are the real machine, tests point them at stand-ins.
struct DienstOmgeving {
    platform::ServiceManagerOptions beheer;
    std::string account = "orvanta";  // the user the service runs as
    std::filesystem::path programma;  // empty: the running program
    // Where the polkit action that lets the tray run the service commands goes.
    std::filesystem::path polkitMap = "/usr/share/polkit-1/actions";
    std::vector<std::filesystem::path> uitkomstMappen;  // empty: adresMappen()
    DataMapBasis basis;
    std::chrono::milliseconds statusLimiet{std::chrono::seconds(60)};
    std::chrono::milliseconds statusStap{300};
    std::chrono::milliseconds updateLimiet{std::chrono::minutes(10)};
    std::chrono::milliseconds updateStap{std::chrono::seconds(1)};
    std::chrono::milliseconds hulpLimiet{std::chrono::seconds(60)};  // useradd and the like
    // Shows an outcome to the person when it does not go to the outcome file.
    std::function<void(const std::string& tekst, bool isFout)> toon;
};

// The polkit action "nl.orvanta.dienst": administrators may run exactly this
// program (its absolute path, never a folder a user can write) through pkexec,
// after authenticating; the tray's service commands go that way.
inline constexpr std::string_view polkitBestand = "nl.orvanta.dienst.policy";
std::string polkitActie(const std::filesystem::path& programma);

// What the service unit grants its user, and nothing more: ports 80 and 443
// (CAP_NET_BIND_SERVICE) and the firewall rule the pages offer (CAP_NET_ADMIN).
inline constexpr std::array<std::string_view, 2> dienstRechten = {"CAP_NET_BIND_SERVICE", "CAP_NET_ADMIN"};

// The root units: each is a one-shot unit that runs this program once, started by a
// path unit on the request file the service writes. The service itself may only
// write that file; the unit trusts nothing in it and writes its outcome beside it.
struct RootEenheid {
    std::string_view naam;      // the unit's name, without ".service" or ".path"
    std::string_view opdracht;  // what it runs: "-service <opdracht>"
    std::string_view werk;      // the one-shot unit's description
    std::string_view wachten;   // the path unit's description
};
// Installs an update the service asks for.
inline constexpr RootEenheid updateEenheid = {"orvanta-update", "update-installeren",
                                              "Orvanta: een update installeren op verzoek van de service",
                                              "Orvanta: wachten op een updateverzoek van de service"};
// Installs or removes the remote-access agent the service asks for.
inline constexpr RootEenheid netbirdEenheid = {"orvanta-netbird", "netbird-beheren",
                                               "Orvanta: NetBird installeren of verwijderen op verzoek van de service",
                                               "Orvanta: wachten op een NetBird-verzoek van de service"};
inline constexpr std::array<RootEenheid, 2> rootEenheden = {updateEenheid, netbirdEenheid};

// What the root units may change: apt and dpkg write programs, settings, their own
// records, logs and caches (/usr, /etc, /opt, /var), a package's scripts may reach the
// service manager (/run); the rest of the system is read-only, home folders are out of
// sight, /tmp is the unit's own and no program gains rights beyond root's.
inline constexpr std::string_view rootZandbak =
    "ProtectSystem=strict\nReadWritePaths=/usr /etc /opt /var /run\nPrivateTmp=yes\nProtectHome=yes\n"
    "NoNewPrivileges=yes\nUMask=0022\n";

// The unit texts: the one-shot unit, and the path unit on its request file in the data folder.
std::string rootEenheidTekst(const RootEenheid& e, const std::filesystem::path& programma,
                             const std::filesystem::path& dataMap);
std::string rootPadTekst(const RootEenheid& e, const std::filesystem::path& dataMap);

// The root units' work ("-service update-installeren", "-service netbird-beheren"):
// answers the request in the data folder; 0, or 1 when not even the outcome could be written.
int installeerUpdateAlsRoot(const std::filesystem::path& dataMap);
int beheerNetbirdAlsRoot(const std::filesystem::path& dataMap);

// Writes the service unit (as the service user, with exactly the capabilities its
// pages need), the root units and the polkit action, and starts the service.
[[nodiscard]] Leeg installeerService(const DienstOmgeving& omg = {});
[[nodiscard]] Leeg verwijderService(const DienstOmgeving& omg = {});

// Locks the data folder down to the service's own account (0700, contents
// without group and other rights). Runs in the service process.
[[nodiscard]] Leeg beveiligDataMap(const std::filesystem::path& dataMap);

// Writes `tekst` as an error to the system log under the name "Orvanta".
void meldGebeurtenis(const std::string& tekst);

// The name of the installed unit: "orvanta", else the former "brennick".
[[nodiscard]] Uitkomst<std::string> openService(const DienstOmgeving& omg);
// Polls until the unit is in `gewenst` or the limit has passed; a unit that
// stopped while it should start is answered at once.
[[nodiscard]] Uitkomst<platform::ServiceState> wachtOpStatus(const DienstOmgeving& omg, const std::string& naam,
                                                             platform::ServiceState gewenst);
[[nodiscard]] Leeg stopService(const DienstOmgeving& omg);
[[nodiscard]] Leeg startService(const DienstOmgeving& omg);

// Asks the running service to update itself through the request and outcome
// files in the data folder, and waits for its answer.
[[nodiscard]] Uitkomst<std::string> vraagUpdate(const std::filesystem::path& dataMap, const DienstOmgeving& omg);

// Runs one tray command and reports its outcome in the outcome file (uitVak)
// or to the person; 0 on success, 1 on failure.
int beheerService(const std::string& opdracht, const std::filesystem::path& dataMap, bool uitVak,
                  const DienstOmgeving& omg = {});

// The restart behind the settings page's restart button, for a running
// service: logs the request and calls `stop`, which ends the program as on a
// stop request but with exit code 1; the unit's Restart=on-failure then starts
// it again (picking up a newly saved port). The service account needs no right
// over its own unit for this, as it would to ask systemctl for a restart.
std::function<void()> herstartHaak(std::function<void()> stop);

// A message box stand-in: standard error and a desktop notification.
void toonMelding(const std::string& tekst, bool isFout);

// Opens the desk's local address in the default browser, without waiting.
[[nodiscard]] Leeg openInBrowser();

// One line typed on the console (standard input) without echo.
[[nodiscard]] Uitkomst<std::string> leesVerborgen();

}  // namespace orvanta::app
