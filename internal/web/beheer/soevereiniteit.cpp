#include "web/beheer/soevereiniteit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "export/importeer.h"
#include "export/installatie.h"
#include "http/files.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/kalender.h"
#include "store/teams.h"
#include "store/tijd.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "orvanta-export-";
constexpr std::string_view kAnker = "#soevereiniteit";

fs::path exportMap(const Server& s) {
    return fs::path(s.dataMap()) / "exports";
}

bool magBeheren(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    return magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                       i18n::foutmelding::Instellingen);
}

void naarFout(http::ResponseWriter& w, const http::Request& r, std::string_view tekst) {
    naar(w, r, "/instellingen?exportfout=" + urlTekst(tekst) + std::string(kAnker));
}

std::string scheidingUit(std::string_view gepost) {
    for (std::string_view keuze : store::inst::kExportScheiding)
        if (gepost == keuze) return std::string(keuze);
    return "puntkomma";
}

// A temporary file that is removed when it goes out of scope.
class TijdelijkBestand {
  public:
    TijdelijkBestand() {
        std::string sjabloon = (fs::temp_directory_path() / "orvanta-import-XXXXXX.zip").string();
        fd_ = ::mkstemps(sjabloon.data(), 4);
        if (fd_ >= 0) pad_ = sjabloon;
    }
    ~TijdelijkBestand() {
        sluit();
        if (!pad_.empty()) ::unlink(pad_.c_str());
    }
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
            for (size_t gedaan = 0; gedaan < n;) {
                const ssize_t k = ::write(fd_, buf + gedaan, n - gedaan);
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return false;
                gedaan += static_cast<size_t>(k);
            }
        }
        return !bron.Failed() && sluit();
    }

  private:
    bool sluit() {
        if (fd_ < 0) return true;
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }
    int fd_ = -1;
    std::string pad_;
};

std::string rapportTekst(const export_::ImportResultaat& uit) {
    std::string rapport;
    for (const export_::Tabel& t : export_::Tabellen()) {
        const auto regels = uit.regels.find(t.Naam);
        if (regels == uit.regels.end() || regels->second <= 0) continue;
        if (!rapport.empty()) rapport += ", ";
        rapport += t.Naam + ": " + std::to_string(regels->second);
    }
    return rapport;
}

std::string waarschuwingenTekst(const export_::ImportResultaat& uit) {
    std::string tekst;
    for (const std::string& w : uit.waarschuwingen) tekst += (tekst.empty() ? "" : " | ") + w;
    return tekst;
}

}  // namespace

std::string urlTekst(std::string_view tekst) {
    std::string regel(tekst);
    for (char& c : regel)
        if (c == '\n' || c == '\r') c = ' ';
    return http::QueryEscape(regel);
}

std::string leesbareGrootte(uint64_t bytes) {
    char buf[32];
    if (bytes < (1u << 20))
        std::snprintf(buf, sizeof buf, "%llu kB", static_cast<unsigned long long>(bytes / 1024 + 1));
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1u << 20));
    return buf;
}

std::string exportNaam(std::string_view lokaleTijd) {
    // "2026-03-05T14:07" -> "2026-03-05-1407"
    std::string naam(kPrefix);
    naam += lokaleTijd.substr(0, 10);
    naam += '-';
    naam += lokaleTijd.substr(11, 2);
    naam += lokaleTijd.substr(14, 2);
    return naam + ".zip";
}

tmpl::Map soevereiniteitData(const Server& s, const http::Request& r) {
    store::Store& db = s.db();
    return tmpl::Map{
        {"Melding", std::string(r.query.Get("export"))},
        {"Fout", std::string(r.query.Get("exportfout"))},
        {"Laatst", db.Instelling(store::inst::ExportLaatst)},
        {"Bestand", db.Instelling(store::inst::ExportBestand)},
        {"Map", exportMap(s).string()},
        {"Grootte", db.Instelling(store::inst::ExportGrootte)},
        {"Regels", db.Instelling(store::inst::ExportRegels)},
        {"Scheiding", db.Tekst(store::inst::ExportScheiding)},
        {"Rapport", std::string(r.query.Get("rapport"))},
        {"Waarschuwingen", std::string(r.query.Get("waarschuwingen"))},
    };
}

