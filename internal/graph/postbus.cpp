/*
 * Reads and sends mail through Microsoft Graph. UitInstellingen or VoorPostbus builds a Config
 * from the settings; its token() picks the kind of token, and vraag carries the Graph requests.
 * HaalVanaf turns the unread inbox into records and hands back a callback that marks mail as read,
 * to be run after the mail has been taken in. Two things are shared between all Configs, each
 * under its own lock: the exchange of the shared mailbox's refresh token, and the mailboxes that
 * have to wait. Failures come back as values, not as exceptions.
 */
#include "graph/postbus.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "crypto/crypto.h"
#include "graph/graph.h"
#include "graph/hulp.h"
#include "htmltekst/htmltekst.h"
#include "http/client.h"
#include "log/log.h"
#include "text/text.h"

namespace orvanta::graph {

namespace {

using GeordendJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// 4 shifted by 20 bits is 4,194,304 bytes: the largest answer that a Graph request in vraag
// accepts, attachments in base64 included.
constexpr std::size_t kGraphAntwoord = 4u << 20;

// The callers join the parts of an address with "/", so a base that ends in one or more slashes
// would give a double slash.
std::string zonderSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Keeps error texts short: a long error page is cut at 200 bytes, without splitting a character.
std::string ingekort(std::string_view antwoord) {
    return KnipUtf8(text::Trim(antwoord), 200);
}

// Rotated refresh tokens of the shared mailbox are stored one at a time.
std::mutex gedeeldSlot;

// An exchange of the shared mailbox's own refresh token; a rotated one is kept. Without a
// token of its own the mailbox is read with the desk's delegated token, taken by the token
// service under its own lock: the desk's refresh token is never exchanged here, nor stored
// as the shared mailbox's.
Uitkomst<std::string> gedeeldToken(const Config& c) {
    // Held during the exchange too, not just while reading. Otherwise two tasks could exchange the
    // same refresh token, and the older answer could be the last one stored.
    std::unique_lock slot(gedeeldSlot);
    // Read under the lock: another task may have rotated the token since the configuration was made.
    const bool gedeeld = c.DB != nullptr && !c.Gebruiker.empty();
    // Without a store or a named mailbox there is no stored token to prefer, so the one in the
    // configuration is used, and a rotated one is then not saved.
    std::string refresh = gedeeld ? c.DB->Geheim(store::inst::MailRefresh) : c.Refresh;
    if (refresh.empty()) {
        // Released first because the token service takes a lock of its own; holding both would tie
        // the two together and could end in a deadlock.
        slot.unlock();
        if (c.Delegatie) return c.Delegatie();
        return fout("de gedeelde postbus is nog niet gekoppeld", FoutSoort::ongeldig);
    }
    auto v =
        PROBEER(Vernieuw(c.Login, c.Tenant, c.Client.empty() ? kPubliekeClient : std::string_view(c.Client), refresh));
    // A failure to save is only logged: the access token just received still works for this call.
    // Writing is skipped when the token did not change.
    if (gedeeld && v.refreshToken != refresh) {
        if (auto r = c.DB->ZetGeheim(store::inst::MailRefresh, v.refreshToken); !r)
            log::Line("vernieuwd token van de gedeelde postbus bewaren: " + r.error().tekst());
    }
    return v.accessToken;
}

// The mailboxes Microsoft asked to wait for (Retry-After), by lower-case address, until when.
std::mutex wachtSlot;
std::map<std::string, std::chrono::steady_clock::time_point> wachtTot;  // guarded by wachtSlot

std::optional<std::chrono::seconds> nogWachten(std::string_view adres) {
    std::lock_guard slot(wachtSlot);
    auto it = wachtTot.find(text::ToLower(adres));
    if (it == wachtTot.end()) return std::nullopt;
    const auto nu = std::chrono::steady_clock::now();
    // A wait that has passed is removed on the first look, so the map does not hold on to it.
    if (it->second <= nu) {
        wachtTot.erase(it);
        return std::nullopt;
    }
    // Rounded up, so a remaining 0.2 s is reported as 1 s and a mailbox that must still wait is
    // not told 0.
    return std::chrono::ceil<std::chrono::seconds>(it->second - nu);
}

void wachtVoor(std::string_view adres, std::chrono::seconds wacht) {
    std::lock_guard slot(wachtSlot);
    // The newest wait replaces an earlier one. The steady clock is used so that setting the system
    // time neither shortens nor stretches it.
    wachtTot[text::ToLower(adres)] = std::chrono::steady_clock::now() + wacht;
}

// Retry-After in seconds (the HTTP date form is not used by Graph); at most a day.
std::optional<std::chrono::seconds> leesRetryAfter(std::string_view waarde) {
    waarde = text::Trim(waarde);
    long long n = 0;
    auto [p, ec] = std::from_chars(waarde.data(), waarde.data() + waarde.size(), n);
    // The whole text must be a number of zero or more: "120" gives 120 seconds, but "120 s", "-5",
    // an empty value and a number too big for the type give none. The next line then turns 200000
    // into 86400.
    if (ec != std::errc() || p != waarde.data() + waarde.size() || n < 0) return std::nullopt;
    return std::chrono::seconds(std::min<long long>(n, 86400));
}

// Signs in as the app itself, with its secret and without a user. There is no refresh token in
// this road, so each call requests a new access token.
Uitkomst<std::string> appToken(const Config& c) {
    http::Values form;
    form.Add("client_id", c.Client);
    form.Add("client_secret", c.Geheim);
    // The ".default" scope asks for the permissions already granted to the app; this grant cannot
    // ask for them one by one.
    form.Add("scope", std::string(kGraphResource) + ".default");
    form.Add("grant_type", "client_credentials");
    http::ClientRequest v;
    v.method = "POST";
    v.url = zonderSlash(c.Login) + "/" + http::PathEscape(c.Tenant) + "/oauth2/v2.0/token";
    v.Form(form);
    v.timeout = 30s;
    v.maxAnswerBytes = 1u << 20;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "aanmelden bij Microsoft mislukt"));
    if (a->status >= 400)
        return fout("Microsoft geeft " + std::to_string(a->status) + " bij het aanmelden: " + ingekort(a->body),
                    FoutSoort::extern_);
    // Parsing without exceptions: a body that is not JSON becomes a discarded value, which is no
    // object, and so ends as the missing token below.
    GeordendJson j = GeordendJson::parse(a->body, nullptr, false);
    std::string token = j.is_object() ? tekstVeld(j, "access_token") : "";
    if (token.empty()) return fout("geen toegangstoken van Microsoft", FoutSoort::extern_);
    return token;
}

