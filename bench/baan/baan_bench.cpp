// The desk with a model that never answers, for the abandoned-draft flood (bench/baan/run.sh):
//
//   baan_bench_server <data folder> <agents>
//
// Seeds the data folder with one ticket and <agents> agents with a session each, points
// the AI at a model on 127.0.0.1 that takes every connection and never answers, and
// serves the whole desk as the program does (its server options, lanes and a 10 s grace
// at stop). Prints "port N", "ticket NUMMER" and one "cookie or_sessie=..." per agent.
// At SIGTERM it stops as the program does and prints "model N" (connections the model
// got, that is drafts that left the machine) and "gestopt M ms" (the stop's duration).
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "orvanta/omgeving.h"
#include "orvanta/start.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tickets.h"
#include "web/gebieden.h"
#include "web/web.h"

using namespace orvanta;

namespace {

void stop(const std::string& waarom) {
    std::fprintf(stderr, "%s\n", waarom.c_str());
    std::exit(1);
}

// Accepts every connection, reads nothing and never answers; counts the connections.
struct StilModel {
    StilModel() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 1024) != 0) stop("model: listen");
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        poort = ntohs(a.sin_port);
        draad = std::thread([this] {
            while (true) {
                int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                ++bereikt;
                open.push_back(c);
            }
        });
        draad.detach();
    }
    int fd = -1;
    int poort = 0;
    std::atomic<int> bereikt{0};
    std::vector<int> open;  // held for the model's life, as a model that never answers holds them
    std::thread draad;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) stop("gebruik: baan_bench_server <gegevensmap> <agents>");
    const app::Procesgrenzen grenzen = app::stelProcesgrenzenIn();
    sigset_t signalen;
    sigemptyset(&signalen);
    sigaddset(&signalen, SIGINT);
    sigaddset(&signalen, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signalen, nullptr);

    StilModel model;
    std::string map = argv[1];
    const int agents = std::atoi(argv[2]);
    auto geopend = store::Store::Open(map + "/brennick.db");
    if (!geopend) stop(geopend.error().tekst());
    auto& db = **geopend;
    if (auto z = db.Seed(); !z) stop(z.error().tekst());
    // Each client speaks from an address of its own through X-Forwarded-For.
    (void)db.ZetInstelling("achter_proxy", "1");
    (void)db.ZetInstelling("ai_provider", "ollama");
    (void)db.ZetInstelling("ai_endpoint", "http://127.0.0.1:" + std::to_string(model.poort));
    (void)db.ZetInstelling("ai_model", "denker:8b");
    store::NieuwTicket n;
    n.Onderwerp = "Printer geeft papierstoring";
    n.Beschrijving = "Sinds vanochtend.";
    n.MelderNaam = "Piet Melder";
    n.MelderEmail = "piet@voorbeeld.nl";
    n.Kanaal = "web";
    auto ticket = store::Maak(db, n);
    if (!ticket) stop(ticket.error().tekst());
    std::vector<std::string> cookies;
    for (int i = 0; i < agents; ++i) {
        auto id = store::MaakGebruiker(db, "Agent " + std::to_string(i), "agent" + std::to_string(i) + "@voorbeeld.nl",
                                       "beheerder", "wachtwoord123");
        if (!id) stop(id.error().tekst());
        (void)store::ZetRollen(db, *id, {"agent"});
        (void)store::ZetLoginWijze(db, *id, "wachtwoord");
        auto token = store::MaakSessie(db, *id, 30);
        if (!token) stop(token.error().tekst());
        cookies.push_back(*token);
    }

    auto web = web::Nieuw(db, map, 0, {.gebieden = web::alleGebieden});
    http::ServerOptions so = app::serverOpties(grenzen, app::verhoogDescriptorLimiet());
    web->VulServerOpties(so);
    http::Server server(web->Handler(), so);
    auto poort = server.Listen("127.0.0.1", 0);
    if (!poort) stop(poort.error().tekst());
    web->ZetPoort(*poort);
    std::printf("port %u\nticket %s\n", static_cast<unsigned>(*poort), ticket->Nummer.c_str());
    for (const auto& c : cookies) std::printf("cookie or_sessie=%s\n", c.c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signalen, &sig);
    const auto begin = std::chrono::steady_clock::now();
    server.Stop(std::chrono::seconds(10));
    web->Stop();
    (void)db.Close();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    std::printf("model %d\ngestopt %lld ms\n", model.bereikt.load(), static_cast<long long>(ms));
    std::fflush(stdout);
    std::_Exit(0);
}
