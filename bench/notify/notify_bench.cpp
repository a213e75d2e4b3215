// The notification pass on a data folder that bench/wachtrij's filler made.
//
//   notify_bench <data folder> voorbereid       50 agents in both teams, subscribed to every
//                                               rule; all 11 rules on (app and mail); the
//                                               day's housekeeping marked as done
//   notify_bench <data folder> ronde <n>        n passes, each as the first of the day (the
//                                               day's deliveries and notifications wiped in
//                                               front of it); prints "ronde <ms> <entries>"
//   notify_bench <data folder> herhaal <n>      n passes as they run through the day (all
//                                               told already); prints "herhaal <ms>"
//
// No mail route is set up: the digests stop at "geen mailverzending ingesteld", so a pass
// measures the rules, the recipients and the records, not a mail server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "notify/werker.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"

namespace {

namespace chr = std::chrono;
namespace store = orvanta::store;
namespace notify = orvanta::notify;

[[noreturn]] void stop(const std::string& stap, const orvanta::Fout& f) {
    std::fprintf(stderr, "%s: %s\n", stap.c_str(), f.tekst().c_str());
    std::exit(1);
}

void uitvoer(store::Store& db, const std::string& sql) {
    if (auto r = db.Schrijf([&](orvanta::sqlite::Database& c) { return c.exec(sql); }); !r) stop(sql, r.error());
}

void voorbereid(store::Store& db) {
    for (int i = 1; i <= 50; ++i) {
        auto id = store::MaakGebruiker(db, "Agent " + std::to_string(i),
                                       "agent" + std::to_string(i) + "@voorbeeld.test", "agent", "");
        if (!id) stop("agent", id.error());
        if (i % 10 == 0) {
            if (auto r = store::ZetRollen(db, *id, {i % 20 == 0 ? "manager" : "servicemanager"}); !r)
                stop("rollen", r.error());
        }
    }
    uitvoer(db, "UPDATE users SET created_at = '2020-01-01T00:00:00.000Z' WHERE rol = 'agent'");
    uitvoer(db,
            "INSERT OR IGNORE INTO team_leden (team_id, user_id, rol) SELECT t.id, u.id, 'agent' FROM teams t, "
            "users u WHERE u.rol = 'agent'");
    uitvoer(db,
            "INSERT OR IGNORE INTO user_meldingsregels (user_id, regel_id) SELECT u.id, r.id FROM users u, "
            "meldingsregels r WHERE u.rol = 'agent'");
    uitvoer(db, "UPDATE meldingsregels SET actief = 1, kanaal_app = 1, kanaal_mail = 1, kanaal_teams = 0");
    const std::string nu = db.Nu();
    if (auto r = db.ZetInstelling("audit_opruim_op", nu.substr(0, 10)); !r) stop("instelling", r.error());
    if (auto r = db.ZetInstelling("archief_laatste", nu); !r) stop("instelling", r.error());
    if (auto r = db.ZetInstelling("tijdzone", "UTC"); !r) stop("instelling", r.error());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "gebruik: notify_bench <datamap> voorbereid | ronde <n> | herhaal <n>\n");
        return 2;
    }
    const std::filesystem::path map = argv[1];
    const std::string wat = argv[2];
    const int n = argc > 3 ? std::atoi(argv[3]) : 1;
    auto geopend = store::Store::Open((map / store::kDatabaseBestand).string());
    if (!geopend) stop("openen", geopend.error());
    store::Store& db = **geopend;
    if (wat == "voorbereid") {
        voorbereid(db);
    } else {
        orvanta::i18n::Catalogus catalogus(map);
        catalogus.Herlaad();
        const notify::Vertaler t = notify::vertalerVoor(db, catalogus);
        for (int i = 0; i < n; ++i) {
            if (wat == "ronde") uitvoer(db, "DELETE FROM meldingen_bezorgd; DELETE FROM notificaties");
            const auto begin = chr::steady_clock::now();
            const auto mails = notify::verzamel(db, t, db.NuMoment());
            notify::stuurMails(db, t, mails);
            const double ms = chr::duration<double, std::milli>(chr::steady_clock::now() - begin).count();
            std::printf("%s %.1f %zu\n", wat.c_str(), ms, mails.size());
            std::fflush(stdout);
        }
    }
    (void)db.Close();
    return 0;
}
