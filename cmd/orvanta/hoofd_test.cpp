/*
 * Tests the password prompt and the built program from the outside, as a user meets them. Terminal
 * plays the person at a pseudo-terminal, Programma runs one-shot commands against a temporary
 * folder and a fake systemctl, and LopendProgramma keeps a server process alive for HTTP requests.
 * Tests that need data first fill a store directly and close it before the program opens the same
 * file. Results are read from the exit code, the output and, afterwards, the database itself.
 */
#include "orvanta/hoofd.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "http/test_support.h"
#include "orvanta/programma_testhulp.h"
#include "platform/command.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tickets.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

// The other end of a terminal that vraagWachtwoord reads: shows what it
// writes and types as a person would, after the prompt and once echo is off.
struct Terminal {
    // The test reads and types on the master side; the slave side is what the code under test gets
    // as its terminal.
    int master = -1, slave = -1;
    std::string scherm;  // everything the terminal showed so far
    Terminal() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Terminal() {
        ::close(master);
        ::close(slave);
    }
    // Reads the screen until `tekst` has appeared `keer` times (at most 5 s).
    bool wachtOp(const std::string& tekst, int keer = 1) {
        for (int i = 0; i < 100; ++i) {
            // The whole screen is counted again in each round, so a text that arrived split over
            // two reads is still found.
            int gezien = 0;
            for (size_t p = scherm.find(tekst); p != std::string::npos; p = scherm.find(tekst, p + 1)) ++gezien;
            if (gezien >= keer) return true;
            pollfd p{master, POLLIN, 0};
            // Nothing within 50 ms uses up one of the 100 rounds, which together make the 5
            // seconds.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) scherm.append(buf, static_cast<size_t>(n));
        }
        return false;
    }
    // Waits up to about a second for echo to go off. Text typed earlier would be shown by the
    // terminal itself, and the checks that no password appears on the screen would fail.
    void typ(const std::string& regel) {
        for (int i = 0; i < 1000; ++i) {
            termios t{};
            ::tcgetattr(slave, &t);
            if (!(t.c_lflag & ECHO)) break;
            ::usleep(1000);
        }
        ASSERT_EQ(::write(master, regel.data(), regel.size()), static_cast<ssize_t>(regel.size()));
    }
};

// The last case is both unequal and too short; it has to give the message about inequality, which
// fixes the order of the two checks.
TEST(Wachtwoord, TypedTwiceWithoutEchoEqualityBeforeLength) {
    struct Geval {
        std::string eerste, tweede;
        std::string fout;  // empty: accepted
    } gevallen[] = {
        {"lang genoeg", "lang genoeg", ""},
        {"kort123", "kort123", "een wachtwoord heeft minstens 8 tekens; er is niets veranderd"},
        {"abcdefgh", "abcdefgi", "de twee wachtwoorden zijn niet gelijk; er is niets veranderd"},
        {"kort", "anders", "de twee wachtwoorden zijn niet gelijk; er is niets veranderd"},
    };
    for (const auto& g : gevallen) {
        Terminal t;
        // Starts as an error, so a reader that never stored an answer cannot pass for an accepted
        // password.
        Uitkomst<std::string> uit = fout("niet gelezen");
        // The prompt blocks until a line is typed, so it runs in a thread of its own while this
        // thread does the typing.
        std::thread lezer([&] { uit = vraagWachtwoord("Anna de Vries", "anna@voorbeeld.nl", t.slave, t.slave); });
        EXPECT_TRUE(t.wachtOp("Nieuw wachtwoord voor Anna de Vries (anna@voorbeeld.nl): "));
        t.typ(g.eerste + "\n");
        EXPECT_TRUE(t.wachtOp("Nog een keer: "));
        // The second entry ends in CR and LF, the first in LF alone. The accepted case shows that
        // no stray CR ends up in the comparison.
        t.typ(g.tweede + "\r\n");
        lezer.join();
        // The answer is ignored on purpose: the call collects what is still on its way, so that
        // the echo checks below look at a complete screen.
        t.wachtOp("\n", 2);
        if (g.fout.empty()) {
            ASSERT_TRUE(uit) << uit.error().tekst();
            EXPECT_EQ(*uit, g.eerste);
        } else {
            ASSERT_FALSE(uit) << g.eerste;
            EXPECT_EQ(uit.error().tekst(), g.fout);
        }
        const std::string& scherm = t.scherm;
        EXPECT_EQ(scherm.find(g.eerste), std::string::npos) << "echoed: " << scherm;
        EXPECT_EQ(scherm.find(g.tweede), std::string::npos) << "echoed: " << scherm;
    }
}

