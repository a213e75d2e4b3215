/*
 * Keeps one table that pairs route patterns with the lane their requests wait in. baanVan looks a
 * pattern up and patronenMetBaan lists them all from the same rows, so a route added to the table
 * is known to both at once. The table is constant and needs no locking.
 */
#include "web/banen.h"

#include <array>
#include <utility>

namespace orvanta::web {
namespace {

// The size is written by hand. A row too many does not compile; a row too few leaves an entry with
// an empty pattern, which patronenMetBaan would return as well.
constexpr std::array<std::pair<std::string_view, Baan>, 36> kBanen = {{
    {"POST /tickets/{nummer}/concept", Baan::ai},
    {"POST /tickets/{nummer}/concept/verstuur", Baan::ai},
    {"POST /koppelingen/ai/modellen", Baan::ai},
    {"POST /koppelingen/bron", Baan::kennis},
    {"POST /koppelingen/bron/{id}/indexeren", Baan::kennis},
    {"POST /koppelingen/upload", Baan::kennis},
    {"POST /instellingen/https/letsencrypt", Baan::koppeling},
    {"POST /instellingen/https/vernieuwen", Baan::koppeling},
    {"POST /koppelingen/updates", Baan::koppeling},
    {"POST /koppelingen/updates/installeren", Baan::koppeling},
    {"POST /koppelingen/smtp/test", Baan::koppeling},
    {"POST /koppelingen/mail/gedeeld/test", Baan::koppeling},
    {"POST /koppelingen/intune/test", Baan::koppeling},
    {"POST /koppelingen/import/uitvoeren", Baan::koppeling},
    {"POST /koppelingen/import/rechten", Baan::koppeling},
    {"POST /koppelingen/gebruikers/sync", Baan::koppeling},
    {"POST /koppelingen/gebruikers/fotos", Baan::koppeling},
    {"POST /koppelingen/ms/start", Baan::koppeling},
    {"POST /koppelingen/ms/poll", Baan::koppeling},
    {"POST /koppelingen/ms/consent", Baan::koppeling},
    {"POST /koppelingen/ms/kies", Baan::koppeling},
    {"POST /koppelingen/ms/klaar", Baan::koppeling},
    {"POST /koppelingen/ms/functies", Baan::koppeling},
    {"POST /koppelingen/ms/account", Baan::koppeling},
    {"POST /koppelingen/ms/rechten", Baan::koppeling},
    {"POST /koppelingen/ms/controle", Baan::koppeling},
    {"POST /koppelingen/ms/test", Baan::koppeling},
    {"POST /koppelingen/ms/kanaal", Baan::koppeling},
    {"POST /koppelingen/ms/kanaal/nu", Baan::koppeling},
    {"POST /koppelingen/teams-chat", Baan::koppeling},
    {"POST /koppelingen/teams-chat/poll", Baan::koppeling},
    {"POST /koppelingen/remote/aan", Baan::koppeling},
    {"POST /koppelingen/remote/los", Baan::koppeling},
    {"POST /koppelingen/remote/verwijder", Baan::koppeling},
    {"POST /koppelingen/remote/vernieuw", Baan::koppeling},
    {"GET /login/microsoft/terug", Baan::koppeling},
}};

}  // namespace

// The comparison is on exact text, method and placeholder names included: "POST
// /koppelingen/bron/{id}/indexeren" is found, the same path with a real id is not.
std::optional<Baan> baanVan(std::string_view patroon) {
    for (const auto& [p, baan] : kBanen)
        if (p == patroon) return baan;
    return std::nullopt;
}

// The views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> patronenMetBaan() {
    std::vector<std::string_view> uit;
    for (const auto& [p, baan] : kBanen) uit.push_back(p);
    return uit;
}

}  // namespace orvanta::web
