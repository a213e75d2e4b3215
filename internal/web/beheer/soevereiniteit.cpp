/*
 * Makes, serves and imports whole-desk archives, and supplies the data for their section of the
 * settings page. Making an export stores the chosen separator, writes the archive into the export
 * folder and records its name, size and counts; the page reads that record back, or looks in the
 * folder when there is none it can use. An import first copies the upload to a temporary file,
 * then hands its path to the importer and ends on a result page or the sign-in page. Failures
 * before that return to the settings page as a code or a one-time reference in the query.
 */
#include "web/beheer/soevereiniteit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "export/importeer.h"
#include "export/installatie.h"
#include "http/files.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/kalender.h"
#include "store/teams.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/beheer/instellingen.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/importuitslag.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace fs = std::filesystem;

namespace {

// exportNaam writes this prefix, and both the folder scan and the download demand it. Changing it
// hides the archives already in the folder from both.
constexpr std::string_view kPrefix = "orvanta-export-";
constexpr std::string_view kAnker = "#soevereiniteit";

fs::path exportMap(const Server& s) {
    return export_::ExportMap(s.dataMap());
}

// On false the refusal has already been written to w, so the handler must return at once.
bool magBeheren(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    return magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                       i18n::foutmelding::Instellingen);
}

// A failure the page names by its code (soevereiniteit.fout_<code>).
void naarFoutCode(http::ResponseWriter& w, const http::Request& r, std::string_view code) {
    // The code goes into the URL as it is; the callers pass fixed words such as "map" or "upload",
    // not text from the request.
    naar(w, r, "/instellingen?exportfout=" + std::string(code) + std::string(kAnker));
}

// A failed export or import: the code of its class travels as a one-time text, and the
// page says it in its reader's language.
void naarFout(const Server& s, http::ResponseWriter& w, const http::Request& r, const Fout& f) {
    naar(w, r, "/instellingen?exportbericht=" + eenmaligBewaren(s, r, export_::FoutCode(f)) + std::string(kAnker));
}

// Returns a value from the allowed list or "puntkomma", so an absent or unknown choice neither
// fails the export nor reaches the stored setting.
std::string scheidingUit(std::string_view gepost) {
    for (std::string_view keuze : store::inst::kExportScheiding)
        if (gepost == keuze) return std::string(keuze);
    return "puntkomma";
}

// An uploaded archive waiting for its import, removed when it goes out of scope (and
// at the next start when the process is killed first).
class TijdelijkBestand {
  public:
    explicit TijdelijkBestand(const fs::path& dataMap) {
        auto [fd, pad] = export_::MaakImportBestand(dataMap);
        fd_ = fd;
        pad_ = pad.string();
    }
    // Also covers the early returns of vulMet, which leave the descriptor open. An empty path
    // means there is nothing to remove.
    ~TijdelijkBestand() {
        sluit();
        if (!pad_.empty()) ::unlink(pad_.c_str());
    }
    // A copy would close the same descriptor twice and remove the file while the other object
    // still uses it.
    TijdelijkBestand(const TijdelijkBestand&) = delete;
    TijdelijkBestand& operator=(const TijdelijkBestand&) = delete;

    bool gemaakt() const { return fd_ >= 0; }
    const std::string& pad() const { return pad_; }

    // Copies the upload in and closes the file; false on any read or write failure.
    bool vulMet(http::BodyReader bron) {
        char buf[1 << 16];
        for (;;) {
            const size_t n = bron.Read(buf, sizeof buf);
            if (n == 0) break;
            // write may take less than it is offered: if 40000 of 65536 bytes go out, the next
            // round starts at offset 40000 with 25536 left.
            for (size_t gedaan = 0; gedaan < n;) {
                const ssize_t k = ::write(fd_, buf + gedaan, n - gedaan);
                // A signal came before anything was written, so the same piece is offered again.
                if (k < 0 && errno == EINTR) continue;
                // Zero counts as a failure too, because the loop would otherwise make no progress
                // and never end.
                if (k <= 0) return false;
                gedaan += static_cast<size_t>(k);
            }
        }
        // Read gives 0 both at the end and on a broken upload, and Failed tells them apart. The
        // result of close counts as well, since a write error can surface only there.
        return !bron.Failed() && sluit();
    }

