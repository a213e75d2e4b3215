#include "orvanta/start.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "acme/acme.h"
#include "ai/index.h"
#include "ai/voorstelwerker.h"
#include "backup/backup.h"
#include "entra/entra.h"
#include "export/installatie.h"
#include "http/router.h"
#include "http/server.h"
#include "inventaris/inventaris.h"
#include "log/log.h"
#include "mail/intake.h"
#include "net/outside.h"
#include "notify/werker.h"
#include "orvanta/adres.h"
#include "orvanta/gegevens.h"
#include "orvanta/logboek.h"
#include "platform/system.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/lateindexen.h"
#include "store/privacy.h"
#include "store/rapportage.h"
#include "store/store.h"
#include "store/toestand.h"
#include "teams/intake.h"
#include "update/werker.h"
#include "web/beheer/netwerk.h"
#include "web/gebieden.h"
#include "web/koppelingen/entraimport.h"
#include "web/koppelingen/koppelingen.h"
#include "web/melderbericht.h"
#include "web/web.h"

#ifndef ORVANTA_VERSION
#define ORVANTA_VERSION "ontwikkel"
#endif

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hands free heap memory back to the system whenever the resident size is
// above half the ceiling; nothing ever fails at it. Half: what a report over a
// large desk or a rebuild of an index freed should not stay with the process
// until it nears the ceiling, where the service's unit starts to hold it back.
class Geheugenwacht {
  public:
    explicit Geheugenwacht(std::size_t grens) {
        if (grens == 0) return;
        draad_ = std::jthread([this, grens](std::stop_token stop) {
            std::unique_lock lock(mu_);
            while (!stop.stop_requested()) {
                cv_.wait_for(lock, stop, 10s, [] { return false; });
                if (!stop.stop_requested() && platform::ResidentBytes() > grens / 2) platform::TrimHeap();
            }
        });
    }

  private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::jthread draad_;
};

Uitkomst<uint16_t> luister(http::Server& server, const std::string& adres, std::int64_t poort) {
    if (poort < 0 || poort > 65535)
        return fout("listen tcp " + adres + ":" + std::to_string(poort) + ": invalid port", FoutSoort::ongeldig);
    return server.Listen(adres, static_cast<uint16_t>(poort));
}

}  // namespace

std::string versie() {
    return ORVANTA_VERSION;
}

Uitkomst<std::unique_ptr<store::Store>> openData(const fs::path& dataMap) {
    fs::path pad = dataMap / store::kDatabaseBestand;
    if (auto oud = isOudeDatabase(pad)) {
        log::Line("[gegevens] oude database gevonden, gegevens worden overgenomen");
        // A database that stays in place would get the new schema over its old
        // tables: without the move there is no start.
        PROBEER_WIKKEL(zetOudeDatabaseOpzij(pad, *oud), "oude database opzij zetten");
        auto db = PROBEER(store::Store::Open(pad.string()));
        PROBEER(db->Seed());
        // A failed take-over does not stop the start; the old file stays aside.
        if (auto uit = neemOudeDatabaseOver(*db, *oud))
            log::Line("[gegevens] overgenomen: " + std::to_string(uit->Aantal("tickets")) + " tickets, " +
                      std::to_string(uit->Aantal("users")) + " gebruikers, " + std::to_string(uit->Aantal("settings")) +
                      " instellingen");
        else
            log::Line("[gegevens] overnemen mislukt: " + uit.error().tekst());
        return db;
    }
    auto db = PROBEER(store::Store::Open(pad.string()));
    PROBEER(db->Seed());
    return db;
}

