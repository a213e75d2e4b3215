/*
 * Trades the stored refresh token for an access token at the token endpoint and writes back a
 * refresh token that differs from the one sent. The order is fixed: lock, read, post, check the
 * answer, store. A refused or unusable answer returns before the store step and so leaves the
 * settings as they were.
 */
#include "mstoken/mstoken.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "graph/graph.h"
#include "log/log.h"

namespace orvanta::mstoken {

namespace {

std::mutex& haalMu() {
    static std::mutex mu;
    return mu;
}

// The first stored refresh token, in the order of preference.
std::string refreshToken(store::InstellingLezer& db) {
    // Haal writes renewed tokens under MsRefresh, the first entry here, so after one renewal the
    // other two are no longer consulted.
    for (const store::InstellingDef* def :
         {&store::inst::MsRefresh, &store::inst::GraphRefresh, &store::inst::TeamsRefresh})
        if (auto t = db.Geheim(*def); !t.empty()) return t;
    return {};
}

std::string tekstVeld(const nlohmann::json& j, const char* veld) {
    auto it = j.find(veld);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Uitkomst<std::string> Haal(store::InstellingSchrijver& db, std::string_view basis, std::string_view tenant,
                           std::string_view scope) {
    // Taken before the stored token is read: a caller that waited here then sends the token the
    // previous caller stored, not an outdated one.
    std::lock_guard lock(haalMu());
    const std::string verstuurd = refreshToken(db);
    if (verstuurd.empty()) return fout("Microsoft 365 is nog niet gekoppeld", FoutSoort::ongeldig);
    http::Values form;
    form.Add("grant_type", "refresh_token");
    form.Add("client_id", graph::ClientID(db));
    form.Add("refresh_token", verstuurd);
    if (!scope.empty()) form.Add("scope", std::string(scope));
    std::string antwoord = PROBEER(graph::postForm(graph::TokenAdres(basis, tenant), form));
    nlohmann::json j = nlohmann::json::parse(antwoord, nullptr, false);
    // Text that is not JSON parses to a discarded value without throwing; as an empty object it
    // yields empty fields below and ends in "geen toegangstoken van Microsoft".
    if (!j.is_object()) j = nlohmann::json::object();
    if (!tekstVeld(j, "error").empty())
        return fout("aanmelden mislukt: " + tekstVeld(j, "error_description"), FoutSoort::extern_);
    std::string access = tekstVeld(j, "access_token");
    if (access.empty()) return fout("geen toegangstoken van Microsoft", FoutSoort::extern_);
    if (std::string nieuw = tekstVeld(j, "refresh_token"); !nieuw.empty() && nieuw != verstuurd) {
        // The old token usually stays valid for a while, so this exchange still counts;
        // a failed write is logged and the next call sends the old token again.
        if (auto bewaard = db.ZetGeheim(store::inst::MsRefresh, nieuw); !bewaard)
            log::Line("[mstoken] vernieuwd token bewaren: " + bewaard.error().tekst());
    }
    return access;
}

}  // namespace orvanta::mstoken
