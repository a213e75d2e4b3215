/*
 * Runs the desk's start-up in this process against a temporary folder and checks what is left
 * behind: the open port, the answers over loopback, the log, the address file and the database
 * files. One test drives openPoort directly on a bare server and store; the others go through
 * startServer and read app.log and the databases after the stop, when both have been closed. The
 * last two cover the arithmetic of serverOpties and the descriptor limit and need no desk. Most
 * starts pass port 0 as a fixed port, so the system picks a free one and neither the stored
 * setting nor the fallback plays a part.
 */
#include "orvanta/start.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "http/server.h"
#include "http/test_support.h"
#include "log/log.h"
#include "orvanta/gegevens.h"
#include "orvanta/programma_testhulp.h"
#include "sqlite/sqlite.h"
#include "store/databasebestand.h"
#include "store/store.h"
#include "store/testhulp.h"
#include "store/toestand.h"
#include "testhulp/bestand.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

using http::testing::BusyPort;
using http::testing::FreePort;
using test::vraag;

// Gives each test an empty root folder and start options that stay inside it and on loopback. The
// data folder is only named here, not made, because startServer has to create it itself.
class Start : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("start-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "programma");
        data = root / "data";
        opties.adres = "127.0.0.1";
        opties.terugvalPoort = FreePort();
        // With an empty list startServer would use adresMappen() and write the address file
        // outside the test's root.
        opties.adresMappen = {root / "programma"};
        // Zero makes Geheugenwacht return before it starts its thread.
        opties.grenzen.geheugen = 0;
    }
    void TearDown() override {
        log::SetSink(nullptr);
        fs::remove_all(root);
    }
    fs::path root, data;
    StartOpties opties;
};

// Takes openPoort through a table of stored settings, arguments and fallback ports. Each row
// checks both the result and what became of the status record, since a start may fail and still
// have to leave a record behind.
TEST_F(Start, PortChoiceAndFallback) {
    // The store is opened here without startServer, which would otherwise have made the folder.
    fs::create_directories(data);
    auto db = std::shared_ptr<store::Store>(*store::Store::Open((data / store::kDatabaseBestand).string()));
    BusyPort bezet, bezet2;
    int vrij = FreePort();
    auto p = [](int n) { return std::to_string(n); };

    // Rows that should use the stored port pass another port as argument, so a mix-up of the two
    // shows in the result. In the first row the stored port is free and the fixed one is busy: the
    // start must fail rather than quietly take the free one.
    struct Geval {
        std::string naam;
        std::string opgeslagen;  // the setting poort
        std::int64_t poort;
        bool vast;
        int terugval;
        int verwacht;  // 0: the start fails
        std::string record;  // afterwards: "" none, "van tevoren" untouched, else its values
    } gevallen[] = {
        {"the flag wins over the setting", p(vrij), bezet.Port(), true, opties.terugvalPoort, 0, "van tevoren"},
        {"stored port in use: fallback", p(bezet.Port()), vrij, false, opties.terugvalPoort, opties.terugvalPoort,
         "poort=" + p(bezet.Port()) + " terug=" + p(opties.terugvalPoort)},
        {"stored port usable: cleared", p(vrij), 1, false, opties.terugvalPoort, vrij, ""},
        {"stored 0 is no port", "0", vrij, false, opties.terugvalPoort, vrij, ""},
        {"stored 70000 is no port", "70000", vrij, false, opties.terugvalPoort, vrij, ""},
        {"stored text is no port", "poort", vrij, false, opties.terugvalPoort, vrij, ""},
        {"the fallback port itself in use: no fallback", p(bezet.Port()), 1, false, bezet.Port(), 0, "van tevoren"},
        {"fallback also in use: its record stays", p(bezet.Port()), 1, false, bezet2.Port(), 0,
         "poort=" + p(bezet.Port()) + " terug=" + p(bezet2.Port())},
    };
    for (const auto& g : gevallen) {
        ASSERT_TRUE(store::test::ZetRuw(*db, "poort", g.opgeslagen));
        // A marker is written before each call, so three outcomes can be told apart afterwards:
        // still the marker (openPoort left the record alone), no record (a port opened and cleared
        // it), or a new code (it fell back).
        ASSERT_TRUE(store::ZetToestand(*db, store::toestand::Poort, store::ToestandSoort::fout, "van tevoren"));
        StartOpties o = opties;
        o.terugvalPoort = g.terugval;
        http::Server server([](http::Request&, http::ResponseWriter& w) { w.WriteHeader(204); });
        auto r = openPoort(server, *db, g.poort, g.vast, o);
        if (g.verwacht == 0) {
            ASSERT_FALSE(r) << g.naam;
            // The text ends in a colon because wikkel puts this sentence before the cause of the
            // failed listen.
            EXPECT_NE(r.error().tekst().find("is niet te openen (al in gebruik door een ander programma?): "),
                      std::string::npos)
                << r.error().tekst();
        } else {
            ASSERT_TRUE(r) << g.naam << ": " << r.error().tekst();
            EXPECT_EQ(*r, g.verwacht) << g.naam;
        }
        // In the last row the second listen fails too, but the record was written before that
        // attempt and so names both ports.
        const auto t = store::HaalToestand(*db, store::toestand::Poort);
        std::string stand;
        if (t && t->Code == "van tevoren") {
            stand = t->Code;
        } else if (t) {
            EXPECT_EQ(t->Code, PoortTerugvalCode) << g.naam;
            auto w = store::LeesWaarden(t->Waarde);
            stand = "poort=" + w["poort"] + " terug=" + w["terug"];
            // The page names the kind of failure; the system's words are in the detail, for the log.
            EXPECT_TRUE(w["fout"].starts_with("toestand.fout_")) << w["fout"];
            EXPECT_FALSE(t->Detail.empty());
        }
        EXPECT_EQ(stand, g.record) << g.naam;
        // Four rows listen on the same free port, so each must let go of it before the next one
        // starts.
        server.Stop(std::chrono::milliseconds(0));
    }
    (void)db->Close();
}

