// The export and the wipe of one heavy person on a filled data folder (bench/wachtrij's
// filler): the person is given 1,000 of its tickets, 5,000 replies and files of the
// asked size on his tickets; then his export is streamed as a zip into nothing, and he is
// wiped. Each step reports its time and the process's peak memory after it.
//
//   privacy_bench <data folder> [megabytes of files, default 200]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "export/zip.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/persoonexport.h"
#include "store/privacy.h"
#include "store/store.h"

namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
namespace store = orvanta::store;

[[noreturn]] void stop(const std::string& stap, const orvanta::Fout& f) {
    std::fprintf(stderr, "%s: %s\n", stap.c_str(), f.tekst().c_str());
    std::exit(1);
}

// Peak resident memory, and the anonymous part of it now: the read connections map the
// database file, so a scan counts the mapped pages as resident though they are the file's.
std::string geheugen() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    std::ifstream status("/proc/self/status");
    std::string regel, anoniem = "?";
    while (std::getline(status, regel))
        if (regel.rfind("RssAnon:", 0) == 0) anoniem = regel.substr(8);
    char uit[128];
    std::snprintf(uit, sizeof uit, "peak resident %.1f MB, anonymous now%s", r.ru_maxrss / 1024.0, anoniem.c_str());
    return uit;
}

double sinds(chr::steady_clock::time_point begin) {
    return chr::duration<double>(chr::steady_clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t megabytes = argc == 3 ? std::atoll(argv[2]) : 200;
    if (argc < 2 || argc > 3 || megabytes < 0) {
        std::fprintf(stderr, "gebruik: privacy_bench <datamap> [megabytes]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path data = argv[1];
    auto geopend = store::Store::Open((data / store::kDatabaseBestand).string());
    if (!geopend) stop("openen", geopend.error());
    store::Store& db = **geopend;

    auto id = store::MaakGebruiker(db, "Piet Puk", "p_puk@bench.nl", "melder", "");
    if (!id) stop("persoon", id.error());
    const std::string P = std::to_string(*id);
    auto vul = db.Schrijf([&](orvanta::sqlite::Database& c) {
        return c.exec(
            "UPDATE tickets SET melder_id = " + P +
            ", melder_naam = 'Piet Puk', melder_email = 'p_puk@bench.nl', beschrijving = beschrijving || "
            "' groet, Piet Puk' WHERE id IN (SELECT id FROM tickets ORDER BY id LIMIT 1000); "
            "INSERT INTO comments (ticket_id, user_id, auteur, tekst) SELECT t.id, " +
            P +
            ", 'Piet Puk', 'Antwoord van Piet Puk (p_puk@bench.nl)' FROM tickets t, (SELECT 1 UNION ALL SELECT 2 "
            "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5) WHERE t.melder_id = " +
            P);
    });
    if (!vul) stop("vullen", vul.error());

    // Files of 10 MB each on his first tickets.
    // Barely compressible, so that the archive is as large as the files.
    std::string blok(1 << 20, '\0');
    uint32_t x = 2463534242u;
    for (char& c : blok) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    for (int64_t i = 0; i < megabytes / 10; ++i) {
        const std::string rel = "uploads/bench/" + std::to_string(i) + ".bin";
        fs::create_directories(data / "uploads/bench");
        std::ofstream uit(data / rel, std::ios::binary);
        for (int m = 0; m < 10; ++m) uit << blok;
        auto r = db.Schrijf([&](orvanta::sqlite::Database& c) {
            return c.run(
                "INSERT INTO attachments (ticket_id, bestandsnaam, pad, grootte) SELECT id, ?, ?, ? FROM "
                "tickets WHERE melder_id = ? ORDER BY id LIMIT 1",
                std::to_string(i) + ".bin", rel, 10 << 20, *id);
        });
        if (!r) stop("bijlage", r.error());
    }
    std::printf("person with 1000 tickets, 5000 replies and %lld MB of files; %s\n", static_cast<long long>(megabytes),
                geheugen().c_str());

    auto begin = chr::steady_clock::now();
    auto e = store::ExporteerPersoon(db, *id);
    if (!e) stop("export", e.error());
    uint64_t bytes = 0;
    orvanta::export_::ZipStroom zip([&](std::string_view d) {
        bytes += d.size();
        return true;
    });
    const std::string gegevens = store::ExportJSON(*e);
    zip.Begin("gegevens.json");
    zip.Schrijf(gegevens);
    char buffer[64 * 1024];
    for (size_t n = 0; n < e->Bijlagen.size(); ++n) {
        std::ifstream in(data / e->Bijlagen[n].Pad, std::ios::binary);
        if (!in || !zip.Begin("bijlagen/" + std::to_string(n + 1))) continue;
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) zip.Schrijf({buffer, size_t(in.gcount())});
    }
    zip.Sluit();
    std::printf("export: %zu tickets, %zu files, %.1f MB of zip in %.2f s; %s\n",
                nlohmann::json::parse(gegevens)["tickets"].size(), e->Bijlagen.size(), bytes / 1048576.0, sinds(begin),
                geheugen().c_str());

    begin = chr::steady_clock::now();
    auto w = store::WisPersoon(db, *id);
    if (!w) stop("wissen", w.error());
    std::printf("wipe: %lld tickets, %lld replies, %lld files in %.2f s; %s\n", static_cast<long long>(w->Tickets),
                static_cast<long long>(w->Reacties), static_cast<long long>(w->Bijlagen), sinds(begin),
                geheugen().c_str());
    (void)db.Close();
    return 0;
}
