// The HTTPS listener against real TLS clients on loopback: curl with the desk's
// own root, and an OpenSSL client that keeps its connection open across a
// certificate swap. Ports are free ones found at the start; "taken" is a port
// this test holds itself, so nothing depends on 443.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>

#include "acme/acme.h"
#include "acme/intern.h"
#include "acme/kleineacme_testhulp.h"
#include "acme/testadressen.h"
#include "http/test_support.h"
#include "log/log.h"
#include "store/adres.h"
#include "store/adressen.h"
#include "store/toestand.h"
#include "tlscert/testhulp.h"
#include "web/desk_testhulp.h"
#include "web/https.h"
#include "web/melderbericht.h"

namespace orvanta::web::test {
namespace {

using http::testing::BusyPort;
using http::testing::FreePort;
using namespace std::chrono_literals;

class LogVanger : public log::Sink {
  public:
    void WriteLine(std::string_view regel) override {
        std::lock_guard lock(mu);
        regels += regel;
    }
    std::string alles() {
        std::lock_guard lock(mu);
        return regels;
    }
    std::mutex mu;
    std::string regels;
};

// One TLS connection that trusts only `caPem`, for requests one after another.
class TlsVerbinding {
  public:
    TlsVerbinding(int poort, const std::string& caPem) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
        X509_free(ca);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(poort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set1_host(ssl_, "127.0.0.1");
        verbonden_ = SSL_connect(ssl_) == 1;
    }
    ~TlsVerbinding() {
        if (ssl_) SSL_free(ssl_);
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    bool verbonden() const { return verbonden_; }

    std::string serienummer() const {
        X509* c = SSL_get1_peer_certificate(ssl_);
        if (!c) return {};
        BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(c), nullptr);
        char* hex = BN_bn2hex(bn);
        std::string uit(hex);
        OPENSSL_free(hex);
        BN_free(bn);
        X509_free(c);
        return uit;
    }

    // The status line of a GET on this connection ("HTTP/1.1 200 OK").
    std::string statusVan(std::string_view pad) {
        std::string vraag = "GET " + std::string(pad) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (SSL_write(ssl_, vraag.data(), static_cast<int>(vraag.size())) <= 0) return {};
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) return {};
            in.append(buf, n);
        }
        size_t kop = in.find("\r\n\r\n") + 4;
        size_t lengte = 0;
        if (size_t cl = in.find("Content-Length: "); cl != std::string::npos && cl < kop)
            lengte = std::stoul(in.substr(cl + 16));
        while (in.size() < kop + lengte) {
            int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) return {};
            in.append(buf, n);
        }
        return in.substr(0, in.find("\r\n"));
    }

  private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool verbonden_ = false;
};

class HTTPSDienst : public DeskTest {
  protected:
    // The HTTPS service's last failure as its detail (the log's words); empty after a success.
    std::string httpsFout() {
        auto t = store::HaalToestand(*db_, store::toestand::Https);
        return t && t->Soort == store::ToestandSoort::fout ? t->Detail : "";
    }
    void SetUp() override {
        standaard_ = FreePort();
        reserve_ = FreePort();
        opties_.https = {.adres = "127.0.0.1",
                         .standaardPoort = standaard_,
                         .reservePoort = reserve_,
                         .poort80 = FreePort(),
                         .eersteRonde = 1h};
        log::SetSink(logboek_);
        DeskTest::SetUp();
    }
    void TearDown() override {
        if (web_) web_->StopHTTPS();
        DeskTest::TearDown();
        log::SetSink(nullptr);
    }