std::string utcTekst(std::chrono::system_clock::time_point t) {
    // Drops the fraction by rounding down: 07:08:09.9 becomes 07:08:09. As a lower bound this lets
    // in slightly more mail, and none at the border is missed.
    const auto s = std::chrono::floor<std::chrono::seconds>(t);
    const auto dag = std::chrono::floor<std::chrono::days>(s);
    const std::chrono::year_month_day ymd(dag);
    // What is left after the whole days is the time of day, so hours stay below 24.
    const std::chrono::hh_mm_ss tijd(s - dag);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(tijd.hours().count()), static_cast<long>(tijd.minutes().count()),
                  static_cast<long long>(tijd.seconds().count()));
    return buf;
}

GeordendJson ontvanger(std::string_view adres) {
    return GeordendJson{{"emailAddress", {{"address", adres}}}};
}

}  // namespace

Uitkomst<std::string> Config::token() const {
    // Two setups will do: a refresh token, or an app with tenant, client and secret all filled in.
    // One missing field of the three makes the second unusable.
    if (Refresh.empty() && (Tenant.empty() || Client.empty() || Geheim.empty()))
        return fout("Microsoft 365 is nog niet ingesteld", FoutSoort::ongeldig);
    if (Refresh.empty()) return appToken(*this);
    // A refresh token without a named mailbox is the desk's own, and its exchange is left to the
    // token service. A shared mailbox, or a configuration without that service, goes on to
    // gedeeldToken.
    if (Gebruiker.empty() && Delegatie) return Delegatie();
    return gedeeldToken(*this);
}

std::string Config::gebruikerPad(std::string_view adres) const {
    // The shared mailbox wins over the address passed in. Only when both are empty does the path
    // point to the signed-in account itself.
    if (!Gebruiker.empty()) return "/users/" + http::PathEscape(Gebruiker);
    if (!adres.empty()) return "/users/" + http::PathEscape(adres);
    return "/me";
}