// The built program, run as a person would.
class Programma : public ::testing::Test {
  protected:
    // The changed environment is inherited by the programs the tests start. The test data folder
    // goes in front of PATH, so that its systemctl is found before the real one, and the two
    // variables tell it where to keep its state and its units.
    void SetUp() override {
        root = fs::temp_directory_path() / ("programma-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (const char* m : {"state", "units"}) fs::create_directories(root / m);
        setenv("FAKE_SYSTEMCTL_DIR", (root / "state").c_str(), 1);
        setenv("FAKE_SYSTEMCTL_UNITS", (root / "units").c_str(), 1);
        // Kept for TearDown, because PATH belongs to the whole test process and later tests need
        // the real one.
        oudPath = std::getenv("PATH");
        setenv("PATH", (std::string(ORVANTA_PLATFORM_TESTDATA) + ":" + oudPath).c_str(), 1);
        setenv("LANG", "nl_NL.UTF-8", 1);
    }
    void TearDown() override {
        setenv("PATH", oudPath.c_str(), 1);
        unsetenv("LANG");
        fs::remove_all(root);
    }
    // Puts the program in front of the arguments and gives up after 30 seconds, so a hanging
    // command fails its test instead of blocking the run.
    platform::CommandResult draai(std::vector<std::string> args) {
        args.insert(args.begin(), ORVANTA_PROGRAM);
        return platform::RunCommand(args, {.timeout = std::chrono::seconds(30)});
    }
    // Reads the number after "exit status ", which is 12 characters long: "exit status 2" gives 2.
    // An error with another text gives -1, which no test takes for an exit code.
    static int code(const platform::CommandResult& r) {
        if (!r.error) return 0;
        std::string t = r.error->tekst();
        return t.starts_with("exit status ") ? std::stoi(t.substr(12)) : -1;
    }
    fs::path root;
    std::string oudPath;
};

TEST_F(Programma, FlagListAndCommandLineErrors) {
    auto hulp = draai({"-h"});
    EXPECT_EQ(code(hulp), 0);
    EXPECT_NE(hulp.output.find("-uit-vak"), std::string::npos) << hulp.output;

    // A flag that does not exist and a known flag with a value that is no number both count as
    // command-line errors, with code 2.
    auto onbekend = draai({"-poort", "9000"});
    EXPECT_EQ(code(onbekend), 2);
    EXPECT_TRUE(onbekend.output.starts_with("flag provided but not defined: -poort\nUsage of ")) << onbekend.output;

    auto slecht = draai({"-port", "veel"});
    EXPECT_EQ(code(slecht), 2);
}

TEST_F(Programma, ServiceCommandWritesTheOutcomeFileBesideTheProgram) {
    std::ofstream(root / "units/orvanta.service") << "[Unit]\n";
    // This file lies beside the program and not under root, so TearDown does not remove it. It is
    // deleted before the test, as an old one could hide a missing write, and again at the end.
    fs::path uitkomst = fs::path(ORVANTA_PROGRAM).parent_path() / "orvanta-melding.txt";
    fs::remove(uitkomst);

    auto r = draai({"-uit-vak", "-service", "start", "-data", (root / "data").string()});
    EXPECT_EQ(code(r), 0) << r.output;
    std::ifstream in(uitkomst, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "Orvanta is gestart.");

    // The second command reuses the file. The exact comparison below also shows that the earlier
    // text was replaced and not added to.
    r = draai({"-uit-vak", "-service", "pauze"});
    EXPECT_EQ(code(r), 1);
    std::ifstream in2(uitkomst, std::ios::binary);
    std::stringstream ss2;
    ss2 << in2.rdbuf();
    EXPECT_EQ(ss2.str(), "onbekende opdracht \"pauze\" (start, stop, herstart of bijwerken)");
    fs::remove(uitkomst);
}

TEST_F(Programma, PasswordFromTheTerminal) {
    fs::path data = root / "data";
    {
        // The inner block limits the life of this store, so it is closed before the child process
        // opens the same file.
        auto db = *store::Store::Open((data / store::kDatabaseBestand).string());
        ASSERT_TRUE(db->Seed());
        ASSERT_TRUE(store::MaakGebruiker(*db, "Anna de Vries", "anna@voorbeeld.nl", "beheerder", ""));
        (void)db->Close();
    }
    // The refused attempt comes first and the accepted one last, so the password checked after the
    // loop can only come from the second case.
    struct Geval {
        std::string eerste, tweede;
        int code;
        std::string tekst;
    } gevallen[] = {
        {"kort", "anders", 1, "de twee wachtwoorden zijn niet gelijk; er is niets veranderd"},
        {"nieuw geheim", "nieuw geheim", 0, "Het wachtwoord is gezet. Je kunt nu inloggen."},
    };
    for (const auto& g : gevallen) {
        Terminal t;
        pid_t pid = ::fork();
        // The child first becomes the leader of a new session, because only a session leader
        // without a terminal can take one as its controlling terminal. The address is given with
        // capitals here and must still find the user stored in lower case.
        if (pid == 0) {
            ::setsid();
            ::ioctl(t.slave, TIOCSCTTY, 0);
            for (int fd : {0, 1, 2}) ::dup2(t.slave, fd);
            ::execl(ORVANTA_PROGRAM, ORVANTA_PROGRAM, "-wachtwoord", "Anna@Voorbeeld.nl", "-data", data.c_str(),
                    nullptr);
            // Reached only when the program could not be started. _exit leaves out the cleanup of
            // the test process, of which the child is a copy.
            _exit(127);
        }
        EXPECT_TRUE(t.wachtOp("Nieuw wachtwoord voor Anna de Vries (anna@voorbeeld.nl): ")) << t.scherm;
        t.typ(g.eerste + "\n");
        EXPECT_TRUE(t.wachtOp("Nog een keer: ")) << t.scherm;
        t.typ(g.tweede + "\n");
        EXPECT_TRUE(t.wachtOp(g.tekst)) << t.scherm;
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), g.code) << t.scherm;
        EXPECT_EQ(t.scherm.find(g.eerste), std::string::npos) << "echoed: " << t.scherm;
    }
    // Opened again to see that the new password really works, and not just that the message
    // appeared.
    auto db = *store::Store::Open((data / store::kDatabaseBestand).string());
    EXPECT_TRUE(store::ControleerWachtwoord(*db, "anna@voorbeeld.nl", "nieuw geheim"));
    (void)db->Close();

    auto onbekend = draai({"-wachtwoord", "niemand@voorbeeld.nl", "-data", data.string()});
    EXPECT_EQ(code(onbekend), 1);
    EXPECT_NE(onbekend.output.find(" geen gebruiker met het adres niemand@voorbeeld.nl"), std::string::npos)
        << onbekend.output;
}

