/*
 * Reads and writes Teams chats through Microsoft Graph. Each operation of ChatConfig that sends a
 * request first obtains a token, then makes its request under Basis and turns the JSON answer into
 * plain structs. Reads share vraag, while Stuur builds its own POST. Message HTML coming in passes
 * through schoon, and text going out through Opmaakt. The methods are const and leave the
 * configuration as it was.
 */
#include "teams/chat.h"

#include <array>
#include <nlohmann/json.hpp>

#include "graph/graph.h"
#include "http/client.h"
#include "mstoken/mstoken.h"
#include "teams/intern.h"
#include "teams/opmaak.h"
#include "text/text.h"

namespace orvanta::teams {

namespace {

using namespace intern;
using namespace std::chrono_literals;

constexpr size_t kGraphAntwoord = 4u << 20;

// Trims before cutting, so white space at the start of an answer does not use up the 200 that an
// error message may quote.
std::string kort(std::string_view antwoord) {
    return graph::KnipUtf8(text::Trim(antwoord), 200);
}

}  // namespace

// The resource is joined to each permission without a separator, so kGraphResource has to end in
// "/". offline_access takes no such prefix: it is an OpenID Connect scope, and the one that makes
// the sign-in service issue a refresh token.
std::string StandaardChatScope() {
    const std::string graph(graph::kGraphResource);
    return graph + "Chat.ReadWrite " + graph + "User.Read " + graph + "User.ReadBasic.All offline_access";
}

std::string kiesRefresh(store::InstellingLezer& db) {
    std::string t = db.Geheim(store::inst::MsRefresh);
    return t.empty() ? db.Geheim(store::inst::TeamsRefresh) : t;
}

// Keeps a plain pointer to `db`, which must outlive the configuration and its copies. Because DB
// is set, token() uses the token service, and Refresh then serves only to show that the account is
// linked. Scope stays empty, which selects the default.
ChatConfig ChatUitInstellingen(store::InstellingSchrijver& db) {
    ChatConfig c;
    c.DB = &db;
    c.Account = std::string(text::Trim(db.Instelling(store::inst::TeamsAccount)));
    c.Tenant = std::string(text::Trim(db.Instelling(store::inst::TeamsTenant)));
    c.Refresh = kiesRefresh(db);
    c.Login = adresInstelling(db, store::inst::GraphLogin, graph::kStandaardLogin);
    c.Basis = adresInstelling(db, store::inst::GraphBasis, graph::kStandaardGraph);
    return c;
}

// Has two routes: with DB the token service supplies the token, without it the refresh token is
// exchanged here directly. Both need Tenant and Refresh filled, although the first route does not
// pass Refresh on.
Uitkomst<std::string> ChatConfig::token() const {
    if (Tenant.empty() || Refresh.empty()) return fout("de Teams-chat is nog niet gekoppeld", FoutSoort::ongeldig);
    const std::string scope = Scope.empty() ? StandaardChatScope() : Scope;
    if (DB != nullptr) return mstoken::Haal(*DB, Login, Tenant, scope);
    http::Values form;
    form.Add("grant_type", "refresh_token");
    form.Add("client_id", std::string(graph::kPubliekeClient));
    form.Add("refresh_token", Refresh);
    form.Add("scope", scope);
    json j = json::parse(PROBEER(graph::postForm(graph::TokenAdres(Login, Tenant), form)), nullptr, false);
    // Tested before access_token, so that a refusal reports the description from the answer and
    // not just a missing token.
    if (!tekstVeld(j, "error").empty())
        return fout("aanmelden mislukt: " + tekstVeld(j, "error_description"), FoutSoort::extern_);
    std::string access = tekstVeld(j, "access_token");
    if (access.empty()) return fout("geen toegangstoken van Microsoft", FoutSoort::extern_);
    return access;
}

// A transport error is passed on as http::Send gave it, without the "Teams niet bereikbaar" that
// post and Stuur put with theirs.
Uitkomst<std::string> ChatConfig::vraag(const std::string& tok, const std::string& adres) const {
    http::ClientRequest v;
    v.url = adres;
    v.headers.Set("Authorization", "Bearer " + tok);
    v.headers.Set("Accept", "application/json");
    v.timeout = 45s;
    v.maxAnswerBytes = kGraphAntwoord;
    auto a = PROBEER(http::Send(v));
    // Has to come before the general test, which would also catch 429 and report it as an ordinary
    // failure.
    if (a.status == 429)
        return fout("Microsoft beperkt het aantal verzoeken; volgende ronde opnieuw", FoutSoort::extern_);
    if (a.status >= 400)
        return fout("Microsoft geeft " + std::to_string(a.status) + ": " + kort(a.body), FoutSoort::extern_);
    // The explicit move is needed: a member of a local is not moved implicitly on return, and the
    // body can be 4 MiB.
    return std::move(a.body);
}

Uitkomst<std::string> ChatConfig::post(const std::string& tok, const std::string& adres,
                                       const std::string& body) const {
    http::ClientRequest v;
    v.method = "POST";
    v.url = adres;
    v.Json(body);
    v.headers.Set("Authorization", "Bearer " + tok);
    v.timeout = 20s;
    v.maxAnswerBytes = kGraphAntwoord;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "Teams niet bereikbaar"));
    if (a->Ok()) return std::move(a->body);
    std::string tekst(text::Trim(a->body));
    // The ellipsis marks a real cut: an answer of 240 bytes is quoted whole, one of 241 is
    // shortened.
    if (tekst.size() > 240) tekst = graph::KnipUtf8(tekst, 240) + "…";
    return fout("Teams gaf status " + std::to_string(a->status) + ": " + tekst, FoutSoort::extern_);
}

