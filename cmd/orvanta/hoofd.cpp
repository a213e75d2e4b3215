/*
 * Turns the command line into one action or a running server, and gives the process its exit code.
 * hoofd handles the flags in a fixed order: first the actions that need no data folder, then the
 * ones that do, and last the server, as a service or on the console. Both server modes block the
 * stop signals before they start anything, wait for one in the main thread and then stop the
 * server in order. The one-shot actions open the store themselves and close it before they report
 * success.
 */
#include "orvanta/hoofd.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "i18n/opdrachtregel.h"
#include "log/log.h"
#include "orvanta/dienst.h"
#include "orvanta/gegevens.h"
#include "orvanta/omgeving.h"
#include "orvanta/start.h"
#include "orvanta/vlaggen.h"
#include "platform/system.h"
#include "store/gebruikers.h"
#include "store/store.h"

namespace orvanta::app {
namespace {

// write may take only part of the text, so the loop goes on with the rest. An error ends it
// silently: output that cannot be delivered does not change the exit code.
void schrijf(int fd, std::string_view tekst) {
    while (!tekst.empty()) {
        ssize_t n = ::write(fd, tekst.data(), tekst.size());
        if (n <= 0) return;
        tekst.remove_prefix(static_cast<size_t>(n));
    }
}

// A fatal message: through the process logger (date and time in front), exit 1.
int fataal(const std::string& tekst) {
    log::Line(tekst);
    return 1;
}

// Blocks SIGINT and SIGTERM in this thread and in every thread started after
// it, so that only the waiting thread receives them (through sigwait). A shell
// starts background programs with SIGINT ignored, and an ignored signal never
// reaches sigwait: both go back to their default first.
sigset_t blokkeerStopSignalen() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocking comes before the return to the defaults: a stop signal arriving in between would
    // otherwise end the process at once, without an orderly stop.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    return set;
}

void wachtOpStopSignaal(const sigset_t& set) {
    int sig = 0;
    // sigwait returns nonzero on an error, and then the wait simply starts again. Which of the two
    // signals came is not passed on, as both mean stop.
    while (sigwait(&set, &sig) != 0) {
    }
}

// Sets a user's password from the console. On a fatal path the store is left
// open: the process ends right after.
int zetWachtwoord(const std::string& dataMap, const std::string& email) {
    auto db = openData(dataMap);
    if (!db) return fataal("database openen: " + db.error().tekst());
    // The user is looked up before the prompt, so a wrong address is reported without asking for a
    // password first.
    auto gebruiker = store::GebruikerVoorEmail(*(*db), email);
    if (!gebruiker) return fataal("geen gebruiker met het adres " + email);
    auto wachtwoord = vraagWachtwoord(gebruiker->Naam, gebruiker->Email, STDIN_FILENO, STDOUT_FILENO);
    if (!wachtwoord) return fataal(wachtwoord.error().tekst());
    if (auto r = store::WijzigWachtwoord(*(*db), gebruiker->ID, *wachtwoord); !r)
        return fataal("wachtwoord zetten mislukt: " + r.error().tekst());
    schrijf(STDOUT_FILENO, "Het wachtwoord is gezet. Je kunt nu inloggen.\n");
    // The password is stored already; a failed close is only told.
    if (auto z = (*db)->Close(); !z) schrijf(STDERR_FILENO, "database sluiten: " + z.error().tekst() + "\n");
    return 0;
}

// Takes an old database over into the data folder's database and prints the counts.
int importeerOudeDatabase(const std::string& dataMap, const std::string& pad) {
    auto db = openData(dataMap);
    if (!db) return fataal("database openen: " + db.error().tekst());
    auto uit = neemOudeDatabaseOver(**db, pad);
    // Closed before the result is checked, so the database is also closed when the import failed.
    // A failed close is told but leaves the exit code alone.
    if (auto z = (*db)->Close(); !z) schrijf(STDERR_FILENO, "database sluiten: " + z.error().tekst() + "\n");
    if (!uit) return fataal("import mislukt: " + uit.error().tekst());
    schrijf(STDOUT_FILENO, importVerslag(*uit) + "Klaar. Start Orvanta om de gegevens te bekijken.\n");
    return 0;
}

int draaiAlsConsole(const std::string& dataMap, const Vlaggen& v, const Procesgrenzen& grenzen) {
    // Has to precede startServer, because threads inherit the signal mask of the thread that
    // starts them. A thread with SIGTERM unblocked could receive it, and the default action would
    // end the whole process.
    sigset_t stopSignalen = blokkeerStopSignalen();
    StartOpties opties;
    opties.grenzen = grenzen;
    auto d = startServer(dataMap, v.port, v.poortVast, opties);
    if (!d) return fataal("starten mislukt: " + d.error().tekst());
    schrijf(STDOUT_FILENO,
            "Orvanta draait op http://localhost:" + std::to_string(d->poort) + "  (gegevens: " + dataMap + ")\n");
    wachtOpStopSignaal(stopSignalen);
    schrijf(STDOUT_FILENO, "stoppen...\n");
    d->stop();
    return 0;
}

int draaiAlsDienst(const std::string& dataMap, const Vlaggen& v, const Procesgrenzen& grenzen) {
    sigset_t stopSignalen = blokkeerStopSignalen();
    // Failing to set the rights is logged and the service still starts.
    if (auto r = beveiligDataMap(dataMap); !r)
        log::Line("rechten op " + dataMap + " zetten mislukt: " + r.error().tekst());
    StartOpties opties;
    opties.grenzen = grenzen;
    // A restart stops like a stop request (the signal reaches the waiting thread
    // below) and ends with exit code 1, which the unit restarts on.
    static std::atomic<bool> herstarten{false};
    // The hook captures nothing, as the flag is static and so outlives this call. The flag is set
    // before the signal goes out, so the waiting thread finds it set when it reaches the return
    // below.
    opties.herstart = herstartHaak([] {
        herstarten = true;
        ::kill(::getpid(), SIGTERM);
    });
    auto d = startServer(dataMap, v.port, v.poortVast, opties);
    if (!d) {
        // The failure is told both in the log and as an event, and has an exit code of its own,
        // apart from the 1 that stands for a restart.
        log::Line("starten mislukt: " + d.error().tekst());
        meldGebeurtenis("Orvanta kon niet starten: " + d.error().tekst());
        return afsluitStartMislukt;
    }
    // Sent only after startServer succeeded, so that systemd does not count the service as started
    // before that.
    platform::NotifyServiceManager("READY=1");
    wachtOpStopSignaal(stopSignalen);
    platform::NotifyServiceManager("STOPPING=1");
    d->stop();
    return herstarten ? 1 : 0;
}

}  // namespace

