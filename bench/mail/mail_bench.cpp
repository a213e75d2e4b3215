// 1,000 mails with a small attachment each, waiting in dovecot, made into
// tickets by the intake: once into an empty desk and once into a desk that
// already holds 100,000 tickets from as many callers, so that a cost per mail
// that grows with the desk shows. Beside them our IMAP reader's bare fetch of
// the same mails (other mailboxes with identical content), in the same run.
// Started by run.sh through tests/mailpeers/run.sh, which exports MAILPEERS_*.
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mail/intake.h"
#include "mail/ophalen.h"
#include "orvanta/omgeving.h"
#include "sqlite/sqlite.h"
#include "store/adressen.h"
#include "store/databasebestand.h"
#include "store/postvakken.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using Klok = std::chrono::steady_clock;

constexpr int kAantal = 1000;

std::string env(const char* naam) {
    const char* w = std::getenv(naam);
    if (w == nullptr) {
        std::fprintf(stderr, "%s ontbreekt: start via bench/mail/run.sh\n", naam);
        std::exit(2);
    }
    return w;
}

// The same 1,000 mails (distinct senders, a 2 kB attachment each) into a user's maildir.
void legNeer(const std::string& gebruiker) {
    const fs::path map = fs::path(env("MAILPEERS_DIR")) / "mail" / gebruiker;
    passwd* nobody = getpwnam("nobody");
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        fs::create_directories(map.string() + sub);
        if (nobody && chown((map.string() + sub).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) std::exit(3);
    }
    std::string bijlage;
    for (int i = 0; i < 2048 / 4 * 3 / 57; ++i) bijlage += std::string(76, 'Q') + "\r\n";
    for (int i = 1; i <= kAantal; ++i) {
        char naam[64];
        std::snprintf(naam, sizeof naam, "1700%06d.M1P1.bench", i);
        std::ofstream(map / "new" / naam, std::ios::binary)
            << "From: Melder " << i << " <melder" << i << "@klant.nl>\r\nTo: " << gebruiker
            << "@test.local\r\nSubject: Storing " << i << "\r\nMessage-ID: <b" << i
            << "@klant.nl>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"g\"\r\n\r\n"
            << "--g\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDe printer op verdieping " << i
            << " doet het niet.\r\n--g\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
            << "Content-Disposition: attachment; filename=\"scan" << i << ".pdf\"\r\n\r\n"
            << bijlage << "--g--\r\n";
    }
}

double seconden(Klok::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Processor time of this process (every thread, user and system): the desk's own
// cost, whatever else the machine is doing; dovecot runs in processes of its own.
double processorSeconden() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    auto s = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(r.ru_utime) + s(r.ru_stime);
}

// A desk of `vooraf` mail tickets from as many callers, made straight in SQL.
Leeg vulVooraf(store::Store& st, int vooraf) {
    if (vooraf == 0) return {};
    return st.Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(
            db.run("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < ?) "
                   "INSERT INTO users (naam, email, rol) SELECT 'Vooraf ' || i, 'vooraf' || i || '@klant.nl', "
                   "'melder' FROM r",
                   vooraf));
        PROBEER(
            db.run("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < ?) "
                   "INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, melder_naam, melder_email, "
                   "team_id, prioriteit, kanaal, created_at, updated_at) SELECT 'V-' || i, 'storing', "
                   "'Vooraf ' || i, 'tekst', 'Vooraf ' || i, 'vooraf' || i || '@klant.nl', "
                   "(SELECT min(id) FROM teams), 2, 'mail', ?, ? FROM r",
                   vooraf, st.Nu(), st.Nu()));
        // A desk that grew one ticket at a time holds the terms of its older tickets in a few
        // large segments high in the search index, which the merges after each new ticket
        // reach only rarely; one statement of this size leaves large segments low down, which
        // those merges rewrite again and again. One merge of all gives the grown shape.
        PROBEER(db.exec("INSERT INTO ticket_zoek(ticket_zoek) VALUES ('optimize')"));
        return {};
    });
}

struct Meting {
    int64_t tickets = 0;
    double seconden = 0;
    double processor = 0;  // processor seconds of the desk
    std::string fout;
};

