// The report's cost on a filled data folder (made by bench/wachtrij's filler):
// Rapportage over the last 30 days and over the last year, every team, and the
// queue's default list in the same run as the yardstick.
//
//   rapport_bench <data folder> [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "store/databasebestand.h"
#include "store/kalender.h"
#include "store/rapportage.h"
#include "store/store.h"
#include "store/tickets.h"

namespace {

namespace chr = std::chrono;
namespace store = orvanta::store;

// Filled by main before any benchmark runs; the functions below dereference it without a check.
std::unique_ptr<store::Store> opslag;

// Steps back whole calendar days from today's date in the store's own time zone, taken from the
// store's clock.
std::string dagenTerug(int dagen) {
    const chr::sys_days vandaag{store::LokaleDatum(opslag->NuMoment(), store::Tijdzone(*opslag))};
    return store::RapportDag(vandaag - chr::days{dagen});
}

void rapport(benchmark::State& state, int dagen) {
    // Van lies dagen - 1 days before Tot, so 30 runs from 29 days ago to today: 30 dates counting
    // both ends. Built ahead of the loop, so it stays out of the timing.
    const store::RapportFilter f{.Van = dagenTerug(dagen - 1), .Tot = dagenTerug(0)};
    int64_t binnen = 0;
    for (auto _ : state) {
        auto r = store::Rapportage(*opslag, f);
        if (!r) {
            state.SkipWithError(r.error().tekst().c_str());
            return;
        }
        // Each pass overwrites this; the counter after the loop shows the last pass's value.
        binnen = r->Binnen;
        benchmark::DoNotOptimize(r);
    }
    state.counters["binnen"] = static_cast<double>(binnen);
}

void wachtrij(benchmark::State& state) {
    for (auto _ : state) {
        auto lijst = store::WachtrijLijst(*opslag, store::Filter{});
        if (!lijst) {
            state.SkipWithError(lijst.error().tekst().c_str());
            return;
        }
        benchmark::DoNotOptimize(lijst);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "gebruik: rapport_bench <datamap> [benchmark-opties]\n");
        return 2;
    }
    auto geopend = store::Store::Open((std::filesystem::path(argv[1]) / store::kDatabaseBestand).string());
    if (!geopend) {
        std::fprintf(stderr, "openen: %s\n", geopend.error().tekst().c_str());
        return 1;
    }
    opslag = std::move(*geopend);
    benchmark::RegisterBenchmark("wachtrij_standaard", wachtrij)->Unit(benchmark::kMillisecond);
    // The trailing 30 is handed to rapport as dagen.
    benchmark::RegisterBenchmark("rapportage_30_dagen", rapport, 30)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rapportage_365_dagen", rapport, 365)->Unit(benchmark::kMillisecond);
    // Drops the data folder, already used above, from the arguments: {prog, map, --flag} becomes
    // {prog, --flag} from argv + 1, with n = 2. Initialize expects the program name first.
    argv[1] = argv[0];
    int n = argc - 1;
    benchmark::Initialize(&n, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)opslag->Close();
    return 0;
}
