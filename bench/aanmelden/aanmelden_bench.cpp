// Costs on the sign-in path: a password check (right password, wrong password,
// unknown address: the last two must cost the same as the first), a session
// look-up among 10,000 sessions, and a rights check.
//
//   cmake --build build --target aanmelden_bench && build/bench/aanmelden/aanmelden_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"

namespace {

namespace fs = std::filesystem;
namespace store = orvanta::store;
using orvanta::store::Store;

// Stops the run at the first failed step, so that no benchmark reports a time for a store that is
// only partly filled.
void moet(bool goed, const char* stap) {
    if (!goed) {
        std::fprintf(stderr, "%s mislukt\n", stap);
        std::abort();
    }
}

// One store for every benchmark: a user with a password and 10,000 sessions.
struct Opzet {
    fs::path map;
    std::unique_ptr<Store> store;
    std::vector<std::string> tokens;
    orvanta::store::Gebruiker agent;

    Opzet() {
        // mkdtemp replaces the six X's in place, so the template has to be a writable string;
        // after the call it holds the real folder name.
        std::string sjabloon = (fs::temp_directory_path() / "orvanta-bench-XXXXXX").string();
        moet(::mkdtemp(sjabloon.data()) != nullptr, "map");
        map = sjabloon;
        auto s = Store::Open((map / store::kDatabaseBestand).string());
        moet(s.has_value(), "Open");
        store = std::move(*s);
        moet(store->Seed().has_value(), "Seed");
        // The address and password here must stay equal to those in BM_ControleerWachtwoord_Goed,
        // or that benchmark times a refusal.
        auto id = store::MaakGebruiker(*store, "Anna", "anna@example.org", "agent", "een-lang-wachtwoord");
        moet(id.has_value(), "MaakGebruiker");
        for (int i = 0; i < 10'000; ++i) {
            auto t = store::MaakSessie(*store, *id, 30);
            moet(t.has_value(), "MaakSessie");
            tokens.push_back(*t);
        }
        agent = store::HaalGebruiker(*store, *id).value();
    }
    // Closes the database before its folder goes; the error_code overload keeps a failed removal
    // from throwing out of the destructor.
    ~Opzet() {
        (void)store->Close();
        std::error_code ec;
        fs::remove_all(map, ec);
    }
};

// The static is built on the first call only, and each benchmark calls this before its timed loop,
// so filling 10,000 sessions never counts. The library may run a benchmark function several times,
// and those runs share the store too.
Opzet& opzet() {
    static Opzet o;
    return o;
}

void BM_ControleerWachtwoord_Goed(benchmark::State& state) {
    auto& o = opzet();
    for (auto _ : state)
        benchmark::DoNotOptimize(store::ControleerWachtwoord(*o.store, "anna@example.org", "een-lang-wachtwoord"));
}
BENCHMARK(BM_ControleerWachtwoord_Goed)->Unit(benchmark::kMillisecond);

void BM_ControleerWachtwoord_Fout(benchmark::State& state) {
    auto& o = opzet();
    for (auto _ : state)
        benchmark::DoNotOptimize(store::ControleerWachtwoord(*o.store, "anna@example.org", "iets-anders"));
}
BENCHMARK(BM_ControleerWachtwoord_Fout)->Unit(benchmark::kMillisecond);

void BM_ControleerWachtwoord_OnbekendAdres(benchmark::State& state) {
    auto& o = opzet();
    for (auto _ : state)
        benchmark::DoNotOptimize(store::ControleerWachtwoord(*o.store, "niemand@example.org", "iets-anders"));
}
BENCHMARK(BM_ControleerWachtwoord_OnbekendAdres)->Unit(benchmark::kMillisecond);

void BM_Sessie(benchmark::State& state) {
    auto& o = opzet();
    std::size_t i = 0;
    for (auto _ : state) {
        // Walks through the tokens in turn and wraps round: pass 10,000 uses token 0 again. One
        // fixed token would measure the same row over and over.
        auto g = store::Sessie(*o.store, o.tokens[i++ % o.tokens.size()]);
        // Aborts on a failed look-up, which would otherwise be timed as if it were a good one.
        moet(g.has_value(), "Sessie");
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_Sessie)->Unit(benchmark::kMicrosecond);

void BM_Mag(benchmark::State& state) {
    auto& o = opzet();
    // The user was read once in Opzet, so the time covers the rights check without fetching the
    // user.
    for (auto _ : state) benchmark::DoNotOptimize(store::Mag(*o.store, "prullenbak.herstellen", o.agent));
}
BENCHMARK(BM_Mag)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