Uitkomst<std::string> vraagWachtwoord(const std::string& naam, const std::string& email, int in, int uit) {
    schrijf(uit, "Nieuw wachtwoord voor " + naam + " (" + email + "): ");
    std::string eerste = PROBEER(platform::ReadHidden(in, uit));
    schrijf(uit, "Nog een keer: ");
    std::string tweede = PROBEER(platform::ReadHidden(in, uit));
    // Equality goes first: "kort" and "anders" are reported as different, not as too short. A
    // typing mistake is then named as such.
    if (eerste != tweede)
        return fout("de twee wachtwoorden zijn niet gelijk; er is niets veranderd", FoutSoort::ongeldig);
    if (eerste.size() < 8)
        return fout("een wachtwoord heeft minstens 8 tekens; er is niets veranderd", FoutSoort::ongeldig);
    return eerste;
}

int hoofd(std::string_view programma, const std::vector<std::string>& args) {
    // Set before anything else happens; the result is handed on to whichever server mode runs in
    // the end.
    Procesgrenzen grenzen = stelProcesgrenzenIn();

    Ontleding o = ontleedVlaggen(args);
    if (o.soort == Ontleding::hulp) {
        schrijf(STDERR_FILENO, gebruik(programma));
        return 0;
    }
    if (o.soort == Ontleding::fout) {
        schrijf(STDERR_FILENO, o.melding + "\n" + gebruik(programma));
        return 2;
    }
    const Vlaggen& v = o.vlaggen;

    // The actions from here to the choice of the data folder return before it, so they also work
    // when no folder can be chosen.
    if (!v.taalExport.empty()) {
        auto bestand = i18n::VolledigTaalbestand(v.taalExport);
        if (!bestand) return fataal("taal " + v.taalExport + ": " + bestand.error().tekst());
        schrijf(STDOUT_FILENO, *bestand);
        return 0;
    }
    if (!v.taalControle.empty()) {
        int code = i18n::ControleerTaalbestand(v.taalControle, std::cout);
        // This path writes through std::cout, while schrijf goes straight to the descriptor; the
        // flush gets the report out before the exit code goes back.
        std::cout.flush();
        return code;
    }
    if (v.open) {
        // A browser that does not open is only logged; the exit code stays 0.
        if (auto r = openInBrowser(); !r) log::Line("browser openen mislukt: " + r.error().tekst());
        return 0;
    }
    if (v.install) {
        if (auto r = installeerService(); !r) return fataal("installeren mislukt: " + r.error().tekst());
        schrijf(STDOUT_FILENO, "Orvanta is geinstalleerd als service en gestart.\n");
        return 0;
    }
    if (v.remove) {
        if (auto r = verwijderService(); !r) return fataal("verwijderen mislukt: " + r.error().tekst());
        schrijf(STDOUT_FILENO, "Orvanta-service is verwijderd.\n");
        return 0;
    }

    auto gekozen = kiesDataMap(v.data);
    if (!gekozen) return fataal(gekozen.error().tekst());
    const std::string dataMap = std::move(*gekozen);
    // These two commands arrive through the same flag as the ordinary service commands. They must
    // be compared first, since the general check below accepts any text that is not empty.
    if (v.service == updateEenheid.opdracht) return installeerUpdateAlsRoot(dataMap);
    if (v.service == netbirdEenheid.opdracht) return beheerNetbirdAlsRoot(dataMap);
    if (!v.service.empty()) return beheerService(v.service, dataMap, v.uitVak);
    if (!v.wachtwoord.empty()) return zetWachtwoord(dataMap, v.wachtwoord);
    if (!v.import.empty()) return importeerOudeDatabase(dataMap, v.import);

    // No action was asked for, so the server runs; who started the process decides the mode, not a
    // flag.
    if (platform::StartedByServiceManager()) return draaiAlsDienst(dataMap, v, grenzen);
    return draaiAlsConsole(dataMap, v, grenzen);
}

}  // namespace orvanta::app
