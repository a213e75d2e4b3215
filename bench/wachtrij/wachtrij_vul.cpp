// Fills a data folder for the queue benchmark: a number of tickets (100,000
// unless given) over three years (the recent 400 open, the 2,600 before them
// resolved, the rest closed) with three comments each, in two teams, written in
// one transaction through the store's connection; then an agent with the
// manager role, a session and an API token (to change tickets from the bench).
// With a number of open tickets, that many of the most recent are open, all in
// the agent's team (to see what the dashboard costs with a large open list).
//
// With --tien-jaar the tickets have the spread of a large desk after ten years:
// dates over ten years, 30 % open (the open ones in three of eight teams), one
// caller per 50 tickets, 0 to 6 comments (three on average), a history line each,
// a file row on every fourth, the solved-ticket index, and the common word
// "printer" in a third of the subjects and nowhere else. Written in transactions
// of 50,000 tickets.
//
//   wachtrij_vul <data folder> [tickets [open]]
//   wachtrij_vul --tien-jaar <data folder> [tickets]
//   prints "sessie <token>", "ticket <number>" and eight lines "token <API token>"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"

namespace {

namespace chr = std::chrono;
using orvanta::Leeg;
namespace store = orvanta::store;
using orvanta::store::Store;

constexpr int commentsPerTicket = 3;

[[noreturn]] void stop(const std::string& stap, const orvanta::Fout& f) {
    std::fprintf(stderr, "%s: %s\n", stap.c_str(), f.tekst().c_str());
    std::exit(1);
}

const char* const woorden[] = {"laptop",  "scherm",  "toetsenbord", "netwerk",   "wifi",     "vpn",      "wachtwoord",
                               "account", "outlook", "printer",     "telefoon",  "headset",  "beamer",   "vergadering",
                               "bureau",  "stoel",   "verwarming",  "sleutel",   "software", "licentie", "storing",
                               "traag",   "kapot",   "vervangen",   "bestellen", "lift",     "parkeren", "agenda"};

std::string zin(std::mt19937& rnd, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (!s.empty()) s += ' ';
        if (rnd() % 5 < 2)
            s += woorden[rnd() % std::size(woorden)];
        else
            s += "term" + std::to_string(rnd() % 5000);
    }
    return s;
}

// A sentence in which the common word never falls: the ten-year fill puts it where it wants it.
std::string zinZonderPrinter(std::mt19937& rnd, int n) {
    std::string s = zin(rnd, n);
    for (auto p = s.find("printer"); p != std::string::npos; p = s.find("printer", p)) s.replace(p, 7, "monitor");
    return s;
}

// The index text of the fill: subject and description, as if anonymised already.
constexpr const char* kIndexVullen =
    "INSERT OR REPLACE INTO ticket_tekst (ticket_id, tekst, opgelost_op) SELECT id, onderwerp || char(10) || "
    "char(10) || beschrijving, opgelost_op FROM tickets WHERE status IN ('opgelost', 'gesloten')";

struct Deelnemers {
    int64_t agent = 0;
    std::vector<int64_t> teams;  // the agent's team first; the open tickets are in the first three
};