void soevereiniteitMaken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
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
    if (auto gezet = db.ZetInstelling(store::inst::ExportScheiding, opties.scheiding); !gezet)
        return interneFout(w, gezet.error(), "scheidingsteken bewaren");

    std::error_code ec;
    fs::create_directories(exportMap(s), ec);
    if (ec) return naar(w, r, "/instellingen?exportfout=Map+aanmaken+lukte+niet#soevereiniteit");
    const sla::Zone zone = store::Tijdzone(db);
    const auto nu = db.NuMoment();
    // Each export its own file: a second one in the same minute gets "-2" and so on.
    auto gemaakt = export_::MaakInMap(db, exportMap(s), exportNaam(store::InvoerTijd(nu, zone)), opties);
    if (!gemaakt) {
        log::Line("export: " + gemaakt.error().tekst());
        return naarFout(w, r, gemaakt.error().tekst());
    }
    const std::string naam = gemaakt->pad.filename().string();
    s.audit(r, "export.gemaakt", "soevereiniteit", 0, naam);
    bool bewaard = true;
    const auto zet = [&](const store::InstellingDef& def, const std::string& waarde) {
        if (auto z = db.ZetInstelling(def, waarde); !z) {
            log::Line("export-instelling " + std::string(def.sleutel) + ": " + z.error().tekst());
            bewaard = false;
        }
    };
    zet(store::inst::ExportLaatst, store::LokaleTijdTekst(nu, zone));
    zet(store::inst::ExportBestand, naam);
    zet(store::inst::ExportGrootte, leesbareGrootte(gemaakt->grootte));
    zet(store::inst::ExportRegels,
        std::to_string(gemaakt->regels) + " regels uit " + std::to_string(gemaakt->tabellen) + " tabellen");
    if (!bewaard) return naar(w, r, "/instellingen?fout=opslaan#soevereiniteit");
    naar(w, r, "/instellingen?export=gemaakt#soevereiniteit");
}

void soevereiniteitDownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, w, r)) return;
    const std::string naam(text::BaseName(r.PathValue("naam")));
    if (!naam.starts_with(kPrefix) || !naam.ends_with(".zip")) return http::Error(w, "onbekend bestand", 404);
    const fs::path pad = exportMap(s) / naam;
    struct stat st {};
    if (::stat(pad.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return http::Error(w, "dit exportbestand staat er niet meer", 404);
    s.audit(r, "export.gedownload", "soevereiniteit", 0, naam);
    w.Header().Set("Content-Disposition", "attachment; filename=\"" + naam + "\"");
    w.Header().Set("Cache-Control", "no-store");
    http::ServeFile(w, r, pad.string(), "application/zip");
}

void soevereiniteitImporteren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    if (form->values.Get("bevestigd") != "1")
        return naar(w, r,
                    "/instellingen?exportfout=Zet+eerst+het+vinkje+dat+je+weet+wat+importeren+doet#soevereiniteit");
    const auto gekozen = gekozenBestanden(*form, "bestand");
    if (gekozen.empty()) return naar(w, r, "/instellingen?exportfout=Kies+een+exportbestand#soevereiniteit");
    const http::FormFile* bestand = gekozen.front();
    TijdelijkBestand tijdelijk;
    if (!tijdelijk.gemaakt())
        return naar(w, r, "/instellingen?exportfout=Tijdelijk+bestand+maken+lukte+niet#soevereiniteit");
    if (!tijdelijk.vulMet(bestand->Open()))
        return naar(w, r, "/instellingen?exportfout=Uploaden+mislukte#soevereiniteit");

    auto uit = export_::Importeer(s.db(), tijdelijk.pad(), form->values.Get("wachtwoordzin"));
    if (!uit) {
        s.audit(r, "import.mislukt", "soevereiniteit", 0, uit.error().tekst());
        return naarFout(w, r, uit.error().tekst());
    }
    s.audit(r, "import.gedaan", "soevereiniteit", 0, bestand->fileName);
    if (!uit->metWachtwoorden) {
        // The importing administrator is gone and no imported user has a password: say so
        // here, with the ways in, for the next page is the sign-in.
        tmpl::List waarschuwingen(uit->waarschuwingen.begin(), uit->waarschuwingen.end());
        return render(s, w, "soevereiniteit_klaar",
                      tmpl::Map{{"Taal", s.taalVan(r, 0)},
                                {"Rapport", rapportTekst(*uit)},
                                {"Waarschuwingen", std::move(waarschuwingen)},
                                {"Map", s.dataMap()}});
    }
    naar(w, r,
         "/instellingen?export=geimporteerd&rapport=" + urlTekst(rapportTekst(*uit)) +
             "&waarschuwingen=" + urlTekst(waarschuwingenTekst(*uit)) + std::string(kAnker));
}

void routesSoevereiniteit(Server& s) {
    moet(s.route("POST /instellingen/soevereiniteit/maken", Bewaking::agent, op(s, soevereiniteitMaken)));
    moet(s.route("GET /instellingen/soevereiniteit/download/{naam}", Bewaking::agent, op(s, soevereiniteitDownload)));
    moet(s.route("POST " + std::string(kImportPad), Bewaking::agent, op(s, soevereiniteitImporteren)));
}

}  // namespace orvanta::web
