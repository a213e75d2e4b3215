// Reading a folder of 500 mixed documents into chunks (counters: documents/s and
// chunks/s), and one full-text search of the chunks over 50,000 of them.
//
//     bench/kennis/run.sh [build-folder]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "knowledge/bronnen.h"
#include "knowledge/testbestanden.h"
#include "store/databasebestand.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;

// Ends the process with status 1 at the first failed step, so no benchmark goes on over half-built
// data.
void moet(bool goed, const char* wat) {
    if (!goed) {
        std::fprintf(stderr, "mislukt: %s\n", wat);
        std::exit(1);
    }
}

fs::path tijdelijkeMap() {
    // mkdtemp writes the chosen name over the six X's in place, so the string has to be writable
    // and holds the real path when it is returned.
    std::string sjabloon = (fs::temp_directory_path() / "orvanta-kennis-XXXXXX").string();
    moet(::mkdtemp(sjabloon.data()) != nullptr, "mkdtemp");
    return sjabloon;
}

std::unique_ptr<store::Store> nieuweStore(const fs::path& map) {
    auto s = store::Store::Open((map / store::kDatabaseBestand).string());
    moet(s.has_value(), "Store::Open");
    moet((*s)->Seed().has_value(), "Seed");
    return std::move(*s);
}

// The text ends in a space, so pieces join without a separator. It holds neither "toner" nor
// "vervangen", which the search benchmark relies on to decide which chunks match.
std::string alinea(int i) {
    return "Procedure " + std::to_string(i) +
           ": meld een storing aan de printer, de wifi of het rooster bij de servicedesk en vermeld het nummer "
           "van het apparaat, de ruimte en wat er op het scherm stond. ";
}

// 500 documents in six kinds, each a few kB of text, in ten sub-folders.
fs::path maakMap(const fs::path& basis) {
    fs::path map = basis / "documenten";
    for (int i = 0; i < 500; ++i) {
        std::string tekst;
        // i * 100 + j keeps the numbers of two documents apart: document 3 gets 300 to 311. The
        // newline after j = 2, 5, 8 and 11 makes four lines of three paragraphs.
        for (int j = 0; j < 12; ++j) tekst += alinea(i * 100 + j) + (j % 3 == 2 ? "\n" : "");
        // 10 and 6 share the factor 2, so an even folder holds only .txt, .html and .odt, and an
        // odd one only .md, .docx and .pdf.
        fs::path sub = map / ("deel" + std::to_string(i % 10));
        fs::create_directories(sub);
        std::string naam = "doc" + std::to_string(i);
        std::string inhoud;
        switch (i % 6) {
            case 0:
                naam += ".txt";
                inhoud = tekst;
                break;
            case 1:
                naam += ".md";
                inhoud = "# Kop\n\n" + tekst;
                break;
            case 2:
                naam += ".html";
                inhoud = "<html><body><nav>menu</nav><p>" + tekst + "</p></body></html>";
                break;
            case 3:
                naam += ".docx";
                inhoud = knowledge::test::zip({{"word/document.xml", "<w:p><w:t>" + tekst + "</w:t></w:p>"}});
                break;
            case 4:
                naam += ".odt";
                inhoud = knowledge::test::zip({{"content.xml", "<text:p>" + tekst + "</text:p>"}});
                break;
            default:
                naam += ".pdf";
                // Only the first 200 bytes go in, so a PDF carries far less text than the other
                // kinds. The text is ASCII, so the cut cannot split a character.
                inhoud = knowledge::test::pdf(tekst.substr(0, 200));
                break;
        }
        std::ofstream(sub / naam, std::ios::binary) << inhoud;
    }
    return map;
}

void BM_Map500Documenten(benchmark::State& state) {
    fs::path basis = tijdelijkeMap();
    fs::path map = maakMap(basis);
    // The database lies beside `documenten`, not in it, so it is not among the files to index. All
    // five passes share this one store; it is not emptied between them.
    auto opslag = nieuweStore(basis);
    int64_t documenten = 0, brokken = 0;
    for (auto _ : state) {
        auto r = knowledge::IndexeerMap(*opslag, map.string());
        moet(r.has_value(), "IndexeerMap");
        documenten += r->documenten;
        brokken += r->brokken;
    }
    state.counters["documenten/s"] = benchmark::Counter(static_cast<double>(documenten), benchmark::Counter::kIsRate);
    state.counters["brokken/s"] = benchmark::Counter(static_cast<double>(brokken), benchmark::Counter::kIsRate);
    (void)opslag->Close();
    fs::remove_all(basis);
}
BENCHMARK(BM_Map500Documenten)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Zoeken50000Brokken(benchmark::State& state) {
    fs::path basis = tijdelijkeMap();
    auto opslag = nieuweStore(basis);
    auto id = knowledge::sourceID(*opslag, "upload", "upload: bench", "", "");
    moet(id.has_value(), "sourceID");
    std::vector<std::string> brokken;
    // i % 97 == 0 holds for 516 of the 50,000 values (0, 97, ... 49955), far more than the 8 the
    // query keeps.
    for (int i = 0; i < 50000; ++i)
        brokken.push_back(alinea(i) + alinea(i + 7) + (i % 97 == 0 ? "toner vervangen" : ""));
    moet(knowledge::bewaar(*opslag, *id, brokken, "upload").has_value(), "bewaar");
    for (auto _ : state) {
        // Two bare words in MATCH must both occur. ORDER BY rank makes the search order all
        // matches before LIMIT cuts them to 8, and the outer count turns that into one number to
        // check.
        auto n = opslag->Lees([](sqlite::Database& db) {
            return db.queryInt(
                "SELECT count(*) FROM (SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ? "
                "ORDER BY rank LIMIT 8)",
                "toner vervangen");
        });
        moet(n.has_value() && *n == 8, "zoeken");
    }
    (void)opslag->Close();
    fs::remove_all(basis);
}
BENCHMARK(BM_Zoeken50000Brokken)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
