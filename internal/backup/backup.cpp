#include "backup/backup.h"

#include <date/tz.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>

#include "backup/archief.h"
#include "backup/bestand.h"
#include "log/log.h"
#include "net/outside.h"
#include "platform/system.h"
#include "sla/sla.h"
#include "store/databasebestand.h"
#include "store/kalender.h"
#include "store/reservekopie.h"
#include "store/schema.h"
#include "store/store.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::backup {

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view kDatabase = store::kDatabaseBestand;
constexpr std::string_view kSleutel = "secret.key";
constexpr std::string_view kUploads = "uploads";
constexpr std::string_view kVlag = "herstel.flag";
constexpr std::string_view kKlaar = "herstel-klaar";
// In kKlaar: the name of the encrypted backup unpacked there, for the notice
// of the pending restore. The restore itself does not read it.
constexpr std::string_view kKlaarNaam = "backup-naam";
constexpr std::string_view kBezigDb = "backup-bezig.db";
// The restore lays the new data out complete in kStaging, beside the live data
// on the same file system, and only then renames it into place. What it
// replaces goes to kStaging/kOud, so that a failing rename, or a start after
// an interruption, can put every piece back. Renaming kStaging to kOpruimen
// marks the restore as done.
constexpr std::string_view kStaging = "herstel-bezig";
constexpr std::string_view kOud = "oud";
constexpr std::string_view kOpruimen = "herstel-opruimen";
constexpr std::string_view kFoutBestand = "herstel-fout";
constexpr std::string_view kVoorHerstel = "brennick-voor-herstel.db";
// In the order they are swapped: the journal of the live database goes aside
// with it, so that it is not applied to the restored one.
constexpr std::string_view kTeVervangen[] = {store::kDatabaseWal, store::kDatabaseShm, kDatabase, kSleutel, kUploads};
// Beside a piece in kOud: the data folder had no such piece.
constexpr std::string_view kWasEr = ".ontbrak";

// The worker, the administrator's button and an update installation may each
// start a backup; two at once would write into the same day's folder and share
// the temporary database copy.
std::mutex maakMu;

fs::path standaardMap(store::Store& st) {
    return fs::path(st.Data()) / "backups";
}

void verwijder(const fs::path& pad) {
    std::error_code ec;
    fs::remove_all(pad, ec);
}

// A file that does not exist is no error.
Leeg verwijderBestand(const fs::path& pad) {
    if (::unlink(pad.c_str()) != 0 && errno != ENOENT) return fout(systeemFout("remove", pad, errno));
    return {};
}

bool bestaat(const fs::path& pad) {
    std::error_code ec;
    return fs::exists(pad, ec);
}

fs::path metAchtervoegsel(fs::path pad, std::string_view achter) {
    pad += achter;
    return pad;
}

// A compacted, consistent copy of the live database, written beside `doel`
// and renamed into place: a copy cut short never stands under the final name.
Leeg vacuumNaar(store::Store& st, const fs::path& doel) {
    const fs::path bezig = metAchtervoegsel(doel, ".bezig");
    PROBEER(verwijderBestand(bezig));
    auto gemaakt = store::KopieerDatabase(st, bezig.string());
    if (gemaakt && ::rename(bezig.c_str(), doel.c_str()) != 0) gemaakt = fout(systeemFout("rename", bezig, errno));
    if (!gemaakt) verwijder(bezig);
    return gemaakt;
}

// A copy that replaces `doel` whole or not at all.
Leeg kopieerHeel(const fs::path& bron, const fs::path& doel) {
    const fs::path bezig = metAchtervoegsel(doel, ".bezig");
    auto r = kopieer(bron, bezig);
    if (r && ::rename(bezig.c_str(), doel.c_str()) != 0) r = fout(systeemFout("rename", bezig, errno));
    if (!r) verwijder(bezig);
    return r;
}

