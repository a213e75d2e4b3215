// One entry of the settings catalogue: its kind, default, range or choices, longest
// text and the right that changes it, and how a value is checked against it. The
// entries themselves are declared in the inst_*.h headers; instellingcatalogus.h
// gathers them with the readers.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanta::store {

// One decimal integer from the start of a text, the way settings are read as
// numbers: leading white space is skipped, but a line feed before the number
// makes the text unreadable; then an optional sign and at least one digit;
// whatever follows is ignored. std::nullopt when unreadable or outside 64 bits.
std::optional<int64_t> LeesGeheelGetal(std::string_view tekst);

enum class InstellingSoort {
    getal,       // whole number within [min, max]
    schakelaar,  // "1" or "0"
    keuze,       // one of `keuzes`
    tekst,       // at most `maxLengte` characters
    adres,       // empty, or a web address beginning with "https://" or "http://"
    moment,      // empty, a date "2026-03-05", a date and time "2026-03-05T14:07", or a stored moment
    geheim,      // a sealed secret (read with Geheim; never shown, logged or exported)
};

struct InstellingDef {
    std::string_view sleutel;
    InstellingSoort soort;
    // The value read when the stored one is empty or unusable. The first value a new
    // desk gets may differ: Seed writes that one (standaardInstellingen).
    std::string_view standaard;
    int64_t min = 0, max = 0;
    // A number outside the range reads as the nearest bound instead of the default.
    bool klem = false;
    std::span<const std::string_view> keuzes = {};
    std::size_t maxLengte = 500;  // characters, for every kind
    std::string_view recht = "instellingen.beheren";
    // A family of keys: `sleutel` is their prefix, followed by an id ("mail_vanaf_3").
    bool familie = false;

    // The default of a number.
    int64_t standaardGetal() const;
    // The key of one member of a family.
    std::string lid(std::string_view id) const { return std::string(sleutel) + std::string(id); }
    std::string lid(int64_t id) const { return lid(std::to_string(id)); }
};

// Why a value does not fit its setting.
enum class Weigering { geen, geenGetal, buitenBereik, teLang, geenKeuze, geenAdres, geenMoment };

// Whether `waarde` (as it would be stored) fits the setting.
Weigering Toets(const InstellingDef& def, std::string_view waarde);
// Why, in words for the log: "geen getal", "buiten het bereik", ...; empty for geen.
std::string_view WeigeringTekst(Weigering w);

// Every declared setting and family, and the one with this key (nullptr when none
// is): an exact key first, else the family whose prefix it begins with.
std::span<const InstellingDef* const> Catalogus();
const InstellingDef* ZoekInstelling(std::string_view sleutel);
// Whether the key is a setting or the member of a family of the catalogue.
bool IsGedeclareerd(std::string_view sleutel);

namespace inst {

using S = InstellingSoort;

// The longest texts of entries that are no free text of the administrator's.
inline constexpr std::size_t kLijst = 100'000;       // lists the desk writes itself
inline constexpr std::size_t kSleutelTekst = 4'000;  // a pending sign-in code, sealed
// The right of every integration's entry.
inline constexpr std::string_view kKoppelingen = "koppelingen.beheren";

}  // namespace inst

}  // namespace orvanta::store
