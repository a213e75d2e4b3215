// The export of a whole installation: one zip archive with every exported
// table as CSV and as JSON lines, the column descriptions, the settings
// without secrets, optionally the secrets sealed under a passphrase and the
// attachments, always the logo, a read-me and a manifest with a SHA-256 per
// data file. The archive is readable without the program and can be loaded
// into a fresh installation by the import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::export_ {

struct Tabel {
    std::string Naam;
    std::string Uitleg;
};

// The exported tables in load order: each after the tables it refers to.
std::vector<Tabel> Tabellen();

// Whether a column holds a secret (password hashes, tokens, keys) and stays out.
bool GeheimKolom(std::string_view kolom);
// Whether a settings key is secret: never written to or read from the settings file.
bool IsGeheimeInstelling(std::string_view sleutel);
std::map<std::string, std::string> KolomBetekenis();
std::string SoortKolom(std::string_view kolom);

struct ExportOpties {
    std::string versie;
    std::string scheiding;  // "puntkomma", "komma" or "tab"
    bool bijlagen = false;
    bool archief = false;
    bool geheimen = false;
    std::string wachtwoord;  // for the secrets, used exactly as typed
};

struct ExportResultaat {
    std::filesystem::path pad;
    std::uintmax_t grootte = 0;
    int64_t regels = 0;
    int tabellen = 0;
};

// Writes the archive at `doel`. All tables and settings are read in one read
// transaction, so the archive is one consistent state while the desk works on.
// On an error the caller removes the partly written file.
[[nodiscard]] Uitkomst<ExportResultaat> Maak(store::Store& st, const std::filesystem::path& doel,
                                             const ExportOpties& opties);

// Writes a new archive into the folder `map` under the name `naam` ("....zip"), or when
// that is taken under the first free "<stem>-2.zip", "<stem>-3.zip", ...: so two exports
// of the same minute each keep their own. The archive is written under a temporary name
// of its own and takes its name only when complete; it never replaces a file, and on an
// error nothing of it stays. The result's `pad` names the archive.
[[nodiscard]] Uitkomst<ExportResultaat> MaakInMap(store::Store& st, const std::filesystem::path& map,
                                                  std::string_view naam, const ExportOpties& opties);

// The folder "exports" of the data folder: the finished archives, and the work in
// progress of exports and imports under hidden names (beginning with "."): an archive
// being written, its staging folder, an uploaded archive waiting for its import.
std::filesystem::path ExportMap(const std::filesystem::path& dataMap);
// A hidden name in the export folder for an uploaded archive, made as an empty file
// only the service user can read: (open descriptor, path); descriptor -1 on failure.
std::pair<int, std::filesystem::path> MaakImportBestand(const std::filesystem::path& dataMap);
// Removes the hidden work in progress that an export or import killed midway left in
// the export folder. Called at start, before any export or import can begin.
void RuimOnvoltooidOp(const std::filesystem::path& dataMap);

}  // namespace orvanta::export_
