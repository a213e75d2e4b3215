// Checking and loading an installation export into a fresh installation.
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

struct GecontroleerdManifest {
    int64_t formaat = 0;
    std::string product, versie, scheiding;
    struct Tabel {
        int64_t regels = 0;
        std::string csvSha, jsonSha;
    };
    std::map<std::string, Tabel> tabellen;
};

// Opens the archive, reads its manifest and verifies the checksum of every data
// file it lists. Entries are hashed as they stream; nothing is held whole.
[[nodiscard]] Uitkomst<GecontroleerdManifest> Controleer(const std::filesystem::path& archief);

struct ImportResultaat {
    std::map<std::string, int64_t> regels;  // only tables with rows loaded
    int instellingen = 0;
    int bestanden = 0;
    std::vector<std::string> waarschuwingen;
    // The archive brought the users' passwords; without them no imported user has a
    // password until one is set.
    bool metWachtwoorden = false;
};

// Checks the archive, then loads it into an installation that holds no ticket
// and at most its first administrator. An archive with secrets is opened with
// `wachtwoord` first: an empty or wrong passphrase refuses the import. Emptying the
// installation, loading every table and the users' sign-in data is one transaction
// that commits only when no reference points at a missing row and an active
// administrator remains (with a password when the archive brought them): on an error
// nothing changed, the first administrator included. Settings, the known secrets
// (sealed again under this installation's key) and the files under uploads and logo
// follow the commit.
[[nodiscard]] Uitkomst<ImportResultaat> Importeer(store::Store& st, const std::filesystem::path& archief,
                                                  std::string_view wachtwoord);

}  // namespace orvanta::export_
