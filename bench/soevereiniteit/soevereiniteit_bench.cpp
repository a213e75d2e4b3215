// One step of the installation-export benchmark, so that each runs in its own
// process and its peak memory can be measured on its own:
//   soevereiniteit_bench export <data folder> <archive>   export with attachments and archive tables
//   soevereiniteit_bench import <data folder> <archive>   import into a fresh data folder
//   soevereiniteit_bench vacuum <data folder> <file>      VACUUM INTO of the same database
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/importeer.h"
#include "export/installatie.h"
#include "sqlite/sqlite.h"
#include "store/databasebestand.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;

[[noreturn]] void stop(const std::string& stap, const orvanta::Fout& f) {
    std::fprintf(stderr, "%s: %s\n", stap.c_str(), f.tekst().c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "gebruik: soevereiniteit_bench export|import|vacuum <datamap> <bestand>\n");
        return 2;
    }
    const std::string stap = argv[1];
    const fs::path data = argv[2], bestand = argv[3];
    auto geopend = orvanta::store::Store::Open((data / orvanta::store::kDatabaseBestand).string());
    if (!geopend) stop("openen", geopend.error());
    orvanta::store::Store& st = **geopend;
    if (auto r = st.Seed(); !r) stop("seed", r.error());

    const auto begin = chr::steady_clock::now();
    std::string uitkomst;
    if (stap == "export") {
        auto r = orvanta::export_::Maak(st, bestand, {.versie = "bench", .bijlagen = true, .archief = true});
        if (!r) stop("export", r.error());
        uitkomst = std::to_string(r->regels) + " rows, " + std::to_string(r->grootte / 1000000) + " MB";
    } else if (stap == "import") {
        auto r = orvanta::export_::Importeer(st, bestand, "");
        if (!r) stop("import", r.error());
        int64_t regels = 0;
        for (const auto& [t, n] : r->regels) regels += n;
        uitkomst = std::to_string(regels) + " rows, " + std::to_string(r->bestanden) + " files";
    } else if (stap == "vacuum") {
        auto r = st.Lees([&](orvanta::sqlite::Database& db) { return db.run("VACUUM INTO ?", bestand.string()); });
        if (!r) stop("vacuum", r.error());
        uitkomst = std::to_string(fs::file_size(bestand) / 1000000) + " MB";
    } else {
        std::fprintf(stderr, "onbekende stap %s\n", stap.c_str());
        return 2;
    }
    std::printf("%s: %s in %.2f s\n", stap.c_str(), uitkomst.c_str(),
                chr::duration<double>(chr::steady_clock::now() - begin).count());
    if (auto r = st.Close(); !r) stop("sluiten", r.error());
    return 0;
}
