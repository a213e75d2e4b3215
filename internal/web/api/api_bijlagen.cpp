// The REST API's attachment routes: list, upload and download of a ticket's files.
// They are the ticket's ordinary attachments: same folder layout and table as the
// files added on the ticket page, so each side shows the other's files.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "store/apigegevens.h"
#include "store/bijlagen.h"
#include "store/store.h"
#include "text/text.h"
#include "web/api/api.h"
#include "web/api/api_intern.h"
#include "web/bestanden.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

using json = nlohmann::ordered_json;

constexpr uint64_t kAPIBijlageCap = 20ull << 20;    // twice the ticket page's cap
constexpr uint64_t kAPIFormGeheugen = 25ull << 20;  // the rest of a form goes to temporary files

json apiBijlage(const store::APIBijlage& b) {
    json j;
    j["id"] = b.ID;
    j["naam"] = b.Naam;
    j["mime"] = b.Mime;
    j["bytes"] = b.Bytes;
    j["created_at"] = b.CreatedAt;
    j["url"] = "/api/v1/bijlagen/" + std::to_string(b.ID);
    return j;
}

bool isMultipart(const http::Request& r) {
    auto mt = http::ParseMediaType(r.headers.Get("Content-Type"));
    return mt && mt->type == "multipart/form-data";
}

}  // namespace

void apiLijstBijlagen(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto t = apiTicketVoor(s, w, r, token, kAlleenEigenTeamZien);
    if (!t) return;
    auto bijlagen = store::APIBijlagen(s.db(), t->ID);
    if (!bijlagen) return apiStoreFout(s, r, w, bijlagen.error(), "bijlagen van " + t->Nummer + " lezen");
    json lijst = json::array();
    for (const auto& b : *bijlagen) lijst.push_back(apiBijlage(b));
    apiJSON(w, 200, apiTelLijst("bijlagen", std::move(lijst)));
}

void apiUploadBijlage(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto t = apiTicketVoor(s, w, r, token, kAlleenEigenTeamZien);
    if (!t) return;
    auto form = isMultipart(r) ? r.ParseForm(kAPIFormGeheugen) : Uitkomst<const http::Form*>(nullptr);
    if (!form || !*form) return apiFout(w, 400, "formulier", "Verwacht een multipart-upload met het veld bestand.");
    const http::FormFile* bestand = (*form)->File("bestand");
    if (!bestand) return apiFout(w, 400, "bestand", "Geen bestand meegestuurd.");
    const std::string naam = uploadNaam(bestand->fileName);
    auto map = store::UploadMap(s.db(), t->Nummer);
    if (!map) return apiStoreFout(s, r, w, map.error(), "map van " + t->Nummer, "opslag");
    // bewaarUpload leaves no file behind on any error, also not over the cap.
    auto opgeslagen = bewaarUpload(bestand->Open(), *map, naam, kAPIBijlageCap);
    if (!opgeslagen) {
        if (isTeGroot(opgeslagen.error())) return apiFout(w, 413, "te_groot", "Een bijlage mag hoogstens 20 MB zijn.");
        return apiStoreFout(s, r, w, opgeslagen.error(), "bijlage bij " + t->Nummer + " bewaren", "opslag");
    }
    const std::string pad = "uploads/" + t->Nummer + "/" + std::filesystem::path(opgeslagen->pad).filename().string();
    const auto bytes = static_cast<int64_t>(opgeslagen->bytes);
    auto id = store::VoegBijlage(s.db(), t->ID, 0, naam, pad, bestand->contentType, bytes);
    if (!id) {
        std::error_code ec;
        std::filesystem::remove(opgeslagen->pad, ec);
        return apiStoreFout(s, r, w, id.error(), "bijlage bij " + t->Nummer + " vastleggen", "opslag");
    }
    apiAudit(s, r, token, "api.bijlage", t->ID, naam);
    apiJSON(w, 201, apiBijlage({*id, naam, bestand->contentType, bytes, ""}));
}

void apiDownloadBijlage(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    const int64_t id = text::ParseInt(r.PathValue("id")).value_or(0);
    auto b = store::APIBijlageVan(s.db(), id);
    if (!b && !b.error().is(FoutSoort::geenRijen))
        return apiStoreFout(s, r, w, b.error(), "bijlage " + std::to_string(id) + " lezen");
    // Another team's file answers exactly as a file that does not exist.
    if (!b || !tokenMagTeam(token, b->TeamID)) return apiFout(w, 404, "niet_gevonden", "Bijlage bestaat niet.");
    // The stored path keeps "/" on every platform; the path type makes it native.
    const std::filesystem::path data(s.dataMap());
    const std::string pad = (data / std::filesystem::path(b->Pad).make_preferred()).string();
    std::error_code ec;
    if (!binnenMap(pad, (data / "uploads").string()) || !std::filesystem::is_regular_file(pad, ec))
        return apiFout(w, 404, "niet_gevonden", "Bestand ontbreekt op schijf.");
    serveerBestand(w, r, pad, b->Naam, false);
}

}  // namespace orvanta::web
