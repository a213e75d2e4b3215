// Fills a data folder for the queue benchmark: a number of tickets (100,000
// unless given) over three years (the recent 400 open, the 2,600 before them
// resolved, the rest closed) with three comments each, in two teams, written in
// one transaction through the store's connection; then an agent with the
// manager role, a session and an API token (to change tickets from the bench).
// With a number of open tickets, that many of the most recent are open, all in
// the agent's team (to see what the dashboard costs with a large open list).
//
//   wachtrij_vul <data folder> [tickets [open]]
//   prints "sessie <token>", "ticket <number>" and eight lines "token <API token>"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    const int aantalTickets = argc >= 3 ? std::atoi(argv[2]) : 100'000;
    const int aantalOpen = argc == 4 ? std::atoi(argv[3]) : 400;
    const bool openInEenTeam = argc == 4;
    if (argc < 2 || argc > 4 || aantalTickets < 3000 || aantalOpen < 1 || aantalOpen > aantalTickets - 2600) {
        std::fprintf(stderr, "gebruik: wachtrij_vul <datamap> [tickets, minstens 3000 [open, minstens 1]]\n");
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
            st.bindAll(nummer, soorten[rnd() % 4], zin(rnd, 5), zin(rnd, 40), *melder, status,
                       static_cast<int64_t>(1 + rnd() % 3),
                       rnd() % 3 || (open && openInEenTeam) ? werkplek : *facilitair,
                       rnd() % 2 ? std::optional<int64_t>(*agent) : std::nullopt, kanalen[rnd() % 4], deadline,
                       opgelost.empty() ? std::nullopt : std::optional<std::string>(opgelost), gemaakt, gemaakt);
            PROBEER(st.run());
            const int64_t id = c.lastInsertId();
            for (int k = 0; k < commentsPerTicket; ++k) {
                ct.reset().clearBindings();
                ct.bindAll(id, k % 2 ? *melder : *agent, zin(rnd, 25), k == 2,
                           orvanta::store::TijdTekst(moment + chr::minutes{30 * (k + 1)}));
                PROBEER(ct.run());
            }
            if (i == aantalTickets) laatste = nummer;
        }
        return {};
    });
    if (!r) stop("vullen", r.error());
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
