// A stand-in for three outside services of Microsoft, for the desk's tests:
//
//   identity platform   /{tenant}/oauth2/v2.0/devicecode, /token, /authorize
//   Microsoft Graph     /v1.0/... and /beta/...: bearer and scope checks, paging, query options
//   Bot Framework       /v3/conversations/{id}/activities (its token comes from the identity side
//                       under the tenant "botframework.com")
//
// It listens on 127.0.0.1 with a free port and prints its address ("http://127.0.0.1:<port>") as the
// first line on standard output. Everything answers in the shapes the real services use, so a client
// that passes here must pass there: error JSON with AADSTS codes and trace lines, Graph's error
// envelope, absolute "@odata.nextLink" addresses, JWT tokens signed with a key of its own.
//
// Tests steer it through /_fake/... (JSON in, JSON out), never seen by the desk:
//   POST /_fake/reset                        forget everything (the public client stays known)
//   POST /_fake/app        {client_id, secret?, cert_pem?, roles?, redirect_uris?}
//   POST /_fake/account    {tid, oid, email?, preferred_username?, upn?, displayName?, mail?, amr?}
//                          the account that signs in at the authorize page and approves device codes
//   POST /_fake/devicecode {user_code, actie: "goedkeuren" | "weigeren" | "traag"}
//   POST /_fake/refresh_token {client_id, scope}        a refresh token for the account (a linked desk)
//   POST /_fake/instellingen {refresh?: "nieuw"|"eenmalig"|"zelfde"|"geen", levensduur?, token_vertraging_ms?}
//                          ("eenmalig": each refresh token works once; the answer carries the next one)
//   POST /_fake/klok       {seconden}        moves the fake's clock forward
//   POST /_fake/script     {method, path, status, body?, headers?, keer?}   a scripted answer
//   POST /_fake/throttle   {path, keer, retry_after}     429 for the next requests to a Graph path
//   POST /_fake/collectie  {path, scope, items}          a Graph collection with paging and options
//   POST /_fake/foto       {id, status?, mime?, base64?}   a user's photo at /users/{id}/photos/96x96/$value,
//                          or a refusal with that status (404 for a user without a photo)
//   POST /_fake/postvak    {adres, berichten}   messages in a mailbox's inbox (id, internetMessageId, subject,
//                          from, body, bodyPreview, isRead, receivedDateTime, internetMessageHeaders,
//                          attachments: file attachments with contentBytes, or items without bytes)
//   GET  /_fake/postvak?adres=...   the mailbox's messages as they stand (isRead after PATCH)
//   GET  /_fake/verzonden  every sendMail body, with the mailbox it went out of
//   GET  /_fake/log        every request that was not a control request, oldest first
//   GET  /_fake/activiteiten  the activities the Bot Framework received
//   POST /_fake/gebruiker  {id, displayName?, mail?, userPrincipalName?}   a directory user (Graph /users/{id|address})
//   POST /_fake/chat       {id?, chatType, topic?, leden: [user ids], berichten?}   a chat; answers {id}
//   GET  /_fake/chats      every chat with its members and messages
//   POST /_fake/team       {id, displayName, kanalen: [{id, displayName, berichten?}]}   a joined team; a channel
//                          message with "replyToId" is a reply in that thread
//   GET  /_fake/teams      every team with its channels and messages
//   POST /_fake/bericht    {chat, bericht} or {team, kanaal, bericht}   one more message, listed first
//
// Chats follow Graph's rules for creating one: "POST /chats" needs every member as an
// aadUserConversationMember with its "user@odata.bind" annotation, a one-on-one chat needs
// exactly two members of which the signed-in account is one, and an existing one-on-one chat of
// the same two is answered again. The signed-in account sees only the chats it is a member of.
//   GET  /_fake/stand      {max_gelijktijdig}: most token requests that were in progress at once
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "http/server.h"

