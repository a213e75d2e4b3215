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
#include "platform/system.h"
#include "sla/sla.h"
#include "store/kalender.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::backup {

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view kDatabase = "brennick.db";
constexpr std::string_view kSleutel = "secret.key";
constexpr std::string_view kUploads = "uploads";
constexpr std::string_view kVlag = "herstel.flag";
constexpr std::string_view kKlaar = "herstel-klaar";
constexpr std::string_view kBezigDb = "backup-bezig.db";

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
    auto gemaakt = st.Schrijf([&](sqlite::Database& db) { return db.run("VACUUM INTO ?", bezig.string()); });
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
    if (st.Instelling("backup_sleutel_mee") == "1" && bestaat(data / kSleutel)) {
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
    auto gemaakt = st.Schrijf([&](sqlite::Database& db) { return db.run("VACUUM INTO ?", bezig.string()); });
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
    auto bewaard = st.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(st.ZetInstelling("laatste_backup", nu));
        PROBEER(st.ZetInstelling("laatste_backup_map", sub.string()));
        return st.ZetInstelling("laatste_backup_fout", "");
    });
    if (!bewaard) {
        st.VergeetInstellingen();
        return fout(wikkel(bewaard.error(), "back-up vastleggen"));
    }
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
    std::string map(text::Trim(st.Instelling("backup_map")));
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

bool Nodig(store::Store& st) {
    const std::string dagelijks = st.Instelling("backup_dagelijks");
    if (!dagelijks.empty() && dagelijks != "1") return false;
    auto laatste = leesRfc3339(st.Instelling("laatste_backup"));
    return !laatste || st.NuMoment() - *laatste > chr::hours(23);
}

Uitkomst<std::string> Maak(store::Store& st) {
    std::lock_guard een(maakMu);
    const fs::path sub = fs::path(Map(st)) / datumNaam(store::LokaleDatum(st.NuMoment(), store::Tijdzone(st)));
    PROBEER(platform::MakeDirectories(sub, 0700));
    const std::string wachtwoord = st.Geheim("backup_wachtwoord");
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
    auto lijst = Lijst(st);
    auto gekozen = std::find_if(lijst.begin(), lijst.end(), [&](const Backup& b) { return b.Pad == pad; });
    if (gekozen == lijst.end()) return fout(std::string(OnbekendeBackupTekst), FoutSoort::ongeldig);
    fs::path bron = gekozen->Pad;
    const fs::path data = st.Data();
    if (gekozen->Versleuteld) {
        std::string sleutel = wachtwoord.empty() ? st.Geheim("backup_wachtwoord") : std::string(wachtwoord);
        if (sleutel.empty()) return fout(std::string(VersleuteldZonderWachtwoordTekst), FoutSoort::ongeldig);
        const fs::path klaar = data / kKlaar;
        verwijder(klaar);
        if (auto uit = pakUit(bron / ArchiefNaam, sleutel, klaar); !uit) {
            verwijder(klaar);
            return uit;
        }
        bron = klaar;
    }
    return platform::WriteFileAtomic(data / kVlag, bron.string(), 0600);
}

Leeg VoerHerstelUit(const fs::path& data) {
    auto vlag = platform::ReadFile(data / kVlag);
    if (!vlag) return {};
    const std::string inhoud(text::Trim(*vlag));
    fs::path bron = inhoud;
    if (!bron.is_absolute()) bron = data / "backups" / inhoud;
    if (inhoud.empty() || !bestaat(bron / kDatabase)) {
        PROBEER(verwijderBestand(data / kVlag));
        return fout("de back-up " + inhoud + " is niet gevonden", FoutSoort::nietGevonden);
    }

    // The database of before, with its journal: a desk that stopped without
    // closing has its last changes there.
    const fs::path db = data / kDatabase, voor = data / "brennick-voor-herstel.db";
    if (bestaat(db)) {
        (void)kopieerHeel(db, voor);
        if (bestaat(metAchtervoegsel(db, "-wal")))
            (void)kopieerHeel(metAchtervoegsel(db, "-wal"), metAchtervoegsel(voor, "-wal"));
        else
            (void)verwijderBestand(metAchtervoegsel(voor, "-wal"));
    }

    // Database and key go in together: a restored database whose sealed values
    // the key in place cannot open would read every secret as empty. Both are
    // copied beside their place first, and only then renamed over it.
    const bool sleutel = bestaat(bron / kSleutel);
    const fs::path nieuweDb = metAchtervoegsel(db, ".herstel"), nieuweSleutel = data / "secret.key.herstel";
    auto klaarzetten = [&]() -> Leeg {
        PROBEER_WIKKEL(kopieer(bron / kDatabase, nieuweDb), "database terugzetten");
        if (sleutel) PROBEER_WIKKEL(kopieer(bron / kSleutel, nieuweSleutel), "sleutel terugzetten");
        return {};
    };
    if (auto k = klaarzetten(); !k) {
        verwijder(nieuweDb);
        verwijder(nieuweSleutel);
        return k;
    }
    PROBEER(verwijderBestand(metAchtervoegsel(db, "-wal")));
    PROBEER(verwijderBestand(metAchtervoegsel(db, "-shm")));
    if (::rename(nieuweDb.c_str(), db.c_str()) != 0) return fout(systeemFout("rename", nieuweDb, errno));
    if (sleutel && ::rename(nieuweSleutel.c_str(), (data / kSleutel).c_str()) != 0)
        return fout(wikkel(systeemFout("rename", nieuweSleutel, errno), "sleutel terugzetten"));
    PROBEER(kopieerMap(bron / kUploads, data / kUploads));

    if (bron.lexically_normal() == (data / kKlaar).lexically_normal()) verwijder(bron);
    return verwijderBestand(data / kVlag);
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
                      log::Line("[backup] back-up mislukt: " + gemaakt.error().tekst());
                      store::LogBijFout(st.ZetInstelling("laatste_backup_fout", gemaakt.error().tekst()),
                                        "[backup] fout bewaren");
                  }
              }
              if (!wachtOp(wacht.interval)) return;
          }
      }) {}

std::unique_ptr<Werker> StartWorker(store::Store& st, Wachttijden wacht) {
    return std::make_unique<Werker>(st, wacht);
}

}  // namespace orvanta::backup
