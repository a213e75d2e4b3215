/*
 * Speaks OAuth 2.0 with the Microsoft sign-in service as a public client: no form sent here holds
 * a client secret. Each flow fills a form, sends it with postForm and judges the answer by its
 * JSON fields. For a device code, StartDeviceCodeMetScope yields the code that the caller passes
 * to PollDeviceCode until it stops waiting; Vernieuw later trades the refresh token. For a browser
 * sign-in, Challenge and LoginAdres come first and LoginInwisselen last, with the same verifier
 * and return address. LeesClaims and WieMetToken then tell who signed in. Nothing is kept between
 * calls.
 */
#include "graph/graph.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "graph/hulp.h"
#include "http/client.h"
#include "log/log.h"
#include "store/gebruiker.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::graph {

namespace {

using json = nlohmann::json;

constexpr std::string_view kUserAgent = "Orvanta/0.1.0";
// 1 << 20 is 1,048,576 bytes: the answer limit given to both the token requests and the profile
// request.
constexpr size_t kMaxAntwoord = 1u << 20;
constexpr std::string_view kMaxFout = "Microsoft is niet bereikbaar";

std::string basisZonderSlash(std::string_view basis) {
    while (basis.ends_with('/')) basis.remove_suffix(1);
    return std::string(basis);
}

// "organizations" lets in work and school accounts of any tenant, but no personal ones.
std::string tenantOf(std::string_view tenant) {
    return tenant.empty() ? "organizations" : std::string(tenant);
}
// Only a truly empty text falls back to the public client; a text of spaces would be sent as it
// is, which is why ClientID trims the setting first.
std::string clientOf(std::string_view client) {
    return client.empty() ? std::string(kPubliekeClient) : std::string(client);
}

std::string endpoint(std::string_view basis, std::string_view tenant, std::string_view wat) {
    return basisZonderSlash(basis) + "/" + http::PathEscape(tenantOf(tenant)) + "/oauth2/v2.0/" + std::string(wat);
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Plain range checks, so the outcome does not depend on the locale and bytes outside ASCII fail.
// An international domain name therefore has to be given in its "xn--" form.
bool isLetterOfCijfer(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters, digits and "-" (not first or last), 1 to 63 characters.
bool isDomeinLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::ranges::all_of(label, [](char c) { return isLetterOfCijfer(c) || c == '-'; });
}

// Walks the labels from dot to dot. "a.nl" passes; "nl" has no dot, and "a..nl" and "a.nl." each
// have an empty label, so all three are refused.
bool isDomeinNaam(std::string_view naam) {
    if (naam.size() > 253 || naam.find('.') == std::string_view::npos) return false;
    size_t begin = 0;
    for (;;) {
        const size_t punt = naam.find('.', begin);
        // At the last label `punt` is npos; the length then is still huge after subtracting
        // `begin`, and substr cuts it to the rest of the name.
        if (!isDomeinLabel(naam.substr(begin, punt - begin))) return false;
        if (punt == std::string_view::npos) break;
        begin = punt + 1;
    }
    // A last label of digits only makes an IP address, not a domain.
    const std::string_view laatste = naam.substr(naam.rfind('.') + 1);
    return !std::ranges::all_of(laatste, [](char c) { return c >= '0' && c <= '9'; });
}

// The answer as a JSON object; anything else counts as an object without fields.
json leesObject(std::string_view tekst) {
    // The `false` turns exceptions off: broken JSON yields a discarded value, which is no object.
    // Callers then find their fields empty and end in their own error for a missing code or token.
    json j = json::parse(tekst, nullptr, false);
    return j.is_object() ? j : json::object();
}

std::string graphRecht(std::string_view naam) {
    return std::string(kGraphResource) + std::string(naam);
}

}  // namespace

// Fractions are cut off, so 3599.9 gives 3599. Booleans, null, arrays and objects give 0, the same
// as an absent field, so a caller cannot tell a real 0 from a missing one.
int64_t getalVeld(const json& j, const char* veld) {
    auto it = j.find(veld);
    if (it == j.end()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number()) return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) {
        try {
            // stoll throws on text without a leading number and on one too large for 64 bits; both
            // become 0. It stops at the first character that is no digit, so "3600s" still gives
            // 3600.
            return std::stoll(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::string MailScope() {
    return graphRecht("Mail.ReadWrite") + " " + graphRecht("Mail.Send") + " offline_access openid profile";
}

std::string LoginScope() {
    return "openid profile email " + graphRecht("User.Read");
}

// Joins the chosen permissions with single spaces, the separator OAuth prescribes. With all four
// false the result is still usable: User.Read, offline_access, openid and profile.
std::string ScopeVoor(bool mail, bool chat, bool kanaalLezen, bool kanaalPosten) {
    std::vector<std::string> delen;
    if (mail) {
        delen.push_back(graphRecht("Mail.ReadWrite"));
        delen.push_back(graphRecht("Mail.Send"));
    }
    if (chat) delen.push_back(graphRecht("Chat.ReadWrite"));
    if (kanaalLezen) delen.push_back(graphRecht("ChannelMessage.Read.All"));
    if (kanaalPosten) delen.push_back(graphRecht("ChannelMessage.Send"));
    // The Teams workers read a sender's address from the directory; reading another user
    // than oneself needs a directory permission.
    if (chat || kanaalLezen || kanaalPosten) delen.push_back(graphRecht("User.ReadBasic.All"));
    // offline_access is what makes the service issue a refresh token; without it the sign-in ends
    // when the access token expires. The loop copies each text, because the elements of an
    // initializer list are const and cannot be moved from.
    for (std::string vast :
         {graphRecht("User.Read"), std::string("offline_access"), std::string("openid"), std::string("profile")})
        delen.push_back(std::move(vast));
    std::string uit;
    for (const auto& d : delen) uit += (uit.empty() ? "" : " ") + d;
    return uit;
}

std::string ClientID(store::InstellingLezer& db) {
    return clientOf(store::trimSpatie(db.Instelling(store::inst::MsClient)));
}

// Names keep their order and are not checked against the five known ones; doubles stay in.
std::vector<std::string> GekozenFuncties(store::InstellingLezer& db) {
    std::string instelling = db.Instelling(store::inst::MsFuncties);
    if (store::trimSpatie(instelling).empty()) return {"mail", "teams", "gebruikers", "inventaris", "inloggen"};
    std::vector<std::string> uit;
    std::string_view rest = instelling;
    while (true) {
        auto komma = rest.find(',');
        // Empty pieces are skipped: "mail, ,teams" gives "mail" and "teams". Without a further
        // comma `komma` is npos and substr takes the whole rest, so the last name is added before
        // the return.
        if (auto f = store::trimSpatie(rest.substr(0, komma)); !f.empty()) uit.push_back(f);
        if (komma == std::string_view::npos) return uit;
        rest.remove_prefix(komma + 1);
    }
}

bool msInloggenAan(store::InstellingLezer& db) {
    return store::MsAanmeldenIngesteld(db.Instelling(store::inst::MsClient), db.Instelling(store::inst::MsFuncties));
}

// Used to put the tenant and client id in an error message, where a line break or quote in typed
// text would otherwise blur where the value ends.
std::string Quote(std::string_view s) {
    std::string uit = "\"";
    // Unsigned on purpose: as a signed char, bytes from 0x80 up would be negative and fall under
    // the c < 0x20 test. Now they pass unchanged and UTF-8 text stays readable.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                uit += "\\\"";
                break;
            case '\\':
                uit += "\\\\";
                break;
            case '\n':
                uit += "\\n";
                break;
            case '\r':
                uit += "\\r";
                break;
            case '\t':
                uit += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // The longest output is four characters and a terminator, such as \x1f, so
                    // eight bytes are ample.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    uit += buf;
                } else {
                    uit += static_cast<char>(c);
                }
        }
    }
    return uit + "\"";
}

std::string KnipUtf8(std::string_view s, size_t max) {
    if (s.size() <= max) return std::string(s);
    size_t eind = max;
    // Step back over continuation bytes to the lead byte of the last character, and drop
    // that character when it does not fit whole.
    size_t begin = eind;
    while (begin > 0 && (static_cast<unsigned char>(s[begin - 1]) & 0xC0) == 0x80) --begin;
    // `begin` is 0 only when `max` is 0 or everything before the cut is continuation bytes; there
    // is no lead byte to judge then, and the cut stays at `max`.
    if (begin > 0) {
        unsigned char lead = static_cast<unsigned char>(s[begin - 1]);
        // The high bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110
        // four. A byte that fits none of these counts as one, so broken input is cut but never
        // loops.
        size_t lengte = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // "aé" is the bytes 61 C3 A9. With max 2 the lead C3 is at index 1 and needs two bytes; 1
        // + 2 is more than 2, so the cut moves to 1 and "a" remains.
        if (begin - 1 + lengte > eind) eind = begin - 1;
    }
    return std::string(s.substr(0, eind));
}

// Checks the form only: the all-zero GUID passes, and so does any version digit. Braces around it
// make the length 38 and are refused.
bool IsGuid(std::string_view tekst) {
    if (tekst.size() != 36) return false;
    for (size_t i = 0; i < tekst.size(); ++i) {
        const bool streep = i == 8 || i == 13 || i == 18 || i == 23;
        if (streep ? tekst[i] != '-' : !isHex(tekst[i])) return false;
    }
    return true;
}

// An empty tenant is refused here, although the functions that build addresses read it as
// "organizations"; a caller that allows an empty setting must test for that first.
bool GeldigeTenant(std::string_view tenant) {
    const std::string klein = text::ToLower(tenant);
    return klein == "organizations" || klein == "common" || IsGuid(tenant) || isDomeinNaam(tenant);
}

std::string TokenAdres(std::string_view basis, std::string_view tenant) {
    return endpoint(basis, tenant, "token");
}

// The status is logged but not judged, because the identity platform reports an unfinished
// device-code sign-in as HTTP 400 with an "error" field, which PollDeviceCode must be able to
// read.
Uitkomst<std::string> postForm(const std::string& adres, const http::Values& velden) {
    http::ClientRequest v;
    v.method = "POST";
    v.url = adres;
    v.Form(velden);
    v.headers.Set("Accept", "application/json");
    v.headers.Set("User-Agent", kUserAgent);
    v.timeout = std::chrono::seconds(30);
    v.maxAnswerBytes = kMaxAntwoord;
    v.followRedirects = false;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), kMaxFout));
    // Only the address, status and size are logged. The form and the body hold codes and tokens
    // and must stay out of the log.
    log::Line("[graph] " + adres + " -> " + std::to_string(a->status) + " (" + std::to_string(a->body.size()) +
              " bytes)");
    return std::move(a->body);
}

