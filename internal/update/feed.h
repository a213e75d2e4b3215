// The update feed: is there a newer release of the desk, and is the package the
// maker offers for it genuine and complete.
//
// The release description (the manifest) is a JSON object on a page of the
// maker's update server, signed with the maker's key (ECDSA P-256 over the
// SHA-256 of its canonical form). Nothing here keeps state or writes anything
// but the downloaded package; every function may run in several threads at once.
//
// Errors are Dutch sentences shown as they are. Every refusal that means "this
// manifest is not a genuine release description for this build" carries the
// not-genuine error (IsNietEcht), so that callers can warn about it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::update {

inline constexpr std::string_view NietEchtTekst = "het updatebericht is niet echt";
inline constexpr std::string_view GeenJSONTekst = "geen JSON in de pagina";
inline constexpr std::string_view GeenShaTekst = "het manifest heeft geen geldige SHA-256";
inline constexpr std::string_view ShaWijktAfTekst =
    "de download klopt niet met het manifest (SHA-256 wijkt af); niet geïnstalleerd";
inline constexpr std::uint64_t kMaxPagina = 1u << 20;          // the manifest page
inline constexpr std::uint64_t kMaxPakket = 500ull << 20;      // the package: 500 MiB
inline constexpr auto kPaginaTijd = std::chrono::seconds(10);  // the whole page exchange
inline constexpr auto kDownloadTijd = std::chrono::seconds(600);

// Where the feed lives and whom it trusts. The build fixes these (Ingebouwd);
// tests point them at a fake server with a key and an authority of their own.
struct Bron {
    std::string host;       // the maker's update server, without port
    std::string sleutel;    // the signing key: 128 hex digits, X then Y of the P-256 point
    std::string caBestand;  // PEM file of trusted authorities; empty: the system's
    // "host:port" that stands in for the server's own address (tests only); empty: none.
    std::string verbindMet;
};
// The values of this build.
const Bron& Ingebouwd();

// The release description.
struct Manifest {
    std::string Product, Channel, Version, Released, Download, SHA256, Sig;
    std::string Tekst;  // the signed text as read, for a second check elsewhere
};

// The manifest page of a channel: "beta" (loosely written) or any other value.
std::string URL(const Bron& bron, std::string_view kanaal);
// "beta" for a channel that reads "beta" without regard to case and white space, else "productie".
std::string KanaalNaam(std::string_view kanaal);

// Whether the error, or one it wraps, is the not-genuine refusal.
bool IsNietEcht(const Fout& f);

// Verifies one manifest text for the build's channel and reads it.
[[nodiscard]] Uitkomst<Manifest> Echt(const Bron& bron, std::string_view tekst, std::string_view kanaal);

// Whether version text `a` is newer than `b` (dotted numbers; "1.0" is not newer than "1.0.0").
bool Nieuwer(std::string_view a, std::string_view b);

struct Gevonden {
    bool nieuwer = false;
    Manifest manifest;
};
// Fetches the page, finds and verifies the manifest and compares its version with
// the own one. `tot` is the caller's overall deadline.
[[nodiscard]] Uitkomst<Gevonden> Controleer(const Bron& bron, std::chrono::steady_clock::time_point tot,
                                            std::string_view adres, std::string_view eigenVersie,
                                            std::string_view kanaal);

// Downloads the manifest's package into `map` as PakketNaam, checking its SHA-256
// on the same bytes; returns its path. A failure leaves no ".deel" file and does
// not touch an existing package. `max` caps the bytes read.
[[nodiscard]] Uitkomst<std::string> Download(const Bron& bron, const std::string& map, std::string_view eigenVersie,
                                             const Manifest& m, std::uint64_t max = kMaxPakket);

// The package's file name for a version: "orvanta_<version>_<arch>.deb".
std::string PakketNaam(std::string_view versie);

// ---- the steps, exposed for their tests

// The manifest text in a page; GeenJSONTekst when there is none.
[[nodiscard]] Uitkomst<std::string_view> manifestStuk(std::string_view pagina);
// The bytes the maker signs: the object without "sig" and "sig2", canonical.
// Empty when the text holds no JSON object.
std::string canoniekZonder(std::string_view tekst);
// The version with every character other than A-Z a-z 0-9 - . replaced by "_".
std::string veiligTeken(std::string_view versie);
// "het updatebericht is niet echt: <reden>", testable with IsNietEcht.
Fout nietEcht(std::string_view reden);

}  // namespace orvanta::update