// The intake's passes over `gebruiker`'s mailbox until no new ticket comes, in a desk
// pre-filled with `vooraf` tickets. The intake runs in a desk started on the filled database,
// or with `opDesk` in the desk that wrote the fill, as after a large import in a running desk.
std::optional<Meting> intake(const std::string& gebruiker, int vooraf, bool opDesk, int poort,
                             const std::string& wachtwoord) {
    char sjabloon[] = "/tmp/orvanta-mailbench-XXXXXX";
    if (!mkdtemp(sjabloon)) return std::nullopt;
    const fs::path data(sjabloon);
    const std::string pad = (data / store::kDatabaseBestand).string();
    auto st = store::Store::Open(pad);
    if (!st || !(*st)->Seed() || !vulVooraf(**st, vooraf)) return std::nullopt;
    // The pre-fill's pages out of the write-ahead log first, so that its checkpoint is not timed.
    if (!(*st)->Schrijf([](sqlite::Database& db) { return db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); }))
        return std::nullopt;
    if (!opDesk) {
        (void)(*st)->Close();
        st = store::Store::Open(pad);
        if (!st) return std::nullopt;
    }
    store::PostbusVelden v{gebruiker + "@test.local", "imap", "127.0.0.1", poort, false, false,
                           gebruiker + "@test.local"};
    auto id = store::VoegPostbusToe(**st, v, wachtwoord);
    if (!id) return std::nullopt;

    // What the bench itself wrote before (the mails it laid into the mailboxes, the pre-fill)
    // to disk first: the intake's one file-system flush per pass would otherwise write it too.
    ::sync();
    Meting m;
    const auto start = Klok::now();
    const double processorStart = processorSeconden();
    int64_t vorige = -1;
    while (m.tickets != vorige) {
        vorige = m.tickets;
        mail::Ronde(**st);
        m.tickets = (*st)
                        ->Schrijf([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM tickets"); })
                        .value_or(-1) -
                    vooraf;
    }
    m.seconden = seconden(Klok::now() - start);
    m.processor = processorSeconden() - processorStart;
    if (auto postbus = store::HaalMailAccount(**st, *id)) m.fout = postbus->LaatsteFout;
    (void)(*st)->Close();
    fs::remove_all(data);
    return m;
}

}  // namespace

int main() {
    // The heap settings of the program itself: without them the heap is trimmed after every
    // message, and on a virtual machine each trim flushes every processor's address cache.
    orvanta::app::stelProcesgrenzenIn();
    const int poort = std::atoi(env("MAILPEERS_IMAP_PORT").c_str());
    const std::string wachtwoord = env("MAILPEERS_PASSWORD");
    for (const char* gebruiker : {"bench1", "bench2", "bench3"}) legNeer(gebruiker);

    // Bare fetch: every pass settled at once, until the mailbox has nothing new.
    ::sync();
    std::size_t opgehaald = 0;
    const auto begin = Klok::now();
    for (;;) {
        auto pas = mail::Imap{"127.0.0.1", poort, false, "bench1@test.local", wachtwoord, false}.Haal();
        if (!pas) {
            std::fprintf(stderr, "IMAP: %s\n", pas.error().tekst().c_str());
            return 1;
        }
        if (pas->Berichten.empty()) break;
        std::vector<std::uint32_t> uids;
        for (const auto& b : pas->Berichten) uids.push_back(b.Nummer);
        opgehaald += uids.size();
        if (!pas->Afronden(uids)) return 1;
    }
    const double kaal = seconden(Klok::now() - begin);
    std::printf("bare IMAP fetch:   %zu mails in %.2f s = %.0f mails/s\n", opgehaald, kaal, opgehaald / kaal);

    bool goed = opgehaald == kAantal;
    double snelheid[2] = {0, 0}, perMail[2] = {0, 0};
    std::pair<const char*, int> desks[] = {{"bench2", 0}, {"bench3", 100'000}};
    // MAIL_BENCH_DESK=<tickets> runs one desk of that size only (run.sh --instructions counts each apart).
    const char* alleen = std::getenv("MAIL_BENCH_DESK");
    // MAIL_BENCH_FILL_ON_DESK=1 lets the desk that wrote the pre-fill take the mail in.
    const char* opDesk = std::getenv("MAIL_BENCH_FILL_ON_DESK");
    const bool vulOpDesk = opDesk != nullptr && std::string(opDesk) == "1";
    if (alleen != nullptr && std::atoi(alleen) > 0) desks[1].second = std::atoi(alleen);
    for (int i = 0; i < 2; ++i) {
        if (alleen != nullptr && std::atoi(alleen) != desks[i].second) continue;
        auto m = intake(desks[i].first, desks[i].second, vulOpDesk, poort, wachtwoord);
        if (!m) {
            std::fprintf(stderr, "desk van %d tickets opzetten mislukt\n", desks[i].second);
            return 1;
        }
        snelheid[i] = m->tickets / m->seconden;
        perMail[i] = m->processor * 1000 / std::max<int64_t>(m->tickets, 1);
        std::printf(
            "intake, desk of %6d tickets: %lld tickets in %.2f s = %.0f mails/s (%.2f of the bare fetch), "
            "%.2f ms desk CPU per mail\n",
            desks[i].second, static_cast<long long>(m->tickets), m->seconden, snelheid[i],
            snelheid[i] / (opgehaald / kaal), perMail[i]);
        if (!m->fout.empty()) std::printf("mailbox error: %s\n", m->fout.c_str());
        goed = goed && m->tickets == kAantal;
    }
    if (alleen == nullptr)
        std::printf("ratio 100,000 / 0 tickets: %.2f mails/s, %.2f CPU per mail\n", snelheid[1] / snelheid[0],
                    perMail[1] / perMail[0]);
    return goed ? 0 : 1;
}