Leeg maakGewoon(store::Store& st, const fs::path& sub) {
    const fs::path data = st.Data();
    PROBEER(verwijderBestand(sub / ArchiefNaam));
    // Left by an encrypted backup of this day that was cut off.
    PROBEER(verwijderBestand(metAchtervoegsel(sub / ArchiefNaam, ".bezig")));
    PROBEER(vacuumNaar(st, sub / kDatabase));
    // The key opens every sealed secret: a plain folder carries it only when the
    // administrator asked for that. When asked, a backup without it is no backup.
    if (SleutelMee(st) && bestaat(data / kSleutel)) {
        PROBEER_WIKKEL(kopieerHeel(data / kSleutel, sub / kSleutel), "sleutel kopiëren");
    } else {
        PROBEER(verwijderBestand(sub / kSleutel));
    }
    return kopieerMap(data / kUploads, sub / kUploads);
}

Leeg maakVersleuteld(store::Store& st, const fs::path& sub, std::string_view wachtwoord) {
    const fs::path data = st.Data();
    const fs::path bezig = data / kBezigDb;
    PROBEER(verwijderBestand(bezig));
    auto gemaakt = store::KopieerDatabase(st, bezig.string());
    if (gemaakt) gemaakt = schrijfArchief(sub / ArchiefNaam, wachtwoord, bezig, data / kSleutel, data / kUploads);
    verwijder(bezig);
    PROBEER(std::move(gemaakt));
    // What a plain backup of the same day left behind, also when it was cut off.
    PROBEER(verwijderBestand(sub / kDatabase));
    PROBEER(verwijderBestand(metAchtervoegsel(sub / kDatabase, ".bezig")));
    PROBEER(verwijderBestand(sub / kSleutel));
    std::error_code ec;
    fs::remove_all(sub / kUploads, ec);
    if (ec) return fout(systeemFout("remove", sub / kUploads, ec.value()));
    return {};
}

Leeg rondAf(store::Store& st, const fs::path& sub) {
    const std::string nu = rfc3339(st.NuMoment(), store::Tijdzone(st));
    auto bewaard = store::ZetToestand(st, store::toestand::Backup, store::ToestandSoort::ok, "",
                                      store::SchrijfWaarden({{"moment", nu}, {"map", sub.string()}}));
    if (!bewaard) return fout(wikkel(bewaard.error(), "back-up vastleggen"));
    ruimOp(st, Map(st));
    return {};
}

std::string datumNaam(chr::year_month_day d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

}  // namespace

std::string Map(store::Store& st) {
    std::string map(text::Trim(st.Instelling(store::inst::BackupMap)));
    return map.empty() ? standaardMap(st).string() : map;
}