// Success is judged by the presence of device_code alone. On a refusal the start of the raw answer
// goes into the message, since the service's explanation (unknown tenant, disabled client) is what
// the administrator needs.
Uitkomst<DeviceCodeStart> StartDeviceCodeMetScope(std::string_view basis, std::string_view tenant,
                                                  std::string_view clientID, std::string_view scope) {
    const std::string client = clientOf(clientID), t = tenantOf(tenant);
    http::Values form;
    form.Add("client_id", client);
    form.Add("scope", scope.empty() ? MailScope() : std::string(scope));
    std::string antwoord = PROBEER(postForm(endpoint(basis, t, "devicecode"), form));
    json j = leesObject(antwoord);
    DeviceCodeStart s;
    s.deviceCode = tekstVeld(j, "device_code");
    if (s.deviceCode.empty())
        return fout("Microsoft weigerde het verzoek (tenant " + Quote(t) + ", client " + Quote(client) +
                        "): " + KnipUtf8(store::trimSpatie(antwoord), 200),
                    FoutSoort::extern_);
    s.userCode = tekstVeld(j, "user_code");
    s.verificatie = tekstVeld(j, "verification_uri");
    if (s.verificatie.empty()) s.verificatie = kApparaatPagina;
    s.interval = getalVeld(j, "interval");
    // getalVeld has overwritten the struct's default with 0 when the field was absent, so the 5
    // seconds that the device-code standard prescribes are set again here. A negative value would
    // make a caller poll without pause.
    if (s.interval <= 0) s.interval = 5;
    s.bericht = tekstVeld(j, "message");
    return s;
}

