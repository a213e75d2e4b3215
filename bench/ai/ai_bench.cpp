// Anonymising 1 MB of ticket text with 1,000 user names next to the same text without
// users, and the start-up rebuild of the solved-ticket index over 100,000 tickets.
//
//     bench/ai/run.sh [build-folder]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "ai/anonimiseer.h"
#include "ai/index.h"
#include "store/databasebestand.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;

// The condition is evaluated before the call, so the work passed in as an argument always runs;
// only the exit depends on its result.
void moet(bool goed, const char* wat) {
    if (!goed) {
        std::fprintf(stderr, "mislukt: %s\n", wat);
        std::exit(1);
    }
}

// Gives every call a seeded store in a new folder, so the users added for one case cannot show up
// in the case that must run without them.
std::unique_ptr<store::Store> nieuweStore() {
    std::string sjabloon = (fs::temp_directory_path() / "orvanta-ai-XXXXXX").string();
    moet(::mkdtemp(sjabloon.data()) != nullptr, "mkdtemp");
    auto s = store::Store::Open((fs::path(sjabloon) / store::kDatabaseBestand).string());
    moet(s.has_value(), "Store::Open");
    moet((*s)->Seed().has_value(), "Seed");
    return std::move(*s);
}

// Runs the text inside Schrijf and ends the program on an error, so a benchmark never times a
// half-filled table.
void sql(store::Store& st, const std::string& tekst) {
    moet(st.Schrijf([&](sqlite::Database& db) { return db.exec(tekst); }).has_value(), "sql");
}

// 1,000 users named "Voornaam<i> Achternaam<i>", straight into the table.
void gebruikers(store::Store& st) {
    // The recursive query tests i before adding one: 999 still yields 1000, and 1000 yields
    // nothing more, which makes exactly 1,000 rows.
    sql(st,
        "INSERT INTO users (naam, email, rol, actief) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 1000) SELECT 'Voornaam' || i || ' Achternaam' || i, 'u' || i || '@desk.nl', 'melder', 1 FROM n");
}

// About 1 MB of ticket text that names a few users, with addresses and numbers.
std::string tekst() {
    std::string uit;
    // The size is tested before each append, so the text ends on a whole message just past
    // 1,048,576 bytes. The names run over 1 to 1000 as in gebruikers: i = 999 gives Voornaam1000
    // and i = 1000 gives Voornaam1 again.
    for (int i = 0; uit.size() < (1u << 20); ++i)
        uit += "Beste servicedesk, de printer op verdieping " + std::to_string(i % 7) +
               " doet het niet. Groet, Voornaam" + std::to_string(i % 1000 + 1) + " Achternaam" +
               std::to_string(i % 1000 + 1) + " (mail: p" + std::to_string(i) +
               "@klant.nl, tel 06-12345678). Het werkt al dagen niet en ik heb het al gemeld.\n";
    return uit;
}

void BM_Anonimiseer(benchmark::State& state) {
    auto st = nieuweStore();
    // The argument is only a switch: 0 adds nobody, any other value adds the fixed 1,000. Another
    // Arg would not change the number of users.
    if (state.range(0)) gebruikers(*st);
    const std::string invoer = tekst();
    for (auto _ : state) benchmark::DoNotOptimize(ai::Anonimiseer(*st, invoer, {"Piet Klant"}));
    // Passes times text size lets the library report bytes per second beside the time per pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * invoer.size()));
    state.SetLabel(state.range(0) ? "1000 gebruikers" : "geen gebruikers");
}
BENCHMARK(BM_Anonimiseer)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// The rebuild at start: 100,000 solved tickets with two replies each, all in the index.
void BM_WerkIndexBij(benchmark::State& state) {
    auto st = nieuweStore();
    gebruikers(*st);
    // Names follow the same 1 to 1000 range as the users, so each text mentions an existing one:
    // ticket 1 names user 2, ticket 1000 names user 1.
    sql(*st,
        "INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, melder_naam, status) WITH RECURSIVE n(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) SELECT 'B-' || i, 'storing', 'Printer ' || i, "
        "'De printer van Voornaam' || (i % 1000 + 1) || ' Achternaam' || (i % 1000 + 1) || ' doet het niet.', "
        "'Voornaam' || (i % 1000 + 1) || ' Achternaam' || (i % 1000 + 1), 'opgelost' FROM n");
    // UNION ALL gives every ticket one public reply and one internal note.
    sql(*st,
        "INSERT INTO comments (ticket_id, auteur, tekst, intern) SELECT id, 'Agent', 'Is hij herstart?', 0 FROM "
        "tickets UNION ALL SELECT id, 'Agent', 'notitie', 1 FROM tickets");
    for (auto _ : state) {
        // Putting the old state back is kept out of the time; only WerkIndexBij is measured.
        state.PauseTiming();
        sql(*st, "DELETE FROM settings WHERE key = 'ticket_index_versie'");
        // Gives each ticket without an index row a stale text and leaves existing rows alone, so
        // the rebuild starts from a filled table.
        sql(*st, "INSERT OR IGNORE INTO ticket_tekst (ticket_id, tekst) SELECT id, 'oud' FROM tickets");
        st->VergeetInstellingen();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ai::WerkIndexBij(*st));
    }
}
// Fixed at one pass, since the library would otherwise choose the number itself and might repeat
// the costly fill.
BENCHMARK(BM_WerkIndexBij)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
