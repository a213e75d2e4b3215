// The protocol's edges that pebble does not produce on request, against a small
// ACME server of the test on loopback (plain HTTP): a refused nonce, a choice of
// challenges, none of the kind needed, and a certificate that is not the one ordered.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "acme/acme.h"
#include "acme/intern.h"
#include "acme/testadressen.h"
#include "crypto/crypto.h"
#include "http/server.h"

namespace orvanta::acme {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::testing::ElementsAre;

class KleineAcme {
  public:
    explicit KleineAcme(Json challenges) : challenges_(std::move(challenges)) {
        server_ = std::make_unique<http::Server>([this](http::Request& r, http::ResponseWriter& w) { behandel(r, w); });
        basis_ = "http://127.0.0.1:" + std::to_string(server_->Listen("127.0.0.1", 0).value());
    }
    std::string Directory() const { return basis_ + "/dir"; }
    // Per POST: its path and the nonce it carried.
    std::vector<std::pair<std::string, std::string>> Posts() {
        std::lock_guard lock(m_);
        return posts_;
    }
    // Whether the key authorisation of a token was pending when its check was asked for.
    std::map<std::string, bool> OpenBijControle() {
        std::lock_guard lock(m_);
        return open_;
    }
    bool weigerEersteNonce = false;
    // When set, the order is settled without a check and finalised: given the key of the
    // request, it returns the chain the CA hands out.
    std::function<std::string(EVP_PKEY*)> uitgifte;

  private:
    void antwoord(http::ResponseWriter& w, int status, const Json& j, std::string locatie = {}) {
        w.Header().Set("Replay-Nonce", "n" + std::to_string(++nonces_));
        if (!locatie.empty()) w.Header().Set("Location", basis_ + locatie);
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(status);
        w.Write(j.dump());
    }

    void behandel(http::Request& r, http::ResponseWriter& w) {
        if (r.path == "/dir")
            return antwoord(w, 200,
                            {{"newNonce", basis_ + "/nonce"},
                             {"newAccount", basis_ + "/account"},
                             {"newOrder", basis_ + "/order"}});
        if (r.path == "/nonce") return antwoord(w, 200, Json::object());
        auto jws = Json::parse(r.ReadBody(1 << 20).value_or("{}"));
        auto kop = Json::parse(
            crypto::Base64Decode(jws["protected"].get<std::string>(), crypto::Base64Form::RawUrl).value_or("{}"));
        bool eerste;
        {
            std::lock_guard lock(m_);
            eerste = posts_.empty();
            posts_.push_back({r.path, kop.value("nonce", "")});
        }
        if (eerste && weigerEersteNonce)
            return antwoord(w, 400,
                            {{"type", "urn:ietf:params:acme:error:badNonce"}, {"detail", "JWS has an invalid nonce"}});
        if (r.path == "/account") return antwoord(w, 201, {{"status", "valid"}}, "/acct/1");
        if (r.path == "/order")
            return antwoord(w, 201,
                            {{"status", "pending"},
                             {"authorizations", {basis_ + "/authz/1"}},
                             {"finalize", basis_ + "/finalize/1"}},
                            "/order/1");
        if (uitgifte) {
            if (r.path == "/authz/1")
                return antwoord(w, 200,
                                {{"status", "valid"},
                                 {"identifier", {{"type", "dns"}, {"value", "x"}}},
                                 {"challenges", Json::array()}});
            if (r.path == "/finalize/1") {
                auto payload = Json::parse(
                    crypto::Base64Decode(jws["payload"].get<std::string>(), crypto::Base64Form::RawUrl).value());
                std::string der =
                    crypto::Base64Decode(payload["csr"].get<std::string>(), crypto::Base64Form::RawUrl).value();
                const auto* p = reinterpret_cast<const unsigned char*>(der.data());
                X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
                keten_ = uitgifte(X509_REQ_get0_pubkey(req));
                X509_REQ_free(req);
                afgerond_ = true;
            }
            if (r.path == "/order/1" || r.path == "/finalize/1")
                return antwoord(w, 200,
                                {{"status", afgerond_ ? "valid" : "ready"},
                                 {"authorizations", {basis_ + "/authz/1"}},
                                 {"finalize", basis_ + "/finalize/1"},
                                 {"certificate", basis_ + "/cert/1"}},
                                "/order/1");
            if (r.path == "/cert/1") {
                w.Header().Set("Replay-Nonce", "n" + std::to_string(++nonces_));
                w.Header().Set("Content-Type", "application/pem-certificate-chain");
                w.WriteHeader(200);
                w.Write(keten_);
                return;
            }
        }
        if (r.path == "/authz/1") {
            Json cs = challenges_;
            for (auto& c : cs) c["url"] = basis_ + c["url"].get<std::string>();
            return antwoord(w, 200,
                            {{"status", gecontroleerd_ ? "invalid" : "pending"},
                             {"identifier", {{"type", "dns"}, {"value", "desk.example.org"}}},
                             {"challenges", cs}});
        }
        if (r.path.starts_with("/chal/")) {
            std::string token = r.path.substr(6);
            {
                std::lock_guard lock(m_);
                open_[token] = Uitdaging(token).has_value();
            }
            gecontroleerd_ = true;
            return antwoord(w, 200, {{"status", "processing"}});
        }
        antwoord(w, 404, {{"type", "urn:ietf:params:acme:error:malformed"}, {"detail", "onbekend"}});
    }