// No scope is sent, as the device code already stands for the one asked at the start. There are
// three outcomes: `wachten` set and no tokens, an error that ends the sign-in, or the tokens.
Uitkomst<DeviceCodePoll> PollDeviceCode(std::string_view basis, std::string_view tenant, std::string_view clientID,
                                        std::string_view deviceCode) {
    http::Values form;
    form.Add("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
    form.Add("client_id", clientOf(clientID));
    form.Add("device_code", std::string(deviceCode));
    json j = leesObject(PROBEER(postForm(TokenAdres(basis, tenant), form)));
    std::string fouttekst = tekstVeld(j, "error");
    DeviceCodePoll p;
    // These two errors mean the code is still valid. All others, such as a declined or expired
    // code, are final, and the caller has to start again with a new code.
    if (fouttekst == "authorization_pending" || fouttekst == "slow_down") {
        p.wachten = true;
        return p;
    }
    if (!fouttekst.empty())
        return fout("aanmelden mislukt: " + tekstVeld(j, "error_description"), FoutSoort::aanmelding);
    p.accessToken = tekstVeld(j, "access_token");
    if (p.accessToken.empty()) return fout("geen toegangstoken van Microsoft", FoutSoort::extern_);
    p.refreshToken = tekstVeld(j, "refresh_token");
    p.levensduur = getalVeld(j, "expires_in");
    return p;
}

Uitkomst<Vernieuwd> Vernieuw(std::string_view basis, std::string_view tenant, std::string_view clientID,
                             std::string_view refreshToken) {
    http::Values form;
    form.Add("grant_type", "refresh_token");
    form.Add("client_id", clientOf(clientID));
    form.Add("refresh_token", std::string(refreshToken));
    form.Add("scope", MailScope());
    json j = leesObject(PROBEER(postForm(TokenAdres(basis, tenant), form)));
    if (!tekstVeld(j, "error").empty())
        return fout("vernieuwen mislukt: " + tekstVeld(j, "error_description"), FoutSoort::aanmelding);
    Vernieuwd v;
    v.accessToken = tekstVeld(j, "access_token");
    if (v.accessToken.empty()) return fout("geen toegangstoken bij het vernieuwen", FoutSoort::extern_);
    v.refreshToken = tekstVeld(j, "refresh_token");
    // The service may replace the refresh token or leave it out. Handing back the sent one lets
    // the caller store the result as it is, without wiping a token that still works.
    if (v.refreshToken.empty()) v.refreshToken = std::string(refreshToken);
    v.levensduur = getalVeld(j, "expires_in");
    return v;
}

std::string Challenge(std::string_view verifier) {
    return crypto::Base64Encode(crypto::Sha256(verifier), crypto::Base64Form::RawUrl);
}

// Sends only the challenge; the caller keeps the verifier and `state`, the first for
// LoginInwisselen and the second to compare with the one on the return address. `clientID` goes
// out as given, without the fallback to the public client.
std::string LoginAdres(std::string_view basis, std::string_view tenant, std::string_view clientID,
                       std::string_view terugAdres, std::string_view state, std::string_view challenge) {
    // Alphabetical order of the keys, as a sorted form encoding writes them.
    http::Values q;
    q.Add("client_id", std::string(clientID));
    q.Add("code_challenge", std::string(challenge));
    q.Add("code_challenge_method", "S256");
    q.Add("prompt", "select_account");
    q.Add("redirect_uri", std::string(terugAdres));
    q.Add("response_mode", "query");
    q.Add("response_type", "code");
    q.Add("scope", LoginScope());
    q.Add("state", std::string(state));
    return basisZonderSlash(basis) + "/" + http::PathEscape(tenantOf(tenant)) + "/oauth2/v2.0/authorize?" + q.Encode();
}

// `terugAdres` must equal the one given to LoginAdres, and `verifier` must be the text whose
// Challenge went along there; the service refuses the code otherwise. A code works once, so a
// failed exchange calls for a new sign-in.
Uitkomst<LoginTokens> LoginInwisselen(std::string_view basis, std::string_view tenant, std::string_view clientID,
                                      std::string_view terugAdres, std::string_view code, std::string_view verifier) {
    http::Values form;
    form.Add("grant_type", "authorization_code");
    form.Add("client_id", std::string(clientID));
    form.Add("code", std::string(code));
    form.Add("redirect_uri", std::string(terugAdres));
    form.Add("code_verifier", std::string(verifier));
    form.Add("scope", LoginScope());
    std::string adres = basisZonderSlash(basis) + "/" + http::PathEscape(tenantOf(tenant)) + "/oauth2/v2.0/token";
    std::string antwoord = PROBEER(postForm(adres, form));
    json j = json::parse(antwoord, nullptr, false);
    if (!j.is_object()) return fout("onleesbaar antwoord van Microsoft", FoutSoort::extern_);
    if (!tekstVeld(j, "error").empty())
        return fout("aanmelden mislukt: " + tekstVeld(j, "error_description"), FoutSoort::aanmelding);
    LoginTokens t{tekstVeld(j, "id_token"), tekstVeld(j, "access_token")};
    // Only the access token is required. Without an ID token `idToken` stays empty, and LeesClaims
    // of that gives empty claims.
    if (t.accessToken.empty()) return fout("geen token van Microsoft", FoutSoort::extern_);
    return t;
}

// Cuts out the text between the two dots: in "a.b.c" they are at 1 and 3, so the payload is the
// one character from index 2. One dot, or three, gives empty claims.
Claims LeesClaims(std::string_view token) {
    auto eerste = token.find('.');
    if (eerste == std::string_view::npos) return {};
    auto tweede = token.find('.', eerste + 1);
    if (tweede == std::string_view::npos || token.find('.', tweede + 1) != std::string_view::npos) return {};
    std::string_view midden = token.substr(eerste + 1, tweede - eerste - 1);
    while (midden.ends_with('=')) midden.remove_suffix(1);
    // The RawUrl form has no padding, hence the "=" signs removed just above.
    auto payload = crypto::Base64Decode(midden, crypto::Base64Form::RawUrl);
    if (!payload) return {};
    json j = json::parse(*payload, nullptr, false);
    if (!j.is_object()) return {};
    Claims c;
    c.TID = tekstVeld(j, "tid");
    c.OID = tekstVeld(j, "oid");
    c.Email = tekstVeld(j, "email");
    c.PreferredUsername = tekstVeld(j, "preferred_username");
    c.UPN = tekstVeld(j, "upn");
    if (auto it = j.find("amr"); it != j.end() && it->is_array())
        for (const auto& m : *it)
            if (m.is_string()) c.AMR.push_back(m.get<std::string>());
    return c;
}

// The "@" matters because a preferred username may also be a phone number or a bare name; such a
// value is passed over for the next claim.
std::string Claims::Adres() const {
    for (const std::string* a : {&Email, &PreferredUsername, &UPN})
        if (a->find('@') != std::string::npos) return store::trimSpatie(*a);
    return {};
}

bool Claims::MetMFA() const {
    return std::find(AMR.begin(), AMR.end(), "mfa") != AMR.end();
}

std::string TenantUitToken(std::string_view token) {
    return store::trimSpatie(LeesClaims(token).TID);
}

// Unlike the token requests this one does judge the status, since Graph answers a refused token
// with an error status. The message names only that status, not the body.
Uitkomst<Profiel> WieMetToken(std::string_view graphBasis, std::string_view accessToken) {
    while (graphBasis.ends_with('/')) graphBasis.remove_suffix(1);
    http::ClientRequest v;
    v.url = std::string(graphBasis) + "/me?$select=id,displayName,mail,userPrincipalName";
    v.headers.Set("Authorization", "Bearer " + std::string(accessToken));
    v.headers.Set("Accept", "application/json");
    v.timeout = std::chrono::seconds(30);
    v.maxAnswerBytes = kMaxAntwoord;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), kMaxFout));
    if (!a->Ok()) return fout("profiel lezen mislukte (status " + std::to_string(a->status) + ")", FoutSoort::extern_);
    // An answer that is no JSON object (a proxy's page, a cut-off body) is no profile.
    json j = json::parse(a->body, nullptr, false);
    if (!j.is_object()) return fout("profiel lezen mislukte (geen JSON-object)", FoutSoort::extern_);
    Profiel p{tekstVeld(j, "id"), tekstVeld(j, "displayName"), tekstVeld(j, "mail")};
    // Accounts without a mailbox have no mail value; the sign-in name, which has the form of an
    // address, takes its place.
    if (p.adres.empty()) p.adres = tekstVeld(j, "userPrincipalName");
    return p;
}

}  // namespace orvanta::graph