Leeg Controleer(std::string_view invoer) {
    const fs::path pad(text::Trim(invoer));
    if (pad.empty()) return {};
    if (!pad.is_absolute()) return fout(std::string(VolledigPadTekst), FoutSoort::ongeldig);
    if (auto m = platform::MakeDirectories(pad, 0700); !m)
        return fout(wikkel(m.error(), "de map kan niet worden aangemaakt"));
    const fs::path test = pad / ".orvanta-schrijftest";
    auto geschreven = [&]() -> Leeg {
        auto b = PROBEER(bestand::open(test, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
        PROBEER(b.schrijf("test"));
        return b.sluit();
    }();
    if (!geschreven) {
        (void)verwijderBestand(test);
        return fout(wikkel(geschreven.error(), "Orvanta kan niet in deze map schrijven"));
    }
    return verwijderBestand(test);
}

bool SleutelMee(store::Store& st) {
    return st.Aan(store::inst::BackupSleutelMee);
}

std::string_view FoutNaam(const Fout& f) {
    static constexpr std::pair<std::string_view, std::string_view> bekend[] = {
        {OnbekendeBackupTekst, "onbekend"},
        {VersleuteldZonderWachtwoordTekst, "wachtwoord_nodig"},
        {WachtwoordOnleesbaarTekst, "wachtwoord_onleesbaar"},
        {BeschadigdTekst, "beschadigd"},
        {VreemdeDatabaseTekst, "vreemd"},
        {NieuwereVersieTekst, "nieuwer"},
        {OnderbrokenTekst, "onderbroken"},
        {VolledigPadTekst, "volledig_pad"},
    };
    for (const auto& [tekst, naam] : bekend)
        if (f.kern().starts_with(tekst)) return naam;
    return {};
}

std::string FoutCode(const Fout& f) {
    const std::string_view naam = FoutNaam(f);
    return naam.empty() ? std::string(store::CodeVoorFout(f)) : "backup.fout_" + std::string(naam);
}

std::string LaatsteBackup(store::Store& st) {
    auto t = store::HaalToestand(st, store::toestand::Backup);
    return t ? store::LeesWaarden(t->Waarde)["moment"] : std::string();
}

Leeg MeldBackupFout(store::Store& st, const Fout& f) {
    return store::ZetToestandFout(st, store::toestand::Backup, f, FoutCode(f));
}

bool Nodig(store::Store& st) {
    const std::string dagelijks = st.Instelling(store::inst::BackupDagelijks);
    if (!dagelijks.empty() && dagelijks != "1") return false;
    auto laatste = leesRfc3339(LaatsteBackup(st));
    return !laatste || st.NuMoment() - *laatste > chr::hours(23);
}

Uitkomst<std::string> Maak(store::Store& st) {
    PROBEER(net::WaitAllowed(net::Wait::diskJob, "backup"));
    std::lock_guard een(maakMu);
    // A password that is set but cannot be opened (the key file missing, or
    // another one) must not turn the backups into plain copies of everything.
    const std::string wachtwoord = st.Geheim(store::inst::BackupWachtwoord);
    if (wachtwoord.empty() && !st.Instelling(store::inst::BackupWachtwoord).empty())
        return fout(std::string(WachtwoordOnleesbaarTekst), FoutSoort::ongeldig);
    const fs::path sub = fs::path(Map(st)) / datumNaam(store::LokaleDatum(st.NuMoment(), store::Tijdzone(st)));
    PROBEER(platform::MakeDirectories(sub, 0700));
    if (wachtwoord.empty()) {
        PROBEER(maakGewoon(st, sub));
    } else {
        PROBEER(maakVersleuteld(st, sub, wachtwoord));
    }
    PROBEER(rondAf(st, sub));
    return sub.string();
}

std::vector<std::string> backupNamen(const fs::path& map) {
    std::vector<std::string> namen;
    std::error_code ec;
    for (fs::directory_iterator it(map, ec), eind; !ec && it != eind; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        if (bestaat(it->path() / kDatabase) || bestaat(it->path() / ArchiefNaam))
            namen.push_back(it->path().filename().string());
    }
    std::sort(namen.begin(), namen.end(), std::greater<>());
    return namen;
}

bool isVersleuteld(const fs::path& submap) {
    return bestaat(submap / ArchiefNaam);
}

std::vector<Backup> Lijst(store::Store& st) {
    std::vector<Backup> lijst;
    auto voegToe = [&](const fs::path& map, bool oud) {
        for (const auto& naam : backupNamen(map))
            lijst.push_back({naam, (map / naam).string(), oud, isVersleuteld(map / naam)});
    };
    const fs::path map = Map(st), standaard = standaardMap(st);
    voegToe(map, false);
    // Compared as the file system sees names: exactly, with "." elements,
    // doubled and trailing separators left out.
    if ((map / "").lexically_normal() != (standaard / "").lexically_normal()) voegToe(standaard, true);
    return lijst;
}

void ruimOp(store::Store& st, const fs::path& map) {
    const auto aantal = static_cast<std::size_t>(st.Getal(store::inst::BackupAantal));
    auto namen = backupNamen(map);
    for (std::size_t i = aantal; i < namen.size(); ++i) {
        std::error_code ec;
        fs::remove_all(map / namen[i], ec);
        if (ec)
            log::Line("[backup] oude back-up " + (map / namen[i]).string() + " verwijderen mislukt: " + ec.message());
    }
}

Leeg VraagHerstel(store::Store& st, std::string_view pad, std::string_view wachtwoord) {
    PROBEER(net::WaitAllowed(net::Wait::diskJob, "backup terugzetten"));
    auto lijst = Lijst(st);
    auto gekozen = std::find_if(lijst.begin(), lijst.end(), [&](const Backup& b) { return b.Pad == pad; });
    if (gekozen == lijst.end()) return fout(std::string(OnbekendeBackupTekst), FoutSoort::ongeldig);
    fs::path bron = gekozen->Pad;
    const fs::path data = st.Data();
    if (gekozen->Versleuteld) {
        std::string sleutel = wachtwoord.empty() ? st.Geheim(store::inst::BackupWachtwoord) : std::string(wachtwoord);
        if (sleutel.empty()) return fout(std::string(VersleuteldZonderWachtwoordTekst), FoutSoort::ongeldig);
        const fs::path klaar = data / kKlaar;
        verwijder(klaar);
        if (auto uit = pakUit(bron / ArchiefNaam, sleutel, klaar); !uit) {
            verwijder(klaar);
            return uit;
        }
        bron = klaar;
        if (auto naam = platform::WriteFileAtomic(klaar / kKlaarNaam, gekozen->Naam, 0600); !naam) {
            verwijder(klaar);
            return naam;
        }
    }
    if (auto goed = controleerDatabase(bron / kDatabase); !goed) {
        if (gekozen->Versleuteld) verwijder(bron);
        return goed;
    }
    PROBEER(platform::WriteFileAtomic(data / kVlag, bron.string(), 0600));
    return store::WisToestand(st, store::toestand::Herstel);
}

namespace {

Leeg hernoem(const fs::path& van, const fs::path& naar) {
    if (::rename(van.c_str(), naar.c_str()) != 0) return fout(systeemFout("rename", van, errno));
    return {};
}

Leeg verwijderBoom(const fs::path& pad) {
    std::error_code ec;
    fs::remove_all(pad, ec);
    if (ec) return fout(systeemFout("remove", pad, ec.value()));
    return {};
}

// Lays the files of `bron` out in `doel`. Linked: as hard links (a copy where
// the file system has none), for the live attachments. Otherwise copied over
// what is there, each name unlinked first, so that a copy makes a new file and
// never writes into one that is linked to a live attachment.
Leeg legNeer(const fs::path& bron, const fs::path& doel, const Kopieerstap& stap, bool gelinkt) {
    std::error_code ec;
    if (!fs::is_directory(bron, ec)) return {};
    PROBEER(platform::MakeDirectories(doel, 0700));
    return wandel(bron, [&](const fs::path& rel, bool isMap) -> Leeg {
        const bool mapInDeWeg = fs::is_directory(doel / rel, ec);
        if (isMap && mapInDeWeg) return {};
        if (!isMap && mapInDeWeg) PROBEER(verwijderBoom(doel / rel));
        if (!gelinkt) PROBEER(verwijderBestand(doel / rel));
        if (isMap) return platform::MakeDirectories(doel / rel, 0700);
        if (gelinkt && ::link((bron / rel).c_str(), (doel / rel).c_str()) == 0) return {};
        if (auto r = stap(bron / rel, doel / rel); !r) return fout(wikkel(r.error(), "bijlage " + rel.string()));
        return {};
    });
}

// Puts back what an unfinished swap set aside, last piece first.
Leeg draaiTerug(const fs::path& data, const fs::path& oud) {
    for (auto it = std::rbegin(kTeVervangen); it != std::rend(kTeVervangen); ++it) {
        const std::string naam(*it);
        if (bestaat(oud / naam)) {
            PROBEER(verwijderBoom(data / naam));
            PROBEER(hernoem(oud / naam, data / naam));
        } else if (bestaat(oud / (naam + std::string(kWasEr)))) {
            PROBEER(verwijderBoom(data / naam));
            PROBEER(verwijderBestand(oud / (naam + std::string(kWasEr))));
        }
    }
    return {};
}

// Swaps the staged pieces in: each live piece first to kOud (or a mark that
// there was none), then the staged one to its place.
Leeg wissel(const fs::path& data, const fs::path& staging) {
    const fs::path oud = staging / kOud;
    PROBEER(platform::MakeDirectories(oud, 0700));
    for (std::string_view n : kTeVervangen) {
        const std::string naam(n);
        const bool nieuw = bestaat(staging / naam);
        const bool journaal = naam != kDatabase && naam.starts_with(kDatabase);
        if (!nieuw && !(journaal && bestaat(data / naam))) continue;
        if (bestaat(data / naam)) {
            PROBEER(hernoem(data / naam, oud / naam));
        } else {
            PROBEER(platform::WriteFileAtomic(oud / (naam + std::string(kWasEr)), "", 0600));
        }
        if (nieuw) PROBEER(hernoem(staging / naam, data / naam));
    }
    PROBEER(syncMap(data));
    return hernoem(staging, data / kOpruimen);
}

// An earlier start that stopped between the first and the last rename left
// kStaging with kOud: the data of before goes back.
Leeg herstelOnderbroken(const fs::path& data) {
    (void)verwijderBoom(data / kOpruimen);
    const fs::path staging = data / kStaging;
    if (!bestaat(staging)) return {};
    PROBEER_WIKKEL(draaiTerug(data, staging / kOud), "een onderbroken terugzetten terugdraaien");
    PROBEER(verwijderBoom(staging));
    return fout(std::string(OnderbrokenTekst));
}

// The copy of the live database from before the restore, with its journal.
Leeg bewaarVoorHerstel(const fs::path& data) {
    const fs::path db = data / kDatabase, voor = data / kVoorHerstel;
    if (!bestaat(db)) return {};
    PROBEER(kopieerHeel(db, voor));
    const fs::path wal = metAchtervoegsel(db, "-wal"), voorWal = metAchtervoegsel(voor, "-wal");
    return bestaat(wal) ? kopieerHeel(wal, voorWal) : verwijderBestand(voorWal);
}

Leeg zetTerug(const fs::path& data, const fs::path& bron, const Kopieerstap& stap) {
    PROBEER_WIKKEL(bewaarVoorHerstel(data), "de database van voor het terugzetten bewaren");
    const fs::path staging = data / kStaging;
    auto klaargezet = [&]() -> Leeg {
        PROBEER(platform::MakeDirectories(staging, 0700));
        PROBEER_WIKKEL(stap(bron / kDatabase, staging / kDatabase), "database terugzetten");
        PROBEER(controleerDatabase(staging / kDatabase));
        // Only the checked file goes in; a journal the check may have left does not.
        PROBEER(verwijderBestand(metAchtervoegsel(staging / kDatabase, "-wal")));
        PROBEER(verwijderBestand(metAchtervoegsel(staging / kDatabase, "-shm")));
        if (bestaat(bron / kSleutel)) PROBEER_WIKKEL(stap(bron / kSleutel, staging / kSleutel), "sleutel terugzetten");
        if (bestaat(bron / kUploads)) {
            PROBEER_WIKKEL(legNeer(data / kUploads, staging / kUploads, stap, true), "bijlagen terugzetten");
            PROBEER_WIKKEL(legNeer(bron / kUploads, staging / kUploads, stap, false), "bijlagen terugzetten");
        }
        return {};
    }();
    auto gewisseld = klaargezet ? wissel(data, staging) : klaargezet;
    if (!gewisseld) {
        if (auto terug = draaiTerug(data, staging / kOud); !terug)
            return fout(wikkel(terug.error(), gewisseld.error().tekst() + "; terugdraaien"));
        (void)verwijderBoom(staging);
        return gewisseld;
    }
    (void)verwijderBoom(data / kOpruimen);
    return {};
}

Leeg voerHerstelUit(const fs::path& data, const Kopieerstap& stap) {
    PROBEER(herstelOnderbroken(data));
    auto vlag = platform::ReadFile(data / kVlag);
    if (!vlag) return {};
    // One try per request: a restore that fails is not repeated at the next
    // start over data entered since.
    PROBEER_WIKKEL(verwijderBestand(data / kVlag), "het verzoek tot terugzetten intrekken");
    const std::string inhoud(text::Trim(*vlag));
    fs::path bron = inhoud;
    if (!bron.is_absolute()) bron = data / "backups" / inhoud;
    auto r = inhoud.empty() || !bestaat(bron / kDatabase)
                 ? fout("de back-up " + inhoud + " is niet gevonden", FoutSoort::nietGevonden)
                 : zetTerug(data, bron, stap);
    if (bron.lexically_normal() == (data / kKlaar).lexically_normal()) verwijder(bron);
    return r;
}

}  // namespace

std::optional<std::string> WachtendHerstel(store::Store& st) {
    const fs::path data = st.Data();
    auto vlag = platform::ReadFile(data / kVlag);
    if (!vlag) return std::nullopt;
    const fs::path bron = std::string(text::Trim(*vlag));
    if (bron.lexically_normal() == (data / kKlaar).lexically_normal()) {
        if (auto naam = platform::ReadFile(data / kKlaar / kKlaarNaam)) return std::string(text::Trim(*naam));
        return std::string();
    }
    const fs::path schoon = bron.lexically_normal();
    return (schoon.has_filename() ? schoon : schoon.parent_path()).filename().string();
}

Leeg TrekHerstelIn(store::Store& st) {
    const fs::path data = st.Data();
    PROBEER(verwijderBestand(data / kVlag));
    return verwijderBoom(data / kKlaar);
}

Leeg controleerDatabase(const fs::path& pad) {
    auto keuring = store::KeurDatabase(pad.string());
    if (!keuring) return fout(wikkel(keuring.error(), std::string(BeschadigdTekst)));
    if (keuring->Integriteit != "ok")
        return fout(std::string(BeschadigdTekst) + ": " + keuring->Integriteit, FoutSoort::ongeldig);
    if (!keuring->HeeftBureautabellen) return fout(std::string(VreemdeDatabaseTekst), FoutSoort::ongeldig);
    // A database of a version before the layout was numbered has no versions yet;
    // the store numbers it when it opens it.
    if (keuring->Versie > store::schema::Versie)
        return fout(std::string(NieuwereVersieTekst) + " (" + std::to_string(keuring->Versie) + ")",
                    FoutSoort::ongeldig);
    return {};
}

Leeg VoerHerstelUit(const fs::path& data) {
    return VoerHerstelUit(data, kopieer);
}

Leeg VoerHerstelUit(const fs::path& data, const Kopieerstap& stap) {
    auto r = voerHerstelUit(data, stap);
    if (!r) (void)platform::WriteFileAtomic(data / kFoutBestand, r.error().tekst(), 0600);
    return r;
}

Leeg MeldHerstelFout(store::Store& st) {
    const fs::path bestand = fs::path(st.Data()) / kFoutBestand;
    auto reden = platform::ReadFile(bestand);
    if (!reden) return {};
    const Fout f(*reden);
    PROBEER(store::ZetToestandFout(st, store::toestand::Herstel, f, FoutCode(f)));
    return verwijderBestand(bestand);
}

Leeg kopieer(const fs::path& bron, const fs::path& doel) {
    auto in = PROBEER(bestand::open(bron, O_RDONLY));
    auto uit = PROBEER(bestand::open(doel, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    std::vector<char> buf(BlokGrootte * 4);
    for (;;) {
        std::size_t n = PROBEER(in.lees(buf.data(), buf.size()));
        if (n == 0) break;
        PROBEER(uit.schrijf(std::string_view(buf.data(), n)));
    }
    PROBEER(uit.sync());
    return uit.sluit();
}

Leeg kopieerMap(const fs::path& bron, const fs::path& doel) {
    std::error_code ec;
    if (!fs::is_directory(bron, ec)) return {};
    PROBEER(platform::MakeDirectories(doel, 0700));
    return wandel(bron, [&](const fs::path& rel, bool isMap) -> Leeg {
        auto r = isMap ? platform::MakeDirectories(doel / rel, 0700) : kopieer(bron / rel, doel / rel);
        if (!r) return fout(wikkel(r.error(), "bijlage " + rel.string()));
        return {};
    });
}

std::string rfc3339(store::Moment t, const sla::Zone& zone) {
    const auto s = chr::floor<chr::seconds>(t);
    const chr::seconds offset = zone.IsUTC() ? chr::seconds(0) : zone.Intern()->get_info(s).offset;
    const auto lokaal = s + offset;
    const auto dag = chr::floor<chr::days>(lokaal);
    const chr::year_month_day d(dag);
    const chr::hh_mm_ss tijd(lokaal - dag);
    char buf[40];
    const long m = std::abs(offset.count()) / 60;
    std::snprintf(buf, sizeof buf, "%sT%02ld:%02ld:%02ld", datumNaam(d).c_str(),
                  static_cast<long>(tijd.hours().count()), static_cast<long>(tijd.minutes().count()),
                  static_cast<long>(tijd.seconds().count()));
    std::string uit = buf;
    if (offset.count() == 0) return uit + "Z";
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset.count() < 0 ? '-' : '+', m / 60, m % 60);
    return uit + buf;
}

std::optional<store::Moment> leesRfc3339(std::string_view t) {
    // 2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm); "t" and "z" as well.
    auto getal = [&](std::size_t plek, std::size_t n) -> std::optional<int> {
        if (plek + n > t.size()) return std::nullopt;
        int v = 0;
        auto [p, ec] = std::from_chars(t.data() + plek, t.data() + plek + n, v);
        if (ec != std::errc() || p != t.data() + plek + n) return std::nullopt;
        return v;
    };
    auto jaar = getal(0, 4), maand = getal(5, 2), dag = getal(8, 2), uur = getal(11, 2), min = getal(14, 2),
         sec = getal(17, 2);
    if (!jaar || !maand || !dag || !uur || !min || !sec || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':' || *uur > 23 || *min > 59 || *sec > 60)
        return std::nullopt;
    const chr::year_month_day d{chr::year(*jaar), chr::month(static_cast<unsigned>(*maand)),
                                chr::day(static_cast<unsigned>(*dag))};
    if (!d.ok()) return std::nullopt;
    std::size_t plek = 19;
    chr::nanoseconds fractie{0};
    if (plek < t.size() && t[plek] == '.') {
        std::size_t b = ++plek;
        long long f = 0, schaal = 1000000000;
        while (plek < t.size() && t[plek] >= '0' && t[plek] <= '9') {
            if (plek - b < 9) f = f * 10 + (t[plek] - '0'), schaal /= 10;
            ++plek;
        }
        if (plek == b) return std::nullopt;
        fractie = chr::nanoseconds(f * schaal);
    }
    chr::seconds offset{0};
    if (plek < t.size() && (t[plek] == 'Z' || t[plek] == 'z') && plek + 1 == t.size()) {
    } else if (plek + 6 == t.size() && (t[plek] == '+' || t[plek] == '-') && t[plek + 3] == ':') {
        auto oh = getal(plek + 1, 2), om = getal(plek + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset = chr::hours(*oh) + chr::minutes(*om);
        if (t[plek] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    const auto utc = chr::sys_days(d) + chr::hours(*uur) + chr::minutes(*min) + chr::seconds(*sec) - offset;
    return chr::time_point_cast<store::Moment::duration>(utc + fractie);
}

Werker::Werker(store::Store& st, Wachttijden wacht)
    : draad_([&st, wacht](std::stop_token stop) {
          net::StopOutsideCalls eindigt(stop);
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock slot(mu);
          auto wachtOp = [&](chr::milliseconds d) {
              cv.wait_for(slot, stop, d, [] { return false; });
              return !stop.stop_requested();
          };
          if (!wachtOp(wacht.eerste)) return;
          for (;;) {
              if (Nodig(st)) {
                  if (auto gemaakt = Maak(st); gemaakt) {
                      log::Line("[backup] back-up gemaakt in " + *gemaakt);
                  } else {
                      store::LogBijFout(MeldBackupFout(st, gemaakt.error()), "[backup] fout bewaren");
                  }
              }
              if (!wachtOp(wacht.interval)) return;
          }
      }) {}

std::unique_ptr<Werker> StartWorker(store::Store& st, Wachttijden wacht) {
    return std::make_unique<Werker>(st, wacht);
}

}  // namespace orvanta::backup