TEST_F(Programma, LanguageFileExportAndCheck) {
    auto export_ = draai({"-taal-export", "en"});
    EXPECT_EQ(code(export_), 0);
    EXPECT_TRUE(export_.output.starts_with("{")) << export_.output.substr(0, 200);

    // A key that Dutch does not know is reported, yet the exit code stays 0. Broken JSON and a
    // missing file, further down, do give 1.
    std::ofstream(root / "xx.json") << "{\"bestaat.niet\": \"x\"}";
    auto onbekend = draai({"-taal-controle", (root / "xx.json").string()});
    EXPECT_EQ(code(onbekend), 0) << "unknown keys alone are no error: " << onbekend.output;
    EXPECT_NE(onbekend.output.find("onbekend   bestaat.niet (het Nederlands kent deze sleutel niet; wordt genegeerd)"),
              std::string::npos)
        << onbekend.output;

    std::ofstream(root / "yy.json") << "{ kapot";
    EXPECT_EQ(code(draai({"-taal-controle", (root / "yy.json").string()})), 1);
    EXPECT_EQ(code(draai({"-taal-controle", (root / "bestaat-niet.json").string()})), 1);
}

TEST_F(Programma, FatalMessagesCarryTheLoggersDatePrefix) {
    auto r = draai({"-import", "/tmp/oud.db", "-data", (root / "data").string()});
    EXPECT_EQ(code(r), 1);
    // "2026/12/14 15:04:05 import mislukt: ..."
    ASSERT_GT(r.output.size(), 20u);
    // The date and time take 19 characters: ten for the date, a space and eight for the time. So
    // the first slash is at index 4 and the message starts at 19, where " import mislukt:" is 16
    // characters long.
    EXPECT_EQ(r.output[4], '/');
    EXPECT_EQ(r.output.substr(19, 16), " import mislukt:") << r.output;
}

