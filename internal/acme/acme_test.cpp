#include "acme/acme.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "acme/intern.h"
#include "acme/testadressen.h"
#include "crypto/crypto.h"
#include "http/test_support.h"

namespace orvanta::acme {
namespace {

using namespace std::chrono_literals;
using intern::DNSBlik;
using ::testing::HasSubstr;

// ---- JOSE ---------------------------------------------------------------------

tlscert::Sleutel rsaPubliek(std::string_view nB64u, std::string_view eB64u) {
    auto n = crypto::Base64Decode(nB64u, crypto::Base64Form::RawUrl).value();
    auto e = crypto::Base64Decode(eB64u, crypto::Base64Form::RawUrl).value();
    auto bn = [](const std::string& b) {
        return BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()), nullptr);
    };
    BIGNUM* bnN = bn(n);
    BIGNUM* bnE = bn(e);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bnN);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bnE);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* sleutel = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &sleutel, EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bnN);
    BN_free(bnE);
    return tlscert::Sleutel(sleutel);
}

TEST(Jose, DuimafdrukVanHetVoorbeeldVanRfc7638) {
    auto sleutel = rsaPubliek(
        "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_"
        "BJECPebWKRXjBZCiFV4n3oknjh"
        "Mstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_"
        "FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvR"
        "L5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-"
        "kEgU8awapJzKnqD"
        "Kgw",
        "AQAB");
    EXPECT_EQ(intern::Duimafdruk(sleutel.get()).value(), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

TEST(Jose, EcSleutelAlsJwkEnSleutelautorisatie) {
    tlscert::Sleutel sleutel = tlscert::LeesSleutel(NieuweAccountsleutel().value()).value();
    std::string jwk = intern::Jwk(sleutel.get()).value();
    EXPECT_THAT(jwk, ::testing::MatchesRegex(
                         R"(\{"crv":"P-256","kty":"EC","x":"[A-Za-z0-9_-]{43}","y":"[A-Za-z0-9_-]{43}"\})"));
    // The DNS value is the unpadded URL-safe SHA-256 of the key authorisation.
    EXPECT_EQ(intern::DnsWaarde("tok.thumb"),
              crypto::Base64Encode(crypto::Sha256("tok.thumb"), crypto::Base64Form::RawUrl));
    EXPECT_EQ(intern::DnsWaarde("tok.thumb").size(), 43u);
}

TEST(Jose, Es256GeeftRauweREnSDieTegenDePubliekeSleutelKloppen) {
    tlscert::Sleutel sleutel = tlscert::LeesSleutel(NieuweAccountsleutel().value()).value();
    for (int i = 0; i < 20; ++i) {
        std::string data = "beschermd." + std::to_string(i);
        std::string rs = intern::Es256(sleutel.get(), data).value();
        ASSERT_EQ(rs.size(), 64u);
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()), 32, nullptr),
                       BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()) + 32, 32, nullptr));
        unsigned char* der = nullptr;
        int lengte = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, sleutel.get()), 1);
        EXPECT_EQ(EVP_DigestVerify(ctx, der, static_cast<size_t>(lengte),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                  1);
        EVP_MD_CTX_free(ctx);
        OPENSSL_free(der);
    }
}

TEST(Jose, KorteREnSWordenVooraanAangevuld) {
    // DER of r = 1, s = 0x0203: a signature whose numbers are far shorter than 32 bytes.
    const std::string der("\x30\x07\x02\x01\x01\x02\x02\x02\x03", 9);
    std::string rs = intern::RauweHandtekening(der).value();
    std::string verwacht(64, '\0');
    verwacht[31] = 1;
    verwacht[62] = 2;
    verwacht[63] = 3;
    EXPECT_EQ(rs, verwacht);
    EXPECT_FALSE(intern::RauweHandtekening("\x30\x00 kapot").has_value());
}

// ---- names and certificates -------------------------------------------------------