    void zet(const store::InstellingDef& def, std::string_view waarde) { ASSERT_TRUE(db_->ZetInstelling(def, waarde)); }
    // The own road for localhost and 127.0.0.1, started.
    void startEigen() {
        zet(store::inst::HttpsNamen, "desk.local,localhost,127.0.0.1,fe80::1");
        zet(store::inst::HttpsBron, "eigen");
        auto gestart = web_->StartHTTPS();
        ASSERT_TRUE(gestart.has_value()) << gestart.error().tekst();
    }
    // An uploaded certificate for desk.example.org from an authority of elsewhere, started.
    void startUpload() {
        auto ca = tlscert::MaakCA("Test", tlscert::SplitsNamen({"desk.example.org"}));
        auto cert = tlscert::MaakServer(ca->cert, ca->sleutel, tlscert::SplitsNamen({"desk.example.org"}));
        zet(store::inst::HttpsCert, cert->cert);
        ASSERT_TRUE(db_->ZetGeheim(store::inst::HttpsSleutel, cert->sleutel));
        zet(store::inst::HttpsBron, "upload");
        ASSERT_TRUE(web_->StartHTTPS().has_value());
    }
    std::string ca() { return db_->Instelling(store::inst::HttpsCaCert); }
    std::string caBestand() {
        std::string pad = (map_.pad() / "ca.pem").string();
        std::ofstream(pad) << ca();
        return pad;
    }
    // Replaces the stored server certificate by one of the same authority that ends in
    // 29 days, and puts it into the running listener as an uploaded one (a start of
    // the own source would renew it at once).
    void bijnaVerlopen() {
        auto oud = tlscert::MaakServer(ca(), db_->Geheim(store::inst::HttpsCaSleutel), web_->eigenNamen(),
                                       std::chrono::system_clock::now() - std::chrono::days(336));
        ASSERT_TRUE(oud.has_value());
        ASSERT_TRUE(db_->ZetGeheim(store::inst::HttpsSleutel, oud->sleutel));
        zet(store::inst::HttpsCert, oud->cert);
        const std::string bron = db_->Instelling(store::inst::HttpsBron);
        zet(store::inst::HttpsBron, "upload");
        ASSERT_TRUE(web_->StartHTTPS().has_value());
        zet(store::inst::HttpsBron, bron);
    }

    int standaard_ = 0, reserve_ = 0;
    std::shared_ptr<LogVanger> logboek_ = std::make_shared<LogVanger>();
};

TEST_F(HTTPSDienst, OwnRootServesCurlAndFailedHandshakesLeaveNoLogLine) {
    startEigen();
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);
    EXPECT_NE(logboek_->alles().find("https luistert op poort " + std::to_string(standaard_) + " (eigen)"),
              std::string::npos);
    auto curl = tlscert::testhulp::Draai("curl -sS -o /dev/null -w '%{http_code}' --cacert " + caBestand() +
                                         " https://127.0.0.1:" + std::to_string(standaard_) + "/api/health");
    EXPECT_EQ(curl.rc, 0) << curl.tekst;
    EXPECT_EQ(curl.tekst, "200");

    const std::string voor = logboek_->alles();
    http::testing::RawClient plat(static_cast<uint16_t>(standaard_));
    plat.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(plat.ClosedByPeer());
    TlsVerbinding onbekend(standaard_, "");  // trusts nothing: the client breaks the handshake off
    EXPECT_FALSE(onbekend.verbonden());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(logboek_->alles(), voor);

    // Off again: the listener closes and nothing is reported as a failure.
    zet(store::inst::HttpsBron, "");
    ASSERT_TRUE(web_->StartHTTPS().has_value());
    EXPECT_EQ(web_->HTTPSPoort(), 0);
    EXPECT_EQ(httpsFout(), "");
}

// A listener on 127.0.0.1:`poort` held by the test, so the desk finds the port taken.
class Bezet {
  public:
    explicit Bezet(int poort) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(poort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
    }
    ~Bezet() { ::close(fd_); }

  private:
    int fd_ = -1;
};

