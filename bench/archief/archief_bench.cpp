// Archives closed tickets of a filled data folder (bench/wachtrij's filler, plus three
// history lines per ticket and a file row on every third) in runs of the daily size and reports tickets/s, with the
// default queue list and a queue search timed before and after (median of 25 each), so that the cost of the move and
// its effect on the live lists show in one run.
//
//   archief_bench <data folder> [tickets to archive, default 10000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/archief.h"
#include "store/databasebestand.h"
#include "store/store.h"
#include "store/tickets.h"

namespace {

namespace chr = std::chrono;
namespace store = orvanta::store;

[[noreturn]] void stop(const std::string& stap, const orvanta::Fout& f) {
    std::fprintf(stderr, "%s: %s\n", stap.c_str(), f.tekst().c_str());
    std::exit(1);
}

// Median milliseconds of one list query.
double mediaan(store::Store& db, const store::Filter& f, const char* naam) {
    std::vector<double> tijden;
    for (int i = 0; i < 25; ++i) {
        const auto begin = chr::steady_clock::now();
        auto lijst = store::WachtrijLijst(db, f);
        if (!lijst) stop(naam, lijst.error());
        tijden.push_back(chr::duration<double, std::milli>(chr::steady_clock::now() - begin).count());
    }
    std::sort(tijden.begin(), tijden.end());
    return tijden[tijden.size() / 2];
}

void lijsten(store::Store& db, const char* wanneer) {
    store::Filter zoek;
    zoek.Zoek = "printer";
    std::printf("%-7s default queue list %7.2f ms   search \"printer\" %7.2f ms\n", wanneer,
                mediaan(db, store::Filter{}, "wachtrij"), mediaan(db, zoek, "zoeken"));
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t doel = argc == 3 ? std::atoll(argv[2]) : 10'000;
    if (argc < 2 || argc > 3 || doel < 1) {
        std::fprintf(stderr, "gebruik: archief_bench <datamap> [tickets]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a pipe
    auto geopend = store::Store::Open((std::filesystem::path(argv[1]) / store::kDatabaseBestand).string());
    if (!geopend) stop("openen", geopend.error());
    store::Store& db = **geopend;
    // Archive after two years; no purge, so that only the move is measured.
    if (auto r = db.ZetInstelling("archief_na_jaren", "2"); !r) stop("instelling", r.error());
    if (auto r = db.ZetInstelling("archief_verwijder_na_jaren", "0"); !r) stop("instelling", r.error());

    // The filler's default fill writes comments only; a real ticket also has history lines
    // and files, and the move reads and deletes those by ticket too. Its ten-year fill has them.
    auto extra = db.Schrijf([](orvanta::sqlite::Database& c) {
        return c.exec(
            "INSERT INTO events (soort, ticket_id, tekst, created_at) SELECT 'status', id, 'Status gewijzigd', "
            "created_at FROM tickets, (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3) "
            "WHERE NOT EXISTS (SELECT 1 FROM events); "
            "INSERT INTO attachments (ticket_id, bestandsnaam, pad, grootte) SELECT id, 'foto.jpg', "
            "'uploads/' || nummer || '/foto.jpg', 1000 FROM tickets WHERE id % 3 = 0 "
            "AND NOT EXISTS (SELECT 1 FROM attachments)");
    });
    if (!extra) stop("geschiedenis", extra.error());

    lijsten(db, "before");
    int64_t verplaatst = 0;
    int runs = 0;
    const auto begin = chr::steady_clock::now();
    while (verplaatst < doel) {
        auto r = store::ArchiveerTickets(db);
        if (!r) stop("archiveren", r.error());
        ++runs;
        if (r->Gearchiveerd == 0) break;
        verplaatst += r->Gearchiveerd;
    }
    const double s = chr::duration<double>(chr::steady_clock::now() - begin).count();
    std::printf("archived %lld tickets in %d runs, %.2f s: %.0f tickets/s\n", static_cast<long long>(verplaatst), runs,
                s, s > 0 ? verplaatst / s : 0.0);
    if (verplaatst < doel) std::printf("(only %lld tickets were old enough)\n", static_cast<long long>(verplaatst));
    lijsten(db, "after");
    (void)db.Close();
    return 0;
}