Uitkomst<std::string> Config::vraag(std::string_view methode, const std::string& adres, const std::string& token,
                                    const std::string* jsonBody, std::chrono::seconds* wacht) const {
    http::ClientRequest v;
    v.method = std::string(methode);
    v.url = adres;
    // A null pointer means a request without a body, as with GET.
    if (jsonBody) v.Json(*jsonBody);
    v.headers.Set("Authorization", "Bearer " + token);
    v.timeout = 45s;
    v.maxAnswerBytes = kGraphAntwoord;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "Graph niet bereikbaar"));
    if (a->status >= 400) {
        // Only 429 and 503 can set `wacht`, and only with a readable Retry-After. In all other
        // cases it stays untouched, so the caller's starting value of zero means that no wait was
        // asked for.
        if (wacht != nullptr && (a->status == 429 || a->status == 503)) {
            if (auto w = leesRetryAfter(a->headers.Get("Retry-After"))) *wacht = *w;
        }
        // 401: Graph did not take the token; any other status is Graph's own refusal.
        return fout("Graph geeft " + std::to_string(a->status) + ": " + ingekort(a->body),
                    a->status == 401 ? FoutSoort::aanmelding : FoutSoort::extern_, a->status);
    }
    return std::move(a->body);
}

Uitkomst<Config::Gelezen> Config::HaalVanaf(std::string_view adres, std::chrono::system_clock::time_point vanaf) const {
    // Stops before a token is fetched, so a waiting mailbox causes no traffic at all. The wait is
    // kept per address and does not hold up other mailboxes.
    if (auto wacht = nogWachten(adres))
        return fout("Microsoft vraagt nog " + std::to_string(wacht->count()) + " s te wachten met deze postbus",
                    FoutSoort::extern_);
    const std::string token = PROBEER(this->token());
    std::string filter = "isRead eq false";
    // A time point at the epoch, the default value, means no lower bound: then all unread mail
    // counts.
    if (vanaf != std::chrono::system_clock::time_point{}) filter += " and receivedDateTime ge " + utcTekst(vanaf);
    http::Values q;
    q.Add("$filter", filter);
    // Names the fields LeesBerichten reads. A field it starts to use must be added here too, or it
    // will come out empty.
    q.Add("$select", "id,internetMessageId,subject,from,body,bodyPreview,hasAttachments,internetMessageHeaders");
    // At most 25 messages come in one pass and no further page is followed. The rest follows in
    // later passes, once these have been marked read and fall outside the filter.
    q.Add("$top", "25");
    std::chrono::seconds wacht{0};
    auto lijst =
        vraag("GET", Basis + gebruikerPad(adres) + "/mailFolders/inbox/messages?" + q.Encode(), token, nullptr, &wacht);
    if (!lijst) {
        // Remembered for the next call, which then stops at the check at the top.
        if (wacht.count() > 0) wachtVoor(adres, wacht);
        return std::unexpected(lijst.error());
    }
    const std::string& body = *lijst;
    Gelezen uit;
    for (Bericht& b : PROBEER(LeesBerichten(body))) {
        if (b.HeeftBijlagen) {
            // Without its attachments the mail waits, unread, for a later pass; so does the
            // mail after it, which would otherwise overtake it.
            auto gelezen = bijlagen(token, adres, b.ID, &wacht);
            if (!gelezen) {
                log::Line("bijlagen van mail in " + std::string(adres) + " ophalen: " + gelezen.error().tekst() +
                          "; de mail blijft ongelezen staan");
                if (wacht.count() > 0) wachtVoor(adres, wacht);
                // Keeps the reason under the message's id. If the third of five messages fails,
                // the first two are still returned and the last three wait.
                uit.onderbroken.emplace(b.ID, std::move(gelezen).error());
                break;
            }
            b.Bijlagen = std::move(*gelezen);
        }
        uit.berichten.push_back(std::move(b));
    }
    // Marking read is reported per message in the log: a message left unread comes back in
    // every pass (the intake passes over it by its record, but the mailbox keeps growing).
    Config c = *this;
    // The callback can run long after this call has returned, so it holds copies of the
    // configuration, the address and the token; `adres` is only a view on the caller's text.
    std::string postbus(adres);
    uit.markeerGelezen = [c, postbus, token](const std::vector<std::string>& ids) -> Leeg {
        const std::string gelezen = R"({"isRead":true})";
        // One message that cannot be marked does not stop the others, and the callback reports
        // success even then.
        for (const auto& id : ids) {
            auto r = c.vraag("PATCH", c.Basis + c.gebruikerPad(postbus) + "/messages/" + http::PathEscape(id), token,
                             &gelezen);
            if (!r) log::Line("mail in " + postbus + " als gelezen markeren: " + r.error().tekst());
        }
        return {};
    };
    return uit;
}

