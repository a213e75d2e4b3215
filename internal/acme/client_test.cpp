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
#include "acme/kleineacme_testhulp.h"
#include "acme/testadressen.h"
#include "crypto/crypto.h"
#include "http/server.h"

namespace orvanta::acme {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::blad;
using test::KleineAcme;
using ::testing::ElementsAre;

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