Uitkomst<int> openPoort(http::Server& server, store::Store& db, std::int64_t poort, bool poortVast,
                        const StartOpties& opties) {
    if (!poortVast) {
        const std::int64_t opgeslagen = db.Getal(store::inst::Poort);
        if (opgeslagen >= 1 && opgeslagen <= 65535) poort = opgeslagen;
    }
    auto open = luister(server, opties.adres, poort);
    if (open) {
        store::LogBijFout(store::WisToestand(db, store::toestand::Poort), "toestand van de poort wissen");
        return static_cast<int>(*open);
    }
    Fout oorzaak = open.error();
    if (!poortVast && poort != opties.terugvalPoort) {
        int terug = opties.terugvalPoort;
        log::Line("poort " + std::to_string(poort) + " openen mislukt: " + oorzaak.tekst() + "; terug naar " +
                  std::to_string(terug));
        store::LogBijFout(
            store::ZetToestand(db, store::toestand::Poort, store::ToestandSoort::fout, PoortTerugvalCode,
                               store::SchrijfWaarden({{"poort", std::to_string(poort)},
                                                      {"terug", std::to_string(terug)},
                                                      {"fout", std::string(store::CodeVoorFout(oorzaak))}}),
                               oorzaak.tekst()),
            "toestand van de poort bewaren");
        poort = terug;
        open = luister(server, opties.adres, poort);
        if (open) return static_cast<int>(*open);
        oorzaak = open.error();
    }
    log::Line("poort " + std::to_string(poort) + " openen mislukt: " + oorzaak.tekst());
    return fout(wikkel(
        oorzaak, "poort " + std::to_string(poort) + " is niet te openen (al in gebruik door een ander programma?)"));
}

std::uint64_t verhoogDescriptorLimiet() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        log::Line(std::string("descriptorlimiet lezen mislukt: ") + std::strerror(errno));
        return 1024;
    }
    const rlim_t zacht = lim.rlim_cur;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            log::Line(std::string("descriptorlimiet verhogen mislukt: ") + std::strerror(errno));
            lim.rlim_cur = zacht;
        }
    }
    auto tekst = [](rlim_t n) { return n == RLIM_INFINITY ? std::string("onbeperkt") : std::to_string(n); };
    log::Line("descriptorlimiet: zacht " + tekst(zacht) + ", hard " + tekst(lim.rlim_max) + ", nu " +
              tekst(lim.rlim_cur));
    return lim.rlim_cur == RLIM_INFINITY ? std::uint64_t(1) << 20 : std::uint64_t(lim.rlim_cur);
}

http::ServerOptions serverOpties(const Procesgrenzen& grenzen, std::uint64_t descriptors) {
    http::ServerOptions o;
    // The I/O threads only move bytes and run none of the desk's code.
    o.ioThreads = grenzen.draden >= 2 ? 2 : 1;
    o.handlerThreads = static_cast<size_t>(std::max(grenzen.draden, 1));
    o.idleTimeout = 120s;
    o.writeTimeout = 60s;
    // The store, its read pool, the logs, the mail and backup workers keep an
    // eighth of the descriptors, and at least 256.
    constexpr std::uint64_t kMinVoorbehouden = 256, kMaxVerbindingen = 20000;
    const std::uint64_t voorbehouden = std::max(kMinVoorbehouden, descriptors / 8);
    const std::uint64_t vrij = descriptors > voorbehouden ? descriptors - voorbehouden : 0;
    o.maxConnections = static_cast<size_t>(std::clamp<std::uint64_t>(vrij / 2, 16, kMaxVerbindingen));
    // One address (an office behind one router, each browser with its event
    // stream and a few connections) may hold a quarter of them while there is room;
    // a full table takes a newcomer's place from the address that holds the most.
    o.maxConnectionsPerClient = std::clamp<size_t>(o.maxConnections / 4, 8, 1024);
    return o;
}

