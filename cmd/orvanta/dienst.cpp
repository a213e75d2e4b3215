#include "orvanta/dienst.h"

#include <unistd.h>

#include <ctime>
#include <thread>

#include "log/log.h"
#include "orvanta/adres.h"
#include "platform/command.h"
#include "platform/rootverzoek.h"
#include "platform/system.h"
#include "remote/agentverzoek.h"
#include "text/format.h"
#include "text/text.h"
#include "update/installatie.h"
#include "update/werker.h"
#include "wintaal/wintaal.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using platform::ServiceState;
using Klok = std::chrono::steady_clock;

std::string zeg(const char* nl, const char* en) {
    return wintaal::IsNederlands() ? nl : en;
}

// "%v: %s": the cause and the tool's output, trimmed.
Fout metUitvoer(const platform::CommandResult& r) {
    std::string uitvoer = r.trimmedOutput();
    return Fout(r.error->tekst() + ": " + uitvoer, r.error->soort());
}

// The cause of a failed systemctl run as one text: its error and what it said.
Fout oorzaak(const platform::CommandResult& r) {
    std::string uitvoer = r.trimmedOutput();
    if (uitvoer.empty()) return *r.error;
    return metUitvoer(r);
}

platform::ServiceManager beheer(const DienstOmgeving& omg) {
    return platform::ServiceManager(omg.beheer);
}

std::vector<fs::path> uitkomstMappen(const DienstOmgeving& omg) {
    return omg.uitkomstMappen.empty() ? adresMappen() : omg.uitkomstMappen;
}

Uitkomst<fs::path> programmaPad(const DienstOmgeving& omg) {
    if (!omg.programma.empty()) return omg.programma;
    return platform::ExecutablePath();
}

// The account the service runs as, created as a system account when missing.
// The account has no login shell and no home of its own: a home in the data folder
// would let anything the account leaves there (an ssh key, a shell profile) act for
// whoever logs in as it. An account an earlier installation gave the data folder as
// its home is moved out of it.
Uitkomst<platform::Owner> zorgVoorAccount(const DienstOmgeving& omg, const fs::path& dataMap) {
    if (auto a = platform::LookupAccount(omg.account)) {
        if (a->home.lexically_normal() != dataMap.lexically_normal()) return *a;
        auto r = platform::RunCommand({"usermod", "--home", std::string(kGeenThuismap), "--shell", "/usr/sbin/nologin",
                                       omg.account},
                                      {.timeout = omg.hulpLimiet});
        if (!r.ok()) return fout(metUitvoer(r));
        return *a;
    }
    auto r = platform::RunCommand({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                   std::string(kGeenThuismap), "--shell", "/usr/sbin/nologin", omg.account},
                                  {.timeout = omg.hulpLimiet});
    if (!r.ok()) return fout(metUitvoer(r));
    if (auto a = platform::LookupAccount(omg.account)) return *a;
    return fout("account " + omg.account + " ontbreekt na useradd", FoutSoort::nietGevonden);
}

std::string rfc3339Nu() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string s = buf;
    // strftime gives +0100; RFC 3339 wants +01:00, and Z for UTC.
    if (s.ends_with("+0000")) return s.substr(0, s.size() - 5) + "Z";
    return s.substr(0, s.size() - 2) + ":" + s.substr(s.size() - 2);
}

// The request file a root unit's path unit waits for.
fs::path rootVerzoek(const RootEenheid& e, const fs::path& dataMap) {
    if (e.naam == netbirdEenheid.naam) return remote::VerzoekMap(dataMap) / remote::AgentVerzoekBestand;
    return dataMap / "updates" / update::VerzoekBestand;
}

// A path in a unit file: specifiers are expanded, so "%" is doubled.
std::string eenheidPad(const fs::path& pad) {
    std::string uit;
    for (char c : pad.string()) uit += c == '%' ? std::string("%%") : std::string(1, c);
    return uit;
}

}  // namespace

std::string rootEenheidTekst(const RootEenheid& e, const fs::path& programma, const fs::path& dataMap) {
    return "[Unit]\nDescription=" + std::string(e.werk) +
           "\n\n[Service]\nType=oneshot\nExecStart=" + platform::QuoteExecArgument(programma.string()) + " \"-data\" " +
           platform::QuoteExecArgument(dataMap.string()) + " \"-service\" \"" + std::string(e.opdracht) +
           "\"\nTimeoutStartSec=900\n" + std::string(rootZandbak);
}

std::string rootPadTekst(const RootEenheid& e, const fs::path& dataMap) {
    return "[Unit]\nDescription=" + std::string(e.wachten) +
           "\n\n[Path]\nPathExists=" + eenheidPad(rootVerzoek(e, dataMap)) + "\nUnit=" + std::string(e.naam) +
           ".service\n\n[Install]\nWantedBy=multi-user.target\n";
}

