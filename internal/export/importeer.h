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

// The failures of an export or an import that the desk explains, each the start or
// the end of its error's text (a name of the archive may stand around it).
inline constexpr std::string_view GeenExportTekst = "dit is geen geldig exportbestand";
inline constexpr std::string_view GeenManifestTekst = "het manifest ontbreekt; is dit wel een Orvanta-export?";
inline constexpr std::string_view ManifestTekst = "het manifest is niet leesbaar";
inline constexpr std::string_view AnderProductTekst = "dit bestand komt niet uit Orvanta";
inline constexpr std::string_view OnvolledigTekst = " ontbreekt in het bestand";
inline constexpr std::string_view BeschadigdTekst = " is beschadigd";
inline constexpr std::string_view NieuwereVersieTekst = "dit exportbestand komt uit een nieuwere versie van Orvanta";
inline constexpr std::string_view WachtwoordzinNodigTekst =
    "dit exportbestand bevat de wachtwoorden en koppelingsgeheimen; vul de wachtwoordzin in "
    "waarmee de export is gemaakt";
inline constexpr std::string_view OntsleutelenTekst = "de geheimen konden niet worden ontsleuteld";
inline constexpr std::string_view ExportZonderWachtwoordzinTekst = "voor de geheimen is een wachtwoordzin nodig";

// The catalogue code that tells a reader what kind of export or import failure `f`
// is: "soevereiniteit.fout_<naam>" for one the desk explains, else the code of its
// kind (store::CodeVoorFout). Never the error's own words.
std::string FoutCode(const Fout& f);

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

// A table whose rows loaded differ in number from the manifest's count.
struct Afwijking {
    std::string tabel;
    int64_t manifest = 0, ingelezen = 0;
    bool operator==(const Afwijking&) const = default;
};

struct ImportResultaat {
    std::map<std::string, int64_t> regels;  // only tables with rows loaded
    int instellingen = 0;
    int bestanden = 0;
    std::vector<Afwijking> afwijkingen;
    // Secret settings of the archive that could not be kept (the reason went to the log).
    std::vector<std::string> geheimenNietBewaard;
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
