// One uploaded CSV file through the steps of the import screen's preview: read (as
// the screen reads a stored upload), map with the general profile, rows to tickets.
// Prints whether the file was refused and why, the seconds taken and the peak
// resident memory of the process.
//
//   csvvijandig_bench <file.csv>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "csvimport/rijen.h"

namespace {

namespace chr = std::chrono;
namespace csv = orvanta::csvimport;

long piekKib() {
    rusage gebruik{};
    getrusage(RUSAGE_SELF, &gebruik);
    return gebruik.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "gebruik: csvvijandig_bench <bestand.csv>\n");
        return 2;
    }
    const auto zone = orvanta::sla::Zone::UTC();
    const auto begin = chr::steady_clock::now();
    std::ifstream invoer(argv[1], std::ios::binary);
    auto tabel = csv::Lees(invoer);
    std::size_t tickets = 0;
    if (tabel) {
        const auto kolommen = csv::Koppel(*tabel, "tickets", {}, csv::Algemeen());
        tickets = csv::TicketsUit(*tabel, kolommen, csv::Algemeen(), zone).Lijst.size();
    }
    const double seconden = chr::duration<double>(chr::steady_clock::now() - begin).count();
    if (tabel)
        std::printf("uitkomst gelezen, %zu tickets\n", tickets);
    else
        std::printf("uitkomst geweigerd: %s\n", tabel.error().tekst().c_str());
    std::printf("seconden %.2f\npiek_mib %.0f\n", seconden, static_cast<double>(piekKib()) / 1024);
    return 0;
}
