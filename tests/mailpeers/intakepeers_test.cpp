// Mail becoming tickets through the whole desk, against the real servers of
// run.sh: an administrator sets up a mailbox and the outgoing mail on
// "/koppelingen", callers mail in over postfix, dovecot serves the mailbox
// over IMAP or POP3, and "Nu ophalen" turns the mail into tickets.
// The last test kills the real program in the middle of its passes.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "mail/intake.h"
#include "mail/ophalen.h"
#include "mail/smtp.h"
#include "mailpeers/peerhulp.h"
#include "sqlite/sqlite.h"
#include "store/adressen.h"
#include "store/bijlagen.h"
#include "store/databasebestand.h"
#include "store/postvakken.h"
#include "store/reacties.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"
#include "web/koppelingen/koppelingen.h"

extern char** environ;

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::env;

struct Soort {
    std::string protocol, postbus, beller, vreemd, druk;
    const char* poort;  // plain IMAP (SSL becomes STARTTLS) or POP3 over implicit TLS
};

std::string naam(const ::testing::TestParamInfo<Soort>& i) {
    return i.param.protocol;
}

// The number of messages delivered to a mailbox that no pass has taken yet: all of them
// for POP3 (handled ones are deleted), the unseen ones for IMAP.
std::size_t wachtend(const std::string& gebruiker) {
    std::size_t n = 0;
    for (const auto& p : peers::bestanden(gebruiker)) {
        const std::string f = p.filename().string();
        auto vlag = f.find(":2,");
        if (vlag == std::string::npos || f.find('S', vlag) == std::string::npos) ++n;
    }
    return n;
}

void wachtTot(const std::string& gebruiker, std::size_t aantal) {
    const auto tot = std::chrono::steady_clock::now() + 20s;
    while (wachtend(gebruiker) < aantal && std::chrono::steady_clock::now() < tot) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(wachtend(gebruiker), aantal) << gebruiker;
}

mail::Smtp beller(const std::string& van) {
    mail::Smtp s;
    s.Host = "localhost";
    s.Poort = std::atoi(env("MAILPEERS_SMTP_PORT").c_str());
    s.Gebruiker = "afzender@test.local";
    s.Wachtwoord = env("MAILPEERS_PASSWORD");
    s.Van = van;
    s.VanNaam = "Bert Beller";
    return s;
}

class IntakePeers : public test::DeskTest, public ::testing::WithParamInterface<Soort> {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        DeskTest::SetUp();
        ASSERT_FALSE(HasFailure());
    }
    http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
        http::Values v;
        for (const auto& [k, w] : paren) v.Add(k, w);
        return v;
    }
    void nuOphalen() {
        auto a = post("/koppelingen/mail/nu", {}, beheer_);
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=opgehaald#mailbox");
    }
    std::vector<store::Ticket> tickets() {
        auto l = store::Lijst(*db_, store::Filter{});
        EXPECT_TRUE(l);
        return l.value_or(std::vector<store::Ticket>{});
    }
    std::string beheer_;
};