// Follows one desk from start to stop. The log is read only after the stop, because its closing
// lines are written while the desk is being taken down.
TEST_F(Start, StartServesHealthWritesAddressAndStopsCleanly) {
    auto d = startServer(data, 0, true, opties);
    ASSERT_TRUE(d) << d.error().tekst();
    const int poort = d->poort;
    EXPECT_GT(poort, 0);
    // The file holds the port that was really opened, not the 0 that was asked for.
    EXPECT_EQ(testhulp::leesBestand(root / "programma/orvanta-adres.txt"),
              "http://localhost:" + std::to_string(poort) + "/\r\n");

    std::string antwoord = vraag(poort, "/api/health");
    EXPECT_TRUE(antwoord.starts_with("HTTP/1.1 200 ")) << antwoord;
    EXPECT_NE(antwoord.find("Content-Type: application/json"), std::string::npos) << antwoord;
    EXPECT_TRUE(antwoord.ends_with("\r\n\r\n{\"status\":\"ok\"}")) << antwoord;
    EXPECT_TRUE(vraag(poort, "/niets").starts_with("HTTP/1.1 404 "));

    d->stop();
    // vraag returns an empty string when the connection is refused, so empty means that nothing
    // listens any more.
    EXPECT_EQ(vraag(poort, "/api/health"), "") << "the listener is closed";
    std::string logtekst = testhulp::leesBestand(data / "app.log");
    EXPECT_TRUE(logtekst.starts_with("\n=== Orvanta " + versie() + " gestart ===\n")) << logtekst;
    for (const std::string& regel :
         std::vector<std::string>{" database: " + (data / store::kDatabaseBestand).string() + "\n",
                                  " luistert op poort " + std::to_string(poort) + "\n", " gestopt\n"})
        EXPECT_NE(logtekst.find(regel), std::string::npos) << regel;
    // This guards the member order in Proces: the store is declared after the log, so it is
    // destroyed first and can still write its last line to the file.
    EXPECT_TRUE(logtekst.ends_with(" gestopt\n")) << "gestopt is the last line";
    // Mode 0700, as startServer asks for when it makes the folder.
    EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
}

// The stop function is copied (the restart hook keeps one): any copy ends the one desk, once.
TEST_F(Start, ACopyOfTheStopFunctionEndsTheDeskOnce) {
    auto d = startServer(data, 0, true, opties);
    ASSERT_TRUE(d) << d.error().tekst();
    std::function<void()> kopie = d->stop;
    kopie();
    EXPECT_EQ(vraag(d->poort, "/api/health"), "") << "the listener is closed";
    // The copies share one pointer to the process. The first call emptied it, so this one finds
    // nothing to end.
    d->stop();
    const std::string logtekst = testhulp::leesBestand(data / "app.log");
    // The first and the last match are at the same place only if the line does not occur twice.
    EXPECT_EQ(logtekst.find(" gestopt\n"), logtekst.rfind(" gestopt\n")) << logtekst;

    // A start that fails after the store opened closes it again without claiming the desk ran.
    BusyPort bezet;
    // The fixed port is busy, so startServer returns after opening the store but before it sets
    // draaide; the store is closed without the closing line.
    ASSERT_FALSE(startServer(data, bezet.Port(), true, opties));
    auto weer = startServer(data, 0, true, opties);
    ASSERT_TRUE(weer) << "the store was closed: " << weer.error().tekst();
    weer->stop();
    const std::string daarna = testhulp::leesBestand(data / "app.log");
    // The log is appended to across starts, so the search begins where the earlier text ended. A
    // closing line from the failed start would be a second match here.
    EXPECT_EQ(daarna.find(" gestopt\n", logtekst.size()), daarna.rfind(" gestopt\n")) << daarna;
}

