// The desk's whole page chain for the page-render benchmark (bench/pagina/run.sh):
//
//   pagina_bench_server <data folder>
//
// Seeds the data folder with 300 open tickets and an agent with a session, builds
// the web object with every area's routes behind a real HTTP server on 127.0.0.1,
// prints "port N" and "cookie or_sessie=...", and serves until SIGINT/SIGTERM.
// Besides the desk's own queue ("GET /wachtrij") it registers "GET /bench/tabel":
// the frame around a plain 300-row table, behind the same guards, to see the
// frame's own share apart from the queue's work.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/server.h"
#include "orvanta/omgeving.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "template/template.h"
#include "web/gebieden.h"
#include "web/render.h"
#include "web/web.h"

using namespace orvanta;

namespace {

void stop(const std::string& waarom) {
    std::fprintf(stderr, "%s\n", waarom.c_str());
    std::exit(1);
}

void tabel(const web::Server& s, http::Request& r, http::ResponseWriter& w) {
    auto tickets = store::Lijst(s.db(), store::Filter{});
    std::string rijen = "<table><tr><th>Nummer</th><th>Onderwerp</th><th>Melder</th><th>Status</th></tr>";
    if (tickets)
        for (const auto& t : *tickets)
            rijen += "<tr><td>" + tmpl::EscapeHtml(t.Nummer) + "</td><td>" + tmpl::EscapeHtml(t.Onderwerp) +
                     "</td><td>" + tmpl::EscapeHtml(t.MelderNaam) + "</td><td>" +
                     tmpl::EscapeHtml(store::StatusTekst(t.Status)) + "</td></tr>";
    rijen += "</table>";
    // The table goes in as ready HTML through the manual page, a plain page of the frame.
    web::basis(s, w, r, "handleiding", tmpl::Map{{"Inhoud", tmpl::Value::Html(rijen)}, {"Koppen", tmpl::List{}}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) stop("gebruik: pagina_bench_server <gegevensmap>");
    // The same process set-up as the program, so that the figures are the program's.
    (void)app::stelProcesgrenzenIn();
    sigset_t signalen;
    sigemptyset(&signalen);
    sigaddset(&signalen, SIGINT);
    sigaddset(&signalen, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signalen, nullptr);

    std::string map = argv[1];
    auto geopend = store::Store::Open(map + "/" + store::kDatabaseBestand);
    if (!geopend) stop(geopend.error().tekst());
    auto& db = **geopend;
    if (auto z = db.Seed(); !z) stop(z.error().tekst());
    (void)db.ZetInstelling("organisatie_naam", "Gemeente Testdorp");
    // The request limiter counts per client address (300 pages a minute): behind a
    // "proxy", run.sh gives every request an address of its own in X-Forwarded-For, so
    // the limiter is passed through rather than measured as refusals.
    (void)db.ZetInstelling("achter_proxy", "1");
    auto agent = store::MaakGebruiker(db, "Anna de Vries", "anna@voorbeeld.nl", "beheerder", "wachtwoord123");
    if (!agent) stop(agent.error().tekst());
    (void)store::ZetRollen(db, *agent, {"agent"});
    (void)store::ZetLoginWijze(db, *agent, "wachtwoord");
    for (int i = 1; i <= 300; ++i) {
        store::NieuwTicket n;
        n.Onderwerp = "Printer op verdieping " + std::to_string(i % 7) + " geeft papierstoring " + std::to_string(i);
        n.Beschrijving = "Sinds vanochtend.";
        n.MelderNaam = "Piet Melder " + std::to_string(i % 13);
        n.MelderEmail = "piet" + std::to_string(i % 13) + "@voorbeeld.nl";
        n.Kanaal = "web";
        if (auto t = store::Maak(db, n); !t) stop(t.error().tekst());
    }
    auto token = store::MaakSessie(db, *agent, 30);
    if (!token) stop(token.error().tekst());

    auto web = web::Nieuw(db, map, 0, {.gebieden = web::alleGebieden});
    web::moet(web->route("GET /bench/tabel", web::Bewaking::alsAgent, web::Baan::verzoek, web::op(*web, tabel)));
    http::ServerOptions so;
    web->VulServerOpties(so);
    so.ioThreads = 2;
    so.handlerThreads = 16;
    http::Server server(web->Handler(), so);
    auto poort = server.Listen("127.0.0.1", 0);
    if (!poort) stop(poort.error().tekst());
    web->ZetPoort(*poort);
    std::printf("port %u\ncookie or_sessie=%s\n", static_cast<unsigned>(*poort), token->c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signalen, &sig);
    server.Stop(std::chrono::seconds(2));
    web->Stop();
    (void)db.Close();
    return 0;
}