TEST_P(IntakePeers, MailBecomesTicketsRepliesAndNotes) {
    const Soort& s = GetParam();
    const std::string postbus = s.postbus + "@test.local";
    beheer_ = sessie("Beheer", "proef@test.local", "beheerder");

    // The administrator's setup on the integrations page.
    ASSERT_EQ(post("/koppelingen/mail/keuze", velden({{"soort", s.protocol}}), beheer_).headers.Get("Location"),
              "/koppelingen#postbus");
    auto toegevoegd = post("/koppelingen/mail",
                           velden({{"adres", postbus},
                                   {"protocol", s.protocol},
                                   {"host", "localhost"},
                                   {"poort", env(s.poort)},
                                   {"ssl", "on"},
                                   {"gebruiker", postbus},
                                   {"wachtwoord", env("MAILPEERS_PASSWORD")}}),
                           beheer_);
    ASSERT_EQ(toegevoegd.headers.Get("Location"), "/koppelingen?melding=mail");
    const std::size_t proefVoor = peers::bestanden("proef").size();
    auto test = post("/koppelingen/smtp/test",
                     velden({{"host", "localhost"},
                             {"poort", env("MAILPEERS_SMTP_PORT")},
                             {"gebruiker", "afzender@test.local"},
                             {"geheim", env("MAILPEERS_PASSWORD")},
                             {"van", "desk@test.local"},
                             {"test_naar", ""}}),
                     beheer_);
    ASSERT_EQ(test.headers.Get("Location"), "/koppelingen?melding=smtptest#smtp") << store::HaalToestand(*db_, store::toestand::SmtpTest).value_or(store::Toestand{}).Detail;
    auto proef = peers::wachtOp("proef", proefVoor + 1);
    ASSERT_FALSE(proef.empty());
    EXPECT_NE(peers::leesTerug(proef.back()).onderwerp.find("Testbericht van Orvanta (Mijn organisatie)"),
              std::string::npos)
        << peers::leesTerug(proef.back()).onderwerp;

    // A caller reports with a PDF; "Nu ophalen" makes the ticket and the caller is confirmed.
    const std::string pdf = "%PDF-1.4\n" + peers::bytes(3000, 7);
    mail::Smtp b = beller(s.beller + "@test.local");
    b.Bijlagen = {{"offerte.pdf", "application/pdf", pdf}};
    ASSERT_TRUE(b.verstuur(postbus, "Printer kapot", "Hij print niets meer.\n", "", std::nullopt));
    ASSERT_NO_FATAL_FAILURE(wachtTot(s.postbus, 1));
    nuOphalen();
    auto l = tickets();
    ASSERT_EQ(l.size(), 1u);
    const store::Ticket t = l[0];
    EXPECT_EQ(t.Onderwerp, "Printer kapot");
    EXPECT_EQ(t.MelderEmail, s.beller + "@test.local");
    auto bijlagen = store::Bijlagen(*db_, t.ID);
    ASSERT_TRUE(bijlagen);
    ASSERT_EQ(bijlagen->size(), 1u);
    EXPECT_EQ((*bijlagen)[0].Bestandsnaam, "offerte.pdf");
    EXPECT_EQ((*bijlagen)[0].Grootte, static_cast<int64_t>(pdf.size()));
    peers::Gelezen bevestiging = peers::bezorgd(s.beller);
    EXPECT_NE(bevestiging.onderwerp.find("[" + t.Nummer + "]"), std::string::npos) << bevestiging.onderwerp;
    EXPECT_EQ(wachtend(s.postbus), 0u);

    // His reply is a public comment and wakes the waiting ticket; a stranger's is the warning note.
    ASSERT_TRUE(db_->Schrijf(
        [&](sqlite::Database& d) { return d.run("UPDATE tickets SET status = 'wacht' WHERE id = ?", t.ID); }));
    ASSERT_TRUE(beller(s.beller + "@test.local")
                    .verstuur(postbus, "RE: [" + t.Nummer + "] Printer kapot", "Nog steeds stuk.\n", "", std::nullopt));
    ASSERT_TRUE(beller(s.vreemd + "@test.local")
                    .verstuur(postbus, "RE: [" + t.Nummer + "] Printer kapot", "Klik hier.\n", "", std::nullopt));
    ASSERT_NO_FATAL_FAILURE(wachtTot(s.postbus, 2));
    nuOphalen();
    auto reacties = store::Comments(*db_, t.ID);
    ASSERT_TRUE(reacties);
    ASSERT_EQ(reacties->size(), 2u);
    std::map<bool, std::string> perSoort;
    for (const auto& c : *reacties) perSoort[c.Intern] = c.Tekst;
    EXPECT_EQ(perSoort[false], "Nog steeds stuk.");
    EXPECT_TRUE(perSoort[true].starts_with("Mail van een afzender die niet bij dit ticket hoort: ")) << perSoort[true];
    auto na = store::HaalID(*db_, t.ID);
    ASSERT_TRUE(na);
    EXPECT_EQ(na->Status, store::TicketStatus::in_behandeling);

    // Six mails from one address within 15 minutes: five tickets and one comment.
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(beller(s.druk + "@test.local")
                        .verstuur(postbus, "Storing " + std::to_string(i), "tekst\n", "", std::nullopt));
    ASSERT_NO_FATAL_FAILURE(wachtTot(s.postbus, 6));
    nuOphalen();
    int vanDruk = 0;
    for (const auto& k : tickets()) vanDruk += k.MelderEmail == s.druk + "@test.local";
    EXPECT_EQ(vanDruk, 5);
    EXPECT_EQ(tickets().size(), 6u);
    EXPECT_EQ(wachtend(s.postbus), 0u) << "everything handled is marked read or deleted";
    auto p = store::LijstMailAccounts(*db_);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 1u);
    EXPECT_EQ((*p)[0].LaatsteFout, "");
}

INSTANTIATE_TEST_SUITE_P(Protocollen, IntakePeers,
                         ::testing::Values(Soort{"imap", "postbus", "beller", "vreemd", "druk", "MAILPEERS_IMAP_PORT"},
                                           Soort{"pop3", "postbuspop", "bellerpop", "vreemdpop", "drukpop",
                                                 "MAILPEERS_POP3S_PORT"}),
                         naam);

// ---- the program killed between fetching and settling ----------------------------------