int installeerUpdateAlsRoot(const fs::path& dataMap) {
    const update::Omgeving o = update::HuidigeOmgeving();
    auto r = update::VoerInstallatieUit(dataMap / "updates", {.bron = o.bron, .versie = o.versie, .kanaal = o.kanaal});
    if (!r) {
        log::Line("update installeren: uitkomst niet te bewaren: " + r.error().tekst());
        return 1;
    }
    return 0;
}

int beheerNetbirdAlsRoot(const fs::path& dataMap) {
    if (auto r = remote::VoerAgentVerzoekUit(dataMap, {}); !r) {
        log::Line("NetBird beheren: uitkomst niet te bewaren: " + r.error().tekst());
        return 1;
    }
    return 0;
}

std::string polkitActie(const fs::path& programma) {
    std::string pad;
    for (char c : programma.string()) {
        switch (c) {
            case '&':
                pad += "&amp;";
                break;
            case '<':
                pad += "&lt;";
                break;
            case '>':
                pad += "&gt;";
                break;
            default:
                pad += c;
        }
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <vendor>Orvanta</vendor>
  <action id="nl.orvanta.dienst">
    <description>Start, stop, restart or update the Orvanta service</description>
    <description xml:lang="nl">De Orvanta-service starten, stoppen, herstarten of bijwerken</description>
    <message>Authentication is required to manage the Orvanta service</message>
    <message xml:lang="nl">Meld je aan als beheerder om de Orvanta-service te beheren</message>
    <defaults>
      <allow_any>no</allow_any>
      <allow_inactive>no</allow_inactive>
      <allow_active>auth_admin</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">)" +
           pad + R"(</annotate>
  </action>
</policyconfig>
)";
}

Leeg installeerService(const DienstOmgeving& omg) {
    fs::path programma = PROBEER(programmaPad(omg));
    auto sm = beheer(omg);
    // An earlier installation under either name is replaced. Either may never have
    // been installed, so a failing disable is only noted; a unit file that stays
    // would start the old desk again, so its removal must succeed.
    for (const char* naam : {dienstNaam, oudeDienstNaam}) {
        if (auto r = sm.Systemctl("disable", naam, {"--now"}); !r.ok())
            log::Line(std::string(naam) + " uitzetten: " + metUitvoer(r).tekst());
        PROBEER(sm.DeleteUnitFile(naam));
    }
    std::string dataMap = standaardDataMap(omg.basis);
    auto eigenaar = PROBEER(zorgVoorAccount(omg, dataMap));
    // The service account cannot create a folder under /var/lib itself.
    PROBEER(platform::SecureFolder(dataMap, eigenaar));

    platform::UnitSpec unit;
    unit.description = "Service- en facilitair desk voor kleine organisaties.";
    unit.execStart = {programma.string(), "-data", dataMap};
    unit.user = omg.account;
    unit.group = omg.account;
    unit.type = "notify";
    unit.restart = "on-failure";
    unit.restartDelay = std::chrono::seconds(5);
    unit.restartPreventExitStatus = {afsluitStartMislukt};
    unit.memoryHigh = "256M";
    // Ports 80 and 443 and the firewall rules of the pages; root work goes through the root units.
    unit.capabilities.assign(dienstRechten.begin(), dienstRechten.end());
    // Ready comes before any long rebuild, and a stop takes at most 10 s.
    unit.startTimeout = std::chrono::seconds(90);
    unit.stopTimeout = std::chrono::seconds(15);
    unit.runtimeDirectory = "orvanta";
    unit.runtimeDirectoryMode = "0755";
    PROBEER(sm.WriteUnit(dienstNaam, unit));
    for (const RootEenheid& e : rootEenheden) {
        PROBEER(sm.WriteUnitText(std::string(e.naam) + ".service", rootEenheidTekst(e, programma, dataMap)));
        PROBEER(sm.WriteUnitText(std::string(e.naam) + ".path", rootPadTekst(e, dataMap)));
    }
    PROBEER(platform::WriteFileAtomic(omg.polkitMap / polkitBestand, polkitActie(programma), 0644));
    if (auto r = sm.Systemctl("enable", dienstNaam); !r.ok()) return fout(metUitvoer(r));
    for (const RootEenheid& e : rootEenheden)
        if (auto r = sm.Systemctl("enable", "", {"--now", std::string(e.naam) + ".path"}); !r.ok())
            return fout(metUitvoer(r));
    if (auto r = sm.Systemctl("start", dienstNaam); !r.ok()) return fout(wikkel(metUitvoer(r), "starten"));
    return {};
}

