// Certificate orders against pebble, the ACME test server, started by run.sh:
// over port 80 with the desk's own check route answering, and
// through the DNS with the fake Cloudflare and TransIP APIs, which put their
// records into a DNS server of the test and into pebble-challtestsrv.
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "acme/acme.h"
#include "acme/intern.h"
#include "acme/testadressen.h"
#include "acme/testfakes.h"
#include "http/test_support.h"
#include "store/databasebestand.h"
#include "store/store.h"
#include "store/testhulp.h"
#include "store/toestand.h"
#include "tlscert/testhulp.h"
#include "web/web.h"

namespace orvanta::acme {
namespace {

using namespace std::chrono_literals;
using testfakes::FakeCloudflare;
using testfakes::FakeDNS;
using testfakes::FakeTransIP;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string omgeving(const char* naam) {
    const char* w = std::getenv(naam);
    return w ? w : "";
}

// The port-80 listener pebble checks: the desk's own request handling, behind a
// layer that notes every token asked and the answer pending for it at that moment.
class Poort80 {
  public:
    Leeg Open() {
        if (server_) return {};
        auto db = store::Store::Open((map_.pad() / store::kDatabaseBestand).string());
        if (!db) return fout(db.error());
        db_ = std::move(*db);
        PROBEER(db_->Seed());
        web_ = web::Nieuw(*db_, map_.pad().string(), 0);
        server_ = std::make_unique<http::Server>([this](http::Request& r, http::ResponseWriter& w) {
            std::string_view voorvoegsel = "/.well-known/acme-challenge/";
            std::string token = r.path.starts_with(voorvoegsel) ? r.path.substr(voorvoegsel.size()) : "";
            {
                std::lock_guard lock(m_);
                gevraagd_.push_back({token, Uitdaging(token).value_or("")});
            }
            if (weiger) return http::NotFound(w);
            web_->Handler()(r, w);
        });
        auto poort = server_->Listen("127.0.0.1", static_cast<uint16_t>(std::stoi(omgeving("ACME_HTTP01_PORT"))));
        if (!poort) return fout(wikkel(poort.error(), "poort 80 is niet te openen"));
        return {};
    }
    std::vector<std::pair<std::string, std::string>> Gevraagd() {
        std::lock_guard lock(m_);
        return gevraagd_;
    }
    std::atomic<bool> weiger{false};

  private:
    store::test::TijdelijkeMap map_;
    std::unique_ptr<store::Store> db_;
    std::shared_ptr<web::Server> web_;
    std::unique_ptr<http::Server> server_;
    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> gevraagd_;  // guarded by m_
};

class Acme : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (omgeving("ACME_DIRECTORY").empty()) GTEST_SKIP() << "run through tests/acmepeers/run.sh";
    }
    void SetUp() override {
        if (omgeving("ACME_DIRECTORY").empty()) GTEST_SKIP();
        dns.Zone("test.example");
        dns.Zone("traag.example", true);
        intern::ZetAdressenVoorTests({.directory = omgeving("ACME_DIRECTORY"),
                                      .cloudflare = cloudflare.Basis(),
                                      .transip = transip.Basis(),
                                      .resolver = dns.Adres(),
                                      .naamserverPoort = dns.Poort(),
                                      .caBestand = omgeving("ACME_CA")});
    }
    void TearDown() override { intern::ZetAdressenVoorTests({}); }

    static tlscert::Sleutel& rsa() {
        static tlscert::Sleutel sleutel(EVP_RSA_gen(2048));
        return sleutel;
    }
    static const std::string& account() {
        static const std::string pem = NieuweAccountsleutel().value();
        return pem;
    }

    // The chain must verify against pebble's root, leaf first, for exactly `naam`.
    static void controleerKeten(const tlscert::PemPaar& paar, const std::string& naam) {
        http::ClientRequest req;
        req.url = omgeving("ACME_BEHEER") + "/roots/0";
        req.caFile = omgeving("ACME_CA");
        auto root = http::Send(req);
        ASSERT_TRUE(root && root->Ok());
        auto keten = intern::LeesKeten(paar.cert).value();
        ASSERT_GE(keten.size(), 2u);
        EXPECT_TRUE(tlscert::DektNaam(paar.cert, naam));
        EXPECT_TRUE(tlscert::Paar(paar.cert, paar.sleutel).has_value());

        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, tlscert::LeesCertificaat(root->body).value().get());
        STACK_OF(X509)* tussen = sk_X509_new_null();
        std::vector<tlscert::Certificaat> certs;
        for (const auto& blok : keten) certs.push_back(tlscert::LeesCertificaat(blok).value());
        for (size_t i = 1; i < certs.size(); ++i) sk_X509_push(tussen, certs[i].get());
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, certs[0].get(), tussen);
        EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
        X509_STORE_CTX_free(ctx);
        sk_X509_free(tussen);
        X509_STORE_free(store);
    }

    FakeDNS dns;
    testfakes::Recordbord bord{dns, omgeving("ACME_CHALLTESTSRV")};
    FakeCloudflare cloudflare{bord, "cf-token", {"test.example", "traag.example"}};
    FakeTransIP transip{bord, "klant", rsa().get(), {"test.example"}};
    Poort80 poort80;
};

