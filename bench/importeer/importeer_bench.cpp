// The ticket import from another desk's file on a large database: a number of rows
// (10,000 unless given) taken over by ImporteerTickets into the data folder that
// bench/wachtrij's wachtrij_vul filled, first as a dry run, then as a writing run,
// then the same file again (every row already imported). Prints rows per second of
// each run and its counts.
//
//   importeer_bench <data folder> [rows]
//
// The rows look like a real export: a fifth without caller address, callers spread
// over 2,000 addresses (a few already known), 40 categories and 12 locations of
// which some are new, assignees named as the other desk wrote them (the desk's
// agent by full name, without particles or by address, and names nobody knows),
// two thirds closed, each with its creation, last change and closing time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/databasebestand.h"
#include "store/importeren.h"
#include "store/store.h"

namespace {

namespace chr = std::chrono;
namespace store = orvanta::store;

std::vector<store::ExternTicket> bestand(int aantal) {
    std::mt19937 rnd(7);
    const char* agenten[] = {
        "Anna de Vries", "Anna Vries", "anna@voorbeeld.test", "A. de Vries", "Jan Oud", "Marieke van Vroeger", ""};
    const char* statussen[] = {"gesloten", "gesloten", "opgelost", "nieuw", "wacht", ""};
    const auto begin = chr::sys_days{chr::year{2019} / 1 / 1};
    std::vector<store::ExternTicket> rijen;
    for (int i = 1; i <= aantal; ++i) {
        const auto gemaakt = begin + chr::hours{6 * i};
        store::ExternTicket t{
            .ExternID = "SW-" + std::to_string(100000 + i),
            .Onderwerp = "Melding " + std::to_string(i) + " over de printer op verdieping " + std::to_string(i % 7),
            .Beschrijving = std::string(300, 'x'),
            .Status = statussen[rnd() % std::size(statussen)],
            .Prioriteit = static_cast<int64_t>(1 + rnd() % 3),
            .Categorie = "Categorie " + std::to_string(rnd() % 40),
            .Locatie = "Locatie " + std::to_string(rnd() % 12),
            .MelderNaam = "Melder " + std::to_string(rnd() % 2000),
            .Toegewezen = agenten[rnd() % std::size(agenten)],
            .Aangemaakt = gemaakt,
            .Bijgewerkt = gemaakt + chr::hours{20},
        };
        if (rnd() % 5 != 0) t.MelderEmail = "melder" + std::to_string(rnd() % 2000) + "@klant.test";
        if (rnd() % 20 == 0) t.MelderEmail = "piet@voorbeeld.test";
        if (t.Status == "gesloten") t.Gesloten = gemaakt + chr::hours{20};
        rijen.push_back(std::move(t));
    }
    return rijen;
}

void meet(store::Store& db, const char* naam, const std::vector<store::ExternTicket>& rijen, bool schrijven) {
    const auto start = chr::steady_clock::now();
    const store::ImportUitkomst u = store::ImporteerTickets(db, "spiceworks", "spiceworks", rijen, schrijven);
    const double s = chr::duration<double>(chr::steady_clock::now() - start).count();
    std::printf(
        "%-22s %8.0f rijen/s  (%zu rijen in %.2f s; nieuw %lld, bijgewerkt %lld, ongewijzigd %lld, "
        "mislukt %lld, nieuwe melders %lld, onbekende agenten %zu)\n",
        naam, static_cast<double>(rijen.size()) / s, rijen.size(), s, static_cast<long long>(u.Nieuw),
        static_cast<long long>(u.Bijgewerkt), static_cast<long long>(u.Ongewijzigd), static_cast<long long>(u.Mislukt),
        static_cast<long long>(u.NieuweMelders), u.OnbekendeAgenten.size());
    if (u.Mislukt > 0) std::printf("  eerste fout: %s\n", u.Fouten.front().Detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "gebruik: importeer_bench <datamap> [rijen]\n");
        return 2;
    }
    const int aantal = argc == 3 ? std::atoi(argv[2]) : 10'000;
    auto geopend = store::Store::Open((std::filesystem::path(argv[1]) / store::kDatabaseBestand).string());
    if (!geopend) {
        std::fprintf(stderr, "openen: %s\n", geopend.error().tekst().c_str());
        return 1;
    }
    store::Store& db = **geopend;
    const auto rijen = bestand(aantal);
    meet(db, "proefrun", rijen, false);
    meet(db, "schrijvende run", rijen, true);
    meet(db, "hetzelfde nog eens", rijen, true);
    (void)db.Close();
    return 0;
}