Uitkomst<std::vector<Bijlage>> Config::bijlagen(const std::string& token, std::string_view adres, std::string_view id,
                                                std::chrono::seconds* wacht) const {
    // An error from the request passes straight to the caller, with `wacht` filled in when Graph
    // asked for a pause.
    return LeesBijlagen(
        PROBEER(vraag("GET", Basis + gebruikerPad(adres) + "/messages/" + http::PathEscape(id) + "/attachments", token,
                      nullptr, wacht)));
}

std::string sendMailJson(const Config& c, std::string_view aan, std::string_view onderwerp, std::string_view inhoud,
                         const std::vector<std::string>& cc, std::string_view inhoudType, std::string_view logo,
                         std::string_view logoMime, std::string_view logoNaam) {
    GeordendJson bericht{{"subject", onderwerp},
                         {"body", {{"contentType", inhoudType.empty() ? "Text" : inhoudType}, {"content", inhoud}}},
                         {"toRecipients", GeordendJson::array({ontvanger(aan)})}};
    // The field is left out when there is no copy to send, not sent as an empty list. Attachments
    // are treated the same way below.
    if (!cc.empty()) {
        GeordendJson lijst = GeordendJson::array();
        for (const auto& a : cc) lijst.push_back(ontvanger(a));
        bericht["ccRecipients"] = lijst;
    }
    GeordendJson bijlagen = GeordendJson::array();
    // The logo goes along as an inline attachment with a content id, by which the HTML can show
    // it. Without a logo only the Config's own attachments remain.
    if (!logo.empty())
        bijlagen.push_back({{"@odata.type", "#microsoft.graph.fileAttachment"},
                            {"name", logoNaam},
                            {"contentType", logoMime},
                            {"contentBytes", crypto::Base64Encode(logo)},
                            {"contentId", "logo@brennick"},
                            {"isInline", true}});
    for (const auto& b : c.Bijlagen)
        bijlagen.push_back({{"@odata.type", "#microsoft.graph.fileAttachment"},
                            {"name", b.Naam},
                            {"contentType", b.Mime.empty() ? "application/octet-stream" : b.Mime},
                            {"contentBytes", crypto::Base64Encode(b.Data)}});
    if (!bijlagen.empty()) bericht["attachments"] = bijlagen;
    // Subject and text can hold bytes that are not valid UTF-8. In its strict default dump would
    // throw on them; here they are replaced and the mail is still sent.
    return GeordendJson{{"message", bericht}, {"saveToSentItems", true}}.dump(-1, ' ', false,
                                                                              GeordendJson::error_handler_t::replace);
}

Leeg Config::verstuur(std::string_view van, std::string_view aan, std::string_view onderwerp, std::string_view inhoud,
                      const std::vector<std::string>& cc, std::string_view inhoudType, std::string_view logo,
                      std::string_view logoMime, std::string_view logoNaam) const {
    const std::string token = PROBEER(this->token());
    const std::string body = sendMailJson(*this, aan, onderwerp, inhoud, cc, inhoudType, logo, logoMime, logoNaam);
    // No `wacht` is passed, so a Retry-After on sending is not remembered and only shows as an
    // error.
    PROBEER(vraag("POST", Basis + gebruikerPad(van) + "/sendMail", token, &body));
    return {};
}

Leeg Config::VerstuurMetLogo(std::string_view van, std::string_view aan, std::string_view onderwerp,
                             std::string_view html, const std::vector<std::string>& cc, std::string_view logoBase64,
                             std::string_view logoMime, std::string_view logoNaam) const {
    auto bytes = crypto::Base64Decode(logoBase64);
    // A logo that is not valid base64 is taken to be the image bytes themselves and used as it
    // stands.
    const std::string logo = bytes ? *bytes : std::string(logoBase64);
    return verstuur(van, aan, onderwerp, html, cc, "HTML", logo, logoMime, logoNaam);
}

Config UitInstellingen(store::InstellingSchrijver& db) {
    Config c;
    // Borrowed, not owned: the store must live longer than the Config, as gedeeldToken reads and
    // writes through it.
    c.DB = &db;
    c.Basis = zonderSlash(db.InstellingOf(store::inst::GraphBasis, kStandaardGraph));
    c.Login = zonderSlash(db.InstellingOf(store::inst::GraphLogin, kStandaardLogin));
    c.Refresh = db.Geheim(store::inst::MsRefresh);
    // The token of the device-code sign-in goes first; the separate mail token only counts when
    // that one is empty.
    if (c.Refresh.empty()) c.Refresh = db.Geheim(store::inst::GraphRefresh);
    c.Tenant = db.Instelling(store::inst::GraphTenant);
    c.Client = db.Instelling(store::inst::GraphClient);
    c.Geheim = db.Geheim(store::inst::GraphGeheim);
    return c;
}