Leeg verwijderService(const DienstOmgeving& omg) {
    auto sm = beheer(omg);
    std::string naam = dienstNaam;
    auto nieuw = sm.Exists(dienstNaam);
    if (!nieuw || !*nieuw) {
        if (auto oud = sm.Exists(oudeDienstNaam); oud && *oud) naam = oudeDienstNaam;
    }
    // A service that will not stop is still disabled and removed; the log keeps why it did not stop.
    if (auto r = sm.Systemctl("stop", naam); !r.ok()) log::Line(naam + " stoppen: " + metUitvoer(r).tekst());
    if (auto r = sm.Systemctl("disable", naam); !r.ok()) return fout(metUitvoer(r));
    PROBEER(sm.DeleteUnitFile(naam));
    for (const RootEenheid& e : rootEenheden) {
        const std::string pad = std::string(e.naam) + ".path";
        if (auto r = sm.Systemctl("disable", "", {"--now", pad}); !r.ok())
            log::Line(pad + " uitzetten: " + metUitvoer(r).tekst());
        PROBEER(sm.DeleteUnitText(pad));
        PROBEER(sm.DeleteUnitText(std::string(e.naam) + ".service"));
    }
    std::error_code ec;
    fs::remove(omg.polkitMap / polkitBestand, ec);
    if (ec) return fout("polkit-actie verwijderen: " + ec.message());
    return {};
}

Leeg beveiligDataMap(const fs::path& dataMap) {
    // As root the folder is also handed to root; the service account can only
    // set the modes of what it owns.
    std::optional<platform::Owner> eigenaar;
    if (::geteuid() == 0) eigenaar = platform::Owner{0, 0};
    return platform::SecureFolder(dataMap, eigenaar);
}

void meldGebeurtenis(const std::string& tekst) {
    platform::LogSystemError("Orvanta", tekst);
}

Uitkomst<std::string> openService(const DienstOmgeving& omg) {
    auto sm = beheer(omg);
    Fout laatste("");
    for (const char* naam : {dienstNaam, oudeDienstNaam}) {
        auto bestaat = sm.Exists(naam);
        if (!bestaat) {
            return fout(wikkel(bestaat.error(), zeg("geen toegang tot de services", "no access to the services")));
        }
        if (*bestaat) return std::string(naam);
        laatste = Fout("unit " + std::string(naam) + ".service not found", FoutSoort::nietGevonden);
    }
    return fout(wikkel(laatste, zeg("de service Orvanta is niet gevonden", "the Orvanta service was not found")));
}

Uitkomst<ServiceState> wachtOpStatus(const DienstOmgeving& omg, const std::string& naam, ServiceState gewenst) {
    auto sm = beheer(omg);
    auto grens = Klok::now() + omg.statusLimiet;
    while (true) {
        ServiceState staat = PROBEER(sm.State(naam));
        if (staat == ServiceState::failed) staat = ServiceState::stopped;
        if (staat == gewenst || Klok::now() > grens) return staat;
        if (gewenst == ServiceState::running && staat == ServiceState::stopped) return staat;
        std::this_thread::sleep_for(omg.statusStap);
    }
}

Leeg stopService(const DienstOmgeving& omg) {
    std::string naam = PROBEER(openService(omg));
    // Stopping a stopped unit is no failure for systemctl.
    if (auto r = beheer(omg).Systemctl("stop", naam); !r.ok())
        return fout(wikkel(oorzaak(r), zeg("Orvanta stoppen lukte niet", "stopping Orvanta failed")));
    auto staat = wachtOpStatus(omg, naam, ServiceState::stopped);
    if (!staat || *staat != ServiceState::stopped)
        return fout(zeg("Orvanta stopte niet binnen een minuut.", "Orvanta did not stop within a minute."));
    return {};
}

Leeg startService(const DienstOmgeving& omg) {
    std::string naam = PROBEER(openService(omg));
    auto sm = beheer(omg);
    // Starting a running unit is no failure for systemctl. A start job that
    // fails because the program itself gave up leaves the unit failed: that
    // is the "did not start" case below, not a refused start.
    if (auto r = sm.Systemctl("start", naam); !r.ok()) {
        auto staat = sm.State(naam);
        if (!staat || *staat != ServiceState::failed)
            return fout(wikkel(oorzaak(r), zeg("Orvanta starten lukte niet", "starting Orvanta failed")));
    }
    auto staat = wachtOpStatus(omg, naam, ServiceState::running);
    if (!staat || *staat != ServiceState::running) {
        std::string map = standaardDataMap(omg.basis);
        return fout(wintaal::IsNederlands() ? "Orvanta startte niet. Kijk in app.log in " + map +
                                                  " of in het systeemlogboek (journalctl -u orvanta)."
                                            : "Orvanta did not start. See app.log in " + map +
                                                  " or the system log (journalctl -u orvanta).");
    }
    return {};
}