// A database with the old column names is moved aside, its rows are taken over into a new one, and
// a second start leaves the result alone.
TEST_F(Start, APreviousLayoutDatabaseIsMovedAsideOnce) {
    fs::create_directories(data);
    {
        auto oud = *sqlite::Database::Open((data / store::kDatabaseBestand).string());
        ASSERT_TRUE(
            oud.exec("CREATE TABLE settings (sleutel TEXT, waarde TEXT);"
                     "CREATE TABLE tickets (id INTEGER, nummer TEXT, onderwerp TEXT);"
                     "INSERT INTO settings VALUES ('organisatie', 'Oud BV');"
                     "INSERT INTO tickets VALUES (4, 'T-4', 'Printer');"));
    }
    auto d = startServer(data, 0, true, opties);
    ASSERT_TRUE(d) << d.error().tekst();
    d->stop();
    EXPECT_TRUE(fs::exists(data / "brennick-oud.db"));
    EXPECT_FALSE(isOudeDatabase(data / store::kDatabaseBestand)) << "a database of the current layout took its place";
    std::string logtekst = testhulp::leesBestand(data / "app.log");
    EXPECT_NE(logtekst.find(" [gegevens] oude database gevonden, gegevens worden overgenomen\n"), std::string::npos);
    // The old database has no users table, which counts as 0 users and does not make the take-over
    // fail.
    EXPECT_NE(logtekst.find(" [gegevens] overgenomen: 1 tickets, 0 gebruikers, 1 instellingen\n"), std::string::npos)
        << logtekst;
    {
        auto nieuw = *sqlite::Database::Open((data / store::kDatabaseBestand).string(), {.readOnly = true});
        // The setting moved from the columns sleutel and waarde to key and value; the ticket keeps
        // its id.
        EXPECT_EQ(*nieuw.queryText("SELECT value FROM settings WHERE key = 'organisatie'"), "Oud BV");
        EXPECT_EQ(*nieuw.queryText("SELECT onderwerp FROM tickets WHERE id = 4"), "Printer");
    }
    {
        auto oud = *sqlite::Database::Open((data / "brennick-oud.db").string(), {.readOnly = true});
        EXPECT_EQ(*oud.queryText("SELECT waarde FROM settings WHERE sleutel = 'organisatie'"), "Oud BV");
    }

    // The next start opens the new database in place.
    d = startServer(data, 0, true, opties);
    ASSERT_TRUE(d);
    d->stop();
    logtekst = testhulp::leesBestand(data / "app.log");
    // The message is in the log from the first start; a second one would mean that the new
    // database was taken for an old one.
    EXPECT_EQ(logtekst.find("oude database gevonden"), logtekst.rfind("oude database gevonden"));
}

// The name in the settings tells the copies apart: the backup is taken with one value, then the
// live database gets another, so whichever value is read later shows which file it came from.
TEST_F(Start, APendingRestoreRunsBeforeTheDatabaseOpens) {
    auto d = startServer(data, 0, true, opties);
    ASSERT_TRUE(d) << d.error().tekst();
    d->stop();
    auto zetNaam = [&](const fs::path& db, const std::string& naam) {
        auto c = *sqlite::Database::Open(db.string());
        ASSERT_TRUE(c.run("INSERT OR REPLACE INTO settings (key, value) VALUES ('organisatie_naam', ?)", naam));
    };
    zetNaam(data / store::kDatabaseBestand, "uit de back-up");
    fs::create_directories(data / "backups" / "2026-01-01");
    fs::copy_file(data / store::kDatabaseBestand, data / "backups" / "2026-01-01" / store::kDatabaseBestand);
    zetNaam(data / store::kDatabaseBestand, "van daarna");
    // The flag holds the name of the folder under backups. The temporary stream closes at the end
    // of this statement, so the text is on disk before the start reads it.
    std::ofstream(data / "herstel.flag") << "2026-01-01";

    d = startServer(data, 0, true, opties);
    ASSERT_TRUE(d) << d.error().tekst();
    d->stop();
    auto naam = [&](const fs::path& db) {
        auto c = *sqlite::Database::Open(db.string(), {.readOnly = true});
        return *c.queryText("SELECT value FROM settings WHERE key = 'organisatie_naam'");
    };
    EXPECT_EQ(naam(data / store::kDatabaseBestand), "uit de back-up");
    // The database that was replaced is kept under its own name, with the later value.
    EXPECT_EQ(naam(data / "brennick-voor-herstel.db"), "van daarna");
    EXPECT_FALSE(fs::exists(data / "herstel.flag"));

    // A request for a backup that is not there is logged, and the desk starts with its data.
    std::ofstream(data / "herstel.flag") << "2099-01-01";
    d = startServer(data, 0, true, opties);
    ASSERT_TRUE(d) << d.error().tekst();
    d->stop();
    // The restore runs before the log is open, so startServer keeps its error and logs it
    // afterwards.
    EXPECT_NE(testhulp::leesBestand(data / "app.log")
                  .find(" herstel uit back-up mislukt: de back-up 2099-01-01 is niet gevonden\n"),
              std::string::npos);
    EXPECT_EQ(naam(data / store::kDatabaseBestand), "uit de back-up");
}

