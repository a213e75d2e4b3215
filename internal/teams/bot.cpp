/*
 * Sends a text into a Teams conversation as the bot, in a fixed order: blank arguments are
 * refused, the service address is checked, and only then is a token fetched and the message
 * posted. An address that fails the check therefore costs no request. The check is the built-in
 * host list unless a replacement function has been installed; that replaceable function is the
 * shared state here, guarded by a mutex. Failures come back as Uitkomst errors for the caller to
 * pass on.
 */
#include "teams/bot.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "http/client.h"
#include "teams/intern.h"
#include "teams/opmaak.h"
#include "text/text.h"

namespace orvanta::teams {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBotTenant = "botframework.com";
constexpr std::string_view kBotScope = "https://api.botframework.com/.default";
constexpr std::string_view kOngeldigAdres = "het service-adres van dit gesprek is geen adres van de botdienst";

// The Bot Framework's service hosts: exact names, and domains whose sub-hosts count.
constexpr std::array<std::string_view, 4> kBotHosts{
    "smba.trafficmanager.net",
    "smba.infra.gcc.teams.microsoft.com",
    "smba.infra.gov.teams.microsoft.us",
    "smba.infra.dod.teams.microsoft.us",
};
// The leading dot is needed because these are compared as suffixes: "x.botframework.com" matches,
// while "botframework.com" and "xbotframework.com" do not.
constexpr std::array<std::string_view, 2> kBotDomeinen{".botframework.com", ".botframework.azure.us"};

// Held just to copy or replace the pointer, not while a check runs.
std::mutex toetsMu;
std::shared_ptr<const std::function<bool(std::string_view)>> adresToets;  // guarded by toetsMu; null: the list

// Copies the shared_ptr under the lock and calls the function after releasing it. The copy keeps
// the function alive if another thread replaces it meanwhile, and a check that itself calls
// ZetBotAdresToets does not deadlock.
bool adresMag(std::string_view adres) {
    std::shared_ptr<const std::function<bool(std::string_view)>> f;
    {
        std::lock_guard slot(toetsMu);
        f = adresToets;
    }
    return f ? (*f)(adres) : BotServiceAdresToegestaan(adres);
}

// The message activity: exactly these three members, no sender, recipient or reply-to id.
std::string activiteitJson(std::string_view tekst) {
    nlohmann::ordered_json a{{"type", "message"}, {"text", text::TrimUnicode(tekst)}, {"textFormat", "markdown"}};
    // With the replace handler, invalid UTF-8 in the text becomes U+FFFD; the default handler
    // would throw here.
    return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The id is trimmed, so a setting of only white space counts as not set in Ingesteld; the secret
// is used exactly as stored.
Config UitInstellingen(store::InstellingLezer& db) {
    return {std::string(text::Trim(db.Instelling(store::inst::BotAppID))), db.Geheim(store::inst::BotGeheim),
            intern::adresInstelling(db, store::inst::BotLogin, kStandaardLogin)};
}

Uitkomst<std::string> Config::token() const {
    if (!Ingesteld()) return fout("de Teams-bot is nog niet ingesteld", FoutSoort::ongeldig);
    http::Values form;
    form.Add("grant_type", "client_credentials");
    form.Add("client_id", AppID);
    form.Add("client_secret", Geheim);
    form.Add("scope", std::string(kBotScope));
    http::ClientRequest v;
    v.method = "POST";
    v.url = Login + "/" + std::string(kBotTenant) + "/oauth2/v2.0/token";
    v.Form(form);
    v.timeout = 30s;
    v.maxAnswerBytes = 1u << 20;
    // The form carries the client secret, so a redirect must not take it to another host.
    v.followRedirects = false;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "aanmelden bij de botdienst mislukt"));
    if (a->status >= 400) return fout("de botdienst geeft " + std::to_string(a->status), FoutSoort::extern_);
    // Parsing without exceptions turns a body that is not JSON into a discarded value instead of a
    // throw.
    const std::string token = intern::tekstVeld(nlohmann::json::parse(a->body, nullptr, false), "access_token");
    if (token.empty()) return fout("geen toegangstoken van de botdienst", FoutSoort::extern_);
    return token;
}

Leeg Config::Stuur(std::string_view serviceAdres, std::string_view conversatie, std::string_view tekst) const {
    if (text::Trim(serviceAdres).empty() || text::Trim(conversatie).empty())
        return fout("dit ticket heeft geen Teams-gesprek", FoutSoort::ongeldig);
    // The bearer token goes to this address: never to a host outside the Bot Framework.
    if (!adresMag(serviceAdres)) return fout(std::string(kOngeldigAdres), FoutSoort::ongeldig);
    // Must stay below the address check, so that no token is requested for an address that is
    // refused.
    const std::string tok = PROBEER(token());
    http::ClientRequest v;
    v.method = "POST";
    v.url = intern::zonderSlash(serviceAdres) + "/v3/conversations/" + PadSegment(conversatie) + "/activities";
    v.Json(activiteitJson(tekst));
    v.headers.Set("Authorization", "Bearer " + tok);
    v.timeout = 30s;
    v.maxAnswerBytes = 1u << 20;
    // Only the host in serviceAdres was checked; following a redirect could carry the bearer token
    // to one that was not.
    v.followRedirects = false;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "Teams niet bereikbaar"));
    if (a->status < 400) return {};
    std::string_view begin = std::string_view(a->body).substr(0, 512);
    return fout("Teams geeft " + std::to_string(a->status) + ": " + std::string(text::Trim(begin)), FoutSoort::extern_);
}

bool BotServiceAdresToegestaan(std::string_view adres) {
    constexpr std::string_view schema = "https://";
    if (adres.size() < schema.size()) return false;
    // Scheme and host are compared in lower case. The unsigned char parameter matters:
    // std::tolower is undefined for negative values other than EOF.
    std::string laag(adres);
    std::ranges::transform(laag, laag.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!laag.starts_with(schema)) return false;
    std::string_view rest = std::string_view(laag).substr(schema.size());
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // The part after the last colon must be "443" or empty, so "host:443" and "host:" pass and
    // "host:8443" fails. A user part such as "a:b@host" also fails here, since "b@host" is not a
    // port; "a@host" falls on the character test below.
    if (auto dubbel = host.rfind(':'); dubbel != std::string_view::npos) {
        if (host.substr(dubbel + 1) != "443" && dubbel + 1 != host.size()) return false;
        host = host.substr(0, dubbel);
    }
    // Only plain host names: no user part, no escapes, no backslashes that some clients read as "/".
    if (host.empty() || !std::ranges::all_of(host, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        }))
        return false;
    // Searches the whole address, path and query included, where the host test above does not
    // look.
    if (adres.find('\\') != std::string_view::npos) return false;
    if (std::ranges::find(kBotHosts, host) != kBotHosts.end()) return true;
    return std::ranges::any_of(kBotDomeinen, [&](std::string_view d) { return host.ends_with(d); });
}

// An empty function is stored as a null pointer, which adresMag reads as the built-in list. A
// check already running finishes with the function it copied.
void ZetBotAdresToets(std::function<bool(std::string_view)> toets) {
    std::lock_guard slot(toetsMu);
    adresToets = toets ? std::make_shared<const std::function<bool(std::string_view)>>(std::move(toets)) : nullptr;
}

}  // namespace orvanta::teams