// A listener that notes whether anything connected to it.
class Stillegger {
  public:
    Stillegger() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Stillegger() { ::close(fd_); }
    bool IemandGeweest() {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) ::close(c);
        return c >= 0;
    }
    int Poort() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(Vraag, OnvolledigeNamenWordenGeweigerdVoordatErVerkeerIs) {
    Stillegger server;
    intern::ZetAdressenVoorTests({.directory = "http://127.0.0.1:" + std::to_string(server.Poort()) + "/dir",
                                  .resolver = "127.0.0.1:" + std::to_string(server.Poort())});
    const std::string account = NieuweAccountsleutel().value();
    struct Geval {
        std::string naam, tekst;
    };
    for (const Geval& g :
         std::vector<Geval>{{"desk", "\"desk\" is geen volledige domeinnaam"},
                            {"  servicedesk  ", "\"  servicedesk  \" is geen volledige domeinnaam"},
                            {"desk_1.example.org", "\"desk_1.example.org\" is geen volledige domeinnaam"},
                            {"*.example.org", "\"*.example.org\" is geen volledige domeinnaam"},
                            {"", "\"\" is geen volledige domeinnaam"},
                            {"a\"b.example", "\"a\\\"b.example\" is geen volledige domeinnaam"}}) {
        bool stapGelopen = false;
        auto r = Vraag(
            Termijn::Over(5s), g.naam, account,
            [&]() -> Leeg {
                stapGelopen = true;
                return {};
            },
            nullptr);
        ASSERT_FALSE(r.has_value()) << g.naam;
        EXPECT_EQ(r.error().tekst(), g.tekst);
        EXPECT_TRUE(r.error().is(FoutSoort::ongeldig));
        EXPECT_FALSE(stapGelopen);
    }
    EXPECT_FALSE(server.IemandGeweest());
    // A readable name does reach the server (and fails there), so the listener does notice traffic.
    auto r = Vraag(Termijn::Over(1s), "Desk.Example.org", account, nullptr, nullptr);
    EXPECT_THAT(r.error().tekst(), HasSubstr("aanmelden bij Let's Encrypt: "));
    EXPECT_TRUE(server.IemandGeweest());
    intern::ZetAdressenVoorTests({});
}

// A CA that takes the connection and never answers: the program's stop ends a running
// order at once, whatever its own stop and time say, and an order begun after it as well.
TEST(Vraag, DeStopVanHetProgrammaBeeindigtElkeBestellingMeteen) {
    Stillegger server;
    intern::ZetAdressenVoorTests({.directory = "http://127.0.0.1:" + std::to_string(server.Poort()) + "/dir",
                                  .resolver = "127.0.0.1:" + std::to_string(server.Poort())});
    const std::string account = NieuweAccountsleutel().value();
    std::stop_source eigen;  // the request's own stop, which never comes here
    auto loopt = std::async(std::launch::async, [&] {
        return Vraag(Termijn::Over(150s, eigen.get_token()), "desk.example.org", account, nullptr, nullptr);
    });
    EXPECT_EQ(loopt.wait_for(300ms), std::future_status::timeout);
    const auto begin = std::chrono::steady_clock::now();
    StopAlleBestellingen();
    auto r = loopt.get();
    // At once, not after the order's 150 s: well within the program's 10 s stop even on a
    // busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(FoutSoort::tijdslimiet)) << r.error().tekst();
    EXPECT_TRUE(Termijn::Over(150s).Voorbij());
    intern::HervatBestellingenVoorTests();
    EXPECT_FALSE(Termijn::Over(150s).Voorbij());
    intern::ZetAdressenVoorTests({});
}

TEST(Vraag, OnleesbareAccountsleutel) {
    auto r = Vraag(Termijn::Over(1s), "desk.example.org", "geen sleutel", nullptr, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().tekst(), ::testing::StartsWith("accountsleutel: "));
}

