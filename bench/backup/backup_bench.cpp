// Makes one backup of a filled data folder into a folder of its own and reports
// the time, the bytes read (database and attachments) and MB/s. Peak memory is
// measured around the whole program by the script.
//
//   backup_bench <data folder> <backup folder> [wachtwoord]
// With a password the backup is the encrypted archive, without one the plain copy,
// whose database then gets the check a restore makes, timed on its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/backup.h"
#include "store/databasebestand.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;

[[noreturn]] void stop(const std::string& stap, const orvanta::Fout& f) {
    std::fprintf(stderr, "%s: %s\n", stap.c_str(), f.tekst().c_str());
    std::exit(1);
}

std::uintmax_t grootte(const fs::path& pad) {
    std::uintmax_t totaal = 0;
    if (fs::is_regular_file(pad)) return fs::file_size(pad);
    if (!fs::is_directory(pad)) return 0;
    for (auto& e : fs::recursive_directory_iterator(pad))
        if (e.is_regular_file()) totaal += e.file_size();
    return totaal;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "gebruik: backup_bench <datamap> <backupmap> [wachtwoord]\n");
        return 2;
    }
    const fs::path data = argv[1];
    auto geopend = orvanta::store::Store::Open((data / orvanta::store::kDatabaseBestand).string());
    if (!geopend) stop("openen", geopend.error());
    orvanta::store::Store& db = **geopend;
    if (auto r = db.ZetInstelling("backup_map", argv[2]); !r) stop("instelling", r.error());
    if (auto r = db.ZetGeheim("backup_wachtwoord", argc == 4 ? argv[3] : ""); !r) stop("wachtwoord", r.error());

    const auto begin = chr::steady_clock::now();
    auto gemaakt = orvanta::backup::Maak(db);
    const double s = chr::duration<double>(chr::steady_clock::now() - begin).count();
    if (!gemaakt) stop("back-up", gemaakt.error());
    const double mb =
        static_cast<double>(grootte(data / orvanta::store::kDatabaseBestand) + grootte(data / "uploads")) / 1e6;
    std::printf("%s backup: %.0f MB in %.2f s, %.0f MB/s -> %s (%.0f MB)\n", argc == 4 ? "encrypted" : "plain", mb, s,
                mb / s, gemaakt->c_str(), static_cast<double>(grootte(*gemaakt)) / 1e6);
    if (auto r = db.Close(); !r) stop("sluiten", r.error());
    // The check a restore makes of the copied database before it may replace the live one.
    if (argc == 3) {
        const auto controle = chr::steady_clock::now();
        if (auto r = orvanta::backup::controleerDatabase(fs::path(*gemaakt) / orvanta::store::kDatabaseBestand); !r)
            stop("controle", r.error());
        std::printf("restore check of the plain backup: %.2f s\n",
                    chr::duration<double>(chr::steady_clock::now() - controle).count());
    }
    return 0;
}