TEST_F(Programma, ImportTakesAnOldDatabaseOverSealsItsSecretsAndPrintsTheCounts) {
    // A database of the former layout, as the old version's sqlite3 files are.
    const fs::path oud = root / "oud.db", script = root / "oud.sql";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before sqlite3 reads it.
    std::ofstream(script)
        << "CREATE TABLE users (id INTEGER PRIMARY KEY, naam TEXT, email TEXT, rol TEXT);"
           "INSERT INTO users VALUES (9, 'Oude Agent', 'agent@oud.nl', 'agent');"
           "CREATE TABLE settings (sleutel TEXT PRIMARY KEY, waarde TEXT);"
           "INSERT INTO settings VALUES ('organisatie', 'Oud BV'), ('smtp_geheim', 'smtp-geheim');"
           "CREATE TABLE tickets (id INTEGER PRIMARY KEY, nummer TEXT, onderwerp TEXT, melder_id INT);"
           "INSERT INTO tickets VALUES (4, 'T-4', 'Printer', 9);"
           "CREATE TABLE mail_accounts (id INTEGER PRIMARY KEY, adres TEXT, geheim TEXT);"
           "INSERT INTO mail_accounts VALUES (1, 'helpdesk@oud.nl', 'imap-geheim');";
    // Needs the sqlite3 command on the machine that runs the tests.
    ASSERT_EQ(std::system(("sqlite3 '" + oud.string() + "' < '" + script.string() + "'").c_str()), 0);

    const fs::path data = root / "data";
    auto r = draai({"-import", oud.string(), "-data", data.string()});
    ASSERT_EQ(code(r), 0) << r.output;
    // The names are padded to 14 characters and followed by a space. A table the old database
    // lacks appears twice: with a count of 0 and with a line that says it was not taken over.
    for (const char* regel :
         {"users          1\n", "settings       2\n", "tickets        1\n", "comments       0\n", "mail_accounts  1\n",
          "comments niet overgenomen: de tabel ontbreekt in de oude database\n",
          "Klaar. Start Orvanta om de gegevens te bekijken.\n"})
        EXPECT_NE(r.output.find(regel), std::string::npos) << regel << "\n" << r.output;

    // Read straight through SQLite and read-only, so the test sees the values exactly as the
    // command left them, without a store that could work on them while opening.
    auto db = *sqlite::Database::Open((data / store::kDatabaseBestand).string(), {.readOnly = true});
    EXPECT_EQ(*db.queryText("SELECT value FROM settings WHERE key = 'organisatie'"), "Oud BV");
    EXPECT_EQ(*db.queryText("SELECT onderwerp FROM tickets WHERE id = 4 AND melder_id = 9"), "Printer");
    // The one-shot command ends right away: its secrets may not wait for the next start.
    EXPECT_TRUE(db.queryText("SELECT geheim FROM mail_accounts WHERE id = 1")->starts_with("v1."));
    // Both secrets went in as plain text; the prefix shows that they were sealed.
    EXPECT_TRUE(db.queryText("SELECT value FROM settings WHERE key = 'smtp_geheim'")->starts_with("v1."));

    auto geen = draai({"-import", (root / "bestaat-niet.db").string(), "-data", data.string()});
    EXPECT_EQ(code(geen), 1);
    EXPECT_NE(geen.output.find(" import mislukt: oude database niet leesbaar: "), std::string::npos) << geen.output;
    // SQLite creates a missing file on an ordinary open; a mistyped path must not leave an empty
    // database behind.
    EXPECT_FALSE(fs::exists(root / "bestaat-niet.db"));
}