TEST_F(HTTPSDienst, TakenPortsFallBackOnlyFromTheStandardPort) {
    enum Poort { standaard, reserve, ander, geen };
    const struct {
        const char* naam;
        bool standaardBezet, reserveBezet, anderIngesteld;
        Poort verwacht;
        Poort foutNoemt;
    } gevallen[] = {
        {"standard taken", true, false, false, reserve, geen},
        {"standard and reserve taken", true, true, false, geen, standaard},
        {"another configured port taken", false, false, true, geen, ander},
    };
    zet(store::inst::HttpsNamen, "127.0.0.1");
    zet(store::inst::HttpsBron, "eigen");
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const int anderePoort = FreePort();
        auto poortVan = [&](Poort p) { return p == standaard ? standaard_ : p == reserve ? reserve_ : anderePoort; };
        std::optional<Bezet> b1, b2, b3;
        if (g.standaardBezet) b1.emplace(standaard_);
        if (g.reserveBezet) b2.emplace(reserve_);
        if (g.anderIngesteld) {
            b3.emplace(anderePoort);
            zet(store::inst::HttpsPoort, std::to_string(anderePoort));
        }
        auto gestart = web_->StartHTTPS();
        if (g.verwacht == geen) {
            ASSERT_FALSE(gestart.has_value());
            const std::string begin =
                "poort " + std::to_string(poortVan(g.foutNoemt)) + " voor https is niet te openen: ";
            EXPECT_TRUE(gestart.error().tekst().starts_with(begin)) << gestart.error().tekst();
            EXPECT_EQ(httpsFout(), gestart.error().tekst());
            EXPECT_EQ(web_->HTTPSPoort(), 0);
        } else {
            ASSERT_TRUE(gestart.has_value()) << gestart.error().tekst();
            EXPECT_EQ(web_->HTTPSPoort(), poortVan(g.verwacht));
            const auto terugval = store::HaalToestand(*db_, store::toestand::HttpsTerugval);
            ASSERT_TRUE(terugval);
            EXPECT_EQ(store::LeesWaarden(terugval->Waarde)["poort"], std::to_string(standaard_));
            EXPECT_TRUE(terugval->Detail.starts_with("listen")) << terugval->Detail;
            EXPECT_NE(logboek_->alles().find("https luistert op poort " + std::to_string(reserve_) + " (eigen)"),
                      std::string::npos);
            auto r = http::Request::Make("GET", "/");
            r->host = "127.0.0.1:8484";
            EXPECT_EQ(web_->httpsAdres(*r), "https://127.0.0.1:" + std::to_string(reserve_) + "/");
        }
        web_->StopHTTPS();
        zet(store::inst::HttpsPoort, "443");
        ASSERT_TRUE(store::WisToestand(*db_, store::toestand::Https));
    }
    // The configured port opens again: the record of the fallback goes.
    ASSERT_TRUE(web_->StartHTTPS().has_value());
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);
    EXPECT_FALSE(store::HaalToestand(*db_, store::toestand::HttpsTerugval));
}

TEST_F(HTTPSDienst, RenewalSwapsTheCertificateWithoutDroppingAnOpenConnection) {
    startEigen();
    const std::string authority = ca();
    bijnaVerlopen();
    TlsVerbinding open(standaard_, authority);
    ASSERT_TRUE(open.verbonden());
    const std::string oudSerienummer = open.serienummer();
    EXPECT_EQ(open.statusVan("/api/health"), "HTTP/1.1 200 OK");

    web_->vernieuwAlsNodig();
    EXPECT_NE(logboek_->alles().find("https: certificaat vernieuwd"), std::string::npos);
    // The authority still had years to run and covers the names: it is reused.
    EXPECT_EQ(ca(), authority);
    EXPECT_FALSE(store::HaalToestand(*db_, store::toestand::HttpsCaNieuw));
    EXPECT_FALSE(acme::MoetVernieuwen(db_->Instelling(store::inst::HttpsCert), std::chrono::system_clock::now()));

    EXPECT_EQ(open.statusVan("/api/health"), "HTTP/1.1 200 OK");
    EXPECT_EQ(open.serienummer(), oudSerienummer);
    TlsVerbinding nieuw(standaard_, authority);
    ASSERT_TRUE(nieuw.verbonden());
    EXPECT_NE(nieuw.serienummer(), oudSerienummer);
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);

    // A certificate with time to spare is left alone.
    const std::string huidig = db_->Instelling(store::inst::HttpsCert);
    web_->vernieuwAlsNodig();
    EXPECT_EQ(db_->Instelling(store::inst::HttpsCert), huidig);
}

