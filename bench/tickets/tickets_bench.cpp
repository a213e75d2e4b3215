// The ticket paths the desk runs most, on a database of 100,000 tickets and
// 300,000 comments made by the benchmark in a temporary folder: creating a
// ticket, the default queue list, a queue search for a common and for a rare
// word, and the similar-ticket lookup of the new-ticket form.
//
//   cmake --build build --target tickets_bench && build/bench/tickets/tickets_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "store/databasebestand.h"
#include "store/kennis.h"
#include "store/store.h"
#include "store/tickets.h"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using orvanta::store::Filter;
using orvanta::store::Store;

constexpr int aantalTickets = 100'000;
constexpr int commentsPerTicket = 3;

void moet(bool goed, const char* stap) {
    if (!goed) {
        std::fprintf(stderr, "%s mislukt\n", stap);
        std::abort();
    }
}

// Words of ordinary desk tickets. "printer" is in about a third of the subjects
// (the common word); "zeldzaamheid" in five descriptions (the rare word).
const char* const woorden[] = {
    "laptop",   "scherm",      "toetsenbord", "muis",       "netwerk", "wifi",        "vpn",         "wachtwoord",
    "account",  "outlook",     "teams",       "telefoon",   "headset", "beamer",      "vergadering", "zaal",
    "bureau",   "stoel",       "verwarming",  "lamp",       "sleutel", "pas",         "toegang",     "software",
    "licentie", "installatie", "update",      "storing",    "traag",   "kapot",       "vervangen",   "bestellen",
    "koffie",   "lift",        "parkeren",    "schoonmaak", "post",    "archief",     "map",         "gedeeld",
    "rechten",  "backup",      "herstel",     "mail",       "agenda",  "uitnodiging", "excel",       "word"};
constexpr int aantalWoorden = sizeof(woorden) / sizeof(woorden[0]);

// Two words in five from the list above, the rest from 5,000 rarer words, so
// that a typed text meets common and uncommon words as in a real desk.
std::string zin(std::mt19937& rnd, int woordenInZin) {
    std::string s;
    for (int i = 0; i < woordenInZin; ++i) {
        if (!s.empty()) s += ' ';
        if (rnd() % 5 < 2) {
            s += woorden[rnd() % aantalWoorden];
        } else {
            s += "term" + std::to_string(rnd() % 5000);
        }
    }
    return s;
}