  private:
    // May be called twice: the second call finds -1 and reports success. The descriptor is
    // forgotten even when close fails, because its number may by then belong to another open file.
    bool sluit() {
        if (fd_ < 0) return true;
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }
    int fd_ = -1;
    std::string pad_;
};

}  // namespace

std::string leesbareGrootte(uint64_t bytes) {
    char buf[32];
    // Whole kilobytes plus one, so a small file never shows as 0: 0 bytes gives "1 kB", 1500 gives
    // "2 kB" and 1048575 gives "1024 kB". From 1048576 on it is "1.0 MB".
    if (bytes < (1u << 20))
        std::snprintf(buf, sizeof buf, "%llu kB", static_cast<unsigned long long>(bytes / 1024 + 1));
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1u << 20));
    return buf;
}

// Cuts by fixed position: the date at 0, the hour at 11, the minutes at 14. The example becomes
// "orvanta-export-2026-03-05-1407.zip". A text shorter than 14 characters makes substr throw.
std::string exportNaam(std::string_view lokaleTijd) {
    // "2026-03-05T14:07" -> "2026-03-05-1407"
    std::string naam(kPrefix);
    naam += lokaleTijd.substr(0, 10);
    naam += '-';
    naam += lokaleTijd.substr(11, 2);
    naam += lokaleTijd.substr(14, 2);
    return naam + ".zip";
}

namespace {

// The last export as its record keeps it: the file name, its size in bytes, and the
// rows and tables it holds, separated by blanks (the name has none).
struct LaatsteExport {
    std::string naam;
    uint64_t bytes = 0;
    int64_t regels = 0, tabellen = 0;  // below 0: not known
    std::string op;                    // stored-time form
};

// The order must match leesExportWaarde, which reads by position. The moment is left out because
// the stored record carries its own.
std::string exportWaarde(const LaatsteExport& e) {
    return e.naam + " " + std::to_string(e.bytes) + " " + std::to_string(e.regels) + " " + std::to_string(e.tabellen);
}

std::optional<LaatsteExport> leesExportWaarde(std::string_view waarde) {
    std::string_view delen[4];
    for (std::string_view& deel : delen) {
        // Without a further blank, find gives npos and the part runs to the end. Both limits are
        // needed, since remove_prefix past the end is undefined.
        const size_t eind = std::min(waarde.find(' '), waarde.size());
        deel = waarde.substr(0, eind);
        waarde.remove_prefix(std::min(eind + 1, waarde.size()));
    }
    // Text left after four parts means another format; the caller then falls back to the folder.
    if (!waarde.empty() || delen[0].empty()) return std::nullopt;
    const auto bytes = text::ParseInt(delen[1]), regels = text::ParseInt(delen[2]), tabellen = text::ParseInt(delen[3]);
    // Only the size is refused below 0, as it becomes unsigned. Negative counts are valid and mean
    // not known.
    if (!bytes || !regels || !tabellen || *bytes < 0) return std::nullopt;
    return LaatsteExport{std::string(delen[0]), static_cast<uint64_t>(*bytes), *regels, *tabellen, {}};
}

// The newest archive in the export folder, for a desk whose record of its last export is
// missing (an export made before an upgrade): its name, size and moment from the file.
std::optional<LaatsteExport> nieuwsteInMap(const fs::path& map) {
    std::optional<LaatsteExport> nieuwste;
    fs::file_time_type nieuwsteTijd;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop does not
    // start and the result is empty.
    for (fs::directory_iterator it(map, ec), eind; !ec && it != eind; it.increment(ec)) {
        const std::string naam = it->path().filename().string();
        if (!naam.starts_with(kPrefix) || !naam.ends_with(".zip") || !it->is_regular_file(ec)) continue;
        const auto tijd = it->last_write_time(ec);
        const auto bytes = it->file_size(ec);
        // A file whose size cannot be read is passed over, and increment resets ec so the scan
        // goes on. On equal times the first one found stays.
        if (ec || (nieuwste && tijd <= nieuwsteTijd)) continue;
        nieuwsteTijd = tijd;
        // The counts stay at -1 because the archive is not opened, and the page then shows no line
        // about rows. The file time moves to the system clock before it is written in stored form.
        nieuwste = LaatsteExport{naam, bytes, -1, -1,
                                 store::TijdTekst(std::chrono::time_point_cast<store::Moment::duration>(
                                     std::chrono::file_clock::to_sys(tijd)))};
    }
    return nieuwste;
}

std::optional<LaatsteExport> laatsteExport(const Server& s) {
    const auto record = store::HaalToestand(s.db(), store::toestand::Export);
    // A record that does not parse is treated like an absent one, so an odd value still leaves the
    // page with the newest archive.
    if (auto laatste = record ? leesExportWaarde(record->Waarde) : std::nullopt) {
        laatste->op = record->Op;
        return laatste;
    }
    return nieuwsteInMap(exportMap(s));
}

// Tries the fixed code first and the one-time text second; with neither, the result depends on
// what codeTekst gives for an empty code.
std::string foutTekst(const Server& s, const http::Request& r) {
    if (std::string tekst = codeTekst(s, r, "soevereiniteit.fout_", r.query.Get("exportfout")); !tekst.empty())
        return tekst;
    return codeTekst(s, r, "", instellingenEenmalig(s, r, "exportbericht"));
}

}  // namespace