TEST(MoetVernieuwen, DertigDagenGrens) {
    const auto nu = std::chrono::sys_days(std::chrono::year(2030) / 6 / 1);
    tlscert::Namen namen = tlscert::SplitsNamen({"desk.example.org"});
    auto ca = tlscert::MaakCA("Test", namen, nu - std::chrono::days(400)).value();
    // A server certificate lasts 365 days from the moment it is made.
    auto metDagenOver = [&](int dagen) {
        return tlscert::MaakServer(ca.cert, ca.sleutel, namen, nu - std::chrono::days(365 - dagen)).value().cert;
    };
    EXPECT_TRUE(MoetVernieuwen("", nu));
    EXPECT_TRUE(MoetVernieuwen("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", nu));
    EXPECT_TRUE(MoetVernieuwen(metDagenOver(29), nu));
    EXPECT_FALSE(MoetVernieuwen(metDagenOver(30), nu));  // exactly 30 days left is not yet due
    EXPECT_FALSE(MoetVernieuwen(metDagenOver(31), nu));
}

TEST(ControleerNaam, InterneEnPubliekeAdressen) {
    struct Geval {
        std::string naam;
        bool intern;
    };
    for (const Geval& g : std::vector<Geval>{{"10.1.2.3", true},
                                             {"172.16.0.9", true},
                                             {"172.32.0.9", false},
                                             {"192.168.1.1", true},
                                             {"127.0.0.1", true},
                                             {"169.254.10.1", true},
                                             {"fd12::1", true},
                                             {"fe80::1", true},
                                             {"::1", true},
                                             {"8.8.8.8", false},
                                             {"2001:db8::1", false}}) {
        auto r = ControleerNaam(g.naam);
        ASSERT_TRUE(r.has_value()) << g.naam;
        EXPECT_EQ(r->intern, g.intern) << g.naam;
        EXPECT_THAT(r->adressen, ::testing::Contains(g.naam));
    }
    EXPECT_FALSE(ControleerNaam("naam.invalid").has_value());
}

// ---- providers --------------------------------------------------------------------

TEST(Zones, KandidatenLangsteEerst) {
    using V = std::vector<std::string>;
    EXPECT_EQ(intern::MogelijkeZones("_acme-challenge.a.b.c.d"), (V{"a.b.c.d", "b.c.d", "c.d"}));
    EXPECT_EQ(intern::MogelijkeZones("_acme-challenge.a.b.c."), (V{"a.b.c", "b.c"}));
    EXPECT_EQ(intern::MogelijkeZones("b.c"), (V{"b.c"}));
    EXPECT_EQ(intern::MogelijkeZones("_acme-challenge.localhost"), V{});
}