// Each case gets further than the one before: the data folder cannot be made, the database cannot
// be opened, the port cannot be opened.
TEST_F(Start, TheThreeFailuresThatStopAStart) {
    std::ofstream(root / "bestand") << "x";
    // A path below a regular file cannot become a folder. This fails before there is a log, so
    // only the result is checked.
    auto geenMap = startServer(root / "bestand" / "data", 0, true, opties);
    ASSERT_FALSE(geenMap);

    fs::create_directories(data / store::kDatabaseBestand);  // a folder where the database should be
    auto geenDb = startServer(data, 0, true, opties);
    ASSERT_FALSE(geenDb);
    EXPECT_NE(testhulp::leesBestand(data / "app.log").find(" database openen mislukt: "), std::string::npos);
    // Without this the last case would stop at the database again and never reach the port.
    fs::remove_all(data / store::kDatabaseBestand);

    BusyPort bezet;
    auto geenPoort = startServer(data, bezet.Port(), true, opties);
    ASSERT_FALSE(geenPoort);
    EXPECT_TRUE(geenPoort.error().tekst().starts_with("poort " + std::to_string(bezet.Port()) +
                                                      " is niet te openen (al in gebruik door een ander programma?): "))
        << geenPoort.error().tekst();
    // The address is written only after openPoort succeeds, and none of the three starts got past
    // it.
    EXPECT_FALSE(fs::exists(root / "programma/orvanta-adres.txt")) << "no address without a listener";
}

// With 1024 descriptors 256 are held back, and half of the remaining 768 gives 384 connections, 96
// for one client. With 1048576 the caps decide: 20000 connections and 1024 for one client.
TEST(ServerOpties, TheThreadCapHoldsAndConnectionsLeaveRoom) {
    for (int draden : {1, 4, 12}) {
        for (std::uint64_t descriptors : {std::uint64_t(1024), std::uint64_t(20000), std::uint64_t(1) << 20}) {
            SCOPED_TRACE(std::to_string(draden) + " threads, " + std::to_string(descriptors) + " descriptors");
            Procesgrenzen g;
            g.draden = draden;
            http::ServerOptions o = serverOpties(g, descriptors);
            EXPECT_EQ(o.handlerThreads, static_cast<size_t>(draden));
            // Two descriptors per connection, and room for the store and logs.
            EXPECT_LE(2 * o.maxConnections + 256, descriptors);
            EXPECT_LE(o.maxConnectionsPerClient, o.maxConnections / 4);
            EXPECT_GE(o.maxConnectionsPerClient, 8u);
        }
    }
}

TEST(ServerOpties, TheSoftDescriptorLimitGoesUpToTheHardOne) {
    rlimit oud{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &oud), 0);
    rlimit lager = oud;
    // Lowers the soft limit first, so that there is normally something to raise; a hard limit
    // below 512 is the ceiling here, as soft may not exceed hard.
    lager.rlim_cur = std::min<rlim_t>(oud.rlim_max, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lager), 0);
    std::uint64_t nu = verhoogDescriptorLimiet();
    rlimit na{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &na), 0);
    EXPECT_EQ(na.rlim_cur, oud.rlim_max);
    // For an unlimited hard limit the function returns 1048576 instead, so the two values cannot
    // be compared.
    if (oud.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(nu, oud.rlim_max);
    }
    // The limit belongs to the whole process, so it is put back for the tests that follow.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &oud), 0);
}

}  // namespace
}  // namespace orvanta::app
