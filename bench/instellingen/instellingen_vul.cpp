// Adds what the settings pages show to a data folder that bench/wachtrij's filler
// made: teams with members, agents, categories, locations, standard answers,
// mail filters and API tokens as a mid-sized desk has them, and an administrator
// who is also an agent (so the same session opens the queue) with a session.
//
//   instellingen_vul <data folder>   prints "sessie <token>"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "store/categorieen.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/teksten.h"

namespace {

namespace store = orvanta::store;

[[noreturn]] void stop(const std::string& stap, const orvanta::Fout& f) {
    std::fprintf(stderr, "%s: %s\n", stap.c_str(), f.tekst().c_str());
    std::exit(1);
}

template <typename T>
T moet(orvanta::Uitkomst<T> u, const std::string& stap) {
    if (!u) stop(stap, u.error());
    return std::move(*u);
}

void moet(orvanta::Leeg u, const std::string& stap) {
    if (!u) stop(stap, u.error());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "gebruik: instellingen_vul <datamap>\n");
        return 2;
    }
    const std::filesystem::path map = argv[1];
    auto geopend = store::Store::Open((map / store::kDatabaseBestand).string());
    if (!geopend) stop("openen", geopend.error());
    store::Store& db = **geopend;

    const int64_t beheerder =
        moet(store::MaakGebruiker(db, "Bea Beheer", "bea@voorbeeld.test", "beheerder", "wachtwoord123"), "beheerder");
    moet(store::ZetRollen(db, beheerder, {"beheerder", "agent"}), "rollen");
    std::vector<int64_t> agents;
    for (int i = 1; i <= 40; ++i)
        agents.push_back(moet(store::MaakGebruiker(db, "Agent " + std::to_string(i),
                                                   "agent" + std::to_string(i) + "@voorbeeld.test", "agent", ""),
                              "agent"));
    for (int t = 1; t <= 8; ++t) {
        const int64_t team = moet(store::MaakTeam(db, "Team " + std::to_string(t), "Bench"), "team");
        std::map<int64_t, std::string> leden;
        for (int k = 0; k < 5; ++k) leden[agents[(t * 5 + k) % agents.size()]] = k == 0 ? "servicemanager" : "agent";
        moet(store::ZetTeamLeden(db, team, leden), "leden");
        moet(store::MaakAPIToken(db, "Koppeling " + std::to_string(t), "agent", team), "token");
    }
    for (int i = 1; i <= 30; ++i) {
        moet(store::MaakCategorie(db, "Categorie " + std::to_string(i)), "categorie");
        moet(store::MaakLocatie(db, "Locatie " + std::to_string(i)), "locatie");
    }
    for (int i = 1; i <= 20; ++i) {
        moet(store::BewaarStandaardAntwoord(db, 0, "Antwoord " + std::to_string(i),
                                            "Bedankt voor je melding over {{onderwerp}}. We nemen contact op."),
             "standaardantwoord");
        moet(store::MaakMailFilter(db, "noreply" + std::to_string(i) + "@leverancier.test", "", "Bea Beheer", ""),
             "mailfilter");
    }
    const std::string sessie = moet(store::MaakSessie(db, beheerder, 30), "sessie");
    (void)db.Close();
    std::printf("sessie %s\n", sessie.c_str());
    return 0;
}