// The ten-year spread (see the top of this file), in transactions of 50,000 tickets.
std::string vulTienJaar(Store& db, const Deelnemers& wie, int aantalTickets) {
    constexpr int kPerTransactie = 50'000;
    const int aantalMelders = std::max(aantalTickets / 50, 100);
    // A fill that can be made again needs no flush to disk, and a cache that holds the
    // indexes keeps the work in memory: a million tickets take minutes, not half an hour.
    auto snel = db.Schrijf(
        [](orvanta::sqlite::Database& c) { return c.exec("PRAGMA synchronous = OFF; PRAGMA cache_size = -1000000"); });
    if (!snel) stop("instellen", snel.error());
    const std::string vast = store::HaalNummerFormaat(db).VastDeel(db.NuMoment());
    auto melders = db.Transactie([&](orvanta::sqlite::Database& c) -> Leeg {
        return c.run(
            "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < ?) "
            "INSERT INTO users (naam, email, rol) SELECT 'Melder ' || i, 'melder' || i || '@klant.test', 'melder' "
            "FROM r",
            aantalMelders);
    });
    if (!melders) stop("melders", melders.error());
    auto eerste = db.Schrijf([](orvanta::sqlite::Database& c) {
        return c.queryInt("SELECT min(id) FROM users WHERE email LIKE 'melder%@klant.test'");
    });
    if (!eerste) stop("melders", eerste.error());

    std::mt19937 rnd(42);
    const auto jaren = chr::hours{24 * 365 * 10};
    const auto begin = chr::system_clock::now() - jaren;
    const auto stap = chr::duration_cast<chr::seconds>(jaren) / aantalTickets;
    const char* soorten[] = {"storing", "aanvraag", "vraag", "wijziging"};
    const char* kanalen[] = {"mail", "portaal", "teams", "mail"};
    const char* openStatussen[] = {"nieuw", "in_behandeling", "wacht"};
    std::string laatste;
    for (int vanaf = 1; vanaf <= aantalTickets; vanaf += kPerTransactie) {
        auto r = db.Transactie([&](orvanta::sqlite::Database& c) -> Leeg {
            auto st = PROBEER(c.prepare(
                "INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, melder_id, melder_naam, melder_email, "
                "status, prioriteit, team_id, toegewezen_id, kanaal, oplossing_vervalt_op, opgelost_op, gesloten_op, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            auto ct =
                PROBEER(c.prepare("INSERT INTO comments (ticket_id, user_id, auteur, tekst, intern, created_at) VALUES "
                                  "(?, ?, ?, ?, ?, ?)"));
            auto et = PROBEER(c.prepare(
                "INSERT INTO events (soort, ticket_id, user_id, tekst, created_at) VALUES ('aangemaakt', ?, ?, ?, ?)"));
            auto bt =
                PROBEER(c.prepare("INSERT INTO attachments (ticket_id, bestandsnaam, pad, mime, grootte, created_at) "
                                  "VALUES (?, 'foto.jpg', ?, 'image/jpeg', ?, ?)"));
            for (int i = vanaf; i < vanaf + kPerTransactie && i <= aantalTickets; ++i) {
                const bool open = rnd() % 10 < 3;
                const char* status = open ? openStatussen[rnd() % 3] : rnd() % 5 ? "gesloten" : "opgelost";
                const auto moment = begin + stap * i;
                const std::string gemaakt = store::TijdTekst(moment);
                std::optional<std::string> opgelost, gesloten;
                if (!open) opgelost = store::TijdTekst(moment + chr::hours{5 + rnd() % 40});
                if (std::string_view(status) == "gesloten") gesloten = store::TijdTekst(moment + chr::hours{72});
                const int melder = static_cast<int>(rnd() % aantalMelders);
                const std::string melderNaam = "Melder " + std::to_string(melder + 1);
                const std::string melderEmail = "melder" + std::to_string(melder + 1) + "@klant.test";
                const int64_t team = wie.teams[open ? rnd() % 3 : rnd() % wie.teams.size()];
                std::string onderwerp = zinZonderPrinter(rnd, 5);
                if (i % 3 == 0) onderwerp += " printer";
                char nummer[48];
                std::snprintf(nummer, sizeof nummer, "%s%07d", vast.c_str(), i);
                st.reset().clearBindings();
                st.bindAll(nummer, soorten[rnd() % 4], onderwerp, zinZonderPrinter(rnd, 40), *eerste + melder,
                           melderNaam, melderEmail, status, static_cast<int64_t>(1 + rnd() % 3), team,
                           rnd() % 2 ? std::optional<int64_t>(wie.agent) : std::nullopt, kanalen[rnd() % 4],
                           store::TijdTekst(moment + chr::hours{48}), opgelost, gesloten, gemaakt,
                           gesloten.value_or(opgelost.value_or(gemaakt)));
                PROBEER(st.run());
                const int64_t id = c.lastInsertId();
                et.reset().clearBindings();
                et.bindAll(id, *eerste + melder, "Ticket aangemaakt via mail", gemaakt);
                PROBEER(et.run());
                const int comments = static_cast<int>(rnd() % 7);
                for (int k = 0; k < comments; ++k) {
                    const bool vanAgent = k % 2 == 0;
                    ct.reset().clearBindings();
                    ct.bindAll(id, vanAgent ? wie.agent : *eerste + melder,
                               vanAgent ? std::string("Anna de Vries") : melderNaam, zinZonderPrinter(rnd, 25), k == 2,
                               store::TijdTekst(moment + chr::minutes{30 * (k + 1)}));
                    PROBEER(ct.run());
                }
                if (i % 4 == 0) {
                    bt.reset().clearBindings();
                    bt.bindAll(id, "uploads/" + std::string(nummer) + "/foto.jpg",
                               static_cast<int64_t>(20'000 + rnd() % 500'000), gemaakt);
                    PROBEER(bt.run());
                }
                if (i == aantalTickets) laatste = nummer;
            }
            return {};
        });
        if (!r) stop("vullen", r.error());
    }
    // The solved-ticket index as a desk that indexed each ticket when it was solved holds it.
    auto index = db.Transactie([](orvanta::sqlite::Database& c) -> Leeg {
        PROBEER(c.exec(kIndexVullen));
        return {};
    });
    if (!index) stop("index", index.error());
    if (auto v = db.ZetInstelling("ticket_index_versie", "2"); !v) stop("index", v.error());
    // The newest ticket open in the agent's team: the bench changes it before its pages.
    auto open = db.Schrijf([&](orvanta::sqlite::Database& c) {
        return c.run(
            "UPDATE tickets SET status = 'in_behandeling', opgelost_op = NULL, gesloten_op = NULL, "
            "team_id = ? WHERE nummer = ?",
            wie.teams.front(), laatste);
    });
    if (!open) stop("laatste ticket", open.error());
    return laatste;
}
// The three-year spread of the queue benchmark (see the top of this file), in one transaction.
std::string vulDrieJaar(Store& db, int64_t agent, int64_t melder, int64_t werkplek, int64_t facilitair,
                        int aantalTickets, int aantalOpen, bool openInEenTeam) {
    const std::string vast = store::HaalNummerFormaat(db).VastDeel(db.NuMoment());
    std::string laatste;
    auto r = db.Transactie([&](orvanta::sqlite::Database& c) -> Leeg {
        auto st = PROBEER(c.prepare(
            "INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, melder_id, melder_naam, melder_email, "
            "status, prioriteit, team_id, toegewezen_id, kanaal, oplossing_vervalt_op, opgelost_op, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, 'Piet Melder', 'piet@voorbeeld.test', ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        auto ct = PROBEER(
            c.prepare("INSERT INTO comments (ticket_id, user_id, tekst, intern, created_at) VALUES (?, ?, ?, ?, ?)"));
        std::mt19937 rnd(42);
        // Spread over the three years up to now, whatever the number, so that the recent
        // tickets are as recent at every size.
        const auto begin = chr::system_clock::now() - chr::hours{24 * 365 * 3};
        const auto stap = chr::duration_cast<chr::seconds>(chr::hours{24 * 365 * 3}) / aantalTickets;
        const char* soorten[] = {"storing", "aanvraag", "vraag", "wijziging"};
        const char* kanalen[] = {"mail", "portaal", "teams", "mail"};
        for (int i = 1; i <= aantalTickets; ++i) {
            const char* status = "gesloten";
            const bool open = i > aantalTickets - aantalOpen;
            if (open) {
                const char* openStatussen[] = {"nieuw", "in_behandeling", "wacht"};
                status = openStatussen[rnd() % 3];
            } else if (i > aantalTickets - aantalOpen - 2600) {
                status = "opgelost";
            }
            const auto moment = begin + stap * i;
            const std::string gemaakt = orvanta::store::TijdTekst(moment);
            const std::string deadline = orvanta::store::TijdTekst(moment + chr::hours{48});
            const std::string opgelost =
                std::string_view(status) == "opgelost" || std::string_view(status) == "gesloten"
                    ? orvanta::store::TijdTekst(moment + chr::hours{5 + rnd() % 40})
                    : std::string();
            char nummer[48];
            std::snprintf(nummer, sizeof nummer, "%s%06d", vast.c_str(), i);
            st.reset().clearBindings();
            // One call, as the default database has always been drawn (the order of the draws is the compiler's).
            st.bindAll(nummer, soorten[rnd() % 4], zin(rnd, 5), zin(rnd, 40), melder, status,
                       static_cast<int64_t>(1 + rnd() % 3),
                       rnd() % 3 || (open && openInEenTeam) ? werkplek : facilitair,
                       rnd() % 2 ? std::optional<int64_t>(agent) : std::nullopt, kanalen[rnd() % 4], deadline,
                       opgelost.empty() ? std::nullopt : std::optional<std::string>(opgelost), gemaakt, gemaakt);
            PROBEER(st.run());
            const int64_t id = c.lastInsertId();
            for (int k = 0; k < commentsPerTicket; ++k) {
                ct.reset().clearBindings();
                ct.bindAll(id, k % 2 ? melder : agent, zin(rnd, 25), k == 2,
                           orvanta::store::TijdTekst(moment + chr::minutes{30 * (k + 1)}));
                PROBEER(ct.run());
            }
            if (i == aantalTickets) laatste = nummer;
        }
        return {};
    });
    if (!r) stop("vullen", r.error());
    return laatste;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tienJaar = argc >= 2 && std::string_view(argv[1]) == "--tien-jaar";
    if (tienJaar) {
        --argc;
        ++argv;
    }
    const int aantalTickets = argc >= 3 ? std::atoi(argv[2]) : 100'000;
    const int aantalOpen = argc == 4 ? std::atoi(argv[3]) : 400;
    const bool openInEenTeam = argc == 4;
    if (argc < 2 || argc > 4 || (tienJaar && argc == 4) || aantalTickets < 3000 || aantalOpen < 1 ||
        aantalOpen > aantalTickets - 2600) {
        std::fprintf(stderr,
                     "gebruik: wachtrij_vul <datamap> [tickets, minstens 3000 [open, minstens 1]]\n"
                     "         wachtrij_vul --tien-jaar <datamap> [tickets, minstens 3000]\n");
        return 2;
    }
    const std::filesystem::path map = argv[1];
    auto geopend = Store::Open((map / store::kDatabaseBestand).string());
    if (!geopend) stop("openen", geopend.error());
    Store& db = **geopend;
    if (auto z = db.Seed(); !z) stop("zaaien", z.error());

    auto standaard = store::StandaardTeam(db);
    if (!standaard) stop("standaardteam", standaard.error());
    const int64_t werkplek = *standaard;
    auto facilitair = store::MaakTeam(db, "Facilitair", "Gebouw en middelen");
    if (!facilitair) stop("team", facilitair.error());
    auto agent = store::MaakGebruiker(db, "Anna de Vries", "anna@voorbeeld.test", "agent", "wachtwoord123");
    if (!agent) stop("agent", agent.error());
    if (auto r = store::ZetRollen(db, *agent, {"manager"}); !r) stop("rollen", r.error());
    if (auto r = store::ZetTeamLeden(db, werkplek, {{*agent, "lid"}}); !r) stop("leden", r.error());
    auto melder = store::ZoekOfMaakMelder(db, "Piet Melder", "piet@voorbeeld.test");
    if (!melder) stop("melder", melder.error());
    // Every request of the load test comes from 127.0.0.1; the desk reads the client from
    // X-Forwarded-For behind a proxy, so the load script gives each request its own address
    // and the per-address request limiter stays out of the figures.
    if (auto r = db.ZetInstelling("achter_proxy", "1"); !r) stop("instelling", r.error());

    std::string laatste;
    if (tienJaar) {
        Deelnemers wie{*agent, {werkplek, *facilitair}};
        for (const char* naam : {"Servicedesk", "Netwerk", "Applicaties", "Inkoop", "Huisvesting", "Beveiliging"}) {
            auto t = store::MaakTeam(db, naam, "");
            if (!t) stop("team", t.error());
            wie.teams.push_back(*t);
        }
        std::swap(wie.teams[1], wie.teams[2]);  // the open tickets in the agent's team and two others
        laatste = vulTienJaar(db, wie, aantalTickets);
    } else {
        laatste = vulDrieJaar(db, *agent, *melder, werkplek, *facilitair, aantalTickets, aantalOpen, openInEenTeam);
    }
    auto sessie = store::MaakSessie(db, *agent, 30);
    if (!sessie) stop("sessie", sessie.error());
    // Eight, each with its own window of API requests, so that the bench may change a
    // ticket before each of a few hundred pages a minute.
    std::string tokens;
    for (int i = 0; i < 8; ++i) {
        auto token = store::MaakAPIToken(db, "bench " + std::to_string(i), "beheerder", 0);
        if (!token) stop("API-token", token.error());
        tokens += "token " + *token + "\n";
    }
    (void)db.Close();
    std::printf("sessie %s\nticket %s\n%s", sessie->c_str(), laatste.c_str(), tokens.c_str());
    return 0;
}