namespace {

// The holders below end what they hold when they go, so none may be copied.
struct Eenmalig {
    Eenmalig() = default;
    Eenmalig(const Eenmalig&) = delete;
    Eenmalig& operator=(const Eenmalig&) = delete;
};

// The log file; closing hands the lines back to standard error, which can still tell of a failed close.
struct OpenLog : Eenmalig {
    std::shared_ptr<logboek> lb;
    ~OpenLog() {
        if (lb) store::LogBijFout(lb->Close(), "logbestand sluiten");
    }
};

// The store; once the desk ran, its close is followed by the last line of the log.
struct OpenStore : Eenmalig {
    std::shared_ptr<store::Store> db;
    bool draaide = false;
    ~OpenStore() {
        if (!db) return;
        store::LogBijFout(db->Close(), "database sluiten");
        if (draaide) log::Line("gestopt");
    }
};

// The web object: its stop ends the work that pages left running (the certificate renewal,
// an update install, delayed answers), which still needs the store.
struct WebObject : Eenmalig {
    std::shared_ptr<web::Server> web;
    ~WebObject() {
        if (web) web->Stop();
    }
};

// The listener: running requests get 10 seconds; Stop returns once every handler has.
struct Luisteraar : Eenmalig {
    web::Server* web = nullptr;
    std::shared_ptr<http::Server> server;
    ~Luisteraar() {
        if (!server) return;
        web->StopHTTPS();
        server->Stop(10s);
    }
};

// Everything the running desk holds. The members are declared in the order they are built in
// and are destroyed in reverse, which is the stop order: the workers finish their passes (and
// drop the hooks into the web object they were given), the listener lets running requests end,
// the inventory schedule stops (pages start runs), the web object ends what pages left running,
// the notification worker (whose assignment hook must outlive every request) stops, then the
// store and the log.
struct Proces {
    std::unique_ptr<Geheugenwacht> wacht;
    OpenLog log;
    OpenStore store;
    std::shared_ptr<notify::Werker> meldingen;
    WebObject web;
    std::shared_ptr<inventaris::Werker> apparaten;
    Luisteraar luisteraar;
    std::shared_ptr<ai::VoorstelWerker> voorstellen;
    std::shared_ptr<mail::Intake> intake;
    std::shared_ptr<backup::Werker> backups;
    std::shared_ptr<update::Werker> updates;
    std::shared_ptr<teams::Werker> teamsChats;
    std::shared_ptr<teams::Werker> teamsKanaal;
    std::shared_ptr<entra::Werker> directory;
    // A rebuild of the solved-ticket index that runs after ready; stopped first.
    std::jthread indexHerbouw;
    // After ready: the indexes an upgrade added (store/lateindexen.h), stopped between two,
    // then the reports' copy of the tickets.
    std::jthread naKlaar;
    // Ends waits for outside work before anything waits for them: an update install
    // (which restarts the service and waits for this stop), a certificate order (whose
    // request the listener would otherwise cut only after its grace time), and every
    // connection, look-up and program of the lanes, the workers and the pages' tasks.
    struct WachtenStoppen : Eenmalig {
        ~WachtenStoppen() {
            update::StopInstallatieWachten();
            acme::StopAlleBestellingen();
            net::StopAllOutsideCalls();
        }
    } wachtenStoppen;
};

// The store's start-up chores after it opened: secrets sealed, the wiped people, expired
// sessions, a failed restore told to the administrator. The AI index is rebuilt after ready.
void ruimStoreOp(store::Store& db) {
    if (int n = db.VersleutelGeheimen(); n > 0)
        log::Line(std::to_string(n) + " geheimen in de database zijn alsnog versleuteld");
    if (int64_t n = store::WisOpnieuw(db); n > 0)
        log::Line(std::to_string(n) + " eerder gewiste personen stonden weer in de database en zijn opnieuw gewist");
    store::LogBijFout(store::RuimSessiesOp(db), "verlopen sessies opruimen");
    store::LogBijFout(backup::MeldHerstelFout(db), "mislukt terugzetten melden");
    log::Line("database: " + db.Pad());
}

void startWorkers(Proces& p) {
    store::Store& db = *p.store.db;
    p.voorstellen = ai::StartVoorstelWorker(db);
    const auto bevestig = web::bevestigNieuwTicket(*p.web.web);
    p.intake = mail::StartWorker(db, mailInterval(), bevestig);
    p.backups = backup::StartWorker(db);
    p.updates = update::StartUpdateWorker(db);
    p.teamsChats = teams::StartWorker(db, mailInterval(), bevestig);
    p.teamsKanaal = teams::StartKanaalWorker(db, mailInterval(), bevestig);
    // The directory import invites the agents it makes and stores photos in the data folder.
    p.directory = entra::StartWorker(db, web::entraOmgeving(*p.web.web));
    // On a large desk this takes minutes; the service is ready before it and a stop ends it.
    if (ai::IndexMoetBij(db)) {
        log::Line(
            "AI-index wordt op de achtergrond opnieuw opgebouwd; tot die klaar is vinden voorstellen minder "
            "eerder opgeloste tickets");
        p.indexHerbouw = std::jthread([&db](std::stop_token stop) {
            if (int64_t n = ai::WerkIndexBij(db, stop); n > 0)
                log::Line("AI-index opnieuw opgebouwd zonder interne notities: " + std::to_string(n) + " tickets");
        });
    }
    // Indexes an upgrade added and the reports' copy of the tickets take seconds each on a
    // large desk; the reports work without them, slower.
    const auto ontbrekend = store::OntbrekendeLateIndexen(db);
    const bool indexen = !ontbrekend.empty();
    if (indexen)
        log::Line(std::to_string(ontbrekend.size()) +
                  " indexen worden op de achtergrond aangemaakt; tot die klaar zijn, zijn rapporten trager");
    p.naKlaar = std::jthread([&db, indexen](std::stop_token stop) {
        if (indexen) store::BouwLateIndexen(db, stop);
        if (!stop.stop_requested()) store::LogBijFout(store::BereidRapportenVoor(db), "rapporten voorbereiden");
    });
}

}  // namespace