Config VoorPostbus(store::InstellingSchrijver& db, std::string_view adres) {
    Config c = UitInstellingen(db);
    const std::string gedeeld = db.Instelling(store::inst::MailGedeeldAdres);
    if (!gedeeld.empty() && text::ToLower(gedeeld) == text::ToLower(adres)) {
        // Also set when the mailbox has no token of its own. gedeeldToken then finds MailRefresh
        // empty and asks the token service for the desk's token, while the path still points to
        // this mailbox.
        c.Gebruiker = gedeeld;
        if (std::string r = db.Geheim(store::inst::MailRefresh); !r.empty()) {
            c.Refresh = r;
            // A refresh token is only exchanged by the client it was given to.
            if (std::string k = db.Instelling(store::inst::MailClient); !k.empty()) c.Client = k;
        }
    }
    return c;
}

namespace {

// The "value" list of a Graph answer; an error when the answer has none.
Uitkomst<GeordendJson> waardeLijst(std::string_view body) {
    // Parsed without exceptions, and the type is checked before the member is read, so odd input
    // ends in the error below.
    GeordendJson j = GeordendJson::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("value") || !j["value"].is_array())
        return fout("onleesbaar antwoord van Graph", FoutSoort::extern_);
    return std::move(j["value"]);
}

}  // namespace

Uitkomst<std::vector<Bericht>> LeesBerichten(std::string_view body) {
    const GeordendJson lijst = PROBEER(waardeLijst(body));
    std::vector<Bericht> uit;
    for (const auto& m : lijst) {
        // An entry that is no object is skipped; the messages around it are still read.
        if (!m.is_object()) continue;
        Bericht b;
        // A field that is missing or no text becomes empty and does not reject the message, so a
        // caller can meet a record without an id or sender.
        b.ID = tekstVeld(m, "id");
        b.MessageID = tekstVeld(m, "internetMessageId");
        b.Onderwerp = tekstVeld(m, "subject");
        if (auto van = m.find("from"); van != m.end() && van->is_object() && van->contains("emailAddress")) {
            b.Van = tekstVeld((*van)["emailAddress"], "address");
            b.VanNaam = tekstVeld((*van)["emailAddress"], "name");
        }
        std::string tekst;
        if (auto inhoud = m.find("body"); inhoud != m.end() && inhoud->is_object()) {
            tekst = tekstVeld(*inhoud, "content");
            if (text::ToLower(tekstVeld(*inhoud, "contentType")) == "html") {
                tekst = htmltekst::Tekst(tekst);
                // HTML with only pictures leaves no text after conversion; Graph's own preview
                // then takes its place.
                if (text::Trim(tekst).empty()) tekst = tekstVeld(m, "bodyPreview");
            }
        }
        b.Tekst = std::string(text::Trim(tekst));
        // Anything but a real boolean leaves the default of the record, and HaalVanaf only fetches
        // attachments when this is true.
        if (auto heeft = m.find("hasAttachments"); heeft != m.end() && heeft->is_boolean()) b.HeeftBijlagen = *heeft;
        if (auto koppen = m.find("internetMessageHeaders"); koppen != m.end() && koppen->is_array())
            for (const auto& k : *koppen)
                // The list runs top to bottom; the topmost of a name is the one added last,
                // by the server nearest to us, and is the one kept.
                if (k.is_object()) b.Koppen.emplace(text::ToLower(tekstVeld(k, "name")), tekstVeld(k, "value"));
        uit.push_back(std::move(b));
    }
    return uit;
}

Uitkomst<std::vector<Bijlage>> LeesBijlagen(std::string_view body) {
    const GeordendJson lijst = PROBEER(waardeLijst(body));
    std::vector<Bijlage> uit;
    for (const auto& a : lijst) {
        if (!a.is_object()) continue;
        const std::string naam = tekstVeld(a, "name"), bytes = tekstVeld(a, "contentBytes");
        // Not every attachment carries its bytes: an attached message or a link to a file has
        // none. Those are passed over, as are entries without a name.
        if (naam.empty() || bytes.empty()) continue;
        auto data = crypto::Base64Decode(bytes);
        // Content that cannot be decoded, or decodes to nothing, is left out without an error, so
        // the result can be shorter than Graph's list.
        if (!data || data->empty()) continue;
        uit.push_back({naam, tekstVeld(a, "contentType"), std::move(*data)});
    }
    return uit;
}

}  // namespace orvanta::graph
