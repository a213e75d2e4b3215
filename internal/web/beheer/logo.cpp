/*
 * Stores, removes and serves the organisation's logo. The file in the logo folder and two
 * settings, its name and a version, are the state these handlers share. An upload passes its
 * checks first, then the file is written, and only then do the settings change; a removal deletes
 * the file before it clears the name. Serving looks up the name on each request, so a change takes
 * effect without a restart.
 */
#include "web/beheer/logo.h"

#include <date/tz.h>

#include <filesystem>
#include <system_error>

#include "http/files.h"
#include "log/log.h"
#include "mail/logo.h"
#include "platform/system.h"
#include "store/kalender.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/bestanden.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogoWeigering = "Alleen een beheerder kan dit.";

fs::path logoMap(const Server& s) {
    return fs::path(s.dataMap()) / "logo";
}

// An empty naam means that no logo is in use. The two settings are written separately, and a
// failure of either is logged without being passed to the caller.
void zetLogo(const Server& s, std::string_view naam) {
    store::LogBijFout(s.db().ZetInstelling(store::inst::OrganisatieLogo, naam), "logo-instelling");
    store::LogBijFout(s.db().ZetInstelling(store::inst::LogoVersie, logoVersie(s.db())), "logoversie");
}

}  // namespace

std::string logoExtensie(std::string_view naam) {
    size_t punt = naam.rfind('.');
    // The search starts at the last dot: in "map.png/logo" a slash follows it, so the dot belongs
    // to a folder and there is no extension.
    if (punt == std::string_view::npos || naam.find_first_of("/\\", punt) != std::string_view::npos) return {};
    std::string ext = text::ToLower(naam.substr(punt));
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".svg") return ext;
    return {};
}

std::string logoVersie(store::Store& db) {
    // Cut to whole seconds, because %S would print a finer time with decimals and the result would
    // no longer be fourteen digits.
    const auto nu = std::chrono::floor<std::chrono::seconds>(db.NuMoment());
    const sla::Zone zone = store::Tijdzone(db);
    if (zone.IsUTC()) return date::format("%Y%m%d%H%M%S", nu);
    return date::format("%Y%m%d%H%M%S", zone.Intern()->to_local(nu));
}

void logoUploaden(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), kLogoWeigering)) return;
    // Larger than kMaxLogo, so a file just over the logo limit still parses and gets the size
    // message from ReadAll below.
    auto form = r.ParseForm(4u << 20);
    const http::FormFile* bestand = form ? (*form)->File("logo") : nullptr;
    if (!bestand) return naar(w, r, "/instellingen?fout=logo#organisatie");
    // Only the extension of the uploaded name is used: "Huisstijl.SVG" is stored as "logo.svg", so
    // the sender does not choose the path.
    const std::string ext = logoExtensie(bestand->fileName);
    if (ext.empty()) return naar(w, r, "/instellingen?fout=logosort#organisatie");
    auto inhoud = bestand->ReadAll(kMaxLogo);
    if (!inhoud) return naar(w, r, "/instellingen?fout=logogroot#organisatie");

    std::error_code fout;
    fs::create_directories(logoMap(s), fout);
    // An existing folder is no error above, so this runs on each upload. The mode is set
    // separately because the umask may have narrowed it at creation.
    if (!fout) fs::permissions(logoMap(s), fs::perms(0755), fout);
    if (fout) {
        return interneFout(w, Fout(fout.message()), "logomap aanmaken");
    }
    // Written under a temporary name and renamed, so a failed write leaves the old logo
    // whole. Mail readers and a front web server may read it: 0644.
    const std::string naam = "logo" + ext;
    // Must come before zetLogo: on failure the old name and version stay in force. The same
    // extension replaces the old file, another one leaves it in place.
    if (auto geschreven = platform::WriteFileAtomic(logoMap(s) / naam, *inhoud, 0644); !geschreven) {
        return interneFout(w, geschreven.error(), "logo opslaan");
    }
    zetLogo(s, naam);
    s.audit(r, "logo.opgeslagen", "instellingen", 0, naam);
    naar(w, r, "/instellingen?melding=logo#organisatie");
}

void logoVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), kLogoWeigering)) return;
    // HeeftLogo holds only for a plain file name inside the logo folder: nothing else is removed.
    if (s.db().HeeftLogo()) {
        std::error_code genegeerd;
        // Needs the name from the setting, so it must run before zetLogo clears it. An error is
        // ignored, as the cleared setting takes the logo out of use anyway.
        fs::remove(logoMap(s) / s.db().Instelling(store::inst::OrganisatieLogo), genegeerd);
    }
    zetLogo(s, "");
    naar(w, r, "/instellingen?melding=logoweg#organisatie");
}

void logoServer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // A temporary redirect, so that the same address can give a real logo later.
    if (!s.db().HeeftLogo()) return http::Redirect(w, r, "/static/icon-256.png", 307);
    const std::string naam = s.db().Instelling(store::inst::OrganisatieLogo);
    w.Header().Set("Cache-Control", "no-store, must-revalidate");
    // An SVG can contain scripts; the sandbox header keeps them from running when the logo is
    // opened as a page.
    sandboxKop(w);
    http::ServeFile(w, r, (logoMap(s) / naam).string(), mail::logoMime(naam));
}

// GET is open because the logo must also load without a session, as in mail. The two posts admit
// agents, and their handlers then check the right to manage.
void routesLogo(Server& s) {
    moet(s.route("POST /instellingen/logo", Bewaking::agent, Baan::verzoek, op(s, logoUploaden)));
    moet(s.route("POST /instellingen/logo/verwijderen", Bewaking::agent, Baan::verzoek, op(s, logoVerwijderen)));
    moet(s.route("GET /logo", Bewaking::open, Baan::verzoek, op(s, logoServer)));
}

}  // namespace orvanta::web