void vul(Store& store) {
    auto r = store.Transactie([&](orvanta::sqlite::Database& db) -> orvanta::Leeg {
        PROBEER(
            db.run("INSERT INTO users (id, naam, email, rol) VALUES (2, 'Agent', 'agent@example.org', 'agent'), "
                   "(3, 'Melder', 'melder@example.org', 'melder')"));
        auto st = PROBEER(db.prepare(
            "INSERT INTO tickets (nummer, onderwerp, beschrijving, melder_id, melder_naam, status, prioriteit, "
            "team_id, toegewezen_id, kanaal, created_at, updated_at) VALUES (?, ?, ?, 3, 'Melder', ?, ?, 1, ?, ?, ?, "
            "?)"));
        auto ct = PROBEER(
            db.prepare("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) VALUES (?, ?, ?, ?, ?)"));
        std::mt19937 rnd(42);
        const auto begin = chr::system_clock::now() - chr::hours{24 * 365 * 3};
        for (int i = 1; i <= aantalTickets; ++i) {
            // Most tickets of three years are closed; the queue holds the recent ones.
            const char* status = "gesloten";
            if (i > aantalTickets - 400) {
                const char* open[] = {"nieuw", "in_behandeling", "wacht"};
                status = open[rnd() % 3];
            } else if (i > aantalTickets - 3000) {
                status = "opgelost";
            }
            std::string onderwerp = zin(rnd, 4);
            if (rnd() % 3 == 0) onderwerp = "printer " + onderwerp;
            std::string beschrijving = zin(rnd, 40);
            // Five tickets in the queue and five long closed carry the rare word.
            if (i % 20'000 == 7 || (i > aantalTickets - 400 && i % 80 == 3)) beschrijving += " zeldzaamheid";
            char nummer[32];
            std::snprintf(nummer, sizeof nummer, "2026-%06d", i);
            const auto moment = orvanta::store::TijdTekst(begin + chr::minutes{15} * i);
            st.reset().clearBindings();
            st.bindAll(nummer, onderwerp, beschrijving, status, static_cast<int64_t>(1 + rnd() % 3),
                       rnd() % 2 ? std::optional<int64_t>(2) : std::nullopt, i % 4 ? "mail" : "portaal", moment,
                       moment);
            PROBEER(st.run());
            const int64_t id = db.lastInsertId();
            for (int c = 0; c < commentsPerTicket; ++c) {
                ct.reset().clearBindings();
                ct.bindAll(id, c % 2 ? int64_t{3} : int64_t{2}, zin(rnd, 25), c == 2, moment);
                PROBEER(ct.run());
            }
        }
        return {};
    });
    moet(r.has_value(), "vullen");
}

// One database for every benchmark of the run.
Store& store() {
    static std::unique_ptr<Store> s = [] {
        // ORVANTA_BENCH_MAP keeps the database in that folder for the next run.
        std::string map;
        if (const char* vast = std::getenv("ORVANTA_BENCH_MAP")) {
            map = vast;
        } else {
            map = (fs::temp_directory_path() / "orvanta-tickets-bench-XXXXXX").string();
            moet(::mkdtemp(map.data()) != nullptr, "map");
        }
        const fs::path pad = fs::path(map) / orvanta::store::kDatabaseBestand;
        const bool bestond = fs::exists(pad);
        auto geopend = Store::Open(pad.string());
        moet(geopend.has_value(), "Open");
        moet((*geopend)->Seed().has_value(), "Seed");
        if (!bestond) vul(**geopend);
        // ORVANTA_BENCH_SQL runs on the write connection first, to compare a schema change.
        if (const char* sql = std::getenv("ORVANTA_BENCH_SQL")) {
            moet((*geopend)->Schrijf([&](orvanta::sqlite::Database& db) { return db.exec(sql); }).has_value(), sql);
        }
        return std::move(*geopend);
    }();
    return *s;
}

void BM_Maak(benchmark::State& state) {
    Store& s = store();
    orvanta::store::NieuwTicket n;
    n.Onderwerp = "Printer op de tweede verdieping";
    n.Beschrijving = "Geeft een papierstoring en drukt daarna niets meer af.";
    n.MelderID = 3;
    n.MelderNaam = "Melder";
    for (auto _ : state) {
        auto t = orvanta::store::Maak(s, n);
        moet(t.has_value(), "Maak");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_Maak)->Unit(benchmark::kMicrosecond);

void BM_Wachtrij(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) {
        auto l = orvanta::store::Lijst(s, Filter{});
        moet(l.has_value(), "Lijst");
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_Wachtrij)->Unit(benchmark::kMicrosecond);

void zoek(benchmark::State& state, const char* woord) {
    Store& s = store();
    Filter f;
    f.Zoek = woord;
    size_t rijen = 0;
    for (auto _ : state) {
        auto l = orvanta::store::Lijst(s, f);
        moet(l.has_value(), "Lijst");
        rijen = l->size();
        benchmark::DoNotOptimize(l);
    }
    state.counters["rijen"] = static_cast<double>(rijen);
}
void BM_ZoekVaakWoord(benchmark::State& state) {
    zoek(state, "printer");
}
void BM_ZoekZeldzaamWoord(benchmark::State& state) {
    zoek(state, "zeldzaamheid");
}
BENCHMARK(BM_ZoekVaakWoord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZoekZeldzaamWoord)->Unit(benchmark::kMicrosecond);

void BM_VergelijkbareTickets(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) {
        auto t = orvanta::store::VergelijkbareTickets(s, "De printer op de tweede verdieping geeft een storing", 8);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_VergelijkbareTickets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