namespace orvanta::fake {
namespace {

using json = nlohmann::ordered_json;

// Resource names are compared as exact text, and the same text becomes the "aud" claim. A
// permission asked without a resource prefix, such as "User.Read", is taken to belong to this one.
constexpr std::string_view kGraphResource = "https://graph.microsoft.com";
constexpr std::string_view kBotResource = "https://api.botframework.com";
// Reading a directory user other than oneself, as Microsoft documents for GET /users/{id}.
constexpr std::string_view kDirectoryVolledig =
    "User.Read.All|User.ReadWrite.All|Directory.Read.All|Directory.ReadWrite.All";
// Both permission lists are one text split at '|' by bearerFout, which is content with one
// matching name. This list is the wider of the two: it adds User.ReadBasic.All, after which
// teamsVerzoek trims what the caller sees.
constexpr std::string_view kDirectoryLezen =
    "User.ReadBasic.All|User.Read.All|User.ReadWrite.All|Directory.Read.All|Directory.ReadWrite.All";
// What User.ReadBasic.All shows of a user.
const std::set<std::string> kBasis{"id", "displayName", "givenName", "surname", "mail", "userPrincipalName"};
// The bot tenant is addressed by name in the path, but tokens need a directory id: appGrant swaps
// this name for kBotTenantID in the "iss" and "tid" claims.
constexpr std::string_view kBotTenant = "botframework.com";
constexpr std::string_view kBotTenantID = "d6d49420-f39b-4df7-a1dc-d59a935871db";
// The client that reset() registers without secret, certificate or redirect list, so the device
// code flow works for it before a test has sent a single control request.
constexpr std::string_view kPubliekeClient = "14d82eec-204b-4c2f-b7e8-296a70dab67e";
constexpr std::string_view kDeviceLogin = "https://microsoft.com/devicelogin";

using PKey = std::shared_ptr<EVP_PKEY>;

// The argument counts random bytes, not characters of the result: 48 bytes come out as 64
// characters.
std::string willekeurig(size_t n) {
    return crypto::Base64Encode(crypto::RandomBytes(n).value(), crypto::Base64Form::RawUrl);
}

// Sixteen random bytes give 32 hex digits, cut into groups of 8, 4, 4, 4 and 12. No version or
// variant bits are set; isGuid looks only at the layout, so it accepts these.
std::string guid() {
    std::string h = crypto::HexEncode(crypto::RandomBytes(16).value());
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Accepts the bare 36-character form, in upper or lower case. Braces, or a name such as "common",
// make it false, and tenantPast relies on that to tell a directory id from a tenant alias.
bool isGuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool streep = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison catches both mistakes: a missing dash at position 8, 13, 18 or 23, and a
        // dash at some other position.
        if (streep != (s[i] == '-')) return false;
        if (!streep && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

std::string b64url(std::string_view s) {
    return crypto::Base64Encode(s, crypto::Base64Form::RawUrl);
}

// Trailing '=' is dropped first, so padded input reaches the unpadded decoder in the form it
// expects. Text that can't be decoded gives nullopt, which callers turn into an error answer.
std::optional<std::string> unb64url(std::string_view s) {
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    auto d = crypto::Base64Decode(s, crypto::Base64Form::RawUrl);
    if (!d) return std::nullopt;
    return *d;
}

// Empty parts are dropped: "a||b" gives a and b, and an empty text gives an empty list. A caller
// that cares about the number of separators has to count them itself, as controleerAssertion does
// with the dots.
std::vector<std::string> splits(std::string_view s, char teken) {
    std::vector<std::string> uit;
    size_t begin = 0;
    while (begin <= s.size()) {
        size_t eind = s.find(teken, begin);
        if (eind == std::string_view::npos) eind = s.size();
        if (eind > begin) uit.emplace_back(s.substr(begin, eind - begin));
        // Moves past the separator. At the last part eind equals s.size(), so begin becomes one
        // more than the size and the loop ends.
        begin = eind + 1;
    }
    return uit;
}

// Works byte by byte, and the cast keeps bytes above 127 from reaching tolower as negative
// numbers. In the default C locale only A to Z change, so UTF-8 names pass through intact.
std::string lager(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- signing ----------------------------------------------------------------------------------

bool verifieerRs256(EVP_PKEY* sleutel, std::string_view data, std::string_view handtekening) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // SHA-256 with an RSA key under OpenSSL's default PKCS#1 v1.5 padding is what JWT calls RS256,
    // so no padding has to be set here.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, sleutel) != 1) return false;
    // The call returns 1 for a match, 0 for a mismatch and possibly a negative number for an
    // error. Comparing with 1 keeps an error from counting as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(handtekening.data()), handtekening.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Signs in two rounds: the first call, without a buffer, only reports how much room the signature
// may need; the second fills it. With the 2048-bit key made in the constructor that is 256 bytes.
std::string ondertekenRs256(EVP_PKEY* sleutel, std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t lengte = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, sleutel);
    EVP_DigestSign(ctx.get(), nullptr, &lengte, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string uit(lengte, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(uit.data()), &lengte,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // The first length is an upper bound, while the second call stores the real one. Cutting to it
    // keeps stray zero bytes out of the encoded signature.
    uit.resize(lengte);
    return uit;
}

// A registered certificate reduced to what an assertion check needs: two thumbprints to find it by
// and the public key to verify with. The key is shared, so copying an App with its certificates
// copies no key material and frees it once.
struct Certificaat {
    std::string x5t;      // base64url SHA-1 of the DER form
    std::string x5tS256;  // base64url SHA-256 of the DER form
    PKey sleutel;
};

// Reads the first certificate in the PEM text. The thumbprints are taken over the DER bytes,
// because that is what "x5t" and "x5t#S256" in a JWT header are defined on; hashing the PEM text
// would never match a client's value.
std::optional<Certificaat> leesCertificaat(std::string_view pem) {
    // The memory BIO reads straight from the caller's text without copying it, so pem must stay
    // alive until the certificate has been parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    if (!cert) return std::nullopt;
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself and hands over ownership. It is
    // copied into a string and then released with OPENSSL_free.
    int lengte = i2d_X509(cert.get(), &der);
    if (lengte <= 0) return std::nullopt;
    std::string d(reinterpret_cast<char*>(der), static_cast<size_t>(lengte));
    OPENSSL_free(der);
    // This call returns a reference of its own, which outlives the X509 object; the PKey built
    // below takes it over and releases it.
    EVP_PKEY* p = X509_get_pubkey(cert.get());
    if (!p) return std::nullopt;
    return Certificaat{b64url(crypto::Sha1(d)), b64url(crypto::Sha256(d)), PKey(p, EVP_PKEY_free)};
}

// ---- state ------------------------------------------------------------------------------------

struct App {
    // Empty means that no secret is registered, and appGrant then refuses every secret sent for
    // this app.
    std::string secret;
    std::vector<Certificaat> certs;
    // Application permissions. They are copied into each token at the moment of the grant, so
    // registering the app again with other roles leaves issued tokens as they were.
    std::vector<std::string> roles;
    // An empty list lets authorize accept any redirect address that is not empty; otherwise the
    // address must equal one of these exactly.
    std::vector<std::string> redirects;
    std::string spID = guid();  // object id of its service principal
};

// The person who signs in. Codes, refresh tokens and access tokens hold a copy, so switching to
// another account by control request does not change whom an earlier token stands for. Empty
// fields are left out of the claims, and an empty mail becomes null in Graph's answers.
struct Account {
    std::string tid, oid, email, preferredUsername, upn, naam, mail;
    std::vector<std::string> amr;
};

// What a scope text asks for: the resource, its permissions and the OpenID scopes.
struct Scope {
    std::string resource;  // kGraphResource or kBotResource
    // Permission names without their resource prefix, in the order asked. ".default" is not among
    // them; it sets standaard instead.
    std::vector<std::string> rechten;
    bool offline = false, openid = false, profile = false, email = false, standaard = false;
    std::string fout;  // why the text is unusable, empty when it is fine
};

Scope leesScope(std::string_view tekst) {
    Scope s;
    for (const auto& deel : splits(tekst, ' ')) {
        if (deel == "offline_access")
            s.offline = true;
        else if (deel == "openid")
            s.openid = true;
        else if (deel == "profile")
            s.profile = true;
        else if (deel == "email")
            s.email = true;
        else {
            std::string resource(kGraphResource), recht = deel;
            if (auto slash = deel.rfind('/'); slash != std::string::npos) {
                resource = deel.substr(0, slash);
                recht = deel.substr(slash + 1);
            }
            // This id is accepted as another name for the Graph resource. Replacing it before the
            // comparison below also lets both spellings stand together in one scope text without
            // counting as two resources.
            if (resource == "00000003-0000-0000-c000-000000000000") resource = kGraphResource;
            if (resource != kGraphResource && resource != kBotResource) {
                s.fout = "AADSTS500011: The resource principal named " + resource +
                         " was not found in the tenant. This can happen if the application has not been installed by "
                         "the administrator of the tenant.";
                // Leaves s.resource untouched, so an unknown resource does not also raise the
                // "more than one resource" error for the words after it.
                continue;
            }
            if (!s.resource.empty() && s.resource != resource) {
                s.fout =
                    "AADSTS28000: Provided value for the input parameter scope is not valid because it contains "
                    "more than one resource. Scope " +
                    std::string(tekst) + " is not valid.";
            }
            s.resource = resource;
            if (recht == ".default")
                s.standaard = true;
            else
                s.rechten.push_back(recht);
        }
    }
    // A text with nothing but OpenID words, such as "openid profile", still yields an access token
    // and that needs an audience; Graph is the default.
    if (s.resource.empty()) s.resource = kGraphResource;
    return s;
}

// What an access token opens. It is stored beside the token text, so the resource checks look the
// token up and do not decode the JWT. A delegated token fills scp and account; an application
// token fills roles and leaves account empty.
struct Toegang {
    std::string resource;
    std::set<std::string> scp;
    std::vector<std::string> roles;
    std::optional<Account> account;
    std::string clientID;
    // In seconds on the fake's own clock, nu(), as are the other expiry times here. The token is
    // refused from this very second on.
    int64_t exp = 0;
};

// What a refresh token stands for. The scope is the text of the grant that produced it and is used
// again when a refresh request names none.
struct Vernieuwing {
    Account account;
    std::string clientID, scope;
};

// A pending device sign-in, stored under its device code. It starts as wachten; a control request
// turns it into goed or geweigerd, and the first poll after approval turns goed into gebruikt.
struct Apparaat {
    // The tenant is the path segment the code was requested under. It is kept because approval
    // comes later by control request, where it is checked against the account.
    std::string clientID, scope, userCode, tenant;
    int64_t exp = 0;
    enum class Staat { wachten, goed, geweigerd, gebruikt } staat = Staat::wachten;
    // Answers one poll with "slow_down" and is then cleared. It is looked at only while the
    // sign-in is still waiting.
    bool traag = false;
    std::optional<Account> account;
};

// An authorization code with everything the redemption has to match: client, redirect address and
// PKCE challenge. It stays stored after use, so a second attempt gets the "already redeemed" error
// and not the one for an unknown code.
struct Code {
    std::string clientID, redirect, challenge, methode, scope;
    Account account;
    int64_t exp = 0;
    bool gebruikt = false;
};

struct Script {
    std::string method, path;
    int status = 200;
    std::string body;
    json headers;
    int keer = -1;  // answers left; -1: every time
};

// A countdown of 429 answers for one path. At zero the entry stays in the map but no longer has an
// effect.
struct Smoren {
    int keer = 0;
    int retryAfter = 1;
};

// The scope is a '|' list for bearerFout; when it is empty, any valid Graph token may read the
// collection.
struct Collectie {
    std::string scope;
    json items = json::array();
};

struct FotoAntwoord {
    int status = 200;
    std::string mime;
    std::string data;
};

// A Graph or identity error answered by the handlers below.
struct Antwoord {
    int status = 200;
    // Null means that no body is written at all, as for the 202 of sendMail.
    json body;
    http::Headers headers;
};

// The handler's own headers are copied first, so the JSON content type is only a default. That is
// how the "$count" answer stays text/plain.
void schrijf(http::ResponseWriter& w, const Antwoord& a) {
    for (const auto& [k, v] : a.headers.Fields()) w.Header().Add(k, v);
    if (!w.Header().Has("Content-Type")) w.Header().Set("Content-Type", "application/json; charset=utf-8");
    w.WriteHeader(a.status);
    if (!a.body.is_null()) w.Write(a.body.dump());
}

// Answers requests to the three services from state held in memory, and lets tests change that
// state through the control paths. serve() routes a request to a handler that mostly returns an
// Antwoord for schrijf to send. Grants at the identity side store tokens in toegang_, where the
// Graph and bot handlers look them up. State is shared between server threads, so handlers run
// with mu_ held and do not lock it themselves; token requests let go of it during their configured
// delay.
class Fake {
  public:
    Fake() {
        // Made once and kept across reset(), so the signing key stays the same for the life of the
        // process.
        sleutel_ = PKey(EVP_RSA_gen(2048), EVP_PKEY_free);
        reset();
    }

    // The order of routes matters: control paths first, then the log, then scripted answers, which
    // win over the built-in routes, and only then the services by path. An address that fits none
    // of them gets a 404 in JSON.
    void serve(http::Request& r, http::ResponseWriter& w) {
        // Must come before the lock below: controle takes mu_ itself, and a std::mutex locked
        // twice by one thread would hang. It also keeps control requests out of the log.
        if (r.path.starts_with("/_fake/")) return controle(r, w);
        // Read before locking, so a client that sends its body slowly does not hold up the other
        // requests. The limit is 4 MiB, and a body that can't be read is treated as empty.
        std::string body = r.ReadBody(4u << 20).value_or("");
        std::unique_lock lock(mu_);
        logRegel(r, body);
        auto seg = r.segments;
        // With a leading empty segment removed, seg[0] is the tenant, the Graph version or "v3",
        // which the index tests below count on.
        if (!seg.empty() && seg.front().empty()) seg.erase(seg.begin());
        bool graph = !seg.empty() && (seg[0] == "v1.0" || seg[0] == "beta");
        if (auto s = script(r); s) {
            if (graph) {
                // A scripted Graph answer still asks for a valid token of whatever scope. The
                // refusal comes before the countdown, so a request with a bad token does not use
                // up one of the scripted answers.
                if (auto weiger = bearerFout(r, ""); weiger) return schrijf(w, *weiger);
            }
            // A count of 1 drops to 0 and script() then skips the entry. The default of -1 only
            // moves further below zero, so it keeps answering.
            --s->keer;
            w.Header().Set("Content-Type", "application/json; charset=utf-8");
            // Set, not Add, so a scripted Content-Type replaces the JSON default of the line
            // above.
            for (auto& [k, v] : s->headers.items()) w.Header().Set(k, v.get<std::string>());
            w.WriteHeader(s->status);
            w.Write(s->body);
            return;
        }
        if (seg.size() == 4 && seg[1] == "oauth2" && seg[2] == "v2.0") {
            if (seg[3] == "devicecode" && r.method == "POST") return schrijf(w, deviceCode(seg[0], r));
            if (seg[3] == "authorize" && r.method == "GET") return authorize(seg[0], r, w);
            if (seg[3] == "token" && r.method == "POST") {
                // The request counts as in progress for the length of the configured delay. With a
                // delay of 200 ms and three requests inside that time, bezig_ reaches 3 and
                // maxBezig_ keeps the 3, which lets a test see whether a client fetches tokens
                // side by side.
                ++bezig_;
                maxBezig_ = std::max(maxBezig_, bezig_);
                auto wacht = std::chrono::milliseconds(tokenVertragingMs_);
                // The delay is read under the lock, but the sleep is done without it. Holding mu_
                // while sleeping would make requests queue up here, and the highest count would
                // stay at 1.
                lock.unlock();
                std::this_thread::sleep_for(wacht);
                lock.lock();
                --bezig_;
                // The grant is worked out after the delay with the lock held again, so it sees the
                // state as it is by then, and grants are handled one at a time.
                return schrijf(w, token(seg[0], r));
            }
        }
        // Six segments with the version in front: v1.0/users/{id}/photos/96x96/$value. The size in
        // seg[4] is not compared, so other sizes get the same photo.
        if (graph && seg.size() == 6 && seg[1] == "users" && seg[3] == "photos" && seg[5] == "$value" &&
            r.method == "GET") {
            if (auto weiger = bearerFout(r, kDirectoryVolledig); weiger) return schrijf(w, *weiger);
            return foto(seg[2], w);
        }
        if (graph) {
            // Mail paths are tried first; nullopt means that the path is not a mail resource and
            // passes the request on to the rest of Graph.
            if (auto a = postvakVerzoek(r, seg, body)) return schrijf(w, *a);
            return schrijf(w, graphVerzoek(r, seg, body));
        }
        // A fifth segment is allowed: it names the activity that is being replied to, and
        // activiteit records it as "replyTo".
        if (seg.size() >= 4 && seg[0] == "v3" && seg[1] == "conversations" && seg[3] == "activities" &&
            r.method == "POST")
            return schrijf(w, activiteit(r, seg, body));
        schrijf(w, {404, {{"error", {{"code", "NotFound"}, {"message", "no such address at the fake"}}}}, {}});
    }

  private:
    // Seconds since 1970 plus the shift set by "klok". Issuing and checking use this same clock,
    // so a test lets a 900-second device code expire by moving it 900 seconds ahead, without
    // waiting.
    int64_t nu() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               klokVooruit_;
    }

    // UTC in a form such as "2024-01-02 03:04:05Z". The blank is at index 10 in this fixed layout,
    // and nieuwBericht depends on that when it puts a "T" there.
    std::string tijdstempel() const {
        std::time_t t = nu();
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
        return buf;
    }

    // Also does the first set-up for the constructor: log_ and activiteiten_ become arrays here.
    // The control handler calls it with mu_ held. Tokens issued earlier stop working because
    // toegang_ is emptied, though their signature would still verify.
    void reset() {
        apps_.clear();
        apps_[std::string(kPubliekeClient)] = App{};
        account_.reset();
        toegang_.clear();
        vernieuwing_.clear();
        apparaten_.clear();
        codes_.clear();
        scripts_.clear();
        smoren_.clear();
        collecties_.clear();
        fotos_.clear();
        gebruikers_ = json::array();
        chats_ = json::array();
        teams_ = json::array();
        postvakken_.clear();
        verzonden_ = json::array();
        log_ = json::array();
        activiteiten_ = json::array();
        refreshModus_ = "nieuw";
        levensduur_ = 3599;
        tokenVertragingMs_ = 0;
        klokVooruit_ = 0;
        bezig_ = maxBezig_ = 0;
    }

    // Called before routing, so refused and scripted requests are logged too. Header names are
    // stored in lower case to make lookups in a test simple; of a header sent twice, the last
    // value remains.
    void logRegel(const http::Request& r, const std::string& body) {
        json koppen = json::object();
        for (const auto& [k, v] : r.headers.Fields()) koppen[lager(k)] = v;
        log_.push_back(
            {{"method", r.method}, {"path", r.path}, {"query", r.rawQuery}, {"headers", koppen}, {"body", body}});
    }

    // Takes the first script in order of adding that still has answers left. Two scripts for one
    // path thus form a queue: one with keer 1 and status 503, then one with status 200, give a 503
    // followed by 200s. The pointer is into scripts_, so it holds only until a script is added or
    // removed.
    Script* script(const http::Request& r) {
        for (auto& s : scripts_)
            if (s.keer != 0 && s.method == r.method && s.path == r.path) return &s;
        return nullptr;
    }

    // ---- identity platform ----------------------------------------------------------------------

    // The identity platform's error JSON: the AADSTS text with its trace lines, the codes, the ids.
    Antwoord aadFout(int status, std::string_view fout, int code, std::string_view tekst) const {
        // Drawn once and used twice, so the ids and the time inside the description agree with the
        // separate fields of the same answer.
        std::string trace = guid(), correlatie = guid(), tijd = tijdstempel();
        std::string beschrijving = "AADSTS" + std::to_string(code) + ": " + std::string(tekst) +
                                   "\r\nTrace ID: " + trace + "\r\nCorrelation ID: " + correlatie +
                                   "\r\nTimestamp: " + tijd;
        json j{{"error", fout},
               {"error_description", beschrijving},
               {"error_codes", {code}},
               {"timestamp", tijd},
               {"trace_id", trace},
               {"correlation_id", correlatie},
               {"error_uri", "https://login.microsoftonline.com/error?code=" + std::to_string(code)}};
        Antwoord a{status, std::move(j), {}};
        a.headers.Set("Cache-Control", "no-store, no-cache");
        a.headers.Set("Pragma", "no-cache");
        return a;
    }

    Antwoord ontbreekt(std::string_view veld) const {
        return aadFout(400, "invalid_request", 900144,
                       "The request body must contain the following parameter: '" + std::string(veld) + "'.");
    }

    // Null for a client that is not registered. The pointer goes into apps_ and is meant for use
    // within the same locked request.
    const App* app(std::string_view clientID) const {
        auto it = apps_.find(std::string(clientID));
        return it == apps_.end() ? nullptr : &it->second;
    }

    Antwoord onbekendeApp(std::string_view clientID, std::string_view tenant) const {
        return aadFout(400, "unauthorized_client", 700016,
                       "Application with identifier '" + std::string(clientID) + "' was not found in the directory '" +
                           std::string(tenant) +
                           "'. This can happen if the application has not been installed by the administrator of the "
                           "tenant or consented to by any user in the tenant.");
    }

    // A tenant in the path that names one directory must be the account's own.
    bool tenantPast(std::string_view tenant, const Account& a) const {
        // Names such as "common" or "organizations" are not GUIDs and therefore suit any account.
        // Only a directory id is compared, ignoring case.
        return !isGuid(tenant) || lager(std::string(tenant)) == lager(a.tid);
    }

    // Builds header.claims.signature. The signature covers the two encoded parts with the dot
    // between them, not the JSON, so a verifier has to work on the text as received.
    std::string jwt(const json& claims) const {
        json kop{{"typ", "JWT"}, {"alg", "RS256"}, {"kid", "fake-sleutel-1"}};
        std::string data = b64url(kop.dump()) + "." + b64url(claims.dump());
        return data + "." + b64url(ondertekenRs256(sleutel_.get(), data));
    }

    // Shared by access and ID tokens. Fields that are empty in the account are left out, not sent
    // as empty text, so a test can check how a client copes with a missing claim.
    void voegAccountToe(json& c, const Account& a) const {
        c["tid"] = a.tid;
        c["oid"] = a.oid;
        if (!a.amr.empty()) c["amr"] = a.amr;
        if (!a.naam.empty()) c["name"] = a.naam;
        if (!a.email.empty()) c["email"] = a.email;
        if (!a.preferredUsername.empty()) c["preferred_username"] = a.preferredUsername;
        if (!a.upn.empty()) c["upn"] = a.upn;
    }

    // The token answer for an account (delegated grants), with the refresh token when
    // offline_access was asked and the ID token when openid was.
    Antwoord gebruikersTokens(const Account& a, const std::string& clientID, const std::string& scopeTekst,
                              std::optional<std::string> refresh) {
        // The last step of the refresh, device code and authorization code grants. The refresh
        // argument holds the token just used in a refresh grant and is empty for the other two;
        // that difference decides below how a refresh token is given out.
        Scope s = leesScope(scopeTekst);
        int64_t t = nu();
        Toegang toegang{s.resource, {}, {}, a, clientID, t + levensduur_};
        for (const auto& recht : s.rechten) toegang.scp.insert(recht);
        if (s.openid) toegang.scp.insert("openid");
        if (s.profile) toegang.scp.insert("profile");
        if (s.email) toegang.scp.insert("email");
        std::string scp;
        // scp is a set, so the claim lists the permissions in alphabetical order and without
        // duplicates, whatever the order in the request. "offline_access" does not appear in it.
        for (const auto& recht : toegang.scp) scp += (scp.empty() ? "" : " ") + recht;
        json c{{"aud", s.resource},  {"iss", "https://sts.windows.net/" + a.tid + "/"},
               {"iat", t},           {"nbf", t},
               {"exp", toegang.exp}, {"appid", clientID},
               {"scp", scp},         {"unique_name", a.upn}};
        voegAccountToe(c, a);
        std::string access = jwt(c);
        // This entry is what makes the token usable; the handlers go by it and not by the claims.
        // RS256 signing is deterministic, so two grants with the same claims in the same second
        // give the same text and share one entry.
        toegang_[access] = toegang;
        json antwoord{{"token_type", "Bearer"},
                      {"scope", scopeTekst},
                      {"expires_in", levensduur_},
                      {"ext_expires_in", levensduur_},
                      {"access_token", access}};
        if (refresh) {
            // "nieuw" gives a fresh token and leaves the old one valid, "eenmalig" also removes
            // the old one, "zelfde" returns the one that was sent. With "geen" none of the
            // branches applies: the answer has no refresh_token, and the old one stays usable.
            if (refreshModus_ == "nieuw" || refreshModus_ == "eenmalig") {
                std::string nieuw = "0.fake." + willekeurig(48);
                // Stores the scope of this request, not the one of the first sign-in. After a
                // refresh with a narrower scope, a later refresh with the new token and no scope
                // of its own gets the narrower one.
                vernieuwing_[nieuw] = {a, clientID, scopeTekst};
                antwoord["refresh_token"] = nieuw;
                // "eenmalig": the used token is gone at once, as an old one is once its lifetime ends.
                if (refreshModus_ == "eenmalig") vernieuwing_.erase(*refresh);
            } else if (refreshModus_ == "zelfde") {
                antwoord["refresh_token"] = *refresh;
            }
        } else if (s.offline) {
            // First sign-in with offline_access. The refresh mode is not consulted here, so even
            // under "geen" the first grant carries a refresh token.
            std::string nieuw = "0.fake." + willekeurig(48);
            vernieuwing_[nieuw] = {a, clientID, scopeTekst};
            antwoord["refresh_token"] = nieuw;
        }
        if (s.openid) {
            // The ID token is made for the client, so "aud" is the client id and not the resource.
            // Its "sub" hashes object id and client id together: stable for one account at one
            // client, different at another client. It lasts an hour whatever levensduur_ says.
            json id{{"aud", clientID}, {"iss", "https://login.microsoftonline.com/" + a.tid + "/v2.0"},
                    {"iat", t},        {"nbf", t},
                    {"exp", t + 3600}, {"sub", b64url(crypto::Sha256(a.oid + clientID))},
                    {"ver", "2.0"}};
            voegAccountToe(id, a);
            // voegAccountToe has just added the address if there is one. In the ID token it stays
            // only when the "email" scope was asked; the access token keeps it regardless.
            if (!s.email) id.erase("email");
            antwoord["id_token"] = jwt(id);
        }
        Antwoord a2{200, std::move(antwoord), {}};
        a2.headers.Set("Cache-Control", "no-store, no-cache");
        a2.headers.Set("Pragma", "no-cache");
        return a2;
    }

    // Starts a device sign-in. Parameters are checked in a fixed order: client id present, client
    // known, scope present, scope usable. A request with several mistakes therefore reports the
    // first of these.
    Antwoord deviceCode(const std::string& tenant, http::Request& r) {
        if (!r.ParseForm()) return ontbreekt("client_id");
        std::string clientID = r.FormValue("client_id"), scope = r.FormValue("scope");
        if (clientID.empty()) return ontbreekt("client_id");
        if (!app(clientID)) return onbekendeApp(clientID, tenant);
        if (scope.empty()) return ontbreekt("scope");
        if (auto s = leesScope(scope); !s.fout.empty()) return aadFout(400, "invalid_scope", 70011, s.fout);
        std::string userCode;
        // Kept in a named string because the loop below needs the bytes to stay alive; looping
        // directly over a value taken from a temporary result could leave it reading freed memory.
        const std::string willekeurigeBytes = crypto::RandomBytes(9).value();
        for (char c : willekeurigeBytes)
            userCode += "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[static_cast<unsigned char>(c) % 32];
        std::string deviceCode = "DAQABIQEAAAB" + willekeurig(96);
        // The 900 seconds must agree with "expires_in" in the answer below. The account stays
        // empty until a control request approves the code.
        apparaten_[deviceCode] = {clientID, scope, userCode, tenant, nu() + 900, Apparaat::Staat::wachten, false, {}};
        return {200,
                {{"user_code", userCode},
                 {"device_code", deviceCode},
                 {"verification_uri", kDeviceLogin},
                 {"expires_in", 900},
                 {"interval", 5},
                 {"message", "To sign in, use a web browser to open the page " + std::string(kDeviceLogin) +
                                 " and enter the code " + userCode + " to authenticate."}},
                {}};
    }

    // Shows no sign-in page: the account set by control is taken as signed in, and the browser is
    // sent back at once. Mistakes in the client or the redirect address give an error page with
    // status 400, because there is then no verified address to return to. Later ones mostly go
    // back to the client as error parameters.
    void authorize(const std::string& tenant, http::Request& r, http::ResponseWriter& w) {
        auto q = [&](std::string_view k) { return std::string(r.query.Get(k)); };
        auto pagina = [&](int code, const std::string& tekst) {
            w.Header().Set("Content-Type", "text/html; charset=utf-8");
            w.WriteHeader(400);
            w.Write("<!DOCTYPE html><title>Sign in to your account</title><p>AADSTS" + std::to_string(code) + ": " +
                    tekst + "</p>");
        };
        const App* a = app(q("client_id"));
        if (!a) return pagina(700016, "Application with identifier '" + q("client_id") + "' was not found.");
        std::string redirect = q("redirect_uri");
        // Has to be settled before the terug helper is used, since that sends the browser to this
        // address. The comparison is exact, including a trailing slash.
        if (redirect.empty() || (!a->redirects.empty() &&
                                 std::find(a->redirects.begin(), a->redirects.end(), redirect) == a->redirects.end()))
            return pagina(50011, "The redirect URI '" + redirect +
                                     "' specified in the request does not match the redirect URIs configured for the "
                                     "application '" +
                                     q("client_id") + "'.");
        auto terug = [&](const std::string& query) {
            w.Header().Set("Location", redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query);
            w.WriteHeader(302);
        };
        std::string state = q("state");
        // Sent back on success and on error, escaped again because the query parser has decoded
        // it. Without a state in the request the parameter is left out.
        std::string stateDeel = state.empty() ? "" : "&state=" + http::QueryEscape(state);
        if (q("response_type") != "code")
            return terug("error=unsupported_response_type&error_description=" +
                         http::QueryEscape("AADSTS700054: response_type 'code' is expected.") + stateDeel);
        std::string methode = q("code_challenge_method");
        // A challenge has to come with its method written out; a challenge with an empty method is
        // refused here too. The "plain" filled in further down therefore only applies to requests
        // without a challenge.
        if (!q("code_challenge").empty() && methode != "S256" && methode != "plain")
            return terug("error=invalid_request&error_description=" +
                         http::QueryEscape("AADSTS501491: Invalid size of Code_Challenge parameter.") + stateDeel);
        if (!account_)
            return terug("error=login_required&error_description=" +
                         http::QueryEscape("AADSTS50058: A silent sign-in request was sent but no user is signed in.") +
                         stateDeel);
        if (!tenantPast(tenant, *account_))
            return pagina(50020, "User account '" + account_->upn +
                                     "' from identity provider does not exist in tenant '" + tenant +
                                     "' and cannot access the application '" + q("client_id") + "'.");
        std::string code = "1.fake." + willekeurig(64);
        // The account is copied into the code, so a test may switch accounts between this redirect
        // and the redemption. The code lasts 600 seconds on the fake's clock.
        codes_[code] = {q("client_id"), redirect,  q("code_challenge"), methode.empty() ? "plain" : methode,
                        q("scope"),     *account_, nu() + 600,          false};
        terug("code=" + http::QueryEscape(code) + stateDeel + "&session_state=" + guid());
    }

    // Checks what the grants have in common, grant type and known client, and hands over to one
    // function per grant. An unknown client is reported before an unsupported grant type.
    Antwoord token(const std::string& tenant, http::Request& r) {
        if (!r.ParseForm()) return ontbreekt("grant_type");
        std::string grant = r.FormValue("grant_type");
        if (grant.empty()) return ontbreekt("grant_type");
        std::string clientID = r.FormValue("client_id");
        if (clientID.empty()) return ontbreekt("client_id");
        const App* a = app(clientID);
        if (!a) return onbekendeApp(clientID, tenant);
        if (grant == "refresh_token") return refreshGrant(tenant, r, clientID);
        if (grant == "urn:ietf:params:oauth:grant-type:device_code") return deviceGrant(r, clientID);
        if (grant == "authorization_code") return codeGrant(r, clientID);
        if (grant == "client_credentials") return appGrant(tenant, r, clientID, *a);
        return aadFout(400, "unsupported_grant_type", 70003,
                       "The app requested an unsupported grant type '" + grant + "'.");
    }

    Antwoord refreshGrant(const std::string& tenant, http::Request& r, const std::string& clientID) {
        std::string refresh = r.FormValue("refresh_token");
        if (refresh.empty()) return ontbreekt("refresh_token");
        auto it = vernieuwing_.find(refresh);
        if (it == vernieuwing_.end())
            return aadFout(400, "invalid_grant", 9002313, "Invalid request. Request is malformed or invalid.");
        // A refresh token belongs to the client it was issued to; a token that exists but belongs
        // to another client gets a different error code from one that is unknown.
        if (it->second.clientID != clientID)
            return aadFout(400, "invalid_grant", 700024,
                           "The refresh token was issued to a different client id than the one in the request.");
        // A copy, because in "eenmalig" mode gebruikersTokens erases this entry while the account
        // is still in use; a reference would dangle.
        Vernieuwing v = it->second;
        if (!tenantPast(tenant, v.account))
            return aadFout(400, "invalid_grant", 50020, "User account does not exist in tenant '" + tenant + "'.");
        std::string scope = r.FormValue("scope");
        if (scope.empty()) scope = v.scope;
        // Checked before gebruikersTokens is called, so a request with an unusable scope does not
        // cost the client its one-time refresh token.
        if (auto s = leesScope(scope); !s.fout.empty()) return aadFout(400, "invalid_scope", 70011, s.fout);
        return gebruikersTokens(v.account, clientID, scope, refresh);
    }

    // Answers one poll of a device sign-in. Until the code is approved, declined or expired, the
    // client gets "authorization_pending" with status 400, which it has to treat as a sign to go
    // on polling.
    Antwoord deviceGrant(http::Request& r, const std::string& clientID) {
        std::string code = r.FormValue("device_code");
        if (code.empty()) return ontbreekt("device_code");
        auto it = apparaten_.find(code);
        // A code that exists but was requested by another client gets the same answer as one that
        // does not exist.
        if (it == apparaten_.end() || it->second.clientID != clientID)
            return aadFout(400, "invalid_grant", 70000, "The provided value for the 'device_code' is not valid.");
        Apparaat& d = it->second;
        // Tested before the state, so a code that was approved but not collected in time still
        // counts as expired.
        if (nu() >= d.exp)
            return aadFout(400, "expired_token", 70020,
                           "The provided value for the input parameter 'device_code' is not valid. This device code "
                           "has expired.");
        switch (d.staat) {
            case Apparaat::Staat::geweigerd:
                return aadFout(400, "authorization_declined", 70000, "The user declined the sign-in.");
            case Apparaat::Staat::gebruikt:
                return aadFout(400, "invalid_grant", 70000,
                               "The provided value for the 'device_code' is not valid: it was already redeemed.");
            case Apparaat::Staat::goed:
                // Marked before the tokens are made: the next poll with this code gets "already
                // redeemed". The account is present here, because the control request that sets
                // goed fills it first.
                d.staat = Apparaat::Staat::gebruikt;
                return gebruikersTokens(*d.account, clientID, d.scope, std::nullopt);
            case Apparaat::Staat::wachten:
                break;
        }
        if (d.traag) {
            d.traag = false;
            return aadFout(400, "slow_down", 70016, "OAuth 2.0 device flow error. Polling too fast; slow down.");
        }
        return aadFout(400, "authorization_pending", 70016,
                       "OAuth 2.0 device flow error. Authorization is pending. Continue polling.");
    }

    // Redeems an authorization code. Each mismatch returns before the code is marked as used, so a
    // failed attempt leaves it valid for a correct one.
    Antwoord codeGrant(http::Request& r, const std::string& clientID) {
        std::string code = r.FormValue("code");
        if (code.empty()) return ontbreekt("code");
        auto it = codes_.find(code);
        if (it == codes_.end())
            return aadFout(400, "invalid_grant", 9002313, "Invalid request. Request is malformed or invalid.");
        // A reference on purpose: setting gebruikt on a copy would let the code be redeemed again.
        Code& c = it->second;
        if (c.gebruikt)
            return aadFout(400, "invalid_grant", 54005,
                           "OAuth2 Authorization code was already redeemed, please retry with a new valid code or use "
                           "an existing refresh token.");
        if (nu() >= c.exp)
            return aadFout(400, "invalid_grant", 70008,
                           "The provided authorization code or refresh token has expired due to inactivity.");
        if (c.clientID != clientID)
            return aadFout(400, "invalid_grant", 70002,
                           "The client id does not match the one of the authorization code.");
        if (r.FormValue("redirect_uri") != c.redirect)
            return aadFout(400, "invalid_grant", 50011,
                           "The redirect URI '" + r.FormValue("redirect_uri") +
                               "' specified in the request does not match the one used for the authorization code.");
        std::string verifier = r.FormValue("code_verifier");
        if (!c.challenge.empty()) {
            // For S256 the client sent base64url(SHA-256(verifier)) at the authorize step and now
            // shows the verifier, so the same hash must come out. For "plain" the two texts are
            // simply equal.
            std::string verwacht = c.methode == "S256" ? b64url(crypto::Sha256(verifier)) : verifier;
            if (verifier.empty() || verwacht != c.challenge)
                return aadFout(400, "invalid_grant", 501481,
                               "The Code_Verifier does not match the code_challenge supplied in the authorization "
                               "request.");
        }
        c.gebruikt = true;
        std::string scope = r.FormValue("scope");
        // A scope in this request takes the place of the one given at the authorize step; without
        // it the earlier one applies.
        return gebruikersTokens(c.account, clientID, scope.empty() ? c.scope : scope, std::nullopt);
    }

    // Client credentials: the app proves itself with its secret or with an assertion signed by the
    // key of a certificate registered for it.
    Antwoord appGrant(const std::string& tenant, http::Request& r, const std::string& clientID, const App& a) {
        std::string scope = r.FormValue("scope");
        if (scope.empty()) return ontbreekt("scope");
        Scope s = leesScope(scope);
        if (!s.fout.empty()) return aadFout(400, "invalid_scope", 70011, s.fout);
        if (!s.standaard || !s.rechten.empty())
            return aadFout(400, "invalid_scope", 1002012,
                           "The provided value for scope " + scope +
                               " is not valid. Client credential flows must have a scope value with /.default "
                               "suffixed to the resource identifier (application ID URI).");
        std::string secret = r.FormValue("client_secret"), assertion = r.FormValue("client_assertion");
        // When both proofs are sent, the assertion decides and the secret is not looked at.
        if (!assertion.empty()) {
            if (r.FormValue("client_assertion_type") != "urn:ietf:params:oauth:client-assertion-type:jwt-bearer")
                return aadFout(400, "invalid_request", 50027, "Invalid client_assertion_type.");
            // The audience the assertion must carry, which is the address this request was sent
            // to. It is built from the Host header, so the client has to address the fake in the
            // same form in both places.
            std::string eigenAdres = "http://" + r.host + "/" + tenant + "/oauth2/v2.0/token";
            if (auto f = controleerAssertion(assertion, clientID, eigenAdres, a); f) return *f;
        } else if (!secret.empty()) {
            // The empty check comes first: an app without a registered secret is refused whatever
            // is sent, and no empty values get compared.
            if (a.secret.empty() || !crypto::ConstantTimeEqual(secret, a.secret))
                return aadFout(401, "invalid_client", 7000215,
                               "Invalid client secret provided. Ensure the secret being sent in the request is the "
                               "client secret value, not the client secret ID, for a secret added to app '" +
                                   clientID + "'.");
        } else {
            return aadFout(401, "invalid_client", 7000218,
                           "The request body must contain the following parameter: 'client_assertion' or "
                           "'client_secret'.");
        }
        int64_t t = nu();
        std::string tid = tenant == kBotTenant ? std::string(kBotTenantID) : tenant;
        // An application token: no scp and no account, only the app's roles. Handlers for "/me"
        // recognise it by the missing account and answer 400.
        Toegang toegang{s.resource, {}, a.roles, std::nullopt, clientID, t + levensduur_};
        json c{{"aud", s.resource},  {"iss", "https://sts.windows.net/" + tid + "/"},
               {"iat", t},           {"nbf", t},
               {"exp", toegang.exp}, {"appid", clientID},
               {"idtyp", "app"},     {"oid", a.spID},
               {"tid", tid}};
        if (!a.roles.empty()) c["roles"] = a.roles;
        std::string access = jwt(c);
        toegang_[access] = toegang;
        // There is no refresh token in this answer; an app asks for a new access token with its
        // own proof.
        return {200,
                {{"token_type", "Bearer"},
                 {"expires_in", levensduur_},
                 {"ext_expires_in", levensduur_},
                 {"access_token", access}},
                {}};
    }

    // Returns nullopt when the assertion holds, otherwise the error to send. The order runs from
    // form to key, signature and claims, so the claims are judged only after the signature has
    // been verified.
    std::optional<Antwoord> controleerAssertion(const std::string& assertion, const std::string& clientID,
                                                const std::string& eigenAdres, const App& a) const {
        auto misvormd = aadFout(401, "invalid_client", 50027, "JWT token is invalid or malformed.");
        auto delen = splits(assertion, '.');
        // splits drops empty parts, so "a..b.c" would also give three. Counting the dots as well
        // makes sure that there are exactly three parts, none of them empty.
        if (delen.size() != 3 || std::count(assertion.begin(), assertion.end(), '.') != 2) return misvormd;
        auto kopTekst = unb64url(delen[0]), claimTekst = unb64url(delen[1]), handtekening = unb64url(delen[2]);
        if (!kopTekst || !claimTekst || !handtekening) return misvormd;
        // Parsing with exceptions off gives a discarded value for bad JSON, and is_object is false
        // for that, so the next line covers both broken JSON and JSON of another type.
        json kop = json::parse(*kopTekst, nullptr, false), claims = json::parse(*claimTekst, nullptr, false);
        if (!kop.is_object() || !claims.is_object()) return misvormd;
        if (kop.value("alg", "") != "RS256")
            return aadFout(401, "invalid_client", 5002738,
                           "Invalid JWT token. '" + kop.value("alg", "") + "' is not a supported signature algorithm.");
        std::string x5t = kop.value("x5t", ""), x5tS256 = kop.value("x5t#S256", "");
        const Certificaat* cert = nullptr;
        // Either thumbprint will do. The tests for empty text keep a header that lacks one of them
        // from matching by accident on an empty value.
        for (const auto& c : a.certs)
            if ((!x5t.empty() && c.x5t == x5t) || (!x5tS256.empty() && c.x5tS256 == x5tS256)) cert = &c;
        if (!cert)
            return aadFout(401, "invalid_client", 700027,
                           "Client assertion contains an invalid signature. [Reason - The key was not found., "
                           "Thumbprint of key used by client: '" +
                               (x5t.empty() ? x5tS256 : x5t) + "']");
        // Rebuilds the signed text from the encoded parts as they arrived. Encoding the parsed
        // JSON again could change blanks or order and would break the signature.
        std::string data = delen[0] + "." + delen[1];
        if (!verifieerRs256(cert->sleutel.get(), data, *handtekening))
            return aadFout(401, "invalid_client", 700027, "Client assertion failed signature validation.");
        if (claims.value("iss", "") != clientID || claims.value("sub", "") != clientID)
            return aadFout(401, "invalid_client", 700021,
                           "Client assertion application identifier doesn't match 'client_id' parameter.");
        if (claims.value("aud", "") != eigenAdres)
            return aadFout(401, "invalid_client", 700212,
                           "No matching federated identity record found for presented assertion audience '" +
                               claims.value("aud", "") + "'.");
        // A missing "exp" becomes 0 and so counts as expired; a missing "nbf" becomes 0 and
        // passes. A start time may lie up to 300 seconds ahead, which allows for a client clock
        // that runs fast.
        int64_t exp = claims.value("exp", int64_t{0}), nbf = claims.value("nbf", int64_t{0});
        if (exp <= nu() || nbf > nu() + 300)
            return aadFout(401, "invalid_client", 700024, "Client assertion is not within its valid time range.");
        if (claims.value("jti", "").empty()) return misvormd;
        return std::nullopt;
    }

    // ---- Graph ---------------------------------------------------------------------------------

    Antwoord graphFout(int status, std::string_view code, std::string_view tekst) const {
        // Graph's error envelope differs from that of the identity platform: code and message sit
        // inside an "error" object, with the date and request ids in "innerError".
        json j{{"error",
                {{"code", code},
                 {"message", tekst},
                 {"innerError", {{"date", tijdstempel()}, {"request-id", guid()}, {"client-request-id", guid()}}}}}};
        Antwoord a{status, std::move(j), {}};
        // A 401 also says where to obtain a token, in the header that HTTP requires for that
        // status.
        if (status == 401)
            a.headers.Set(
                "WWW-Authenticate",
                "Bearer realm=\"\", authorization_uri=\"https://login.microsoftonline.com/common/oauth2/authorize\"");
        return a;
    }

    // Why the bearer token does not open this resource (empty `scope`: any valid Graph token).
    std::optional<Antwoord> bearerFout(const http::Request& r, std::string_view scope) const {
        // Returns nullopt when the token opens the resource. A pass also guarantees that the
        // header starts with the seven characters "Bearer " and that the token is in toegang_;
        // helpers that later cut the header at 7 and use at() depend on this call having been
        // made.
        std::string_view kop = r.headers.Get("Authorization");
        if (kop.empty() || !kop.starts_with("Bearer "))
            return graphFout(401, "InvalidAuthenticationToken", "Access token is empty.");
        auto it = toegang_.find(std::string(kop.substr(7)));
        if (it == toegang_.end())
            return graphFout(401, "InvalidAuthenticationToken", "IDX14100: JWT is not well formed.");
        const Toegang& t = it->second;
        // A token issued for the bot service is known and perhaps unexpired, but has the wrong
        // audience for Graph, hence 401 and not 403.
        if (t.resource != kGraphResource)
            return graphFout(401, "InvalidAuthenticationToken", "Access token validation failure. Invalid audience.");
        if (t.exp <= nu())
            return graphFout(401, "InvalidAuthenticationToken", "Lifetime validation failed, the token is expired.");
        if (scope.empty()) return std::nullopt;
        // A scope list "A|B" is met by any one of them, in scp (delegated) or roles (application).
        for (const auto& nodig : splits(scope, '|')) {
            if (t.scp.count(nodig)) return std::nullopt;
            if (std::find(t.roles.begin(), t.roles.end(), nodig) != t.roles.end()) return std::nullopt;
        }
        // 403, since the token itself is valid and only lacks the permission. Fetching a new token
        // with the same scope would not help the client, unlike after a 401.
        return graphFout(403, "Authorization_RequestDenied", "Insufficient privileges to complete the operation.");
    }

    Antwoord graphVerzoek(const http::Request& r, const std::vector<std::string>& seg, const std::string& body) {
        std::string pad;
        // The path is put together without the version, so a collection or throttle set for
        // "/users" applies under both /v1.0 and /beta.
        for (size_t i = 1; i < seg.size(); ++i) pad += "/" + seg[i];
        // Comes before the token checks in this function. Each 429 lowers the count: with keer 2,
        // two requests get it and the third is answered normally.
        if (auto it = smoren_.find(pad); it != smoren_.end() && it->second.keer > 0) {
            --it->second.keer;
            Antwoord a = graphFout(429, "TooManyRequests", "Too many requests. Please retry after the time given.");
            a.headers.Set("Retry-After", std::to_string(it->second.retryAfter));
            return a;
        }
        std::string basis = "https://graph.microsoft.com/" + seg[0];
        if (pad == "/me" && r.method == "GET") return mij(r, basis);
        std::vector<std::string> p(seg.begin() + 1, seg.end());
        // The built-in users, chats and teams go before collections set by a test; for a path they
        // do not know they return nothing and the search goes on.
        if (auto a = teamsVerzoek(r, p, basis, body)) return *a;
        bool telling = pad.ends_with("/$count");
        // "/$count" has seven characters: "/users/$count" becomes "/users" and is answered from
        // the same collection, as a bare number.
        std::string collectiePad = telling ? pad.substr(0, pad.size() - 7) : pad;
        if (auto it = collecties_.find(collectiePad); it != collecties_.end() && r.method == "GET") {
            if (auto weiger = bearerFout(r, it->second.scope); weiger) return *weiger;
            return collectie(r, seg[0], collectiePad, it->second, telling);
        }
        // A bad token gets its 401 even for an unknown path; only a valid one is told that the
        // resource does not exist.
        if (auto weiger = bearerFout(r, ""); weiger) return *weiger;
        return graphFout(404, "Request_ResourceNotFound",
                         "Resource '" + pad +
                             "' does not exist or one of its queried reference-property objects are "
                             "not present.");
    }

    // A user's photo as set by the control "foto": its bytes with their type, or a refusal;
    // 404 as Graph answers for a user without one.
    void foto(const std::string& id, http::ResponseWriter& w) {
        auto it = fotos_.find(id);
        // A photo stored with status 404 gets the same answer as an id for which nothing was set.
        if (it == fotos_.end() || it->second.status == 404)
            return schrijf(w, graphFout(404, "ImageNotFound",
                                        "Exception of type "
                                        "'Microsoft.Fast.Profile.Core.Exception.ImageNotFoundException'"
                                        " was thrown."));
        const FotoAntwoord& f = it->second;
        if (f.status != 200) return schrijf(w, graphFout(f.status, "ErrorInternalServerError", "Photo refused."));
        w.Header().Set("Content-Type", f.mime);
        w.WriteHeader(200);
        w.Write(f.data);
    }

    // ---- mailboxes -----------------------------------------------------------------------------

    json& postvak(std::string adres) {
        // Looking up an unknown address creates an empty mailbox, so listing it gives an empty
        // inbox and not an error. The key is in lower case, which makes addresses match in any
        // case.
        json& p = postvakken_[lager(adres)];
        if (p.is_null()) p = json::array();
        return p;
    }

    // The mailbox a path names: "users/<address>" or "me" (the signed-in account's address).
    std::optional<std::string> eigenaar(const http::Request& r, const std::vector<std::string>& seg, size_t& i) {
        // Besides the address it sets i to the index of the first segment after the owner: 2 for
        // v1.0/me/..., 3 for v1.0/users/{address}/.... The "me" form reads the Authorization
        // header, so bearerFout must have passed before.
        if (seg.size() > 1 && seg[1] == "me") {
            i = 2;
            auto it = toegang_.find(std::string(r.headers.Get("Authorization").substr(7)));
            if (it == toegang_.end() || !it->second.account) return std::nullopt;
            const Account& a = *it->second.account;
            // An account without a mail address falls back to its user principal name, so a test
            // has to fill the mailbox under that name.
            return lager(!a.mail.empty() ? a.mail : a.upn);
        }
        if (seg.size() > 2 && seg[1] == "users") {
            i = 3;
            return lager(seg[2]);
        }
        return std::nullopt;
    }

    // Mail resources: the inbox list with its isRead and receivedDateTime filter, attachments,
    // PATCH of isRead and sendMail. Anything else goes on to the other Graph resources.
    std::optional<Antwoord> postvakVerzoek(const http::Request& r, const std::vector<std::string>& seg,
                                           const std::string& body) {
        size_t i = 0;
        bool mailPad = (seg.size() > 1 && seg[1] == "me") || (seg.size() > 2 && seg[1] == "users");
        if (!mailPad) return std::nullopt;
        bool lijst = seg.size() == 6 && seg[1] == "users" && seg[3] == "mailFolders" && seg[4] == "inbox" &&
                     seg[5] == "messages" && r.method == "GET";
        // The signed-in account's own inbox.
        bool mijnLijst = seg.size() == 5 && seg[1] == "me" && seg[2] == "mailFolders" && seg[3] == "inbox" &&
                         seg[4] == "messages" && r.method == "GET";
        std::vector<std::string> rest;
        if (mijnLijst) {
            if (auto weiger = bearerFout(r, "Mail.Read|Mail.ReadWrite"); weiger) return *weiger;
            auto adres = eigenaar(r, seg, i);
            if (!adres) return graphFout(400, "BadRequest", "/me request is only valid with delegated authentication flow.");
            return inbox(r, seg[0], *adres);
        }
        if (!lijst) {
            // Has to come before eigenaar, which cuts the header at seven characters and takes for
            // granted that it is long enough.
            if (auto weiger = bearerFout(r, ""); weiger) return *weiger;
            if (!eigenaar(r, seg, i)) return std::nullopt;
            rest.assign(seg.begin() + static_cast<long>(i), seg.end());
            // Recognises sendMail, messages/{id} and messages/{id}/{part}. Other paths below a
            // user, such as /me/chats, are not mail and return nullopt for the next handler.
            bool bekend = (rest.size() == 1 && rest[0] == "sendMail") ||
                          (rest.size() >= 2 && rest.size() <= 3 && rest[0] == "messages");
            if (!bekend) return std::nullopt;
        }
        const char* lezen = "Mail.Read|Mail.ReadWrite|Mail.Read.Shared|Mail.ReadWrite.Shared";
        const char* schrijven = "Mail.ReadWrite|Mail.ReadWrite.Shared";
        if (lijst) {
            if (auto weiger = bearerFout(r, lezen); weiger) return *weiger;
            return inbox(r, seg[0], lager(seg[2]));
        }
        // Can't be empty here: the same call was tested above for each path that reaches this
        // line.
        std::string adres = *eigenaar(r, seg, i);
        if (rest[0] == "sendMail") {
            if (r.method != "POST") return std::nullopt;
            if (auto weiger = bearerFout(r, "Mail.Send|Mail.Send.Shared"); weiger) return *weiger;
            json j = json::parse(body, nullptr, false);
            if (!j.is_object() || !j.contains("message"))
                return graphFout(400, "ErrorInvalidRequest", "Empty Payload. JSON content expected.");
            // Nothing is delivered to another mailbox. The body is kept whole, with the mailbox it
            // was sent from, for a test to read back.
            verzonden_.push_back({{"postbus", adres}, {"body", j}});
            return Antwoord{202, nullptr, {}};
        }
        json* bericht = nullptr;
        for (auto& b : postvak(adres))
            if (b["id"] == rest[1]) bericht = &b;
        if (!bericht) return graphFout(404, "ErrorItemNotFound", "The specified object was not found in the store.");
        if (rest.size() == 3 && rest[2] == "attachments" && r.method == "GET") {
            if (auto weiger = bearerFout(r, lezen); weiger) return *weiger;
            json waarden = json::array();
            for (const auto& a : bericht->value("attachments", json::array())) waarden.push_back(a);
            return Antwoord{200, {{"value", waarden}}, {}};
        }
        if (rest.size() == 2 && r.method == "PATCH") {
            if (auto weiger = bearerFout(r, schrijven); weiger) return *weiger;
            json j = json::parse(body, nullptr, false);
            if (!j.is_object()) return graphFout(400, "ErrorInvalidRequest", "Empty Payload. JSON content expected.");
            // isRead is the only field taken over; others in the body are ignored. It is written
            // into the stored message, so a later list with "isRead eq false" leaves this message
            // out.
            if (j.contains("isRead")) (*bericht)["isRead"] = j["isRead"];
            json uit = *bericht;
            // Removed from the copy in the answer only; the stored message keeps its attachments.
            uit.erase("attachments");
            return Antwoord{200, uit, {}};
        }
        return std::nullopt;
    }

    // The inbox: $filter of "isRead eq false" and "receivedDateTime ge <time>", $select, $top.
    Antwoord inbox(const http::Request& r, const std::string& versie, const std::string& adres) {
        bool alleenOngelezen = false;
        std::string vanaf;
        std::string filter(r.query.Get("$filter"));
        std::string_view rest = filter;
        // Takes the filter apart at " and ", in whatever order the parts stand. Conditions other
        // than the two known ones get a 400, so a client notices a filter that is not supported.
        while (!rest.empty()) {
            auto en = rest.find(" and ");
            std::string_view deel = rest.substr(0, en);
            if (deel == "isRead eq false") {
                alleenOngelezen = true;
            } else if (deel.starts_with("receivedDateTime ge ")) {
                // The prefix "receivedDateTime ge " is 20 characters long; what follows is the
                // time as text, without quotes.
                vanaf = std::string(deel.substr(20));
            } else {
                return graphFout(400, "ErrorInvalidUrlQueryFilter",
                                 "The query filter contains one or more invalid nodes.");
            }
            rest = en == std::string_view::npos ? std::string_view() : rest.substr(en + 5);
        }
        // Ten messages when the request gives no $top, and no link to a next page, so a client
        // that wants more has to ask for it.
        int64_t top = 10;
        if (auto t = r.query.Get("$top"); !t.empty()) top = std::stoll(std::string(t));
        std::string select(r.query.Get("$select"));
        json waarden = json::array();
        for (const auto& b : postvak(adres)) {
            if (alleenOngelezen && b.value("isRead", false)) continue;
            // Compared as text. Times in one ISO form with equal width, such as
            // "2024-01-02T03:04:05Z", sort as text in the order of time. A message without a time
            // counts as empty and falls before the limit.
            if (!vanaf.empty() && b.value("receivedDateTime", "") < vanaf) continue;
            if (static_cast<int64_t>(waarden.size()) >= top) break;
            json m = b;
            // Worked out while the attachments are still at hand. The list shows only this flag;
            // the attachments themselves are fetched with a request of their own.
            m["hasAttachments"] = !b.value("attachments", json::array()).empty();
            m.erase("attachments");
            waarden.push_back(kies(m, select));
        }
        return {200,
                {{"@odata.context", "https://graph.microsoft.com/" + versie + "/$metadata#users('" + adres +
                                        "')/mailFolders('inbox')/messages"},
                 {"value", waarden}},
                {}};
    }

    // Fields the item does not have are skipped silently, and the result follows the order of the
    // select text. An empty select returns the whole item.
    json kies(const json& item, const std::string& select) const {
        if (select.empty()) return item;
        json uit = json::object();
        for (const auto& veld : splits(select, ','))
            if (item.contains(veld)) uit[veld] = item[veld];
        return uit;
    }

    Antwoord mij(const http::Request& r, const std::string& basis) {
        if (auto weiger = bearerFout(r, "User.Read|User.ReadWrite|User.ReadBasic.All|User.Read.All|Directory.Read.All");
            weiger)
            return *weiger;
        // at() finds the entry because bearerFout has just accepted this same header.
        const Toegang& t = toegang_.at(std::string(r.headers.Get("Authorization").substr(7)));
        if (!t.account)
            return graphFout(400, "BadRequest", "/me request is only valid with delegated authentication flow.");
        const Account& a = *t.account;
        json gebruiker{{"businessPhones", json::array()},
                       {"displayName", a.naam},
                       {"givenName", nullptr},
                       {"jobTitle", nullptr},
                       {"mail", a.mail.empty() ? json(nullptr) : json(a.mail)},
                       {"mobilePhone", nullptr},
                       {"officeLocation", nullptr},
                       {"preferredLanguage", nullptr},
                       {"surname", nullptr},
                       {"userPrincipalName", a.upn},
                       {"id", a.oid}};
        std::string select(r.query.Get("$select"));
        json uit{
            {"@odata.context", basis + "/$metadata#users" + (select.empty() ? "" : "(" + select + ")") + "/$entity"}};
        // Needs a name of its own: items() keeps a reference to the object, and on a temporary
        // that reference would not survive into the loop.
        json gekozen = kies(gebruiker, select);
        for (auto& [k, v] : gekozen.items()) uit[k] = v;
        return {200, uit, {}};
    }

    // One condition of $filter: "veld eq 'waarde'" or "startswith(veld,'waarde')".
    static std::optional<bool> voldoet(const json& item, std::string_view voorwaarde) {
        // A field that is missing or holds no text counts as empty text, so the comparison turns
        // out false for a non-empty value and does not fail.
        auto tekstVan = [&](const std::string& veld) {
            return item.contains(veld) && item[veld].is_string() ? item[veld].get<std::string>() : std::string();
        };
        // Takes the text from between single quotes and turns a doubled quote into one: 'O''Brien'
        // gives O'Brien. Without quotes at both ends the result is nullopt, which ends up as a 400
        // and not as a condition that fails to match.
        auto waarde = [](std::string_view s) -> std::optional<std::string> {
            if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
            std::string uit;
            for (size_t i = 1; i + 1 < s.size(); ++i) {
                uit += s[i];
                if (s[i] == '\'' && i + 2 < s.size() && s[i + 1] == '\'') ++i;
            }
            return uit;
        };
        if (voorwaarde.starts_with("startswith(") && voorwaarde.ends_with(")")) {
            // "startswith(" is 11 characters; together with the closing bracket 12 are taken off,
            // which leaves "veld,'waarde'".
            auto binnen = voorwaarde.substr(11, voorwaarde.size() - 12);
            auto komma = binnen.find(',');
            if (komma == std::string_view::npos) return std::nullopt;
            auto w = waarde(binnen.substr(komma + 1));
            if (!w) return std::nullopt;
            return lager(tekstVan(std::string(binnen.substr(0, komma)))).starts_with(lager(*w));
        }
        auto eq = voorwaarde.find(" eq ");
        if (eq == std::string_view::npos) return std::nullopt;
        auto w = waarde(voorwaarde.substr(eq + 4));
        if (!w) return std::nullopt;
        return lager(tekstVan(std::string(voorwaarde.substr(0, eq)))) == lager(*w);
    }

    // Answers a list in fixed steps: filter all items, then count, then cut out one page, then
    // apply $select. Filtering first means that the count and the page offsets refer to the items
    // that match.
    Antwoord collectie(const http::Request& r, const std::string& versie, const std::string& pad, const Collectie& c,
                       bool telling) {
        bool eventual = r.headers.Get("ConsistencyLevel") == "eventual";
        std::string filter(r.query.Get("$filter"));
        json gevonden = json::array();
        for (const auto& item : c.items) {
            bool erin = true;
            if (!filter.empty()) {
                std::string_view rest = filter;
                // The conditions are joined by "and", so the loop for an item ends at the first
                // one that is false or when no " and " follows.
                while (erin) {
                    auto en = rest.find(" and ");
                    auto ok = voldoet(item, rest.substr(0, en));
                    if (!ok) return graphFout(400, "Request_UnsupportedQuery", "Unsupported Query.");
                    erin = *ok;
                    if (en == std::string_view::npos) break;
                    rest.remove_prefix(en + 5);
                }
            }
            if (erin) gevonden.push_back(item);
        }
        if (telling || r.query.Get("$count") == "true") {
            // As at the real service, counting directory objects needs the header
            // "ConsistencyLevel: eventual". This holds for both forms, the "/$count" path and the
            // "$count=true" option.
            if (!eventual) return graphFout(400, "Request_BadRequest", "$count is not currently supported.");
        }
        if (telling) {
            // The body is a bare JSON number, which schrijf writes as plain digits.
            Antwoord a{200, gevonden.size(), {}};
            a.headers.Set("Content-Type", "text/plain");
            return a;
        }
        int64_t top = 100;
        if (auto t = r.query.Get("$top"); !t.empty()) {
            try {
                top = std::stoll(std::string(t));
            } catch (...) {
                // Text that is not a number becomes -1 and so falls under the range check below,
                // which gives it the same 400 as 0 or 1000.
                top = -1;
            }
            if (top < 1 || top > 999)
                return graphFout(
                    400, "Request_BadRequest",
                    "Invalid page size specified: '" + std::string(t) + "'. Must be between 1 and 999 inclusive.");
        }
        size_t begin = 0;
        if (auto skip = r.query.Get("$skiptoken"); !skip.empty()) {
            // The token is the base64url form of "offset:" and a position in the filtered list.
            // Clients are expected to send it back unchanged.
            auto d = unb64url(skip);
            if (!d || !d->starts_with("offset:"))
                return graphFout(400, "Directory_InvalidSkipToken", "The specified skip token is invalid.");
            begin = std::stoul(d->substr(7));
        }
        std::string select(r.query.Get("$select"));
        json waarden = json::array();
        // With 250 matches and a page of 100, the pages start at 0, 100 and 200 and the last one
        // holds 50. An offset beyond the end gives an empty page.
        for (size_t i = begin; i < gevonden.size() && i < begin + static_cast<size_t>(top); ++i)
            waarden.push_back(kies(gevonden[i], select));
        json uit{{"@odata.context", "https://graph.microsoft.com/" + versie + "/$metadata#" + pad.substr(1) +
                                        (select.empty() ? "" : "(" + select + ")")}};
        // The number of all matches, not of the items on this page.
        if (r.query.Get("$count") == "true") uit["@odata.count"] = gevonden.size();
        // A link is given only when something is left: at offset 200 with a page of 100, 300 is
        // not below 250, so the client stops there.
        if (begin + static_cast<size_t>(top) < gevonden.size()) {
            http::Values v;
            // The other options are carried over, so the next page uses the same filter, page size
            // and select. The old skip token is left out, or the link would hold two.
            for (const auto& [k, w] : r.query.Pairs())
                if (k != "$skiptoken") v.Add(k, w);
            v.Add("$skiptoken", b64url("offset:" + std::to_string(begin + static_cast<size_t>(top))));
            // Points to the host the client used, so following it comes back to the fake and not
            // to the real Graph address shown in "@odata.context".
            uit["@odata.nextLink"] = "http://" + r.host + "/" + versie + pad + "?" + v.Encode();
        }
        uit["value"] = waarden;
        return {200, uit, {}};
    }

    // ---- users, chats, teams and channels -------------------------------------------------------

    const Account& aangemeld(const http::Request& r) const {
        // Needs a header that bearerFout has accepted and a token issued to an account; neither is
        // checked again here.
        return *toegang_.at(std::string(r.headers.Get("Authorization").substr(7))).account;
    }

    // A directory user by id, mail or user principal name (any case); the signed-in account
    // counts as one.
    std::optional<json> gebruiker(const http::Request& r, const std::string& sleutel) const {
        const std::string laag = lager(sleutel);
        // Ids are compared exactly, addresses in lower case. Registered users go first, so an
        // entry for the signed-in account's id takes the place of the one built from the account.
        // The result is a copy, which the caller may trim freely.
        for (const auto& g : gebruikers_) {
            if (g["id"] == sleutel || lager(g["userPrincipalName"].get<std::string>()) == laag ||
                (g["mail"].is_string() && lager(g["mail"].get<std::string>()) == laag))
                return g;
        }
        const auto& t = toegang_.at(std::string(r.headers.Get("Authorization").substr(7)));
        if (t.account && (t.account->oid == sleutel || lager(t.account->upn) == laag))
            return json{{"id", t.account->oid},
                        {"displayName", t.account->naam},
                        {"mail", t.account->mail.empty() ? json(nullptr) : json(t.account->mail)},
                        {"userPrincipalName", t.account->upn}};
        return std::nullopt;
    }

    // The pointer goes into the chats_ array and is no longer valid once a chat is added.
    json* chat(const std::string& id) {
        for (auto& c : chats_)
            if (c["id"] == id) return &c;
        return nullptr;
    }

    static bool isLid(const json& chat, const std::string& oid) {
        for (const auto& l : chat["leden"])
            if (l == oid) return true;
        return false;
    }

    json* kanaal(const std::string& team, const std::string& id) {
        for (auto& t : teams_)
            if (t["id"] == team)
                for (auto& k : t["kanalen"])
                    if (k["id"] == id) {
                        // Channels may be registered without messages. Filling in the empty array
                        // here lets callers treat "berichten" as a list without a check of their
                        // own.
                        if (!k.contains("berichten")) k["berichten"] = json::array();
                        return &k;
                    }
        return nullptr;
    }

    // Builds a message from the signed-in account. The body must have passed geldigeBerichtBody,
    // since its "body" is read without a check.
    json nieuwBericht(const http::Request& r, const json& in, const std::string& replyTo) {
        const Account& a = aangemeld(r);
        // Seconds followed by 1000 plus the length of the log: at time 1700000000 with 12 requests
        // logged the id is "17000000001012". The log grows with each request, so two messages
        // posted in the same second get different ids.
        return {{"id", std::to_string(nu()) + std::to_string(1000 + log_.size())},
                {"replyToId", replyTo.empty() ? json(nullptr) : json(replyTo)},
                {"messageType", "message"},
                {"createdDateTime", tijdstempel().replace(10, 1, "T")},
                {"body", in["body"]},
                {"from", {{"application", nullptr}, {"user", {{"id", a.oid}, {"displayName", a.naam}}}}}};
    }

    static bool geldigeBerichtBody(const json& in) {
        return in.is_object() && in.contains("body") && in["body"].is_object() && in["body"].contains("content") &&
               in["body"]["content"].is_string();
    }

    // Cuts a list to $top, 50 by default, and applies $select. It gives no link to further pages;
    // lists that need paging go through collectie.
    Antwoord lijst(json waarden, const http::Request& r, const std::string& context) {
        std::string select(r.query.Get("$select"));
        int64_t top = 50;
        if (auto t = r.query.Get("$top"); !t.empty()) top = std::stoll(std::string(t));
        json uit = json::array();
        for (const auto& w : waarden) {
            if (static_cast<int64_t>(uit.size()) >= top) break;
            uit.push_back(kies(w, select));
        }
        return {200, {{"@odata.context", context}, {"value", uit}}, {}};
    }

    Antwoord maakChat(const http::Request& r, const std::string& body) {
        json in = json::parse(body, nullptr, false);
        // The order of the tests matters: the lookup of "members" is made only once the value is
        // known to be an object. When the field is missing the lookup yields null, which is not an
        // array.
        if (!in.is_object() || !in.contains("chatType") || !in["members"].is_array())
            return graphFout(400, "BadRequest", "Invalid request body: chatType and members are required.");
        std::vector<std::string> leden;
        for (const auto& m : in["members"]) {
            if (!m.is_object() || m.value("@odata.type", "") != "#microsoft.graph.aadUserConversationMember")
                return graphFout(400, "BadRequest", "Invalid type of conversation member.");
            std::string binding = m.value("user@odata.bind", "");
            std::string sleutel;
            for (std::string versie : {"v1.0", "beta"}) {
                std::string begin = "https://graph.microsoft.com/" + versie + "/users('";
                if (binding.starts_with(begin) && binding.ends_with("')"))
                    sleutel = binding.substr(begin.size(), binding.size() - begin.size() - 2);
            }
            if (sleutel.empty())
                return graphFout(400, "BadRequest", "A member must carry the binding annotation user@odata.bind.");
            auto g = gebruiker(r, sleutel);
            if (!g) return graphFout(404, "NotFound", "User '" + sleutel + "' was not found.");
            // The id from the directory is stored, not the key from the request, which may be an
            // address. isLid compares ids only, so an address here would make the member
            // invisible.
            leden.push_back((*g)["id"]);
        }
        const std::string ik = aangemeld(r).oid;
        if (std::find(leden.begin(), leden.end(), ik) == leden.end())
            return graphFout(403, "Forbidden", "The requester must be one of the members of the chat.");
        if (in["chatType"] == "oneOnOne") {
            if (leden.size() != 2 || leden[0] == leden[1])
                return graphFout(400, "BadRequest", "A oneOnOne chat needs exactly two distinct members.");
            for (const auto& c : chats_)
                if (c["chatType"] == "oneOnOne" && isLid(c, leden[0]) && isLid(c, leden[1]))
                    return {201, {{"id", c["id"]}, {"chatType", "oneOnOne"}, {"topic", nullptr}}, {}};
        }
        json c{{"id", "19:" + leden[0] + "_" + leden[1] + "@unq.gbl.spaces"},
               {"chatType", in["chatType"]},
               {"topic", in.value("topic", json(nullptr))},
               {"leden", leden},
               {"berichten", json::array()}};
        chats_.push_back(c);
        return {201, {{"id", c["id"]}, {"chatType", c["chatType"]}, {"topic", c["topic"]}}, {}};
    }

    // Users by id or address, the account's chats, their members and messages, joined teams,
    // channels, channel posts and replies. Nothing for any other path.
    std::optional<Antwoord> teamsVerzoek(const http::Request& r, const std::vector<std::string>& p,
                                         const std::string& basis, const std::string& body) {
        const bool get = r.method == "GET", post = r.method == "POST";
        // Returns the refusal, or nothing when the token suffices. In the tests below "if (auto f
        // = weiger(...))" therefore reads as "if refused".
        auto weiger = [&](std::string_view scope) { return bearerFout(r, scope); };
        if (p.size() == 2 && p[0] == "users" && get) {
            if (auto f = weiger("")) return f;
            auto g = gebruiker(r, p[1]);
            // Oneself needs no more than the token; anyone else a directory permission, and
            // User.ReadBasic.All alone shows only the basic properties.
            const auto& t = toegang_.at(std::string(r.headers.Get("Authorization").substr(7)));
            // Compared by id after the lookup, so asking for one's own address counts as oneself
            // too. An unknown user is not oneself, so a token without a directory permission gets
            // 403 and does not learn whether the user exists.
            const bool zelf = g && t.account && (*g)["id"] == t.account->oid;
            if (!zelf)
                if (auto f = weiger(kDirectoryLezen)) return f;
            if (!g) return graphFout(404, "Request_ResourceNotFound", "Resource '" + p[1] + "' does not exist.");
            // An empty result of bearerFout means that the permission is there. The condition thus
            // reads: has User.ReadBasic.All and none of the wider ones. A token with both
            // User.ReadBasic.All and User.Read.All sees everything.
            if (!zelf && !bearerFout(r, "User.ReadBasic.All") && bearerFout(r, kDirectoryVolledig))
                for (auto it = g->begin(); it != g->end();) it = kBasis.count(it.key()) ? std::next(it) : g->erase(it);
            // Applied after the trimming, so $select can't bring back a property the token may not
            // see.
            json uit = kies(*g, std::string(r.query.Get("$select")));
            uit["@odata.context"] = basis + "/$metadata#users/$entity";
            return Antwoord{200, uit, {}};
        }
        if (p.size() == 2 && p[0] == "me" && p[1] == "chats" && get) {
            if (auto f = weiger("Chat.ReadBasic|Chat.Read|Chat.ReadWrite")) return f;
            // A collection made for this one request, so the chat list gets the same paging,
            // filter and count as collections set by a test. Its scope stays empty because the
            // permission has been checked above.
            Collectie c;
            for (const auto& chat : chats_)
                if (isLid(chat, aangemeld(r).oid))
                    c.items.push_back({{"id", chat["id"]}, {"topic", chat["topic"]}, {"chatType", chat["chatType"]}});
            return collectie(r, basis.substr(basis.rfind('/') + 1), "/me/chats", c, false);
        }
        if (p.size() == 1 && p[0] == "chats" && post) {
            if (auto f = weiger("Chat.Create|Chat.ReadWrite")) return f;
            return maakChat(r, body);
        }
        if (p.size() == 3 && p[0] == "chats") {
            json* c = chat(p[1]);
            // A broad check first, a narrower one per action below. A token with only
            // ChatMessage.Send gets past this line and may post, but is refused when it tries to
            // read messages.
            if (auto f = weiger("Chat.ReadBasic|Chat.Read|Chat.ReadWrite|ChatMessage.Send")) return f;
            // A chat the account is not in gets the same 404 as one that does not exist.
            if (!c || !isLid(*c, aangemeld(r).oid))
                return graphFout(404, "NotFound", "Chat '" + p[1] + "' was not found for the requester.");
            if (p[2] == "members" && get) {
                json leden = json::array();
                for (const auto& id : (*c)["leden"]) {
                    // A member id that is not in the directory is still listed, with null for name
                    // and address.
                    auto g = gebruiker(r, id);
                    json mail = g ? (*g)["mail"] : json(nullptr);
                    // Falls back to the user principal name, so a known member without a mail
                    // address still has an "email".
                    if (g && mail.is_null()) mail = (*g)["userPrincipalName"];
                    leden.push_back({{"@odata.type", "#microsoft.graph.aadUserConversationMember"},
                                     {"id", b64url(p[1] + "#" + id.get<std::string>())},
                                     {"roles", {"owner"}},
                                     {"displayName", g ? (*g)["displayName"] : json(nullptr)},
                                     {"userId", id},
                                     {"email", mail}});
                }
                return lijst(leden, r, basis + "/$metadata#chats('" + p[1] + "')/members");
            }
            if (p[2] == "messages" && get) {
                if (auto f = weiger("Chat.Read|Chat.ReadWrite")) return f;
                return lijst((*c)["berichten"], r, basis + "/$metadata#chats('" + p[1] + "')/messages");
            }
            if (p[2] == "messages" && post) {
                if (auto f = weiger("ChatMessage.Send|Chat.ReadWrite")) return f;
                json in = json::parse(body, nullptr, false);
                if (!geldigeBerichtBody(in)) return graphFout(400, "BadRequest", "Message body is required.");
                json m = nieuwBericht(r, in, "");
                m["chatId"] = p[1];
                (*c)["berichten"].push_back(m);
                return Antwoord{201, m, {}};
            }
        }
        if (p.size() == 2 && p[0] == "me" && p[1] == "joinedTeams" && get) {
            if (auto f = weiger("")) return f;
            json waarden = json::array();
            for (const auto& t : teams_) waarden.push_back({{"id", t["id"]}, {"displayName", t["displayName"]}});
            return lijst(waarden, r, basis + "/$metadata#teams");
        }
        if (p.size() >= 3 && p[0] == "teams" && p[2] == "channels") {
            if (p.size() == 3 && get) {
                if (auto f = weiger("")) return f;
                for (const auto& t : teams_)
                    if (t["id"] == p[1]) {
                        json waarden = json::array();
                        for (const auto& k : t["kanalen"])
                            waarden.push_back({{"id", k["id"]}, {"displayName", k["displayName"]}});
                        return lijst(waarden, r, basis + "/$metadata#teams('" + p[1] + "')/channels");
                    }
                return graphFout(404, "NotFound", "No team found with Group Id " + p[1]);
            }
            // teams/{id}/channels/{id}/messages has five parts. Shorter or different paths return
            // nullopt and may still match a collection set by a test.
            if (p.size() < 5 || p[4] != "messages") return std::nullopt;
            if (auto f = weiger(get ? "ChannelMessage.Read.All" : "ChannelMessage.Send")) return f;
            json* k = kanaal(p[1], p[3]);
            if (!k) return graphFout(404, "NotFound", "Channel '" + p[3] + "' was not found.");
            json& berichten = (*k)["berichten"];
            const std::string context = basis + "/$metadata#teams('" + p[1] + "')/channels('" + p[3] + "')/messages";
            if (p.size() == 5 && get) {
                json posts = json::array();
                // Posts and replies share one array per channel. A message without "replyToId", or
                // with null there, starts a thread; the others appear only under the replies of
                // their post.
                for (const auto& b : berichten)
                    if (b.value("replyToId", json(nullptr)).is_null()) posts.push_back(b);
                return lijst(posts, r, context);
            }
            if (p.size() == 7 && p[6] == "replies" && get) {
                json antwoorden = json::array();
                // p[5] is the id of the post whose thread is asked. An id that does not exist
                // gives an empty list, not a 404.
                for (const auto& b : berichten)
                    if (b.value("replyToId", json(nullptr)) == p[5]) antwoorden.push_back(b);
                return lijst(antwoorden, r, context + "('" + p[5] + "')/replies");
            }
            const bool nieuw = p.size() == 5, antwoord = p.size() == 7 && p[6] == "replies";
            if (post && (nieuw || antwoord)) {
                json in = json::parse(body, nullptr, false);
                if (!geldigeBerichtBody(in)) return graphFout(400, "BadRequest", "Message body is required.");
                // A reply keeps the id of its post in "replyToId", the field by which the two
                // lists above separate posts from replies.
                json m = nieuwBericht(r, in, antwoord ? p[5] : "");
                berichten.push_back(m);
                return Antwoord{201, m, {}};
            }
        }
        return std::nullopt;
    }

    // ---- Bot Framework -------------------------------------------------------------------------

    Antwoord activiteit(const http::Request& r, const std::vector<std::string>& seg, const std::string& body) {
        std::string_view kop = r.headers.Get("Authorization");
        // A header in another form is treated like an unknown token, so the next line has a single
        // case to refuse.
        auto it = kop.starts_with("Bearer ") ? toegang_.find(std::string(kop.substr(7))) : toegang_.end();
        // The counterpart of bearerFout for the bot service: the token must be issued for
        // kBotResource, so a Graph token is refused. The 401 has a plainer body than Graph's.
        if (it == toegang_.end() || it->second.resource != kBotResource || it->second.exp <= nu())
            return {401, {{"message", "Authorization has been denied for this request."}}, {}};
        json a = json::parse(body, nullptr, false);
        if (!a.is_object() || !a.contains("type"))
            return {400, {{"error", {{"code", "BadArgument"}, {"message", "Activity is missing or has no type"}}}}, {}};
        std::string id = std::to_string(nu()) + std::to_string(activiteiten_.size());
        activiteiten_.push_back({{"conversation", seg[2]},
                                 {"replyTo", seg.size() > 4 ? seg[4] : ""},
                                 {"app", it->second.clientID},
                                 {"activity", a}});
        return {201, {{"id", id}}, {}};
    }

    // ---- control -------------------------------------------------------------------------------

    void controle(http::Request& r, http::ResponseWriter& w) {
        // Takes off "/_fake/", seven characters, which leaves the name of the command.
        std::string wat = r.path.substr(7);
        json in = json::parse(r.ReadBody(4u << 20).value_or(""), nullptr, false);
        // A GET has no body, and a missing or unreadable one is treated as an empty object. For
        // commands with required fields this shows up below, where at() throws.
        if (in.is_discarded() || in.is_null()) in = json::object();
        std::lock_guard lock(mu_);
        auto ok = [&](json j) { schrijf(w, {200, std::move(j), {}}); };
        // Commands that can't be carried out get 409 with the reason, so a mistake in a test's
        // set-up is not taken for an answer of one of the services.
        auto fout = [&](std::string tekst) { schrijf(w, {409, {{"fout", tekst}}, {}}); };
        try {
            if (wat == "postvak" && r.method == "GET") return ok(postvak(std::string(r.query.Get("adres"))));
            if (wat == "postvak") {
                json& lijst = postvak(in.at("adres").get<std::string>());
                // Each message is copied, so the missing fields can be filled in before it is
                // stored. Messages are added to what the mailbox already holds, in the order
                // given.
                for (json b : in.value("berichten", json::array())) {
                    if (!b.contains("id")) b["id"] = "AAMk" + willekeurig(12);
                    if (!b.contains("isRead")) b["isRead"] = false;
                    lijst.push_back(b);
                }
                return ok(json::object());
            }
            if (wat == "verzonden") return ok(verzonden_);
            if (wat == "reset") {
                reset();
                return ok(json::object());
            }
            if (wat == "app") {
                App a;
                a.secret = in.value("secret", "");
                if (auto pem = in.value("cert_pem", ""); !pem.empty()) {
                    auto c = leesCertificaat(pem);
                    if (!c) return fout("cert_pem is geen certificaat");
                    a.certs.push_back(*c);
                }
                a.roles = in.value("roles", std::vector<std::string>{});
                a.redirects = in.value("redirect_uris", std::vector<std::string>{});
                // Replaces the whole registration: a field that is left out becomes empty and does
                // not keep its earlier value, and the service principal gets a new object id.
                apps_[in.at("client_id").get<std::string>()] = a;
                return ok(json::object());
            }
            if (wat == "account") {
                // tid and oid are required; without them at() throws and the answer is 409. "amr"
                // defaults to a password sign-in.
                Account a{in.at("tid"),          in.at("oid"),
                          in.value("email", ""), in.value("preferred_username", ""),
                          in.value("upn", ""),   in.value("displayName", ""),
                          in.value("mail", ""),  in.value("amr", std::vector<std::string>{"pwd"})};
                account_ = a;
                return ok(json::object());
            }
            if (wat == "devicecode") {
                std::string userCode = in.at("user_code"), actie = in.at("actie");
                for (auto& [code, d] : apparaten_) {
                    if (d.userCode != userCode) continue;
                    if (actie == "traag")
                        d.traag = true;
                    else if (actie == "weigeren")
                        d.staat = Apparaat::Staat::geweigerd;
                    else {
                        if (!account_) return fout("geen account aangemeld");
                        // The same rule as at the authorize page. It is checked at approval, so
                        // the poll that collects the tokens need not repeat it.
                        if (!tenantPast(d.tenant, *account_)) return fout("account hoort niet bij deze tenant");
                        d.account = account_;
                        d.staat = Apparaat::Staat::goed;
                    }
                    return ok(json::object());
                }
                return fout("onbekende user_code");
            }
            if (wat == "refresh_token") {
                if (!account_) return fout("geen account aangemeld");
                std::string token = "0.fake." + willekeurig(48);
                vernieuwing_[token] = {*account_, in.at("client_id"), in.at("scope")};
                return ok({{"refresh_token", token}});
            }
            if (wat == "instellingen") {
                // A setting that is left out keeps its present value, so a test may change one
                // without repeating the others.
                refreshModus_ = in.value("refresh", refreshModus_);
                levensduur_ = in.value("levensduur", levensduur_);
                tokenVertragingMs_ = in.value("token_vertraging_ms", tokenVertragingMs_);
                return ok(json::object());
            }
            if (wat == "klok") {
                // Shifts add up: twice 600 makes 1200 seconds. Only reset puts the clock back to
                // the real time.
                klokVooruit_ += in.at("seconden").get<int64_t>();
                return ok(json::object());
            }
            if (wat == "script") {
                scripts_.push_back({in.at("method"), in.at("path"), in.value("status", 200), in.value("body", ""),
                                    in.value("headers", json::object()), in.value("keer", -1)});
                return ok(json::object());
            }
            if (wat == "throttle") {
                // Setting a path again replaces the count that was left; it does not add to it.
                smoren_[in.at("path")] = {in.at("keer"), in.value("retry_after", 1)};
                return ok(json::object());
            }
            if (wat == "foto") {
                auto data = crypto::Base64Decode(in.value("base64", ""));
                if (!data) return fout("base64 is onleesbaar");
                fotos_[in.at("id")] = {in.value("status", 200), in.value("mime", "image/jpeg"), *data};
                return ok(json::object());
            }
            if (wat == "collectie") {
                collecties_[in.at("path")] = {in.value("scope", ""), in.value("items", json::array())};
                return ok(json::object());
            }
            if (wat == "log") return ok(log_);
            if (wat == "activiteiten") return ok(activiteiten_);
            if (wat == "stand") return ok({{"max_gelijktijdig", maxBezig_}});
            if (wat == "gebruiker") {
                gebruikers_.push_back({{"id", in.at("id")},
                                       {"displayName", in.value("displayName", "")},
                                       {"mail", in.contains("mail") ? in["mail"] : json(nullptr)},
                                       {"userPrincipalName", in.value("userPrincipalName", "")}});
                return ok(json::object());
            }
            if (wat == "chat" && r.method == "POST") {
                json c{{"id", in.value("id", "19:" + guid() + "@thread.v2")},
                       {"chatType", in.at("chatType")},
                       {"topic", in.value("topic", json(nullptr))},
                       {"leden", in.at("leden")},
                       {"berichten", in.value("berichten", json::array())}};
                chats_.push_back(c);
                return ok({{"id", c["id"]}});
            }
            if (wat == "chats") return ok(chats_);
            if (wat == "team" && r.method == "POST") {
                teams_.push_back(in);
                return ok(json::object());
            }
            if (wat == "teams") return ok(teams_);
            if (wat == "bericht") {
                // Graph lists the newest first: a new message goes in front.
                json* lijst = nullptr;
                if (in.contains("chat")) {
                    if (json* c = chat(in["chat"])) lijst = &(*c)["berichten"];
                } else if (json* k = kanaal(in.at("team"), in.at("kanaal"))) {
                    lijst = &(*k)["berichten"];
                }
                // Reached with lijst still null when the chat or channel is unknown. The two forms
                // are told apart by the presence of "chat"; without it both "team" and "kanaal"
                // are required.
                if (!lijst) return fout("onbekende chat of onbekend kanaal");
                lijst->insert(lijst->begin(), in.at("bericht"));
                return ok(json::object());
            }
        } catch (const json::exception& e) {
            // Collects missing fields and wrong types from the whole block, so the commands need
            // not check these one by one.
            return fout(e.what());
        }
        schrijf(w, {404, {{"fout", "onbekende opdracht"}}, {}});
    }

    // Taken in serve() or controle(), not in the helpers, which call each other freely. Since it
    // is not recursive, a helper that locked it would hang.
    std::mutex mu_;
    PKey sleutel_;
    std::map<std::string, App> apps_;                 // guarded by mu_
    std::optional<Account> account_;                  // guarded by mu_
    // The key is the complete token text. Expired entries stay, which is why a client with an old
    // token gets the message about its lifetime and not the one for an unknown token.
    std::map<std::string, Toegang> toegang_;          // guarded by mu_
    std::map<std::string, Vernieuwing> vernieuwing_;  // guarded by mu_
    std::map<std::string, Apparaat> apparaten_;       // guarded by mu_
    std::map<std::string, Code> codes_;               // guarded by mu_
    std::vector<Script> scripts_;                     // guarded by mu_
    std::map<std::string, Smoren> smoren_;            // guarded by mu_
    std::map<std::string, Collectie> collecties_;     // guarded by mu_
    std::map<std::string, FotoAntwoord> fotos_;       // guarded by mu_: user id -> photo
    std::map<std::string, json> postvakken_;          // lower-case address -> array of messages
    json verzonden_ = json::array();
    json gebruikers_ = json::array(), chats_ = json::array(), teams_ = json::array();  // guarded by mu_
    json log_, activiteiten_;                                                          // guarded by mu_
    std::string refreshModus_;                                                         // guarded by mu_
    // levensduur_ and klokVooruit_ are in seconds, tokenVertragingMs_ in milliseconds.
    int64_t levensduur_ = 3599, tokenVertragingMs_ = 0, klokVooruit_ = 0;              // guarded by mu_
    int bezig_ = 0, maxBezig_ = 0;                                                     // guarded by mu_
};

}  // namespace
}  // namespace orvanta::fake

int main() {
    using namespace orvanta;
    sigset_t signalen;
    sigemptyset(&signalen);
    sigaddset(&signalen, SIGTERM);
    sigaddset(&signalen, SIGINT);
    // Has to come before the server starts its threads: they inherit this mask. A thread with the
    // signals unblocked could receive SIGTERM and end the process at once, before sigwait gets to
    // see it.
    pthread_sigmask(SIG_BLOCK, &signalen, nullptr);

    auto fake = std::make_shared<fake::Fake>();
    http::ServerOptions o;
    o.handlerThreads = 8;
    http::Server server([fake](http::Request& r, http::ResponseWriter& w) { fake->serve(r, w); }, o);
    // Port 0 lets the system choose a free one, so several test runs can go on side by side; the
    // value returned is the port actually in use.
    auto poort = server.Listen("127.0.0.1", 0);
    if (!poort) {
        std::fprintf(stderr, "fake_microsoft: %s\n", poort.error().tekst().c_str());
        return 1;
    }
    std::printf("http://127.0.0.1:%u\n", static_cast<unsigned>(*poort));
    // Standard output to a pipe is buffered in blocks. Without the flush the test that waits for
    // the address would not get the line while this process is sleeping below.
    std::fflush(stdout);
    int signaal = 0;
    // The main thread waits here while the server's threads do the work. Either signal leads to an
    // orderly stop, with one second given to it, and exit status 0.
    sigwait(&signalen, &signaal);
    server.Stop(std::chrono::seconds(1));
    return 0;
}