// One GET to the program with the session cookie.
std::string vraagAls(int poort, const std::string& pad, const std::string& sessie) {
    return test::vraag(poort, pad, "Cookie: or_sessie=" + sessie + "\r\n");
}

// The program on `data` and port 0, stopped with the normal signal. The port the
// kernel handed out is read from the program's first line, so no other process
// can take it between choosing and binding.
class LopendProgramma {
  public:
    explicit LopendProgramma(const fs::path& data) {
        int uit[2];
        // Without a pipe no process is started: the port stays 0 and the destructor has nothing to
        // stop or close.
        if (::pipe(uit) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(uit[1], STDOUT_FILENO);
            ::close(uit[0]);
            ::close(uit[1]);
            ::execl(ORVANTA_PROGRAM, ORVANTA_PROGRAM, "-data", data.c_str(), "-port", "0", nullptr);
            _exit(127);
        }
        ::close(uit[1]);
        // The write end was closed just above. As long as this process held it open, a program
        // that died early would never show up as end of file in leesPoort.
        uitvoer_ = uit[0];
        poort = leesPoort();
        const auto tot = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The port is known before the answers are; this asks every 50 ms, for at most 30 seconds,
        // until the health page gives 200. The constructor reports no failure, so a test has to
        // check for itself.
        while (poort > 0 && vraagAls(poort, "/api/health", "").find(" 200 ") == std::string::npos &&
               std::chrono::steady_clock::now() < tot)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Also stops the program when a failed ASSERT leaves the test early, so no server stays
    // behind.
    ~LopendProgramma() {
        Stop();
        if (uitvoer_ >= 0) ::close(uitvoer_);
    }
    // SIGTERM and the exit status; -1 when it did not end normally.
    int Stop() {
        // A second call gives the stored status and sends no signal. That lets a test call Stop
        // itself and the destructor call it again.
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        // Once waited for, the process id may be given to another process, so it must not be
        // signalled again.
        pid_ = 0;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    int poort = 0;

  private:
    // The port of "Orvanta draait op http://localhost:<port>  ...", 0 when the
    // program ends or says nothing of it within 30 s.
    int leesPoort() {
        const std::string voor = "Orvanta draait op http://localhost:";
        std::string gelezen;
        const auto tot = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < tot) {
            // Waits for the space after the number too. If a read ended at "localhost:43" of port
            // 43127, the port would otherwise be taken as 43.
            if (auto p = gelezen.find(voor);
                p != std::string::npos && gelezen.find(' ', p + voor.size()) != std::string::npos)
                return std::atoi(gelezen.c_str() + p + voor.size());
            pollfd pf{uitvoer_, POLLIN, 0};
            if (::poll(&pf, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(uitvoer_, buf, sizeof buf);
            // End of file means the program has ended or closed its output, so waiting longer is
            // no use.
            if (n <= 0) return 0;
            gelezen.append(buf, static_cast<size_t>(n));
        }
        return 0;
    }

    int uitvoer_ = -1;
    pid_t pid_ = 0;
    int status_ = -1;
};

// The numbers of the rows the queue list marks as new.
std::set<std::string> nieuwGemarkeerd(const std::string& lijst) {
    // The class must start with "rij nieuw" and may go on; the group catches the number. The raw
    // string needs its own delimiter, because the pattern itself contains a parenthesis followed
    // by a quote. Static, so it is compiled once.
    static const std::regex rij(R"re(<tr class="rij nieuw[^"]*" data-nummer="([^"]+)")re");
    std::set<std::string> uit;
    for (auto it = std::sregex_iterator(lijst.begin(), lijst.end(), rij); it != std::sregex_iterator(); ++it)
        uit.insert((*it)[1]);
    return uit;
}

// The agent's last look at the queue and the tickets he opened are kept in
// memory first; a normal stop must write them, so that after a start the
// counters and the "new" marks are as they were. Had the stop lost them, the
// counter would count all three tickets again, or the opened ticket would be
// marked anew.
TEST_F(Programma, LastLooksSurviveANormalStopAndStart) {
    // The two runs of the program share this folder, and with it the database and the session.
    const fs::path data = root / "data";
    std::string sessie;
    std::string geopend;
    {
        auto db = *store::Store::Open((data / store::kDatabaseBestand).string());
        ASSERT_TRUE(db->Seed());
        auto id = store::MaakGebruiker(*db, "Anna de Vries", "anna@voorbeeld.nl", "manager", "");
        ASSERT_TRUE(id) << id.error().tekst();
        // Her last look, and the start of her marks, lie before every ticket: all three count as new.
        ASSERT_TRUE(db->Schrijf([&](sqlite::Database& d) -> Leeg {
            for (const char* onderdeel : {"tickets", "ticket_rood"})
                PROBEER(d.run("INSERT INTO user_bekeken (user_id, onderdeel, moment) VALUES (?, ?, ?)", *id, onderdeel,
                              "2020-01-01T00:00:00.000Z"));
            return {};
        }));
        // Three tickets are made, and the number of the first is kept as the one to open later.
        for (const char* onderwerp : {"Printer", "Scherm", "Muis"}) {
            auto t = store::Maak(*db, {.Onderwerp = onderwerp, .Prioriteit = 2, .Kanaal = "web"});
            ASSERT_TRUE(t) << t.error().tekst();
            if (geopend.empty()) geopend = t->Nummer;
        }
        // Made directly in the store, so the requests need no login; it stays in the database and
        // so serves both runs.
        sessie = *store::MaakSessie(*db, *id, 1);
        (void)db->Close();
    }

    std::string tellers;
    std::set<std::string> gemarkeerd;
    {
        LopendProgramma eerst(data);
        ASSERT_NE(vraagAls(eerst.poort, "/api/health", "").find(" 200 "), std::string::npos);
        ASSERT_NE(vraagAls(eerst.poort, "/tickets/" + geopend, sessie).find(" 200 "), std::string::npos);
        // The order matters: one ticket is opened first, then the queue is looked at, and the
        // counters are asked last. Of the three new tickets two are still marked, and the look at
        // the queue has brought the counter to 0.
        const std::string lijst = vraagAls(eerst.poort, "/wachtrij/deel", sessie);  // a look at the queue
        ASSERT_NE(lijst.find(" 200 "), std::string::npos) << lijst.substr(0, 400);
        gemarkeerd = nieuwGemarkeerd(lijst);
        tellers = http::testing::BodyOf(vraagAls(eerst.poort, "/menu/tellers", sessie));
        EXPECT_EQ(gemarkeerd.size(), 2u);
        EXPECT_FALSE(gemarkeerd.contains(geopend));
        EXPECT_NE(tellers.find("\"tickets\":0"), std::string::npos) << tellers;
        // Exit code 0 stands for an orderly stop, the moment at which the looks must reach the
        // database.
        EXPECT_EQ(eerst.Stop(), 0);
    }

    LopendProgramma weer(data);
    // Asks the same things in the same order as the first run, so that the answers can be compared
    // whole. The marks must be the same two numbers, without the ticket opened before the stop.
    EXPECT_EQ(nieuwGemarkeerd(vraagAls(weer.poort, "/wachtrij/deel", sessie)), gemarkeerd);
    EXPECT_EQ(http::testing::BodyOf(vraagAls(weer.poort, "/menu/tellers", sessie)), tellers);
    EXPECT_EQ(weer.Stop(), 0);
}

}  // namespace
}  // namespace orvanta::app