TEST_F(HTTPSDienst, AFailedLetsEncryptRenewalKeepsTheCertificateInUse) {
    startEigen();
    bijnaVerlopen();
    const auto inGebruik = web_->httpsCertificaatInGebruik();
    // The DNS check with no provider set fails before anything goes out.
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeControle, "dns");
    zet(store::inst::HttpsLeNaam, "desk.example.org");
    const std::string cert = db_->Instelling(store::inst::HttpsCert);
    web_->vernieuwAlsNodig();
    const std::string fout = httpsFout();
    EXPECT_TRUE(fout.starts_with("vernieuwen mislukt: ")) << fout;
    EXPECT_NE(logboek_->alles().find("https: " + fout), std::string::npos);
    EXPECT_EQ(web_->httpsCertificaatInGebruik(), inGebruik);
    EXPECT_EQ(db_->Instelling(store::inst::HttpsCert), cert);
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);
}

// An authority that hands out a chain longer than the desk stores: the order fails before
// anything is written, and the old key and certificate serve on, also after a restart.
TEST_F(HTTPSDienst, AnOverlongLetsEncryptChainStoresNothing) {
    startEigen();
    bijnaVerlopen();
    const std::string cert = db_->Instelling(store::inst::HttpsCert);
    const std::string sleutel = db_->Geheim(store::inst::HttpsSleutel);
    const tlscert::PemPaar autoriteit{ca(), db_->Geheim(store::inst::HttpsCaSleutel)};
    acme::test::KleineAcme acme(acme::test::Json::array());
    acme.uitgifte = [&](EVP_PKEY* k) {
        const std::time_t nu = std::time(nullptr);
        std::string keten = acme::test::blad(k, "desk.example.org", nu - 60, nu + 90 * 86400, autoriteit);
        while (keten.size() <= 100'000) keten += autoriteit.cert;
        return keten;
    };
    const acme::intern::Adressen vorige = acme::intern::HuidigeAdressen();
    acme::intern::ZetAdressenVoorTests({.directory = acme.Directory(), .resolver = "127.0.0.1:1"});
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeNaam, "desk.example.org");
    web_->vernieuwAlsNodig();
    acme::intern::ZetAdressenVoorTests(vorige);

    EXPECT_EQ(httpsFout(), "vernieuwen mislukt: certificaat bewaren: https_cert is te lang");
    EXPECT_EQ(db_->Instelling(store::inst::HttpsCert), cert);
    EXPECT_EQ(db_->Geheim(store::inst::HttpsSleutel), sleutel);
    web_->StopHTTPS();
    auto gestart = web_->StartHTTPS();
    ASSERT_TRUE(gestart.has_value()) << gestart.error().tekst();
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);
    EXPECT_EQ(web_->httpsCertificaatInGebruik()->cert, cert);
    TlsVerbinding tls(standaard_, ca());
    ASSERT_TRUE(tls.verbonden());
    EXPECT_EQ(tls.statusVan("/api/health"), "HTTP/1.1 200 OK");
}

// A certificate authority that takes the connection and never answers: the renewal would
// wait for its 180 s deadline unless the stop reaches it.
TEST_F(HTTPSDienst, AStopEndsARunningRenewalAtOnce) {
    startEigen();
    bijnaVerlopen();
    http::testing::BusyPort stil;
    const acme::intern::Adressen vorige = acme::intern::HuidigeAdressen();
    acme::intern::Adressen adressen = vorige;
    adressen.directory = stil.Address() + "/directory";
    acme::intern::ZetAdressenVoorTests(adressen);
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeNaam, "desk.example.org");
    std::stop_source stop;
    auto loopt = std::async(std::launch::async, [&] { web_->vernieuwAlsNodig(stop.get_token()); });
    EXPECT_EQ(loopt.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    const auto begin = std::chrono::steady_clock::now();
    stop.request_stop();
    loopt.get();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_FALSE(httpsFout().empty());
    acme::intern::ZetAdressenVoorTests(vorige);
    stil.Close();
}

