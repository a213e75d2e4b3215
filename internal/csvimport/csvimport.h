// Reading CSV files that other desks, directories and inventory tools export, and
// mapping their columns onto the fields of tickets, users and devices.
//
// Nothing here touches the database, the settings or a file: every operation is a
// pure function of its arguments and of fixed tables, safe from any thread.
#pragma once

#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"

namespace orvanta::csvimport {

// What a file holds: "tickets", "gebruikers" or "apparaten".
using Soort = std::string;

// The kinds in the order the screens offer them.
extern const std::vector<Soort> Soorten;

// How many data rows a table keeps as read, for the preview.
inline constexpr std::size_t kVoorbeeldRijen = 8;

// A file as read: the trimmed header cells, the first data rows, and the count of all.
// The other rows are not held: `ElkeRij` reads them again from the file's text, one at
// a time, so a large file costs its text and one row rather than every cell it holds.
struct Tabel {
    std::vector<std::string> Koppen;
    // The first kVoorbeeldRijen data records as read.
    std::vector<std::vector<std::string>> Voorbeeld;
    // Every data record, blank ones included.
    std::size_t Regels = 0;
    // The bytes were no UTF-8 and were read as Windows-1252, as spreadsheet
    // programs on Windows save them; the screens say so.
    bool Windows1252 = false;
    // Read as UTF-8, with this many stray bytes replaced by U+FFFD; the screens say so.
    int64_t Vervangen = 0;
    // The file as UTF-8 text and its separator, from which the rows are read.
    std::string Tekst;
    char Scheiding = ',';

    // Calls `rij` with every data record in file order.
    void ElkeRij(const std::function<void(const std::vector<std::string>&)>& rij) const;
};

// The most columns a file may have: more cannot be mapped on the screen, and the
// preview of a file would grow with every one.
inline constexpr std::size_t kMaxKolommen = 500;

// Refusals of a file that is no readable text.
inline constexpr std::string_view kNulTekensTekst =
    "het bestand bevat NUL-tekens en is geen CSV-tekst; sla het op als \"CSV UTF-8 (door komma's gescheiden)\"";
inline constexpr std::string_view kOnleesbaarUtf16Tekst =
    "het bestand is als Unicode-tekst opgeslagen maar niet leesbaar; sla het op als \"CSV UTF-8 (door komma's "
    "gescheiden)\"";

// What reading one file may take. A file is refused as soon as it passes one, so a
// hostile upload costs at most its own bytes and the rows kept up to the caps.
struct Grenzen {
    // Cells in any record, the header included.
    std::size_t kolommen = kMaxKolommen;
    // Data rows: more than any desk, directory or inventory of a small organisation exports.
    std::size_t regels = 250'000;
    // Memory the rows would take if all were held, each cell's own record counted: a
    // bound on the cells of a file, so that the records made of them stay bounded too
    // (a 50 MiB export of ordinary tickets counts about 110 MiB).
    std::size_t bewaard = 192u << 20;
};

// One column as mapped: its trimmed header and its role (a field key of the kind,
// "extra" or "overslaan").
struct Kolom {
    std::string Kop;
    std::string Rol;
};

// One importable field of a kind.
struct Veld {
    std::string Sleutel;
    std::string Kop;
    std::vector<std::string> Aliassen;
};

// Per kind, its fields in template-column order.
extern const std::map<Soort, std::vector<Veld>> Velden;
// Per kind, the field that receives the text of the "extra" columns (users have none).
extern const std::map<Soort, std::string> ExtraNaar;

// The export format of another product. A map it does not have finds nothing.
struct Profiel {
    std::string ID;
    std::string Naam;
    std::map<Soort, std::map<std::string, std::string>> Kolommen;  // normalised header -> role
    std::map<Soort, std::vector<std::string>> Kenmerken;
    std::map<std::string, std::string> Statussen;  // lower-cased status text -> status key
    std::map<std::string, int> Prioriteiten;       // lower-cased priority text -> 1, 2 or 3

    // The general profile knows every kind; another one the kinds it has a column map for.
    bool Kent(const Soort& soort) const;
};

// The ten profiles in the order the screens list them; the general one first.
extern const std::vector<Profiel> Profielen;
// The general profile "algemeen": no maps of its own.
const Profiel& Algemeen();
// The profile with exactly this id; the general one when none has it.
const Profiel& ProfielMet(std::string_view id);
// The profiles that know `soort`, in table order.
std::vector<Profiel> ProfielenVoor(const Soort& soort);
// The profile that most likely made the file, from its headers only: the one with the most
// tell-tale headers for `soort`, at least two; the earlier one on a tie; else the general one.
const Profiel& Raad(const Tabel& tabel, const Soort& soort);
// The empty template file of a kind: the byte-order mark and one ";"-separated row of the
// field labels, ended by CR LF. A text that names no kind gives the mark and CR LF.
std::string Sjabloon(std::string_view soort);

// Reads a whole CSV file in one pass. Errors: the stream's read error, "het bestand
// is leeg", "er staan geen regels onder de kopregel", and a passed cap of `grenzen`.
// The reader is lenient: stray quotes are taken as text and an unclosed quote runs
// to the end of the file, so no byte sequence is refused as malformed.
[[nodiscard]] Uitkomst<Tabel> Lees(std::istream& invoer, const Grenzen& grenzen = {});
// The same for bytes already in memory.
[[nodiscard]] Uitkomst<Tabel> LeesTekst(std::string bytes, const Grenzen& grenzen = {});

// The separator of a file, from its first line: ';', '\t' or ','.
char scheidingsteken(std::string_view bytes);

// A header in the form that recognition compares: lower case, letters and digits only
// (a lone "#" stays "#").
std::string normaliseer(std::string_view kop);
// The role that a header gets in a file of `soort` without a choice.
std::string herken(const Soort& soort, std::string_view kop, const Profiel& profiel);

// One column per header cell, each with a role. `keuzes` maps a column position to
// the role the administrator picked; an unusable choice is ignored.
std::vector<Kolom> Koppel(const Tabel& tabel, const Soort& soort, const std::map<int, std::string>& keuzes,
                          const Profiel& profiel);

// The groups of field keys of which each needs at least one column.
std::vector<std::vector<std::string>> Verplicht(std::string_view soort);
// For each required group without a column, its first key.
std::vector<std::string> Ontbreekt(std::string_view soort, const std::vector<Kolom>& kolommen);
bool IsVeld(std::string_view soort, std::string_view sleutel);
bool HeeftRol(const std::vector<Kolom>& kolommen, std::string_view rol);
// The kind the text names exactly, or false.
std::pair<Soort, bool> GeldigeSoort(std::string_view tekst);

// One non-blank data row: trimmed values per field key, and the ("Kop", value)
// pairs of its "extra" columns in column order.
struct Regel {
    std::map<std::string, std::string> velden;
    std::vector<std::pair<std::string, std::string>> extra;

    const std::string& waarde(const std::string& sleutel) const;
};

// The rows of `tabel` as field values; blank rows are dropped.
std::vector<Regel> regels(const Tabel& tabel, const std::vector<Kolom>& kolommen);
// One row as field values; nothing for a blank row. The producers take the rows one
// at a time this way, so a large file's values are never all held at once.
std::optional<Regel> regelVan(const std::vector<std::string>& rij, const std::vector<Kolom>& kolommen);

}  // namespace orvanta::csvimport
