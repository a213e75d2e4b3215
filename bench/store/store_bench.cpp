// Start-up cost of the store: Open + Seed (+ Close) on a new database, on one
// with 100,000 tickets, and the one-time upgrade of an older layout with as many
// tickets; and readers that the queue runs on every request over 100,000 tickets.
// The databases are made by the benchmark in a temporary folder.
//
//   cmake --build build --target store_bench && build/bench/store/store_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "store/databasebestand.h"
#include "store/store.h"
#include "store/tickets.h"

namespace {

namespace fs = std::filesystem;
using orvanta::store::Store;

constexpr int aantalTickets = 100'000;

fs::path nieuweMap() {
    std::string sjabloon = (fs::temp_directory_path() / "orvanta-bench-XXXXXX").string();
    if (::mkdtemp(sjabloon.data()) == nullptr) std::abort();
    return sjabloon;
}

void moet(bool goed, const char* stap) {
    if (!goed) {
        std::fprintf(stderr, "%s mislukt\n", stap);
        std::abort();
    }
}

void openSeedSluit(const fs::path& pad) {
    auto s = Store::Open(pad.string());
    if (!s) {
        std::fprintf(stderr, "%s\n", s.error().tekst().c_str());
        std::abort();
    }
    moet((*s)->Seed().has_value(), "Seed");
    moet((*s)->Close().has_value(), "Close");
}

// Tickets with a subject and a description of a few hundred bytes, a caller,
// a team and times spread over five years.
void vulTickets(orvanta::sqlite::Database& db, int aantal, bool nieuweIndeling) {
    moet(db.exec("BEGIN").has_value(), "BEGIN");
    moet(db.run("INSERT OR IGNORE INTO users (id, naam, email) VALUES (1, 'Melder', 'melder@example.org')").has_value(),
         "melder");
    const std::string sql =
        nieuweIndeling
            ? "INSERT INTO tickets (nummer, onderwerp, beschrijving, melder_id, melder_naam, status, prioriteit, "
              "team_id, created_at, updated_at) VALUES (?, ?, ?, 1, 'Melder', ?, ?, 1, ?, ?)"
            : "INSERT INTO tickets (nummer, onderwerp, beschrijving, melder_id, melder_naam, status, prioriteit, "
              "stand, created_at, updated_at) VALUES (?, ?, ?, 1, 'Melder', ?, ?, ?, ?, ?)";
    auto st = db.prepare(sql).value();
    const char* statussen[] = {"nieuw", "in_behandeling", "wacht", "opgelost", "gesloten"};
    const std::string beschrijving =
        "De printer op de tweede verdieping geeft een papierstoring en drukt daarna niets meer af. "
        "Opnieuw opstarten helpt niet; het lampje knippert oranje. Graag iemand langs sturen.";
    for (int i = 1; i <= aantal; ++i) {
        char nummer[32], tijd[40];
        std::snprintf(nummer, sizeof nummer, "%04d-%06d", 2021 + i % 5, i);
        std::snprintf(tijd, sizeof tijd, "%04d-%02d-%02dT%02d:%02d:00.000Z", 2021 + i % 5, 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60);
        st.reset().clearBindings();
        st.bind(1, nummer);
        st.bind(2, "Storing " + std::to_string(i));
        st.bind(3, beschrijving);
        st.bind(4, statussen[i % 5]);
        st.bind(5, 1 + i % 3);
        const int t = nieuweIndeling ? 6 : 7;
        if (!nieuweIndeling) st.bind(6, 1 + (i + 1) % 3);
        st.bind(t, tijd);
        st.bind(t + 1, tijd);
        moet(st.run().has_value(), "ticket");
    }
    moet(db.exec("COMMIT").has_value(), "COMMIT");
}

void BM_OpenSeedNieuw(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path map = nieuweMap();
        state.ResumeTiming();
        openSeedSluit(map / orvanta::store::kDatabaseBestand);
        state.PauseTiming();
        fs::remove_all(map);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSeedNieuw)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenSeed100kTickets(benchmark::State& state) {
    const fs::path map = nieuweMap();
    const fs::path pad = map / orvanta::store::kDatabaseBestand;
    {
        auto s = Store::Open(pad.string()).value();
        moet(s->Seed().has_value(), "Seed");
        moet(s->Schrijf([](orvanta::sqlite::Database& db) {
                  return db.run("INSERT OR IGNORE INTO teams (id, naam) VALUES (1, 'ICT Servicedesk')");
              }).has_value(),
             "team");
        s->Schrijf([](orvanta::sqlite::Database& db) { vulTickets(db, aantalTickets, true); });
        moet(s->Close().has_value(), "Close");
    }
    for (auto _ : state) openSeedSluit(pad);
    state.counters["MB"] = static_cast<double>(fs::file_size(pad)) / 1e6;
    fs::remove_all(map);
}
BENCHMARK(BM_OpenSeed100kTickets)->Unit(benchmark::kMillisecond)->Iterations(20);

// An older layout: tickets without the later columns and with the former
// priority column, so Open adds columns, builds the indexes over 100,000 rows
// and rewrites the table once.
void BM_OpenSeedOudeIndeling100kTickets(benchmark::State& state) {
    const fs::path map = nieuweMap();
    const fs::path oud = map / "oud.db";
    {
        auto db = orvanta::sqlite::Database::Open(oud.string()).value();
        moet(db.exec("PRAGMA journal_mode = WAL;"
                     "CREATE TABLE users (id INTEGER PRIMARY KEY, naam TEXT NOT NULL, email TEXT NOT NULL UNIQUE,"
                     " rol TEXT NOT NULL DEFAULT 'agent', actief INTEGER NOT NULL DEFAULT 1);"
                     "CREATE TABLE tickets (id INTEGER PRIMARY KEY, nummer TEXT NOT NULL UNIQUE,"
                     " soort TEXT NOT NULL DEFAULT 'storing', onderwerp TEXT NOT NULL,"
                     " beschrijving TEXT NOT NULL DEFAULT '', melder_id INTEGER, melder_naam TEXT, melder_email TEXT,"
                     " categorie_id INTEGER, locatie_id INTEGER, toegewezen_id INTEGER,"
                     " status TEXT NOT NULL DEFAULT 'nieuw', prioriteit INTEGER NOT NULL DEFAULT 2, stand INTEGER,"
                     " kanaal TEXT NOT NULL DEFAULT 'portaal', gepland_op TEXT, reactie_vervalt_op TEXT,"
                     " oplossing_vervalt_op TEXT, gepauzeerd_op TEXT, opgelost_op TEXT, gesloten_op TEXT,"
                     " created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');")
                 .has_value(),
             "oude indeling");
        vulTickets(db, aantalTickets, false);
        moet(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), "checkpoint");
    }
    const fs::path pad = map / orvanta::store::kDatabaseBestand;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(pad);
        fs::remove(pad.string() + "-wal");
        fs::remove(pad.string() + "-shm");
        fs::copy_file(oud, pad);
        state.ResumeTiming();
        openSeedSluit(pad);
    }
    fs::remove_all(map);
}
BENCHMARK(BM_OpenSeedOudeIndeling100kTickets)->Unit(benchmark::kMillisecond)->Iterations(3);