TEST_F(HTTPSDienst, MissingCertificateOrNamesFailTheStartAndKeepTheListener) {
    zet(store::inst::HttpsBron, "upload");
    auto gestart = web_->StartHTTPS();
    ASSERT_FALSE(gestart.has_value());
    EXPECT_EQ(gestart.error().tekst(), "er is nog geen certificaat");
    EXPECT_EQ(httpsFout(), "er is nog geen certificaat");
    zet(store::inst::HttpsBron, "eigen");
    gestart = web_->StartHTTPS();
    ASSERT_FALSE(gestart.has_value());
    EXPECT_EQ(gestart.error().tekst(), "er zijn geen namen voor het certificaat ingesteld");

    startEigen();
    const auto inGebruik = web_->httpsCertificaatInGebruik();
    zet(store::inst::HttpsBron, "upload");
    zet(store::inst::HttpsCert, "geen certificaat");
    EXPECT_FALSE(web_->StartHTTPS().has_value());
    EXPECT_EQ(web_->HTTPSPoort(), standaard_);
    EXPECT_EQ(web_->httpsCertificaatInGebruik(), inGebruik);
}

// A request as the plain listener hands it to the chain.
http::RecordingWriter vraag(Server& s, std::string_view doel, std::string_view host, std::string_view client,
                            bool doorgestuurd = false, bool tls = false) {
    auto r = http::Request::Make("GET", doel);
    EXPECT_TRUE(r.has_value());
    r->host = std::string(host);
    r->headers.Set("Host", host);
    r->clientAddress = std::string(client);
    r->tls = tls;
    if (doorgestuurd) r->headers.Set("X-Forwarded-For", "203.0.113.9");
    http::RecordingWriter w;
    s.ServeHTTP(*r, w);
    return w;
}

TEST_F(HTTPSDienst, PlainRequestsAreRedirectedWithMethodPathAndQueryKept) {
    // Before any listener runs every request is served as it is.
    EXPECT_NE(vraag(*web_, "/api/health", "desk.local:8484", "10.0.0.5").status, 307);
    zet(store::inst::PubliekeURL, "https://Melden.example.org/");
    startEigen();
    const std::string p = ":" + std::to_string(standaard_);
    const struct {
        const char* naam;
        const char* doel;
        const char* host;
        const char* client;
        bool doorgestuurd, tls;
        const char* naar;  // empty: served here
    } gevallen[] = {
        {"path and query", "/tickets?status=open&q=a%20b", "desk.local:8484", "10.0.0.5", false, false, ""},
        {"IPv6 host", "/api/health", "[fe80::1]:8484", "fe80::2", false, false, ""},
        {"host without port", "/api/health", "desk.local", "10.0.0.5", false, false, ""},
        {"this machine", "/api/health", "localhost:8484", "127.0.0.1", false, false, nullptr},
        {"this machine through a proxy", "/api/health", "localhost:8484", "127.0.0.1", true, false, ""},
        {"the check of Let's Encrypt", "/.well-known/acme-challenge/nooit", "desk.local", "10.0.0.5", false, false,
         nullptr},
        {"over TLS", "/api/health", "desk.local", "10.0.0.5", false, true, nullptr},
        {"a host the desk does not serve", "/login", "evil.example:18443", "10.0.0.5", false, false, ""},
        {"the public report form under the own authority", "/meld", "desk.local", "10.0.0.5", false, false, nullptr},
        {"the follow page under the own authority", "/volg/1/abc", "desk.local", "10.0.0.5", false, false, nullptr},
        {"the host of the public address", "/login", "melden.example.org", "10.0.0.5", false, false, ""},
    };
    const std::map<std::string, std::string> verwacht = {
        {"path and query", "https://desk.local" + p + "/tickets?status=open&q=a%20b"},
        {"IPv6 host", "https://[fe80::1]" + p + "/api/health"},
        {"host without port", "https://desk.local" + p + "/api/health"},
        {"this machine through a proxy", "https://localhost" + p + "/api/health"},
        {"a host the desk does not serve", "https://desk.local" + p + "/login"},
        {"the host of the public address", "https://melden.example.org" + p + "/login"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto w = vraag(*web_, g.doel, g.host, g.client, g.doorgestuurd, g.tls);
        if (!g.naar) {
            EXPECT_NE(w.status, 307);
            continue;
        }
        EXPECT_EQ(w.status, 307);
        EXPECT_EQ(w.headers.Get("Location"), verwacht.at(g.naam));
    }
    EXPECT_EQ(vraag(*web_, "/.well-known/acme-challenge/nooit", "desk.local", "10.0.0.5").status, 404);

    // With a certificate that phones trust by themselves the public form moves to HTTPS too.
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeNaam, "desk.local");
    EXPECT_EQ(vraag(*web_, "/meld", "desk.local", "10.0.0.5").status, 307);
    zet(store::inst::HttpsBron, "eigen");

    // Switched off, or a proxy in front that speaks HTTPS itself: served as it is.
    for (const auto* def : {&store::inst::HttpsDoorsturen, &store::inst::AchterProxy}) {
        zet(*def, def == &store::inst::HttpsDoorsturen ? "0" : "1");
        EXPECT_NE(vraag(*web_, "/api/health", "desk.local", "10.0.0.5").status, 307);
        zet(*def, def == &store::inst::HttpsDoorsturen ? "1" : "0");
    }
}