Uitkomst<Draaiend> startServer(const fs::path& dataMap, std::int64_t poort, bool poortVast, const StartOpties& opties) {
    PROBEER(platform::MakeDirectories(dataMap, 0700));
    // A restore puts the files back before anything opens them; a failure
    // leaves the data in place and is logged once the log is open.
    auto herstel = backup::VoerHerstelUit(dataMap);

    // A desk started again in this process (its tests) calls out again.
    net::ResumeOutsideCalls();
    auto p = std::make_unique<Proces>();
    p->wacht = std::make_unique<Geheugenwacht>(opties.grenzen.geheugen);
    // Without a log file the lines keep going to standard error.
    if (auto l = startLogbestand(dataMap, versie())) p->log.lb = *l;
    if (!herstel) log::Line("herstel uit back-up mislukt: " + herstel.error().tekst());

    auto geopend = openData(dataMap);
    if (!geopend) {
        log::Line("database openen mislukt: " + geopend.error().tekst());
        return fout(geopend.error());
    }
    p->store.db = std::move(*geopend);
    store::Store& db = *p->store.db;
    if (auto gezaaid = db.Seed(); !gezaaid) {
        log::Line("startgegevens aanmaken mislukt: " + gezaaid.error().tekst());
        return fout(wikkel(gezaaid.error(), "startgegevens aanmaken"));
    }
    ruimStoreOp(db);
    export_::RuimOnvoltooidOp(dataMap);
    // The assignment hook is set here, before the server takes requests and before any other
    // worker runs, so that no assignment goes by unannounced.
    p->meldingen = notify::StartWorker(db, dataMap, std::chrono::seconds(300));

    http::ServerOptions serverOpties = app::serverOpties(opties.grenzen, verhoogDescriptorLimiet());
    // The HTTPS listener opens on the same address as the plain one.
    p->web.web = web::Nieuw(db, dataMap.string(), 0,
                            {.versie = versie(), .gebieden = web::alleGebieden, .https = {.adres = opties.adres}});
    web::Server& w = *p->web.web;
    web::zetHerstartDienst(w, opties.herstart);
    w.VulServerOpties(serverOpties);
    p->apparaten = inventaris::StartWorker(db);
    p->luisteraar.web = &w;
    p->luisteraar.server = std::make_shared<http::Server>(w.Handler(), serverOpties);

    auto gekozen = openPoort(*p->luisteraar.server, db, poort, poortVast, opties);
    if (!gekozen) return fout(gekozen.error());
    int inGebruik = *gekozen;
    w.ZetPoort(inGebruik);
    log::Line("luistert op poort " + std::to_string(inGebruik));
    if (!schrijfAdres(inGebruik, opties.adresMappen.empty() ? adresMappen() : opties.adresMappen))
        log::Line("adresbestand niet geschreven: geen map nam het aan; de tray opent http://localhost:8484/");

    web::herstelFirewall(w);
    // A failed start is logged and kept for the administrator's notice; the desk runs on over plain HTTP.
    (void)w.StartHTTPS();

    startWorkers(*p);

    p->store.draaide = true;
    // Copies of the stop function share the one process, which the first call ends.
    auto eigenaar = std::make_shared<std::unique_ptr<Proces>>(std::move(p));
    Draaiend d;
    d.poort = inGebruik;
    d.stop = [eigenaar] { eigenaar->reset(); };
    return d;
}

}  // namespace orvanta::app
