// Reading and mapping a large ticket file as the import screens do: Lees, Koppel
// with the general profile, TicketsUit. Prints the rows, the seconds of each step,
// rows per second of reading alone and over all three, and the peak resident memory of the process.
//
//   csvimport_bench <file.csv>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "csvimport/rijen.h"

namespace {

namespace chr = std::chrono;
namespace csv = orvanta::csvimport;

double seconden(chr::steady_clock::time_point van) {
    return chr::duration<double>(chr::steady_clock::now() - van).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "gebruik: csvimport_bench <bestand.csv>\n");
        return 2;
    }
    const auto zone = orvanta::sla::Zone::Zoek("Europe/Amsterdam").value_or(orvanta::sla::Zone::UTC());
    std::ifstream invoer(argv[1], std::ios::binary);
    const auto begin = chr::steady_clock::now();
    auto tabel = csv::Lees(invoer);
    if (!tabel) {
        std::fprintf(stderr, "%s\n", tabel.error().tekst().c_str());
        return 1;
    }
    const double lezen = seconden(begin);
    const auto kolommen = csv::Koppel(*tabel, "tickets", {}, csv::Algemeen());
    const auto tickets = csv::TicketsUit(*tabel, kolommen, csv::Algemeen(), zone);
    const double totaal = seconden(begin);

    rusage gebruik{};
    getrusage(RUSAGE_SELF, &gebruik);
    const auto rijen = static_cast<double>(tabel->Regels);
    std::printf("rijen %zu tickets %zu overgeslagen %lld dag-eerst %s\n", tabel->Regels, tickets.Lijst.size(),
                static_cast<long long>(tickets.Overgeslagen), tickets.DagEerst ? "ja" : "nee");
    std::printf("lezen %.2f s, koppelen en tickets %.2f s\n", lezen, totaal - lezen);
    std::printf("lezen_rijen_per_s %.0f\nrijen_per_s %.0f\npiek_kib %ld\n", rijen / lezen, rijen / totaal,
                gebruik.ru_maxrss);
    return 0;
}