// Browsers are told to keep to HTTPS only while plain requests are redirected and the
// certificate is one they trust by themselves; never for the own authority.
TEST_F(HTTPSDienst, StrictTransportSecurityOnlyForCertificatesBrowsersTrust) {
    startEigen();
    auto hsts = [&] {
        return std::string(vraag(*web_, "/api/health", "desk.local", "10.0.0.5", false, true)
                               .headers.Get("Strict-Transport-Security"));
    };
    EXPECT_EQ(hsts(), "");
    zet(store::inst::HttpsBron, "letsencrypt");
    EXPECT_EQ(hsts(), "max-age=15552000");
    zet(store::inst::HttpsDoorsturen, "0");
    EXPECT_EQ(hsts(), "");
    zet(store::inst::HttpsDoorsturen, "1");
    zet(store::inst::HttpsBron, "upload");
    zet(store::inst::HttpsUploadVertrouwd, "0");
    EXPECT_EQ(hsts(), "");
    zet(store::inst::HttpsUploadVertrouwd, "1");
    EXPECT_EQ(hsts(), "max-age=15552000");
    EXPECT_EQ(vraag(*web_, "/api/health", "desk.local", "10.0.0.5").headers.Get("Strict-Transport-Security"), "");
}

TEST_F(HTTPSDienst, MicrosoftSignInMovesToTheListenerAndReturnsToItsAddress) {
    zet(store::inst::MsClient, "desk-app");
    zet(store::inst::MsFuncties, "inloggen");
    zet(store::inst::HttpsDoorsturen, "0");  // the sign-in itself hands over, not the redirect layer
    EXPECT_EQ(vraag(*web_, "/login/microsoft/start", "desk.local:8484", "10.0.0.5").headers.Get("Location"), "/login");
    startEigen();
    const std::string p = ":" + std::to_string(standaard_);
    EXPECT_EQ(vraag(*web_, "/login/microsoft/start", "desk.local:8484", "10.0.0.5").headers.Get("Location"),
              "https://desk.local" + p + "/login/microsoft/start");
    const std::string naarMicrosoft(
        vraag(*web_, "/login/microsoft/start", "desk.local" + p, "10.0.0.5", false, true).headers.Get("Location"));
    EXPECT_NE(naarMicrosoft.find("redirect_uri=https%3A%2F%2Fdesk.local%3A" + std::to_string(standaard_) +
                                 "%2Flogin%2Fmicrosoft%2Fterug"),
              std::string::npos)
        << naarMicrosoft;
    // A Host of the client's choosing never becomes the address Microsoft returns to.
    const std::string vreemd(
        vraag(*web_, "/login/microsoft/start", "evil.example" + p, "10.0.0.5", false, true).headers.Get("Location"));
    EXPECT_NE(vreemd.find("redirect_uri=https%3A%2F%2Fdesk.local%3A"), std::string::npos) << vreemd;
}