std::string pem(EVP_PKEY* sleutel, bool pkcs8) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (pkcs8)
        PEM_write_bio_PrivateKey(bio, sleutel, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PrivateKey_traditional(bio, sleutel, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string uit(data, static_cast<size_t>(n));
    BIO_free(bio);
    return uit;
}

TEST(NieuweProvider, Foutteksten) {
    static tlscert::Sleutel rsa(EVP_RSA_gen(2048));
    tlscert::Sleutel ec(EVP_EC_gen("P-256"));
    const std::string rsa1 = pem(rsa.get(), false);
    std::string binnenkant = rsa1.substr(rsa1.find('\n') + 1);
    binnenkant = binnenkant.substr(0, binnenkant.find("-----END"));
    struct Geval {
        std::string provider, login, sleutel, tekst;
    };
    const std::string geheleBlok =
        "de private key van TransIP is niet te lezen; plak het hele blok, inclusief de regels met BEGIN en END";
    for (const Geval& g : std::vector<Geval>{
             {"iets", "", "  \n ", "er is geen API-sleutel ingesteld"},
             {"transip", "  ", rsa1, "de loginnaam van TransIP ontbreekt"},
             {"transip", "klant", binnenkant, geheleBlok},
             {"transip", "klant", pem(ec.get(), true), "de private key van TransIP is geen RSA-sleutel"},
             {"transip", "klant", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
              "de private key van TransIP is niet te lezen: "},
             {"route53", "", "x", "onbekende DNS-provider \"route53\""},
         }) {
        auto p = NieuweProvider(g.provider, g.login, g.sleutel);
        ASSERT_FALSE(p.has_value()) << g.tekst;
        EXPECT_THAT(p.error().tekst(), ::testing::StartsWith(g.tekst));
    }
    // Both key forms, with or without carriage returns, give the same RSA key.
    std::string crlf;
    for (char c : pem(rsa.get(), true)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& tekst : {rsa1, crlf}) {
        auto p = NieuweProvider("transip", " klant ", tekst);
        ASSERT_TRUE(p.has_value()) << p.error().tekst();
        auto* t = dynamic_cast<TransIP*>(p->get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Login, "klant");
        EXPECT_EQ(EVP_PKEY_eq(t->Sleutel.get(), rsa.get()), 1);
    }
    auto cf = NieuweProvider("cloudflare", "", "  tok  ");
    ASSERT_TRUE(cf.has_value());
    EXPECT_EQ(dynamic_cast<Cloudflare*>(cf->get())->Token, "tok");
}

// ---- waiting for the record ---------------------------------------------------------

// A clock that jumps ahead instead of sleeping, and a look at the name servers
// that answers by the time on that clock.
struct Wachttafel {
    std::chrono::steady_clock::time_point nu{};
    std::vector<std::chrono::seconds> blikken;
    std::function<DNSBlik(std::chrono::seconds)> blik;

    Leeg wacht(const Termijn& t) {
        const auto begin = nu;
        intern::WachtKlok klok{[this] { return nu; },
                               [this](std::chrono::steady_clock::duration d, const Termijn&) {
                                   nu += d;
                                   return true;
                               }};
        auto kijk = [&](const Termijn&, std::string_view, std::string_view, std::string_view) {
            auto s = std::chrono::duration_cast<std::chrono::seconds>(nu - begin);
            blikken.push_back(s);
            return blik(s);
        };
        return intern::WachtOpDNS(t, "example.org", "_acme-challenge.desk.example.org", "w", kijk, klok);
    }
};

TEST(WachtOpDNS, OpDeGeschaaldeKlok) {
    Wachttafel zichtbaar{.blik = [](std::chrono::seconds s) { return DNSBlik{s >= 20s, true}; }};
    EXPECT_TRUE(zichtbaar.wacht(Termijn::Over(10s)).has_value());
    EXPECT_EQ(zichtbaar.blikken, (std::vector<std::chrono::seconds>{0s, 5s, 10s, 15s, 20s}));

    Wachttafel geenServers{.blik = [](std::chrono::seconds) { return DNSBlik{false, false}; }};
    EXPECT_TRUE(geenServers.wacht(Termijn::Over(10s)).has_value());
    EXPECT_EQ(geenServers.blikken.back(), 60s);

    Wachttafel nooit{.blik = [](std::chrono::seconds) { return DNSBlik{false, true}; }};
    auto r = nooit.wacht(Termijn::Over(10s));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tekst(),
              "het TXT-record _acme-challenge.desk.example.org is na 3m0s nog niet bij de nameservers van "
              "example.org te zien");
    EXPECT_EQ(nooit.blikken.back(), 180s);
}

TEST(WachtOpDNS, EindeVanDeTermijnBreektHetWachtenAf) {
    auto r = intern::WachtOpDNS(Termijn::Over(300ms), "example.org", "_acme-challenge.desk.example.org", "w",
                                [](const Termijn&, std::string_view, std::string_view, std::string_view) {
                                    return DNSBlik{false, true};
                                });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(FoutSoort::tijdslimiet));
}

}  // namespace
}  // namespace orvanta::acme