tmpl::Map soevereiniteitData(const Server& s, const http::Request& r) {
    store::Store& db = s.db();
    const auto laatste = laatsteExport(s);
    return tmpl::Map{
        {"Melding", std::string(r.query.Get("export"))},
        {"Fout", foutTekst(s, r)},
        {"Laatst", laatste ? laatste->op : std::string()},
        {"Bestand", laatste ? laatste->naam : std::string()},
        {"Map", exportMap(s).string()},
        {"Grootte", laatste ? leesbareGrootte(laatste->bytes) : std::string()},
        {"Regels", laatste && laatste->regels >= 0
                       ? s.talen().T(s.taalVan(r, s.gebruikerUit(r).ID), "soevereiniteit.regels_tabellen",
                                     {{"regels", static_cast<int64_t>(laatste->regels)},
                                      {"tabellen", static_cast<int64_t>(laatste->tabellen)}})
                       : std::string()},
        {"Scheiding", db.Tekst(store::inst::ExportScheiding)},
    };
}

void soevereiniteitMaken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    // A box counts as ticked only when it posts exactly "1".
    const auto aan = [&](std::string_view veld) { return form->values.Get(veld) == "1"; };
    export_::ExportOpties opties{.versie = s.versie(),
                                 .scheiding = scheidingUit(form->values.Get("scheiding")),
                                 .bijlagen = aan("bijlagen"),
                                 .archief = aan("archief"),
                                 .geheimen = aan("geheimen"),
                                 .wachtwoord = std::string(form->values.Get("wachtwoordzin"))};
    // The secrets leave the desk under a passphrase of the requester's own choosing.
    if (opties.geheimen && !alleenBeheerder(s, w, r)) return;
    store::Store& db = s.db();
    // Saved before the export starts, so the choice stays for the next visit even when making the
    // archive fails.
    if (auto gezet = db.ZetInstelling(store::inst::ExportScheiding, opties.scheiding); !gezet)
        return interneFout(w, gezet.error(), "scheidingsteken bewaren");

    std::error_code ec;
    fs::create_directories(exportMap(s), ec);
    if (ec) return naarFoutCode(w, r, "map");
    const sla::Zone zone = store::Tijdzone(db);
    const auto nu = db.NuMoment();
    // Each export its own file: a second one in the same minute gets "-2" and so on.
    auto gemaakt = export_::MaakInMap(db, exportMap(s), exportNaam(store::InvoerTijd(nu, zone)), opties);
    if (!gemaakt) {
        log::Line("export: " + gemaakt.error().tekst());
        return naarFout(s, w, r, gemaakt.error());
    }
    // Taken from the file that was made, not from exportNaam, because the name may have gained a
    // "-2". The audit entry, the record and the download must all use the real one.
    const std::string naam = gemaakt->pad.filename().string();
    s.audit(r, "export.gemaakt", "soevereiniteit", 0, naam);
    const LaatsteExport laatste{naam,
                                static_cast<uint64_t>(gemaakt->grootte),
                                static_cast<int64_t>(gemaakt->regels),
                                static_cast<int64_t>(gemaakt->tabellen),
                                {}};
    // The archive and its audit entry exist by now. If the record cannot be saved, the page
    // reports that failure but the archive stays in the folder.
    if (auto z = store::ZetToestand(db, store::toestand::Export, store::ToestandSoort::ok, "", exportWaarde(laatste));
        !z) {
        log::Line("toestand van de export bewaren: " + z.error().tekst());
        return naar(w, r, "/instellingen?fout=opslaan#soevereiniteit");
    }
    naar(w, r, "/instellingen?export=gemaakt#soevereiniteit");
}

void soevereiniteitDownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, w, r)) return;
    // Keeps the last path element, then demands the export prefix and ".zip", so the request can
    // pick a name in the export folder but not another folder.
    const std::string naam(text::BaseName(r.PathValue("naam")));
    if (!naam.starts_with(kPrefix) || !naam.ends_with(".zip")) return http::Error(w, "onbekend bestand", 404);
    const fs::path pad = exportMap(s) / naam;
    struct stat st {};
    if (::stat(pad.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return http::Error(w, "dit exportbestand staat er niet meer", 404);
    // Written before sending, so a transfer that breaks off is in the audit log too.
    s.audit(r, "export.gedownload", "soevereiniteit", 0, naam);
    w.Header().Set("Content-Disposition", "attachment; filename=\"" + naam + "\"");
    w.Header().Set("Cache-Control", "no-store");
    http::ServeFile(w, r, pad.string(), "application/zip");
}

void soevereiniteitImporteren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    // The confirmation and the choice of a file are checked before anything is copied to disk.
    // When several files are posted, the first is used.
    if (form->values.Get("bevestigd") != "1") return naarFoutCode(w, r, "vinkje");
    const auto gekozen = gekozenBestanden(*form, "bestand");
    if (gekozen.empty()) return naarFoutCode(w, r, "bestand");
    const http::FormFile* bestand = gekozen.front();
    // Lives until the handler returns, so the uploaded archive is removed after success and
    // failure alike, and its path stays valid throughout Importeer.
    TijdelijkBestand tijdelijk(s.dataMap());
    if (!tijdelijk.gemaakt()) return naarFoutCode(w, r, "tijdelijk");
    if (!tijdelijk.vulMet(bestand->Open())) return naarFoutCode(w, r, "upload");

    auto uit = export_::Importeer(s.db(), tijdelijk.pad(), form->values.Get("wachtwoordzin"));
    if (!uit) {
        // The full error goes to the audit log and the server log, while the page gets just the
        // code of its class.
        s.audit(r, "import.mislukt", "soevereiniteit", 0, uit.error().tekst());
        log::Line("import: " + uit.error().tekst());
        return naarFout(s, w, r, uit.error());
    }
    s.audit(r, "import.gedaan", "soevereiniteit", 0, bestand->fileName);
    if (!uit->metWachtwoorden) {
        // The importing administrator is gone and no imported user has a password: say so
        // here, with the ways in, for the next page is the sign-in.
        const ImportUitslag uitslag = importUitslag(s, r, importUitslagWaarden(*uit));
        // The language is asked for with user id 0, since the account behind this request no
        // longer exists after the import.
        return render(
            s, w, "soevereiniteit_klaar",
            tmpl::Map{{"Taal", s.taalVan(r, 0)},
                      {"Rapport", uitslag.rapport},
                      {"Waarschuwingen", tmpl::List(uitslag.waarschuwingen.begin(), uitslag.waarschuwingen.end())},
                      {"Map", s.dataMap()}});
    }
    // The importing administrator and his session are gone: the sign-in page says what came in.
    const std::string referentie = importUitslagVoorAanmelding(s, *uit);
    // Without a reference the user still reaches the sign-in page, just without the summary.
    naar(w, r, referentie.empty() ? "/login" : "/login?import=" + referentie);
}

// Making and importing share the importeren lane, apart from ordinary requests such as the
// download. Both posts name the required right at the route as well as in the handler; the
// download relies on magBeheren alone, so that call must stay first there.
void routesSoevereiniteit(Server& s) {
    moet(s.route("POST /instellingen/soevereiniteit/maken", Bewaking::agent, Baan::importeren,
                 DeurRecht{"instellingen.beheren"}, op(s, soevereiniteitMaken)));
    moet(s.route("GET /instellingen/soevereiniteit/download/{naam}", Bewaking::agent, Baan::verzoek,
                 op(s, soevereiniteitDownload)));
    moet(s.route("POST " + std::string(kImportPad), Bewaking::agent, Baan::importeren,
                 DeurRecht{"instellingen.beheren"}, op(s, soevereiniteitImporteren)));
}

}  // namespace orvanta::web