TEST_F(Acme, Poort80BestellingEnEenTweedeDieNietsOpnieuwBewijst) {
    const auto stap = [this] { return poort80.Open(); };
    auto paar = Vraag(Termijn::Over(150s), "  Desk.Test.Example ", account(), stap, nullptr);
    ASSERT_TRUE(paar.has_value()) << paar.error().tekst();
    controleerKeten(*paar, "desk.test.example");

    // While pebble checked, the token answered the key authorisation of this account.
    auto gevraagd = poort80.Gevraagd();
    ASSERT_FALSE(gevraagd.empty());
    const auto& [token, antwoord] = gevraagd.front();
    tlscert::Sleutel sleutel = tlscert::LeesSleutel(account()).value();
    EXPECT_EQ(antwoord, token + "." + intern::Duimafdruk(sleutel.get()).value());
    // Afterwards the token is unknown again, also to the route.
    EXPECT_FALSE(Uitdaging(token).has_value());
    http::ClientRequest na;
    na.url = "http://127.0.0.1:" + omgeving("ACME_HTTP01_PORT") + "/.well-known/acme-challenge/" + token;
    auto antwoordNa = http::Send(na);
    ASSERT_TRUE(antwoordNa.has_value());
    EXPECT_EQ(antwoordNa->status, 404);

    // The same account again (it exists now) and the same name: the authorisation
    // is still valid, so nothing is fetched over port 80.
    const size_t eerder = poort80.Gevraagd().size();
    auto tweede = Vraag(Termijn::Over(150s), "desk.test.example", account(), stap, nullptr);
    ASSERT_TRUE(tweede.has_value()) << tweede.error().tekst();
    EXPECT_EQ(poort80.Gevraagd().size(), eerder);
    EXPECT_NE(tweede->sleutel, paar->sleutel);
}

TEST_F(Acme, MisluktePoort80ControleLaatGeenAntwoordAchter) {
    poort80.weiger = true;
    auto paar = Vraag(
        Termijn::Over(150s), "weigert.test.example", NieuweAccountsleutel().value(), [this] { return poort80.Open(); },
        nullptr);
    ASSERT_FALSE(paar.has_value());
    EXPECT_THAT(paar.error().tekst(), StartsWith("Let's Encrypt kon de server niet bereiken: "));
    auto gevraagd = poort80.Gevraagd();
    ASSERT_FALSE(gevraagd.empty());
    // The answer was there while pebble asked (the listener refused to give it) and is gone now.
    EXPECT_FALSE(gevraagd.front().second.empty());
    EXPECT_FALSE(Uitdaging(gevraagd.front().first).has_value());
}

TEST_F(Acme, DeFoutVanDePoort80StapKomtOngewijzigdTerug) {
    auto paar = Vraag(
        Termijn::Over(30s), "stap.test.example", account(),
        [] { return Leeg(fout("poort 80 is niet te openen: bezet")); }, nullptr);
    ASSERT_FALSE(paar.has_value());
    EXPECT_EQ(paar.error().tekst(), "poort 80 is niet te openen: bezet");
}

TEST_F(Acme, DNSBestellingViaElkeProvider) {
    struct Geval {
        std::string naam;
        std::function<std::unique_ptr<DNSProvider>()> provider;
        testfakes::FakeAPI* fake;
    };
    std::string transipPem;
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, rsa().get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        transipPem.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
    }
    for (const Geval& g : std::vector<Geval>{
             {"cf.desk.test.example", [] { return NieuweProvider("cloudflare", "", "cf-token").value(); }, &cloudflare},
             {"tr.desk.test.example", [&] { return NieuweProvider("transip", "klant", transipPem).value(); }, &transip},
         }) {
        auto provider = g.provider();
        auto paar = Vraag(Termijn::Over(300s), g.naam, account(), nullptr, provider.get());
        ASSERT_TRUE(paar.has_value()) << g.naam << ": " << paar.error().tekst();
        controleerKeten(*paar, g.naam);
        // The record was put in the zone found among the candidates, and is gone again.
        auto verzoeken = g.fake->Verzoeken();
        EXPECT_THAT(verzoeken, ::testing::Contains(HasSubstr("_acme-challenge.")));
        EXPECT_THAT(verzoeken.back(), StartsWith("DELETE "));
        EXPECT_EQ(dns.AantalRecords(), 0u);
    }
}

