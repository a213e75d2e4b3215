// How long a stop takes while the work it stops hangs on an outside peer, each hang made
// as the real one looks: a mail server that accepts and never greets (the notification
// worker mailing twenty agents), two name servers that never answer (a look-up), and a
// program that sleeps. Prints one line per hang: the stop times of each run, in ms.
//   stop_bench [runs]     (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "i18n/catalogus.h"
#include "net/lookup.h"
#include "net/outside.h"
#include "notify/werker.h"
#include "platform/command.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/tijd.h"
#include "testhulp/stil.h"

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Waits until `klaar` holds, at most `max`; false when it never did.
bool wachtOp(const std::function<bool()>& klaar, Clock::duration max) {
    const auto tot = Clock::now() + max;
    while (!klaar()) {
        if (Clock::now() > tot) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The notification worker assigning a ticket to each of twenty agents, with the mail
// server silent: the time from the worker's stop until it has ended.
double mailNaarStilleServer() {
    testhulp::StilleTcp smtp;
    const auto map = std::filesystem::temp_directory_path() / ("stop_bench_" + std::to_string(::getpid()) + "_" +
                                                               std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(map);
    double uit = -1;
    {
        auto st = store::Store::Open((map / store::kDatabaseBestand).string());
        if (!st || !(*st)->Seed()) return -1;
        store::Store& db = **st;
        (void)db.ZetInstelling("smtp_host", "127.0.0.1");
        (void)db.ZetInstelling("smtp_poort", std::to_string(smtp.port()));
        (void)db.ZetInstelling("smtp_van", "desk@desk.nl");
        auto anna = store::MaakGebruiker(db, "Anna", "anna@desk.nl", "agent", "");
        auto werker = notify::StartWorker(db, map, std::chrono::hours(1));
        for (int i = 0; i < 20 && anna; ++i) {
            const std::string n = std::to_string(i);
            auto agent = store::MaakGebruiker(db, "Agent " + n, "agent" + n + "@desk.nl", "agent", "");
            if (!agent) break;
            db.Schrijf([&](sqlite::Database& d) {
                return d.exec("INSERT INTO user_meldingsregels (user_id, regel_id) SELECT " + std::to_string(*agent) +
                              ", id FROM meldingsregels");
            });
            store::NieuwTicket nt;
            nt.Onderwerp = "Ticket " + n;
            auto t = store::Maak(db, nt);
            if (!t) break;
            store::Wijziging aan;
            aan.Toegewezen = *agent;
            (void)store::Wijzig(db, t->ID, *anna, aan);
        }
        if (wachtOp([&] { return smtp.aangenomen() > 0; }, 30s)) {
            const auto begin = Clock::now();
            werker.reset();
            uit = ms(Clock::now() - begin);
        }
        werker.reset();
        (void)db.Close();
    }
    std::filesystem::remove_all(map);
    return uit;
}

// A look-up through two silent name servers, stopped once it waits.
double opzoekenBijStilleServers() {
    testhulp::StilleUdp een, twee;
    auto vraag = [p1 = een.port(), p2 = twee.port()] { testhulp::vraagAanStilleServers(p1, p2); };
    std::stop_source stop;
    auto wacht = std::async(std::launch::async, [&] {
        net::StopOutsideCalls scope(stop.get_token());
        return net::RunLeavable(vraag, Clock::now() + 60s, "opzoeken");
    });
    std::this_thread::sleep_for(300ms);
    const auto begin = Clock::now();
    stop.request_stop();
    (void)wacht.get();
    return ms(Clock::now() - begin);
}

// A program that sleeps, stopped once it runs.
double programmaDatSlaapt() {
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] {
        net::StopOutsideCalls scope(stop.get_token());
        return platform::RunCommand({"sh", "-c", "sleep 60"}, {.timeout = 120s});
    });
    std::this_thread::sleep_for(300ms);
    const auto begin = Clock::now();
    stop.request_stop();
    (void)run.get();
    return ms(Clock::now() - begin);
}

}  // namespace

// A data folder whose first notification pass mails twenty agents through the mail server
// on 127.0.0.1:`smtpPoort`, for run.sh's stop of the whole program.
int voorbereid(const std::filesystem::path& map, const std::string& smtpPoort) {
    std::filesystem::create_directories(map);
    auto st = store::Store::Open((map / store::kDatabaseBestand).string());
    if (!st || !(*st)->Seed()) return 1;
    store::Store& db = **st;
    (void)db.ZetInstelling("smtp_host", "127.0.0.1");
    (void)db.ZetInstelling("smtp_poort", smtpPoort);
    (void)db.ZetInstelling("smtp_van", "desk@desk.nl");
    auto sql = [&db](const std::string& tekst) {
        return db.Schrijf([&](sqlite::Database& d) { return d.exec(tekst); });
    };
    (void)sql("UPDATE meldingsregels SET actief = 1, dagen = 0, kanaal_app = 1, kanaal_mail = 1, kanaal_teams = 0");
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        auto agent = store::MaakGebruiker(db, "Agent " + n, "agent" + n + "@desk.nl", "agent", "");
        if (!agent) return 1;
        const std::string id = std::to_string(*agent);
        (void)sql("UPDATE users SET created_at = '2020-01-01T00:00:00.000Z' WHERE id = " + id);
        (void)sql("INSERT INTO user_meldingsregels (user_id, regel_id) SELECT " + id + ", id FROM meldingsregels");
        store::NieuwTicket nt;
        nt.Onderwerp = "Ticket " + n;
        auto t = store::Maak(db, nt);
        if (!t) return 1;
        (void)sql("UPDATE tickets SET created_at = '" + store::TijdTekst(db.NuMoment() - std::chrono::hours(1)) +
                  "' WHERE id = " + std::to_string(t->ID));
    }
    return db.Close() ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "voorbereid") return voorbereid(argv[2], argv[3]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::pair<const char*, double (*)()> hangs[] = {
        {"notification worker, 20 agents, SMTP silent", mailNaarStilleServer},
        {"look-up, two silent name servers", opzoekenBijStilleServers},
        {"program that sleeps", programmaDatSlaapt},
    };
    for (const auto& [naam, meet] : hangs) {
        std::vector<double> tijden;
        for (int i = 0; i < runs; ++i) tijden.push_back(meet());
        std::sort(tijden.begin(), tijden.end());
        std::printf("%-46s stop: median %8.1f ms  max %8.1f ms  (%d runs)\n", naam, tijden[tijden.size() / 2],
                    tijden.back(), runs);
    }
    return 0;
}
