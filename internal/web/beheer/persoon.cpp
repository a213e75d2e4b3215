// The personal-data download and erasure of one person.
#include "web/beheer/persoon.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "export/zip.h"
#include "log/log.h"
#include "store/accountbeheer.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/persoonexport.h"
#include "store/privacy.h"
#include "store/store.h"
#include "text/text.h"
#include "web/beheer/agenten.h"
#include "web/bestanden.h"
#include "web/functies.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace fs = std::filesystem;

// The file at `pad` when it is a plain file (no link) strictly inside `map`.
bool leesbaarBinnen(const fs::path& pad, const fs::path& map) {
    if (!binnenMap(pad.string(), map.string())) return false;
    std::error_code ec;
    return fs::symlink_status(pad, ec).type() == fs::file_type::regular;
}

// Copies the file into a new entry; a file that does not open gets no entry.
void kopieer(export_::ZipStroom& zip, const fs::path& pad, const std::string& naam) {
    std::ifstream in(pad, std::ios::binary);
    if (!in || !zip.Begin(naam)) return;
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        if (!zip.Schrijf({buffer, static_cast<size_t>(in.gcount())})) return;
}

// "foto" with the stored file's extension, lowered.
std::string fotoNaam(std::string_view pad) {
    const std::string_view naam = text::BaseName(pad);
    const size_t punt = naam.rfind('.');
    return punt == std::string_view::npos ? "foto" : "foto" + text::ToLower(naam.substr(punt));
}

void schrijfArchief(const Server& s, http::ResponseWriter& w, const store::PersoonExport& e) {
    const fs::path data(s.db().Data());
    export_::ZipStroom zip([&](std::string_view d) { return w.Write(d); });
    if (zip.Begin("gegevens.json")) zip.Schrijf(store::ExportJSON(e));
    // The photo only from the photo folder: a path brought in from elsewhere could name any
    // file of the data folder, the key among them.
    if (!e.Foto.empty()) {
        const fs::path foto = (data / fs::path(e.Foto, fs::path::generic_format)).lexically_normal();
        if (leesbaarBinnen(foto, data / "avatars")) kopieer(zip, foto, fotoNaam(e.Foto));
    }
    const fs::path uploads = data / "uploads";
    for (size_t n = 0; n < e.Bijlagen.size(); ++n) {
        const auto& b = e.Bijlagen[n];
        const fs::path relatief(b.Pad, fs::path::generic_format);
        // Stored paths are relative to the data folder or to its uploads folder.
        for (const fs::path& kandidaat : {data / relatief, uploads / relatief}) {
            const fs::path pad = kandidaat.lexically_normal();
            if (!leesbaarBinnen(pad, uploads)) continue;
            kopieer(
                zip, pad,
                "bijlagen/" + veiligeZipNaam(b.Ticket) + "/" + std::to_string(n + 1) + "-" + veiligeZipNaam(b.Naam));
            break;
        }
    }
    zip.Sluit();
}

}  // namespace

std::string veiligeZipNaam(std::string_view naam) {
    std::string uit;
    for (size_t i = 0; i < naam.size(); ++i) {
        if (naam.compare(i, 2, "..") == 0) {
            uit += '_';
            ++i;
        } else if (naam[i] == '/' || naam[i] == '\\' || naam[i] == ':') {
            uit += '_';
        } else {
            uit += naam[i];
        }
    }
    return uit.empty() ? "bestand" : uit;
}

bool naamBevestigd(std::string_view getypt, std::string_view naam) {
    const std::string a = text::ToLower(text::TrimUnicode(getypt));
    return !a.empty() && a == text::ToLower(text::TrimUnicode(naam));
}

void persoonExport(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magGebruikersBeheren(s, w, r)) return;
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    // Also the download: it holds his audit entries with their addresses.
    if (beheerderBeschermd(s, w, r, *id)) return;
    auto e = store::ExporteerPersoon(s.db(), *id);
    if (!e) return storeFout(w, e.error(), "gegevens van een persoon");
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    store::MaakLeesbaar(*e, [&](std::string_view sectie, std::string_view tekst) {
        return codeTekst(s.talen(), taal, sectie == "tijdlijn" ? "geschiedenis." : "audit.detail.", tekst);
    });
    s.audit(r, "avg.export", "gebruiker", *id, "");
    const auto vandaag = store::LokaleDatum(s.db().NuMoment(), store::Tijdzone(s.db()));
    char datum[16];
    std::snprintf(datum, sizeof datum, "%04d-%02u-%02u", static_cast<int>(vandaag.year()),
                  static_cast<unsigned>(vandaag.month()), static_cast<unsigned>(vandaag.day()));
    const std::string naam = "gegevens-" + std::to_string(*id) + "-" + datum + ".zip";
    w.Header().Set("Content-Type", "application/zip");
    w.Header().Set("Content-Disposition", "attachment; filename=\"" + naam + "\"");
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(200);
    w.Flush();  // from here the archive streams: no file is held whole in memory
    schrijfArchief(s, w, *e);
}

void persoonWissen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magGebruikersBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    store::Store& db = s.db();
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    auto account = store::HaalGebruiker(db, *id);
    if (!account) return storeFout(w, account.error(), "account");
    if (*id == s.gebruikerUit(r).ID) return naar(w, r, "/gebruikers?fout=zelf");
    if (beheerderBeschermd(s, w, r, *id)) return;
    if (!naamBevestigd(form->values.Get("bevestiging"), account->Naam))
        return naar(w, r, "/gebruikers?fout=bevestiging");
    auto gewist = store::WisPersoon(db, *id);
    if (!gewist) {
        log::Line("persoon wissen: " + gewist.error().tekst());
        // The one refusal the administrator can act on is named; the rest is in the log.
        const bool laatste = gewist.error().kern() == store::kLaatsteBeheerder;
        return naar(w, r, laatste ? "/gebruikers?fout=wissen&reden=laatste_beheerder" : "/gebruikers?fout=wissen");
    }
    s.audit(r, "avg.gewist", "gebruiker", *id,
            std::to_string(gewist->Tickets) + " tickets en " + std::to_string(gewist->Reacties) +
                " reacties aangepast, " + std::to_string(gewist->Bijlagen) + " bijlagen verwijderd, " +
                std::to_string(gewist->Apparaten) + " apparaten zonder eigenaar");
    naar(w, r, "/gebruikers?melding=gewist");
}

void routesPersoon(Server& s) {
    moet(s.route("GET /gebruikers/{id}/gegevens", Bewaking::agent, Baan::verzoek, op(s, persoonExport)));
    moet(s.route("POST /gebruikers/{id}/wissen", Bewaking::agent, Baan::verzoek, op(s, persoonWissen)));
}

}  // namespace orvanta::web
