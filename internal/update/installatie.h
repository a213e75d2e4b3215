// Installing a downloaded package with root rights the service does not have.
//
// The service runs as an unprivileged user. It asks for an install by writing
// the request file "updates/installeren.verzoek" in the data folder; a root unit,
// started by a path unit on that file, runs VoerInstallatieUit. That side trusts
// nothing the service wrote: it checks the maker's signature on the release
// description again, refuses anything not newer than the installed program,
// copies the package where the service cannot reach it, compares its SHA-256,
// installs it and reads back the installed version. Its real outcome goes into
// "updates/installeren.uitkomst", which the service waits for. A successful
// install restarts the service, often from inside apt-get, before the outcome is
// written; the new service's worker keeps looking for it and records it when it comes.
// The root side works in the service's folder through descriptors only
// (platform::ServiceFolder): no link planted there leads its reads or writes elsewhere.
//
// Request: the reason, the version that asks, then the signed release description.
// Outcome: "OK <installed version>" or "FOUT <text>", then the reason and the
// version that asked, one per line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "fout/fout.h"
#include "update/feed.h"

namespace orvanta::update {

inline constexpr std::string_view VerzoekBestand = "installeren.verzoek";
inline constexpr std::string_view UitkomstBestand = "installeren.uitkomst";
// The wait ended because the service stops (the install restarts it); not a failure.
inline constexpr std::string_view OnderbrokenTekst = "de service stopt; de uitkomst volgt na de start";

// ---- the service's side

struct InstallatieLimieten {
    // The root unit takes the request away when it starts; still there after this: not started.
    std::chrono::milliseconds oppakken = std::chrono::seconds(30);
    std::chrono::milliseconds klaar = std::chrono::minutes(15);
    std::chrono::milliseconds stap = std::chrono::milliseconds(250);
};

// Writes the request into `updates` and waits for the outcome: the installed
// version, or the error the root side reported. A stop ends the wait at once with
// an error of kind tijdslimiet (the outcome is then picked up at the next start).
[[nodiscard]] Uitkomst<std::string> installeerViaRoot(const std::filesystem::path& updates, std::string_view reden,
                                                      std::string_view eigenVersie, const Manifest& m,
                                                      std::stop_token stop, const InstallatieLimieten& l = {});

struct Installatieuitkomst {
    Uitkomst<std::string> versie;  // the installed version, or what went wrong
    std::string reden;
    std::string vorigeVersie;
};
// Reads and removes an outcome file left in `updates`; nothing when there is none.
std::optional<Installatieuitkomst> neemUitkomst(const std::filesystem::path& updates);

// ---- the root side

// How long apt-get waits for the package database's lock that another program
// (an unattended upgrade, an administrator's apt) may hold.
inline constexpr std::chrono::seconds kPakketSlotWacht{120};

struct RootOpties {
    Bron bron = Ingebouwd();
    std::string versie;  // the installed program's version: only newer is installed
    std::string kanaal;
    std::string pakket = "orvanta";  // the Debian package name, read back after the install
    std::chrono::milliseconds limiet = std::chrono::minutes(10);
};

// Answers one request in `updates`, if there is one: checks, installs, writes
// the outcome. An error only when the outcome itself could not be written.
[[nodiscard]] Leeg VoerInstallatieUit(const std::filesystem::path& updates, const RootOpties& o);

}  // namespace orvanta::update
