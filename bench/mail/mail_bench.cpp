// 1,000 mails with a small attachment each, waiting in dovecot, made into
// tickets by the intake; beside it our IMAP reader's bare fetch of the same
// mails (a second mailbox with identical content), in the same run. Started by
// run.sh through tests/mailpeers/run.sh, which exports MAILPEERS_*.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/intake.h"
#include "mail/ophalen.h"
#include "orvanta/omgeving.h"
#include "store/adressen.h"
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

}  // namespace

int main() {
    // The heap settings of the program itself: without them the heap is trimmed after every
    // message, and on a virtual machine each trim flushes every processor's address cache.
    orvanta::app::stelProcesgrenzenIn();
    const int poort = std::atoi(env("MAILPEERS_IMAP_PORT").c_str());
    const std::string wachtwoord = env("MAILPEERS_PASSWORD");
    legNeer("bench1");
    legNeer("bench2");

    // Bare fetch: every pass settled at once, until the mailbox has nothing new.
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

    char sjabloon[] = "/tmp/orvanta-mailbench-XXXXXX";
    if (!mkdtemp(sjabloon)) return 1;
    const fs::path data(sjabloon);
    auto st = store::Store::Open((data / "brennick.db").string());
    if (!st || !(*st)->Seed()) return 1;
    store::PostbusVelden v{"bench2@test.local", "imap", "127.0.0.1", poort, false, false, "bench2@test.local"};
    if (!store::VoegPostbusToe(**st, v, wachtwoord)) return 1;

    const auto start = Klok::now();
    int64_t tickets = 0, vorige = -1;
    while (tickets != vorige) {
        vorige = tickets;
        mail::Ronde(**st);
        tickets = (*st)
                      ->Schrijf([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM tickets"); })
                      .value_or(-1);
    }
    const double intake = seconden(Klok::now() - start);
    auto postbus = store::HaalMailAccount(**st, 1);
    (void)(*st)->Close();
    fs::remove_all(data);

    std::printf("bare IMAP fetch:   %zu mails in %.2f s = %.0f mails/s\n", opgehaald, kaal, opgehaald / kaal);
    std::printf("intake to tickets: %lld tickets in %.2f s = %.0f mails/s\n", static_cast<long long>(tickets), intake,
                tickets / intake);
    std::printf("ratio intake/bare: %.2f\n", (tickets / intake) / (opgehaald / kaal));
    if (postbus && !postbus->LaatsteFout.empty()) std::printf("mailbox error: %s\n", postbus->LaatsteFout.c_str());
    return tickets == kAantal && opgehaald == kAantal ? 0 : 1;
}