// Messages straight into a user's maildir, as a delivery agent leaves them.
void legNeer(const std::string& gebruiker, int aantal, int zonderId) {
    fs::path map = peers::maildir(gebruiker);
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        fs::create_directories(map.string() + sub);
        ASSERT_EQ(chown((map.string() + sub).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const std::string datum = mail::datumKop(std::chrono::system_clock::now());
    for (int i = 1; i <= aantal + zonderId; ++i) {
        char bestand[64];
        std::snprintf(bestand, sizeof bestand, "1700000%03d.M1P1.peers", i);
        std::ofstream uit(map / "new" / bestand, std::ios::binary);
        uit << "From: melder" << i << "@klant.nl\r\nTo: " << gebruiker << "@test.local\r\nSubject: melding " << i
            << "\r\nDate: " << datum << "\r\n";
        if (i <= aantal) uit << "Message-ID: <m" << i << "@klant.nl>\r\n";
        uit << "\r\ntekst " << i << "\r\n";
    }
}

int64_t telTickets(const std::string& db) {
    auto d = sqlite::Database::Open(db, {.readOnly = true});
    if (!d) return -1;
    return d->queryInt("SELECT count(*) FROM tickets").value_or(-1);
}

// The program on a port the system picks: a port chosen here could be taken by another test's
// server or connection before the program binds it, and the program then stops at once.
pid_t startProgramma(const fs::path& data, const fs::path& log) {
    const std::string poort = "0";
    posix_spawn_file_actions_t acties;
    posix_spawn_file_actions_init(&acties);
    posix_spawn_file_actions_addopen(&acties, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&acties, 1, 2);
    std::string programma = ORVANTA_PROGRAM, dataArg = data.string();
    char* argv[] = {programma.data(),           const_cast<char*>("-data"),       dataArg.data(),
                    const_cast<char*>("-port"), const_cast<char*>(poort.c_str()), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, programma.c_str(), &acties, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&acties);
    return pid;
}

// Every mail that is offered again after a kill -9 ends as exactly one ticket: what a message
// became and its record are one transaction, and the mailbox is settled only afterwards. A mail
// without a Message-ID is recorded under a digest of its bytes, so it is not doubled either.
TEST(IntakeKill, EveryMailIsOneTicketAfterKillsInThePass) {
    peers::vertrouwCa();
    setenv("SERVICEDESK_MAIL_MS", "100", 1);
    for (const auto& [protocol, gebruiker, poort] :
         {std::tuple{"pop3", "crashpop", "MAILPEERS_POP3_PORT"}, std::tuple{"imap", "crash", "MAILPEERS_IMAP_PORT"}}) {
        SCOPED_TRACE(protocol);
        store::test::TijdelijkeMap map;
        const fs::path data = map.pad() / "data";
        fs::create_directories(data);
        const std::string db = (data / store::kDatabaseBestand).string();
        {
            auto st = store::Store::Open(db);
            ASSERT_TRUE(st) << st.error().tekst();
            ASSERT_TRUE((*st)->Seed());
            store::PostbusVelden v{std::string(gebruiker) + "@test.local", protocol, "localhost",
                                   std::atoi(env(poort).c_str()),          false,    false,
                                   std::string(gebruiker) + "@test.local"};
            ASSERT_TRUE(store::VoegPostbusToe(**st, v, env("MAILPEERS_PASSWORD")));
            ASSERT_TRUE((*st)->Close());
        }
        constexpr int kMetId = 110, kZonderId = 10;
        ASSERT_NO_FATAL_FAILURE(legNeer(gebruiker, kMetId, kZonderId));

        // Killed as soon as a pass has stored a ticket it has not settled yet, four times.
        int64_t gezien = 0;
        bool tussenIn = false;  // a kill came after tickets were stored and before their mail was settled
        for (int keer = 0; keer < 4; ++keer) {
            pid_t pid = startProgramma(data, map.pad() / "programma.log");
            const auto tot = std::chrono::steady_clock::now() + 30s;
            while (telTickets(db) <= gezien && std::chrono::steady_clock::now() < tot) std::this_thread::sleep_for(1ms);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            gezien = telTickets(db);
            tussenIn |= gezien + static_cast<int64_t>(wachtend(gebruiker)) > kMetId + kZonderId;
        }
        EXPECT_TRUE(tussenIn);
        pid_t pid = startProgramma(data, map.pad() / "programma.log");
        const auto tot = std::chrono::steady_clock::now() + 60s;
        while ((telTickets(db) < kMetId + kZonderId || wachtend(gebruiker) > 0) &&
               std::chrono::steady_clock::now() < tot)
            std::this_thread::sleep_for(50ms);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);

        auto d = sqlite::Database::Open(db, {.readOnly = true});
        ASSERT_TRUE(d);
        EXPECT_EQ(d->queryInt("SELECT count(*) FROM tickets").value_or(-1), kMetId + kZonderId);
        EXPECT_EQ(d->queryInt("SELECT count(DISTINCT onderwerp) FROM tickets").value_or(-1), kMetId + kZonderId);
        // POP3 also records each message by the server's UIDL.
        EXPECT_EQ(
            d->queryInt("SELECT count(*) FROM mail_messages WHERE message_id NOT LIKE 'pop3-uidl:%'").value_or(-1),
            kMetId + kZonderId);
        EXPECT_EQ(wachtend(gebruiker), 0u);
    }
}

}  // namespace
}  // namespace orvanta::web
