// Makes API tokens without a team in a data folder for the API benchmark: each token
// may make 120 requests a minute, so the load spreads over many of them.
//
//   api_tokens <data folder> <count>     prints one token per line
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "gebruik: api_tokens <datamap> <aantal>\n");
        return 2;
    }
    auto db = orvanta::store::Store::Open((std::filesystem::path(argv[1]) / orvanta::store::kDatabaseBestand).string());
    if (!db) {
        std::fprintf(stderr, "database openen: %s\n", db.error().tekst().c_str());
        return 1;
    }
    const int aantal = std::stoi(argv[2]);
    for (int i = 0; i < aantal; ++i) {
        auto t = orvanta::store::MaakAPIToken(**db, "bench " + std::to_string(i), "agent", 0);
        if (!t) {
            std::fprintf(stderr, "token maken: %s\n", t.error().tekst().c_str());
            return 1;
        }
        std::printf("%s\n", t->c_str());
    }
    (void)(*db)->Close();
    return 0;
}