    Json challenges_;
    std::unique_ptr<http::Server> server_;
    std::string basis_;
    std::atomic<int> nonces_{0};
    std::atomic<bool> gecontroleerd_{false};
    std::atomic<bool> afgerond_{false};
    std::string keten_;
    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> posts_;  // guarded by m_
    std::map<std::string, bool> open_;                        // guarded by m_
};

Json challenge(std::string type, std::string token) {
    return {{"type", type}, {"url", "/chal/" + token}, {"token", token}, {"status", "pending"}};
}

// Counts its calls; never reached when the CA offers no DNS check.
struct TelProvider : DNSProvider {
    int aantal = 0;
    Uitkomst<GezetRecord> ZetTXT(const Termijn&, std::string_view, std::string_view) override {
        ++aantal;
        return fout("niet verwacht");
    }
};

class Protocol : public ::testing::Test {
  protected:
    void gebruik(const KleineAcme& acme) {
        intern::ZetAdressenVoorTests({.directory = acme.Directory(), .resolver = "127.0.0.1:1"});
    }
    void TearDown() override { intern::ZetAdressenVoorTests({}); }
    const std::string account = NieuweAccountsleutel().value();
};

TEST_F(Protocol, GeweigerdeNonceWordtOpnieuwGeprobeerdMetDeVerseUitHetAntwoord) {
    KleineAcme acme(Json::array({challenge("tls-alpn-01", "t")}));
    acme.weigerEersteNonce = true;
    gebruik(acme);
    auto r = Vraag(Termijn::Over(10s), "desk.example.org", account, nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    auto posts = acme.Posts();
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[0].first, "/account");
    EXPECT_EQ(posts[1].first, "/account");
    // The refusal itself carried nonce n2 (n1 came from the nonce address).
    EXPECT_EQ(posts[0].second, "n1");
    EXPECT_EQ(posts[1].second, "n2");
}

TEST_F(Protocol, ZonderPassendeControleFaaltDeBestellingMetDeTekstVanDieSoort) {
    KleineAcme acme(Json::array({challenge("tls-alpn-01", "t")}));
    gebruik(acme);
    auto r = Vraag(Termijn::Over(10s), "desk.example.org", account, nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tekst(), "Let's Encrypt biedt geen controle via poort 80 aan voor deze naam");

    TelProvider provider;
    r = Vraag(Termijn::Over(10s), "desk.example.org", account, nullptr, &provider);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tekst(), "Let's Encrypt biedt geen controle via de DNS aan voor deze naam");
    EXPECT_EQ(provider.aantal, 0);
}