TEST_F(HTTPSDienst, AddressesNameTheCertificateTheBrowserWillAccept) {
    EXPECT_EQ(httpsBasis("desk.local", 443), "https://desk.local/");
    EXPECT_EQ(httpsBasis("::1", 8443), "https://[::1]:8443/");
    EXPECT_EQ(hostZonderPoort("[::1]:8484"), "::1");
    EXPECT_EQ(hostZonderPoort("fe80::1"), "fe80::1");
    EXPECT_EQ(hostZonderPoort("desk.local:8484"), "desk.local");

    // An uploaded certificate that does not cover the host sends the browser to its first plain name.
    auto ca = tlscert::MaakCA("Test", tlscert::SplitsNamen({"desk.example.org"}));
    ASSERT_TRUE(ca.has_value());
    auto cert = tlscert::MaakServer(ca->cert, ca->sleutel, tlscert::SplitsNamen({"desk.example.org"}));
    ASSERT_TRUE(cert.has_value());
    zet(store::inst::HttpsCert, cert->cert);
    ASSERT_TRUE(db_->ZetGeheim(store::inst::HttpsSleutel, cert->sleutel));
    zet(store::inst::HttpsBron, "upload");
    ASSERT_TRUE(web_->StartHTTPS().has_value());
    const std::string p = ":" + std::to_string(standaard_);
    auto w = vraag(*web_, "/tickets", "10.1.1.1:8484", "10.0.0.5");
    EXPECT_EQ(w.headers.Get("Location"), "https://desk.example.org" + p + "/tickets");
    w = vraag(*web_, "/tickets", "desk.example.org:8484", "10.0.0.5");
    EXPECT_EQ(w.headers.Get("Location"), "https://desk.example.org" + p + "/tickets");

    // Let's Encrypt: its name wins.
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeNaam, "desk.example.net");
    auto r = http::Request::Make("GET", "/");
    r->host = "10.1.1.1";
    EXPECT_EQ(web_->httpsAdres(*r), "https://desk.example.net" + p + "/");
}

// With publieke_url empty, the links in mails name what the desk really serves: the running
// listener's port and a name its certificate covers, for each source of the certificate.
TEST_F(HTTPSDienst, MailLinksFollowTheListenerAndTheCertificate) {
    EXPECT_TRUE(store::EigenAdres(*db_).starts_with("http://")) << store::EigenAdres(*db_);
    startEigen();
    const std::string p = ":" + std::to_string(standaard_);
    const std::string ip = store::LokaalIP();
    const bool ipGedekt = ip == "127.0.0.1";  // the only address of the names that a machine may have
    EXPECT_EQ(store::EigenAdres(*db_), (ipGedekt ? "https://127.0.0.1" : "https://desk.local") + p);
    web_->StopHTTPS();

    startUpload();
    EXPECT_EQ(store::EigenAdres(*db_), "https://desk.example.org" + p);

    // Let's Encrypt on a port of its own (the fallback from 443): the links carry that port.
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeNaam, "desk.example.org");
    EXPECT_EQ(store::EigenAdres(*db_), "https://desk.example.org" + p);
    web_->StopHTTPS();
    EXPECT_EQ(store::EigenAdres(*db_), "https://desk.example.org");  // not running: the configured 443
}

// A caller opens the follow link of his confirmation on a phone that lacks the desk's own
// root: under the own authority the mail carries the plain address, which keeps serving the
// follow page to other machines; under a certificate from elsewhere, HTTPS.
TEST_F(HTTPSDienst, TheMailedFollowLinkOpensOnAPhoneWithoutTheOwnRoot) {
    if (store::LokaalIP().empty()) GTEST_SKIP() << "this machine has no address for links";
    zet(store::inst::MelderVolglink, "1");
    const store::Ticket t = ticket({.MelderEmail = "melder@example.org"});
    startEigen();
    auto link = store::VolgLink(*db_, t.Nummer);
    ASSERT_TRUE(link.has_value());
    EXPECT_THAT(*link, ::testing::StartsWith("http://" + store::LokaalIP()));
    EXPECT_THAT(*link, ::testing::HasSubstr("/volg/" + t.Nummer + "/"));
    auto mail = melderBericht(*web_, "nieuw", "", t);
    ASSERT_TRUE(mail.has_value());
    EXPECT_THAT(mail->tekst, ::testing::HasSubstr("Follow your report or reply: " + *link));
    // The desk's own pages keep their HTTPS address; the plain follow page answers another machine.
    EXPECT_TRUE(store::EigenAdres(*db_).starts_with("https://")) << store::EigenAdres(*db_);
    const std::string pad = link->substr(link->find("/volg/"));
    EXPECT_EQ(vraag(*web_, pad, "desk.local:8484", "10.0.0.5").status, 200);
    web_->StopHTTPS();

    startUpload();
    EXPECT_THAT(store::VolgLink(*db_, t.Nummer).value_or(""),
                ::testing::StartsWith("https://desk.example.org:" + std::to_string(standaard_) + "/volg/"));
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeNaam, "desk.example.net");
    EXPECT_THAT(melderBericht(*web_, "nieuw", "", t)->tekst,
                ::testing::HasSubstr("https://desk.example.net:" + std::to_string(standaard_) + "/volg/"));
}