Uitkomst<graph::Profiel> ChatConfig::Wie() const {
    const std::string tok = PROBEER(token());
    const std::string antwoord = PROBEER(vraag(tok, Basis + "/me?$select=id,displayName,mail,userPrincipalName"));
    const json j = PROBEER(leesJson(antwoord));
    // Filled by position, so the order must follow the members of graph::Profiel: id, name,
    // address.
    graph::Profiel p{tekstVeld(j, "id"), tekstVeld(j, "displayName"), tekstVeld(j, "mail")};
    // Graph gives null for mail when the account has none; the sign-in name then stands in.
    if (p.adres.empty()) p.adres = tekstVeld(j, "userPrincipalName");
    return p;
}

Uitkomst<std::string> ChatConfig::Email(std::string_view gebruikerID) const {
    const std::string_view id = text::Trim(gebruikerID);
    if (id.empty()) return std::string();
    const std::string tok = PROBEER(token());
    const std::string antwoord =
        PROBEER(vraag(tok, Basis + "/users/" + PadSegment(id) + "?$select=mail,userPrincipalName"));
    const json j = PROBEER(leesJson(antwoord));
    std::string adres = tekstVeld(j, "mail");
    return adres.empty() ? tekstVeld(j, "userPrincipalName") : adres;
}

Uitkomst<std::vector<Chat>> ChatConfig::Chats() const {
    const std::string tok = PROBEER(token());
    const std::string antwoord = PROBEER(vraag(tok, Basis + "/me/chats?$top=50&$select=id,topic,chatType"));
    const json j = PROBEER(leesJson(antwoord));
    std::vector<Chat> uit;
    // Again by position: ID, Soort, Titel. Graph has a topic only for group chats, so Titel can be
    // empty.
    for (const auto& c : waarden(j))
        uit.push_back({tekstVeld(c, "id"), tekstVeld(c, "chatType"), tekstVeld(c, "topic")});
    return uit;
}

Uitkomst<std::vector<Bericht>> ChatConfig::Berichten(std::string_view chatID) const {
    const std::string tok = PROBEER(token());
    const std::string antwoord = PROBEER(vraag(tok, Basis + "/chats/" + PadSegment(chatID) + "/messages?$top=20"));
    return LeesChatBerichten(antwoord, chatID);
}

// Needs no token or connection, so a stored answer can be read the same way as a fresh one. The
// messages keep the order of the answer.
Uitkomst<std::vector<Bericht>> LeesChatBerichten(std::string_view antwoord, std::string_view chatID) {
    const json j = PROBEER(leesJson(antwoord));
    std::vector<Bericht> uit;
    for (const auto& m : waarden(j)) {
        Bericht b;
        b.ChatID = std::string(chatID);
        b.ID = tekstVeld(m, "id");
        b.Tekst = schoon(inhoud(m));
        // std::tie assigns in order, so afzender must return the name first and the id second.
        std::tie(b.VanNaam, b.VanID) = afzender(m);
        b.Tijd = moment(tekstVeld(m, "createdDateTime"));
        uit.push_back(std::move(b));
    }
    return uit;
}