// A settings read from the cache, as nearly every request does several times.
void BM_InstellingUitCache(benchmark::State& state) {
    const fs::path map = nieuweMap();
    auto s = Store::Open((map / orvanta::store::kDatabaseBestand).string()).value();
    moet(s->Seed().has_value(), "Seed");
    for (auto _ : state) benchmark::DoNotOptimize(s->Instelling("organisatie_naam"));
    moet(s->Close().has_value(), "Close");
    fs::remove_all(map);
}
BENCHMARK(BM_InstellingUitCache);

// A desk of 100,000 tickets of which a few hundred are in work, for the readers of
// every queue request. Arg 0 drops idx_tickets_nieuw first, to show what it saves.
class Wachtrij100k {
  public:
    explicit Wachtrij100k(bool metNieuwIndex) : map_(nieuweMap()) {
        store_ = Store::Open((map_ / orvanta::store::kDatabaseBestand).string()).value();
        moet(store_->Seed().has_value(), "Seed");
        moet(store_
                 ->Schrijf([&](orvanta::sqlite::Database& db) -> orvanta::Leeg {
                     PROBEER(db.run("INSERT OR IGNORE INTO teams (id, naam) VALUES (1, 'ICT Servicedesk')"));
                     vulTickets(db, aantalTickets, true);
                     PROBEER(db.run("UPDATE users SET rol = 'agent' WHERE id = 1"));
                     // Every 250th ticket stays in work, a quarter of them with a deadline in the past.
                     PROBEER(db.run("UPDATE tickets SET status = 'gesloten' WHERE id % 250 <> 0"));
                     PROBEER(db.run("UPDATE tickets SET oplossing_vervalt_op = created_at WHERE id % 1000 = 0"));
                     PROBEER(
                         db.run("UPDATE tickets SET oplossing_vervalt_op = '2999-01-01T00:00:00.000Z' "
                                "WHERE id % 250 = 0 AND id % 1000 <> 0"));
                     if (!metNieuwIndex) PROBEER(db.run("DROP INDEX idx_tickets_nieuw"));
                     return {};
                 })
                 .has_value(),
             "vullen");
    }
    ~Wachtrij100k() {
        moet(store_->Close().has_value(), "Close");
        fs::remove_all(map_);
    }
    Store& store() { return *store_; }

  private:
    fs::path map_;
    std::unique_ptr<Store> store_;
};

// The red marks of the queue: the tickets in work that came in since the agent last looked.
void BM_NieuweTickets100k(benchmark::State& state) {
    Wachtrij100k desk(state.range(0) == 1);
    for (auto _ : state) benchmark::DoNotOptimize(orvanta::store::NieuweTickets(desk.store(), 1).value());
}
BENCHMARK(BM_NieuweTickets100k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Moves the ticket version, as any change of a ticket does, outside the timing.
void raakTicketAan(benchmark::State& state, Store& st) {
    state.PauseTiming();
    moet(st.Schrijf([](orvanta::sqlite::Database& db) {
               return db.run("UPDATE tickets SET prioriteit = prioriteit WHERE id = 1");
           }).has_value(),
         "ticket aanraken");
    state.ResumeTiming();
}

// The dashboard's two counts over the first 300 tickets in work. Arg 0 reads them
// anew every time (a ticket changed in between); arg 1 finds them kept.
void BM_TelOpenLijst100k(benchmark::State& state) {
    Wachtrij100k desk(true);
    for (auto _ : state) {
        if (state.range(0) == 0) raakTicketAan(state, desk.store());
        benchmark::DoNotOptimize(orvanta::store::TelOpenLijst(desk.store(), {}).value());
    }
}
BENCHMARK(BM_TelOpenLijst100k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The queue's 300 rows, newest first: arg 0 read anew, arg 1 kept.
void BM_WachtrijLijst100k(benchmark::State& state) {
    Wachtrij100k desk(true);
    orvanta::store::Filter f;
    f.Volgorde = "binnen:af";
    for (auto _ : state) {
        if (state.range(0) == 0) raakTicketAan(state, desk.store());
        benchmark::DoNotOptimize(orvanta::store::WachtrijLijst(desk.store(), f).value());
    }
}
BENCHMARK(BM_WachtrijLijst100k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