TEST_F(HTTPSDienst, LetsEncryptOverPortEightyOpensTheCheckListener) {
    startEigen();
    zet(store::inst::HttpsBron, "letsencrypt");
    zet(store::inst::HttpsLeControle, "http");
    ASSERT_TRUE(web_->StartHTTPS().has_value());
    const int poort80 = opties_.https.poort80;
    auto antwoord =
        http::Send({.url = "http://127.0.0.1:" + std::to_string(poort80) + "/.well-known/acme-challenge/nooit",
                    .followRedirects = false});
    ASSERT_TRUE(antwoord.has_value()) << antwoord.error().tekst();
    EXPECT_EQ(antwoord->status, 404);
    // From this machine without a proxy header the desk itself answers; from elsewhere it would redirect.
    antwoord =
        http::Send({.url = "http://127.0.0.1:" + std::to_string(poort80) + "/api/health", .followRedirects = false});
    ASSERT_TRUE(antwoord.has_value());
    EXPECT_EQ(antwoord->status, 200);
    http::ClientRequest doorgestuurd{.url = "http://127.0.0.1:" + std::to_string(poort80) + "/api/health",
                                     .followRedirects = false};
    doorgestuurd.headers.Set("X-Forwarded-For", "203.0.113.9");
    antwoord = http::Send(doorgestuurd);
    ASSERT_TRUE(antwoord.has_value());
    EXPECT_EQ(antwoord->status, 307);

    // Switching HTTPS off closes the check listener too.
    zet(store::inst::HttpsBron, "");
    ASSERT_TRUE(web_->StartHTTPS().has_value());
    EXPECT_FALSE(http::Send({.url = "http://127.0.0.1:" + std::to_string(poort80) + "/api/health",
                             .timeout = std::chrono::seconds(2)})
                     .has_value());
}

// A request on the listener being replaced that starts HTTPS itself (a wizard post)
// while a restart to another port stops that listener: the restart's wait for the
// request must not hold the lock the request needs, or both wait for ever.
class HTTPSHerstart : public HTTPSDienst {
  protected:
    void SetUp() override {
        opties_.gebieden = [this](Server& s) {
            ASSERT_TRUE(s.route("GET /test/start", Bewaking::open, Baan::verzoek,
                                [this](http::Request&, http::ResponseWriter& w) {
                                    binnen_.set_value();
                                    verder_.get_future().wait();
                                    w.Write(web_->StartHTTPS() ? "gestart" : "mislukt");
                                }));
        };
        HTTPSDienst::SetUp();
    }
    std::promise<void> binnen_, verder_;
};

TEST_F(HTTPSHerstart, ARequestStartingHTTPSDuringARestartOfItsListenerFinishes) {
    startEigen();
    TlsVerbinding oud(standaard_, ca());
    ASSERT_TRUE(oud.verbonden());
    auto antwoord = std::async(std::launch::async, [&] { return oud.statusVan("/test/start"); });
    binnen_.get_future().wait();

    const int nieuw = http::testing::FreePort();
    zet(store::inst::HttpsPoort, std::to_string(nieuw));
    auto herstart = std::async(std::launch::async, [&] { return web_->StartHTTPS(); });
    // The restart is waiting for the running request when that request asks for the lock.
    std::this_thread::sleep_for(300ms);
    verder_.set_value();
    ASSERT_EQ(herstart.wait_for(20s), std::future_status::ready) << "the restart and the request wait for each other";
    EXPECT_TRUE(herstart.get().has_value());
    EXPECT_EQ(antwoord.get(), "HTTP/1.1 200 OK");
    EXPECT_EQ(web_->HTTPSPoort(), nieuw);
}

}  // namespace
}  // namespace orvanta::web::test