// Differs from post in more than the body: it waits 45 seconds instead of 20 and accepts a status
// below 400 instead of only 2xx.
Leeg ChatConfig::Stuur(std::string_view chatID, std::string_view tekst) const {
    const std::string tok = PROBEER(token());
    json body{{"body", {{"contentType", "html"}, {"content", Opmaakt(tekst)}}}};
    http::ClientRequest v;
    v.method = "POST";
    v.url = Basis + "/chats/" + PadSegment(chatID) + "/messages";
    // Invalid UTF-8 in the text is replaced rather than making dump throw.
    v.Json(body.dump(-1, ' ', false, json::error_handler_t::replace));
    v.headers.Set("Authorization", "Bearer " + tok);
    v.timeout = 45s;
    v.maxAnswerBytes = kGraphAntwoord;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "Teams niet bereikbaar"));
    if (a->status < 400) return {};
    return fout("Teams geeft " + std::to_string(a->status) + ": " + kort(std::string_view(a->body).substr(0, 512)),
                FoutSoort::extern_);
}

// Works in stages. "<p>Hoi <b>Jan</b></p><p>2 &lt; 3</p>" first gets a line end for each <p> and
// loses each </p>; then the scan drops <b> and </b>; then &lt; becomes "<". Trimming removes the
// first line end, which leaves "Hoi Jan" and "2 < 3" on two lines.
std::string schoon(std::string_view html) {
    // Tags first, entities last: a "&lt;" the sender typed must stay text, and never
    // open a stretch that is then removed as a tag.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTags{{
        {"<div>", "\n"},
        {"</div>", ""},
        {"<p>", "\n"},
        {"</p>", ""},
        {"<br>", "\n"},
        {"<br/>", "\n"},
        {"<br />", "\n"},
    }};
    // Decoded in a single pass: "&amp;lt;" gives "&lt;" and not "<", because the "&" just written
    // is not read again. Running one replacement after another over the whole text would decode it
    // twice.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntiteiten{{
        {"&nbsp;", " "},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
    }};
    // One pass from left to right; at each position the first matching pair wins.
    auto vervang = [](std::string_view in, const auto& paren) {
        std::string uit;
        for (size_t i = 0; i < in.size();) {
            bool gevonden = false;
            for (const auto& [van, naar] : paren) {
                if (in.substr(i).starts_with(van)) {
                    uit += naar;
                    i += van.size();
                    gevonden = true;
                    break;
                }
            }
            // Copies byte by byte; the patterns are ASCII, so multi-byte UTF-8 characters come
            // through intact.
            if (!gevonden) uit += in[i++];
        }
        return uit;
    };
    std::string tekst = vervang(html, kTags);
    std::string zonderTags;
    // Copies what lies between tags: "x<b>y</b>z" yields "x", "y" and "z". A "<" with no ">" after
    // it is not a tag, so the rest of the text is kept from there, "<" included.
    for (size_t i = 0; i < tekst.size();) {
        const size_t open = tekst.find('<', i);
        const size_t dicht = open == std::string::npos ? std::string::npos : tekst.find('>', open);
        if (dicht == std::string::npos) {
            zonderTags.append(tekst, i);
            break;
        }
        zonderTags.append(tekst, i, open - i);
        i = dicht + 1;
    }
    tekst = vervang(zonderTags, kEntiteiten);
    // Each round removes one line end from a run of three or more, so five shrink to four, three
    // and then two, where the search finds nothing and the loop ends.
    for (size_t p; (p = tekst.find("\n\n\n")) != std::string::npos;) tekst.erase(p, 1);
    // Comes last because an opening <p> or <div> leaves a line end at the front, and a decoded
    // &nbsp; may leave a space at either end.
    return std::string(text::TrimUnicode(tekst));
}

}  // namespace orvanta::teams
