// The fake itself, where no client of the desk uses it yet: the client
// credentials grant with a secret and with a signed assertion, Graph's query
// options and paging, and the Bot Framework's activities.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/crypto.h"
#include "fake_microsoft/fakehulp.h"

namespace orvanta::fake {
namespace {

using json = nlohmann::json;

// Reads the whole file into one string. The stream state isn't checked, so a file that can't be
// opened comes back as an empty string, not as an error.
std::string leesBestand(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Both fields hold PEM text, not paths, so the files on disk are no longer needed once the pair is
// made.
struct Sleutelpaar {
    std::string cert, sleutel;
};

// Runs the openssl command line tool, which must be on the PATH. The name goes unquoted into the
// directory, the subject and the shell command, so keep it to plain letters. A different name per
// certificate keeps one key from overwriting another, and -nodes leaves the key unencrypted so
// that it loads without a passphrase.
Sleutelpaar maakCertificaat(const std::string& naam) {
    auto map = std::filesystem::path(::testing::TempDir()) / ("fake-ms-" + naam);
    std::filesystem::create_directories(map);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + naam + " -keyout " +
                      (map / "key.pem").string() + " -out " + (map / "cert.pem").string() + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return {leesBestand(map / "cert.pem"), leesBestand(map / "key.pem")};
}

std::string b64(std::string_view s) {
    return crypto::Base64Encode(s, crypto::Base64Form::RawUrl);
}

// A client assertion as an app signs it: RS256 with the certificate's key, x5t its SHA-1 thumbprint.
std::string assertion(const Sleutelpaar& ondertekenaar, const Sleutelpaar& genoemd, const std::string& client,
                      const std::string& aud) {
    // The x5t thumbprint is taken over the DER bytes, so the PEM certificate is parsed and encoded
    // again first.
    std::string der;
    {
        BIO* bio = BIO_new_mem_buf(genoemd.cert.data(), static_cast<int>(genoemd.cert.size()));
        X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        // Starting from null makes i2d_X509 allocate the buffer itself, and OPENSSL_free has to
        // release it after the copy.
        unsigned char* d = nullptr;
        int n = i2d_X509(x, &d);
        der.assign(reinterpret_cast<char*>(d), static_cast<size_t>(n));
        OPENSSL_free(d);
        X509_free(x);
        BIO_free(bio);
    }
    auto nu = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The thumbprint comes from genoemd while the signature below comes from ondertekenaar.
    // Passing two different pairs gives an assertion that names one certificate but is signed with
    // the key of another.
    json kop{{"alg", "RS256"}, {"typ", "JWT"}, {"x5t", b64(crypto::Sha1(der))}};
    json claims{{"aud", aud}, {"iss", client},     {"sub", client},
                {"jti", "1"}, {"nbf", nu.count()}, {"exp", nu.count() + 600}};
    // The signature covers exactly this text, the encoded header and claims joined by a dot, so it
    // must not change between here and the return.
    std::string data = b64(kop.dump()) + "." + b64(claims.dump());
    BIO* bio = BIO_new_mem_buf(ondertekenaar.sleutel.data(), static_cast<int>(ondertekenaar.sleutel.size()));
    EVP_PKEY* p = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, p);
    // The first call, with no output buffer, only reports the largest signature size. The second
    // one signs and sets n to the bytes written, hence the resize afterwards. For a 2048-bit RSA
    // key that is 256 bytes.
    EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string sig(n, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    sig.resize(n);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(p);
    return data + "." + b64(sig);
}

// Only a request that gets no response fails the check here, and the caller then receives an empty
// response. Error statuses such as 401 are passed on for the test to judge.
http::ClientResponse post(const std::string& pad, const http::Values& form) {
    http::ClientRequest v;
    v.method = "POST";
    v.url = adres() + pad;
    v.Form(form);
    auto a = http::Send(v);
    EXPECT_TRUE(a.has_value());
    return a.value_or(http::ClientResponse{});
}

// An empty token leaves the Authorization header out altogether, which is how the tests make an
// anonymous call.
http::ClientResponse get(const std::string& url, const std::string& token,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> koppen = {}) {
    http::ClientRequest v;
    v.url = url;
    if (!token.empty()) v.headers.Set("Authorization", "Bearer " + token);
    for (auto [k, w] : koppen) v.headers.Set(k, w);
    auto a = http::Send(v);
    EXPECT_TRUE(a.has_value());
    return a.value_or(http::ClientResponse{});
}

using FakeMicrosoft = FakeTest;

TEST_F(FakeMicrosoft, ClientCredentialsWithSecretOrSignedAssertion) {
    const std::string tenant = "11111111-2222-3333-4444-555555555555", client = "app-1";
    auto eigen = maakCertificaat("eigen"), ander = maakCertificaat("ander");
    // One app gets both a secret and a certificate, so either credential can succeed. Only eigen
    // is registered; ander stays unknown to the fake.
    stuur("app", {{"client_id", client}, {"secret", "s3cret"}, {"cert_pem", eigen.cert}, {"roles", {"User.Read.All"}}});
    const std::string pad = "/" + tenant + "/oauth2/v2.0/token";
    const std::string aud = adres() + pad;
    struct Geval {
        std::string naam;
        http::Values extra;
        int status;
        std::string code;  // AADSTS code in the description, empty for success
    };
    auto metAssertion = [](std::string a) {
        http::Values v;
        v.Add("client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
        v.Add("client_assertion", std::move(a));
        return v;
    };
    http::Values goedGeheim, foutGeheim;
    goedGeheim.Add("client_secret", "s3cret");
    foutGeheim.Add("client_secret", "fout");
    // Each failing assertion differs from the good one in one respect: the pair, the signing key,
    // the audience or the issuer. An unknown thumbprint and a known thumbprint with a wrong
    // signature share the code AADSTS700027.
    std::vector<Geval> gevallen{
        {"secret", goedGeheim, 200, ""},
        {"wrong secret", foutGeheim, 401, "AADSTS7000215"},
        {"no credential", {}, 401, "AADSTS7000218"},
        {"assertion", metAssertion(assertion(eigen, eigen, client, aud)), 200, ""},
        {"unregistered certificate", metAssertion(assertion(ander, ander, client, aud)), 401, "AADSTS700027"},
        {"signed by another key", metAssertion(assertion(ander, eigen, client, aud)), 401, "AADSTS700027"},
        {"other audience", metAssertion(assertion(eigen, eigen, client, "https://elders/token")), 401, "AADSTS700212"},
        {"other issuer", metAssertion(assertion(eigen, eigen, "app-2", aud)), 401, "AADSTS700021"},
    };
    for (const auto& g : gevallen) {
        http::Values f = g.extra;
        f.Add("grant_type", "client_credentials");
        f.Add("client_id", client);
        f.Add("scope", "https://graph.microsoft.com/.default");
        auto a = post(pad, f);
        EXPECT_EQ(a.status, g.status) << g.naam << ": " << a.body;
        auto j = json::parse(a.body);
        if (g.code.empty()) {
            std::string token = j.value("access_token", "");
            // The 400 shows that the token was accepted but has no user behind it; a refused token
            // would give 401.
            auto lijst = get(adres() + "/v1.0/me", token);
            EXPECT_EQ(lijst.status, 400) << g.naam << ": an app token has no /me";
        } else {
            EXPECT_EQ(j["error"], "invalid_client") << g.naam;
            EXPECT_TRUE(j["error_description"].get<std::string>().starts_with(g.code)) << g.naam << ": " << a.body;
            // Dropping the six letters of AADSTS leaves the number, so AADSTS7000215 becomes
            // 7000215. This exact comparison is needed because the prefix check above would also
            // accept AADSTS7000215 where AADSTS700021 is expected.
            EXPECT_EQ(j["error_codes"][0], std::stoi(g.code.substr(6))) << g.naam;
        }
    }
}

TEST_F(FakeMicrosoft, GraphPagingQueryOptionsAndErrors) {
    stuur("account", {{"tid", "t1"}, {"oid", "o1"}, {"upn", "a@contoso.nl"}});
    std::string refresh = stuur("refresh_token", {{"client_id", "14d82eec-204b-4c2f-b7e8-296a70dab67e"},
                                                  {"scope", "User.Read.All offline_access"}})["refresh_token"];
    http::Values f;
    f.Add("grant_type", "refresh_token");
    f.Add("client_id", "14d82eec-204b-4c2f-b7e8-296a70dab67e");
    f.Add("refresh_token", refresh);
    std::string token = json::parse(post("/organizations/oauth2/v2.0/token", f).body)["access_token"];
    json items = json::array();
    // Even ids become Anna and odd ones Piet, so the filter should keep 0, 2 and 4. The mail field
    // is there only to show that $select drops it.
    for (int i = 0; i < 5; ++i)
        items.push_back({{"id", std::to_string(i)}, {"displayName", i % 2 ? "Piet" : "Anna"}, {"mail", "x"}});
    stuur("collectie", {{"path", "/users"}, {"scope", "User.Read.All"}, {"items", items}});

    // $top pages through absolute next links that keep the other options.
    std::string url =
        adres() + "/v1.0/users?$select=id,displayName&$filter=" + http::QueryEscape("startswith(displayName,'an')");
    std::vector<std::string> ids;
    int paginas = 0;
    // Three matches at two per page give a page of two and a page of one, hence two pages below.
    url += "&$top=2";
    // The limit of ten stops the loop if the next links never end.
    while (!url.empty() && paginas < 10) {
        auto a = get(url, token);
        ASSERT_EQ(a.status, 200) << a.body;
        auto j = json::parse(a.body);
        for (const auto& it : j["value"]) {
            ids.push_back(it["id"]);
            EXPECT_FALSE(it.contains("mail"));
        }
        // The last page has no next link, so the default empty string ends the loop. The link is
        // followed as it is, so the ids and the mail check on page two also prove that it kept the
        // filter and the selection.
        url = j.value("@odata.nextLink", "");
        if (!url.empty()) {
            EXPECT_TRUE(url.starts_with(adres() + "/v1.0/users?")) << url;
        }
        ++paginas;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "2", "4"}));
    EXPECT_EQ(paginas, 2);

    // $count needs ConsistencyLevel: eventual.
    EXPECT_EQ(get(adres() + "/v1.0/users?$count=true", token).status, 400);
    auto geteld = get(adres() + "/v1.0/users?$count=true", token, {{"ConsistencyLevel", "eventual"}});
    // Without a filter the count covers all five items.
    EXPECT_EQ(json::parse(geteld.body)["@odata.count"], 5);

    // Missing scope, no token, throttling.
    stuur("collectie", {{"path", "/groups"}, {"scope", "Group.Read.All"}, {"items", json::array()}});
    // The token carries User.Read.All but not Group.Read.All. It is valid yet not sufficient, so
    // the answer is 403 and not 401.
    auto geweigerd = get(adres() + "/v1.0/groups", token);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_EQ(json::parse(geweigerd.body)["error"]["code"], "Authorization_RequestDenied");
    EXPECT_EQ(get(adres() + "/v1.0/users", "").status, 401);
    // With keer at 1 only the next request is throttled; the one after it succeeds again.
    stuur("throttle", {{"path", "/users"}, {"keer", 1}, {"retry_after", 7}});
    auto smoor = get(adres() + "/v1.0/users", token);
    EXPECT_EQ(smoor.status, 429);
    EXPECT_EQ(smoor.headers.Get("Retry-After"), "7");
    EXPECT_EQ(get(adres() + "/v1.0/users", token).status, 200);

    // An expired token is refused with 401.
    stuur("klok", {{"seconden", 3600}});
    auto verlopen = get(adres() + "/v1.0/users", token);
    EXPECT_EQ(verlopen.status, 401);
    EXPECT_NE(verlopen.body.find("expired"), std::string::npos);
}

TEST_F(FakeMicrosoft, BotFrameworkRecordsActivitiesForItsOwnTokensOnly) {
    stuur("app", {{"client_id", "bot-1"}, {"secret", "b"}});
    http::Values f;
    f.Add("grant_type", "client_credentials");
    f.Add("client_id", "bot-1");
    f.Add("client_secret", "b");
    f.Add("scope", "https://api.botframework.com/.default");
    auto t = post("/botframework.com/oauth2/v2.0/token", f);
    ASSERT_EQ(t.status, 200) << t.body;
    std::string token = json::parse(t.body)["access_token"];
    auto zend = [&](const std::string& bearer) {
        http::ClientRequest v;
        v.method = "POST";
        // The %3A in the path must be decoded by the fake, as the recorded conversation is
        // expected to be a:1.
        v.url = adres() + "/v3/conversations/a%3A1/activities";
        v.headers.Set("Authorization", "Bearer " + bearer);
        v.Json(R"({"type":"message","text":"Hallo","textFormat":"markdown"})");
        return http::Send(v).value_or(http::ClientResponse{});
    };
    EXPECT_EQ(zend("onzin").status, 401);
    EXPECT_EQ(zend(token).status, 201);
    // Two activities were sent but one is expected, which proves that the refused one left no
    // record. The size is asserted first because act[0] is read next.
    auto act = lees("activiteiten");
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act[0]["conversation"], "a:1");
    EXPECT_EQ(act[0]["activity"]["text"], "Hallo");
}

}  // namespace
}  // namespace orvanta::fake