Uitkomst<std::string> vraagUpdate(const fs::path& dataMap, const DienstOmgeving& omg) {
    std::string naam = PROBEER(openService(omg));
    auto staat = beheer(omg).State(naam);
    if (!staat || *staat != ServiceState::running)
        return fout(zeg("Orvanta draait niet. Start hem eerst; daarna kan hij zich bijwerken.",
                        "Orvanta is not running. Start it first; then it can update itself."));
    // Elevated, the tray's command touches the service's folder with the service's rights only.
    const platform::AsFolderOwner eigenaar = PROBEER(platform::AsFolderOwner::Of(dataMap));
    fs::path verzoek = dataMap / "bijwerken.verzoek";
    fs::path uitkomst = dataMap / "bijwerken.uitkomst";
    ::unlink(uitkomst.c_str());
    if (auto r = platform::WriteFileAtomic(verzoek, rfc3339Nu(), 0600); !r) {
        return fout(wikkel(r.error(), wintaal::IsNederlands() ? "het verzoek kon niet in " + dataMap.string()
                                                              : "could not place the request in " + dataMap.string()));
    }
    auto grens = Klok::now() + omg.updateLimiet;
    while (Klok::now() < grens) {
        // The service writes its answer in one rename; an empty file is not one yet.
        if (auto inhoud = platform::ReadNoFollow(uitkomst); inhoud && !inhoud->empty()) {
            ::unlink(uitkomst.c_str());
            return wintaal::BijwerkUitkomst(text::Trim(*inhoud));
        }
        std::this_thread::sleep_for(omg.updateStap);
    }
    ::unlink(verzoek.c_str());
    return fout(zeg("Orvanta gaf binnen tien minuten geen antwoord. Kijk bij Koppelingen → Updates hoe het ging.",
                    "Orvanta did not answer within ten minutes. See Connections → Updates for what happened."));
}

std::function<void()> herstartHaak(std::function<void()> stop) {
    return [stop = std::move(stop)] {
        log::Line("herstart op verzoek van een beheerder");
        stop();
    };
}

int beheerService(const std::string& opdracht, const fs::path& dataMap, bool uitVak, const DienstOmgeving& omg) {
    auto mappen = uitkomstMappen(omg);
    if (uitVak) verwijderNaastProgramma(uitkomstBestand, mappen);

    Uitkomst<std::string> uitkomst = std::string();
    if (opdracht == "start") {
        auto r = startService(omg);
        uitkomst = r ? Uitkomst<std::string>(zeg("Orvanta is gestart.", "Orvanta has started.")) : fout(r.error());
    } else if (opdracht == "stop") {
        auto r = stopService(omg);
        uitkomst = r ? Uitkomst<std::string>(zeg("Orvanta is gestopt.", "Orvanta has stopped.")) : fout(r.error());
    } else if (opdracht == "herstart") {
        auto r = stopService(omg);
        if (r) r = startService(omg);
        uitkomst =
            r ? Uitkomst<std::string>(zeg("Orvanta is opnieuw gestart.", "Orvanta has restarted.")) : fout(r.error());
    } else if (opdracht == "bijwerken") {
        uitkomst = vraagUpdate(dataMap, omg);
    } else {
        std::string q = text::Quote(opdracht);
        uitkomst = fout(wintaal::IsNederlands() ? "onbekende opdracht " + q + " (start, stop, herstart of bijwerken)"
                                                : "unknown command " + q + " (start, stop, herstart or bijwerken)");
    }

    bool mislukt = !uitkomst.has_value();
    std::string tekst = mislukt ? uitkomst.error().tekst() : *uitkomst;
    if (uitVak) {
        // The tray reads the outcome from this file; without it only the log can tell.
        if (!schrijfNaastProgramma(uitkomstBestand, tekst, mappen)) log::Line("uitkomst niet te bewaren: " + tekst);
    } else if (!tekst.empty()) {
        (omg.toon ? omg.toon : toonMelding)(tekst, mislukt);
    }
    return mislukt ? 1 : 0;
}

void toonMelding(const std::string& tekst, bool isFout) {
    platform::ShowMessage("Orvanta", tekst, isFout);
}

Leeg openInBrowser() {
    return platform::OpenUrl(leesAdres());
}

Uitkomst<std::string> leesVerborgen() {
    return platform::ReadHidden(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace orvanta::app