TEST_F(Protocol, DeLaatsteControleVanEenSoortWordtGebruikt) {
    KleineAcme acme(
        Json::array({challenge("http-01", "eerste"), challenge("dns-01", "dns"), challenge("http-01", "laatste")}));
    gebruik(acme);
    auto r = Vraag(Termijn::Over(10s), "desk.example.org", account, nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().tekst(), ::testing::StartsWith("Let's Encrypt kon de server niet bereiken: "));
    EXPECT_THAT(acme.OpenBijControle(), ElementsAre(std::make_pair("laatste", true)));
    EXPECT_FALSE(Uitdaging("laatste").has_value());
}

// A leaf for `pub`, made for `naam` and valid from `van` to `tot`, signed by `ca`, followed by `ca`.
std::string blad(EVP_PKEY* pub, const std::string& naam, std::time_t van, std::time_t tot, const tlscert::PemPaar& ca) {
    auto caCert = tlscert::LeesCertificaat(ca.cert).value();
    auto caSleutel = tlscert::LeesSleutel(ca.sleutel).value();
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    ASN1_TIME_set(X509_getm_notBefore(x), van);
    ASN1_TIME_set(X509_getm_notAfter(x), tot);
    X509_set_pubkey(x, pub);
    X509_set_issuer_name(x, X509_get_subject_name(caCert.get()));
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(naam.c_str()), -1, -1, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, ("DNS:" + naam).c_str());
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(x, caSleutel.get(), EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    X509_free(x);
    return pem + ca.cert;
}

// The chain is taken only when its leaf is the certificate ordered: the order's key, the
// ordered name, valid now. Each other leaf fails the order with the reason, so that the
// caller stores nothing.
TEST_F(Protocol, EenBladDatNietBijDeBestellingHoortLaatDeBestellingMislukken) {
    const auto nu = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(nu);
    auto ca = tlscert::MaakCA("Test-CA", tlscert::SplitsNamen({"example.org"}), nu - std::chrono::days(10)).value();
    tlscert::Sleutel ander(EVP_EC_gen("P-256"));
    struct Geval {
        std::string wat;
        std::function<std::string(EVP_PKEY*)> uitgifte;
        std::string fout;  // empty: the order succeeds
    };
    const Geval gevallen[] = {
        {"goed", [&](EVP_PKEY* k) { return blad(k, "desk.example.org", t - 60, t + 90 * 86400, ca); }, ""},
        {"andere sleutel", [&](EVP_PKEY*) { return blad(ander.get(), "desk.example.org", t - 60, t + 90 * 86400, ca); },
         "certificaat ophalen: het certificaat hoort niet bij de sleutel van de bestelling"},
        {"andere naam", [&](EVP_PKEY* k) { return blad(k, "evil.example.org", t - 60, t + 90 * 86400, ca); },
         "certificaat ophalen: het certificaat geldt niet voor \"desk.example.org\""},
        {"verlopen", [&](EVP_PKEY* k) { return blad(k, "desk.example.org", t - 90 * 86400, t - 60, ca); },
         "certificaat ophalen: het certificaat is op dit moment niet geldig"},
        {"nog niet geldig", [&](EVP_PKEY* k) { return blad(k, "desk.example.org", t + 86400, t + 90 * 86400, ca); },
         "certificaat ophalen: het certificaat is op dit moment niet geldig"},
    };
    for (const auto& g : gevallen) {
        KleineAcme acme(Json::array());
        acme.uitgifte = g.uitgifte;
        gebruik(acme);
        auto r = Vraag(Termijn::Over(10s), "desk.example.org", account, nullptr, nullptr, [nu] { return nu; });
        if (g.fout.empty()) {
            ASSERT_TRUE(r.has_value()) << g.wat << ": " << r.error().tekst();
            EXPECT_TRUE(tlscert::Paar(r->cert, r->sleutel).has_value()) << g.wat;
        } else {
            ASSERT_FALSE(r.has_value()) << g.wat;
            EXPECT_EQ(r.error().tekst(), g.fout) << g.wat;
        }
    }
}

}  // namespace
}  // namespace orvanta::acme