TEST_F(Acme, DNSBestellingDieNietOpTijdZichtbaarWordtRuimtHetRecordOp) {
    Cloudflare cf("cf-token");
    auto paar = Vraag(Termijn::Over(4s), "desk.traag.example", account(), nullptr, &cf);
    ASSERT_FALSE(paar.has_value());
    EXPECT_TRUE(paar.error().is(FoutSoort::tijdslimiet)) << paar.error().tekst();
    EXPECT_THAT(cloudflare.Verzoeken().back(), StartsWith("DELETE /client/v4/zones/zone-traag.example/dns_records/"));
    EXPECT_EQ(dns.AantalRecords(), 0u);
}

// The desk's own HTTPS service on the Let's Encrypt road: it answers pebble's check on
// its own port-80 listener, serves the certificate that verifies against pebble's root
// for the name, and renews it once it is due, swapping it into the running listener.
TEST_F(Acme, HTTPSDienstHaaltServeertEnVernieuwtEenLetsEncryptCertificaat) {
    store::test::TijdelijkeMap map;
    auto db = store::Store::Open((map.pad() / store::kDatabaseBestand).string());
    ASSERT_TRUE(db.has_value()) << db.error().tekst();
    ASSERT_TRUE((*db)->Seed().has_value());
    std::atomic<int64_t> vooruit{0};  // days the service's clock runs ahead
    web::Opties opties;
    opties.https = {.adres = "127.0.0.1",
                    .standaardPoort = http::testing::FreePort(),
                    .reservePoort = http::testing::FreePort(),
                    .poort80 = std::stoi(omgeving("ACME_HTTP01_PORT")),
                    .eersteRonde = 1h,
                    .nu = [&] { return std::chrono::system_clock::now() + std::chrono::days(vooruit.load()); }};
    auto web = web::Nieuw(**db, map.pad().string(), 0, opties);
    const std::string naam = "https.test.example";

    ASSERT_TRUE(web->vraagLetsEncrypt(Termijn::Over(150s), naam).has_value());
    ASSERT_TRUE((*db)->ZetInstelling(store::inst::HttpsBron, "letsencrypt"));
    auto gestart = web->StartHTTPS();
    ASSERT_TRUE(gestart.has_value()) << gestart.error().tekst();
    const int poort = web->HTTPSPoort();
    ASSERT_EQ(poort, opties.https.standaardPoort);

    http::ClientRequest vraag;
    vraag.url = omgeving("ACME_BEHEER") + "/roots/0";
    vraag.caFile = omgeving("ACME_CA");
    auto root = http::Send(vraag);
    ASSERT_TRUE(root && root->Ok());
    const std::string rootBestand = (map.pad() / "root.pem").string();
    std::ofstream(rootBestand) << root->body;
    // The serial the listener hands out for `naam`, after a handshake that verified it.
    const auto serie = [&] {
        auto u = tlscert::testhulp::Draai(
            "curl -sS -o /dev/null --cacert " + rootBestand + " --resolve " + naam + ":" + std::to_string(poort) +
            ":127.0.0.1 https://" + naam + ":" + std::to_string(poort) +
            "/api/health && openssl s_client -connect 127.0.0.1:" + std::to_string(poort) + " -servername " + naam +
            " </dev/null 2>/dev/null | openssl x509 -noout -serial");
        EXPECT_EQ(u.rc, 0) << u.tekst;
        return u.tekst;
    };
    const std::string eerste = serie();
    EXPECT_THAT(eerste, StartsWith("serial="));

    // Not due: nothing is ordered. 29 days before its end: a new certificate in the running listener.
    const std::string cert = (*db)->Instelling(store::inst::HttpsCert);
    web->vernieuwAlsNodig();
    EXPECT_EQ((*db)->Instelling(store::inst::HttpsCert), cert);
    auto leesbaar = tlscert::LeesCertificaat(cert);
    ASSERT_TRUE(leesbaar.has_value());
    std::tm eind{};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(leesbaar->get()), &eind), 1);
    const auto einde = std::chrono::system_clock::from_time_t(timegm(&eind));
    vooruit = std::chrono::duration_cast<std::chrono::days>(einde - std::chrono::system_clock::now()).count() - 29;
    web->vernieuwAlsNodig();
    EXPECT_NE((*db)->Instelling(store::inst::HttpsCert), cert);
    EXPECT_EQ(store::ToestandFoutCode(**db, store::toestand::Https), "");
    const std::string tweede = serie();
    EXPECT_THAT(tweede, StartsWith("serial="));
    EXPECT_NE(tweede, eerste);

    web->StopHTTPS();
    web->Stop();
}

}  // namespace
}  // namespace orvanta::acme
