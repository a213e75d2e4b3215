#include "http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "http/test_support.h"

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A self-signed certificate for localhost with the given common name, made by the openssl command.
struct TestCertificate {
    std::string chain, key;
};
TestCertificate makeCertificate(const std::string& commonName) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / ("http-cert-" + commonName);
    fs::create_directories(dir);
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=" +
        commonName +
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
        " -keyout " +
        (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return {readFile(dir / "cert.pem"), readFile(dir / "key.pem")};
}

// A blocking TLS client that keeps its connection open between requests.
class TlsClient {
  public:
    // `beforeHandshake` runs between the connect and the handshake: a client far away.
    explicit TlsClient(uint16_t port, const std::function<void()>& beforeHandshake = nullptr) : raw_(port) {
        if (beforeHandshake) beforeHandshake();
        timeval wacht{.tv_sec = 10, .tv_usec = 0};  // a server that neither answers nor closes fails the test
        ::setsockopt(raw_.Fd(), SOL_SOCKET, SO_RCVTIMEO, &wacht, sizeof wacht);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, raw_.Fd());
        ok_ = raw_.Connected() && SSL_connect(ssl_) == 1;
    }
    ~TlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    bool Ok() const { return ok_; }
    std::string PeerName() {
        X509* cert = SSL_get1_peer_certificate(ssl_);
        if (!cert) return {};
        char buf[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
        X509_free(cert);
        return buf;
    }
    // One GET on the open connection; the answer's body (Content-Length framing).
    std::string Get(const std::string& path) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        if (SSL_write(ssl_, req.data(), int(req.size())) <= 0) return "write failed";
        std::string in;
        char buf[4096];
        while (true) {
            size_t head = in.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t cl = in.find("Content-Length: ");
                size_t len = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
                if (in.size() >= head + 4 + len) return in.substr(head + 4, len);
            }
            int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) return "read failed";
            in.append(buf, size_t(n));
        }
    }

  private:
    testing::RawClient raw_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool ok_ = false;
};

TEST(Tls, NewConnectionsTakeTheSwappedCertificateWhileOldOnesKeepWorking) {
    auto een = makeCertificate("een");
    auto twee = makeCertificate("twee");
    Server server([](Request& r, ResponseWriter& w) { w.Write(r.path + (r.tls ? " via tls" : " zonder tls")); });
    EXPECT_FALSE(server.ListenTls("127.0.0.1", 0));            // no certificate yet
    EXPECT_FALSE(server.SetCertificate(een.chain, twee.key));  // key of another certificate
    ASSERT_TRUE(server.SetCertificate(een.chain, een.key));
    uint16_t tlsPort = server.ListenTls("127.0.0.1", 0).value();
    uint16_t plainPort = server.Listen("127.0.0.1", 0).value();

    TlsClient oud(tlsPort);
    ASSERT_TRUE(oud.Ok());
    EXPECT_EQ(oud.PeerName(), "een");
    EXPECT_EQ(oud.Get("/a"), "/a via tls");

    ASSERT_TRUE(server.SetCertificate(twee.chain, twee.key));
    TlsClient nieuw(tlsPort);
    ASSERT_TRUE(nieuw.Ok());
    EXPECT_EQ(nieuw.PeerName(), "twee");
    EXPECT_EQ(nieuw.Get("/b"), "/b via tls");
    // The connection made before the swap carries on with its own certificate.
    EXPECT_EQ(oud.Get("/c"), "/c via tls");
    EXPECT_EQ(oud.PeerName(), "een");

    // The plain listener feeds the same handler.
    testing::RawClient plain(plainPort);
    plain.Send("GET /d HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::BodyOf(plain.ReadResponse()), "/d zonder tls");

    // The outgoing client verifies certificates unless a call asks otherwise.
    ClientRequest req;
    req.url = "https://127.0.0.1:" + std::to_string(tlsPort) + "/e";
    EXPECT_FALSE(Send(req));
    req.skipTlsVerify = true;
    EXPECT_EQ(Send(req).value().body, "/e via tls");
}

// An answer of many pieces, beyond one write's 64 KiB, arrives whole and in order over
// TLS, where the pieces of one write are put together into one record.
TEST(Tls, AnAnswerOfManyPiecesArrivesWholeAndInOrder) {
    auto cert = makeCertificate("stukken");
    std::string verwacht;
    for (int i = 0; i < 20000; ++i) verwacht += std::to_string(i) + ",";
    Server server([&](Request&, ResponseWriter& w) {
        w.Header().Set("Content-Length", std::to_string(verwacht.size()));
        for (size_t i = 0; i < verwacht.size(); i += 997) w.Write(verwacht.substr(i, 997));
    });
    ASSERT_TRUE(server.SetCertificate(cert.chain, cert.key));
    TlsClient client(server.ListenTls("127.0.0.1", 0).value());
    ASSERT_TRUE(client.Ok());
    EXPECT_EQ(client.Get("/a"), verwacht);
    EXPECT_EQ(client.Get("/b"), verwacht);
}

// A TCP connection to the loopback port from the loopback address `from` that says nothing.
int stilleVerbinding(const std::string& from, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(fd), -1;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ::close(fd), -1;
    return fd;
}

// Connections that never finish their TLS handshake cannot take the slots that others need:
// 4,000 of them from 16 addresses, as many as the server holds in all, leave room for
// another client, which is served; each address has a bounded number of
// handshakes under way, and one that is not finished in time is closed.
TEST(Tls, UnfinishedHandshakesNeitherFillTheServerNorStay) {
    rlimit oud{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &oud), 0);
    if (oud.rlim_max != RLIM_INFINITY && oud.rlim_max < 10000) GTEST_SKIP() << "needs 10,000 descriptors";
    rlimit ruim = oud;
    ruim.rlim_cur = 10000;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ruim), 0);

    auto cert = makeCertificate("handdruk");
    ServerOptions o;          // the caps as the desk runs them
    o.handshakeTimeout = 5s;  // longer than opening them all takes
    Server server([](Request&, ResponseWriter& w) { w.Write("bediend"); }, o);
    ASSERT_TRUE(server.SetCertificate(cert.chain, cert.key));
    const uint16_t port = server.ListenTls("127.0.0.1", 0).value();
    // From 70 addresses, 64 each: more than the connection cap holds in all.
    std::vector<int> stil;
    for (int adres = 2; adres < 72; ++adres) {
        for (int i = 0; i < 64; ++i) {
            int fd = stilleVerbinding("127.0.0." + std::to_string(adres), port);
            ASSERT_GE(fd, 0);
            stil.push_back(fd);
        }
    }
    std::this_thread::sleep_for(200ms);
    // Without the bounds per address and overall the server is full and closes this one at once.
    {
        TlsClient client(port);
        ASSERT_TRUE(client.Ok());
        EXPECT_EQ(client.Get("/"), "bediend");
    }
    // Past the handshake time the server has closed every one of them.
    std::this_thread::sleep_for(5500ms);
    int open = 0;
    for (int fd : stil) {
        char c;
        if (::recv(fd, &c, 1, MSG_DONTWAIT) != 0) ++open;
        ::close(fd);
    }
    EXPECT_EQ(open, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &oud), 0);
}

// Half-open handshakes from 16 addresses, each reopened as soon as the server
// closes it, beside as many connections that send nothing: an honest handshake is
// never the one that gives way.
TEST(Tls, ReopenedHalfOpenHandshakesLeaveAnHonestOneItsPlace) {
    std::signal(SIGPIPE, SIG_IGN);  // a handshake the server closed fails the test, not the process
    auto cert = makeCertificate("halfopen");
    ServerOptions o;
    o.maxHandshakes = 32;
    o.maxHandshakesPerClient = 4;
    Server server([](Request&, ResponseWriter& w) { w.Write("bediend"); }, o);
    ASSERT_TRUE(server.SetCertificate(cert.chain, cert.key));
    const uint16_t port = server.ListenTls("127.0.0.1", 0).value();

    std::atomic<bool> klaar{false};
    std::atomic<size_t> geopend{0};
    std::thread aanvaller([&] {
        auto halfOpen = [&](const std::string& from) {
            int fd = stilleVerbinding(from, port);
            if (fd >= 0) ::send(fd, "\x16\x03\x01", 3, MSG_NOSIGNAL);  // the start of a ClientHello
            ++geopend;
            return fd;
        };
        std::vector<std::pair<std::string, int>> half;
        std::vector<int> stil;
        for (int adres = 2; adres < 18; ++adres) {
            const std::string from = "127.0.0." + std::to_string(adres);
            for (int i = 0; i < 4; ++i) {
                half.emplace_back(from, halfOpen(from));
                stil.push_back(stilleVerbinding(from, port));
            }
        }
        while (!klaar) {
            for (auto& [from, fd] : half) {
                char c;
                if (fd >= 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) continue;
                if (fd >= 0) ::close(fd);
                fd = halfOpen(from);
            }
            std::this_thread::sleep_for(1ms);
        }
        for (auto& [from, fd] : half) ::close(fd);
        for (int fd : stil) ::close(fd);
    });
    // Each honest client is slow to start its handshake: meanwhile the attackers reopen a hundred.
    auto naHonderd = [&] {
        const size_t tot = geopend + 100;
        const auto uiterlijk = std::chrono::steady_clock::now() + 10s;
        while (geopend < tot && std::chrono::steady_clock::now() < uiterlijk) std::this_thread::sleep_for(1ms);
    };
    naHonderd();
    for (int i = 0; i < 5; ++i) {
        TlsClient client(port, naHonderd);
        EXPECT_TRUE(client.Ok()) << "handshake " << i;
        if (client.Ok()) {
            EXPECT_EQ(client.Get("/"), "bediend");
        }
    }
    klaar = true;
    aanvaller.join();
}

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ok = [](Leeg r) { ASSERT_TRUE(r) << r.error().tekst(); };
        ok(router.Handle("GET /groot", [](Request& r, ResponseWriter& w) {
            size_t n = std::stoul(std::string(r.query.Get("n")));
            if (r.query.Has("stroom")) {
                w.Flush();  // no Content-Length: the client must count
                for (size_t i = 0; i < n; i += 1000) w.Write(std::string(std::min<size_t>(1000, n - i), 'x'));
                return;
            }
            w.Write(std::string(n, 'x'));
        }));
        ok(router.Handle("GET /traag", [this](Request& r, ResponseWriter& w) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait_for(lock, r.StopToken(), 5s, [] { return false; });
            slowSawStop = r.StopToken().stop_requested();
            w.Write("eindelijk");
        }));
        ok(router.Handle("/echo", [](Request& r, ResponseWriter& w) {
            w.Write(r.method + "|" + std::string(r.headers.Get("Content-Type")) + "|" +
                    std::string(r.headers.Get("X-Eigen")) + "|" + r.ReadBody(1000).value());
        }));
        ok(router.Handle("GET /omleiding", [](Request& r, ResponseWriter& w) { Redirect(w, r, "/doel", 302); }));
        ok(router.Handle("GET /doel", [](Request&, ResponseWriter& w) { w.Write("doel"); }));
        ok(router.Handle("GET /kapot", [](Request&, ResponseWriter& w) {
            Error(w, "  de dienst\n is   kapot " + std::string(500, 'z'), 502);
        }));
        port = server.Listen("127.0.0.1", 0).value();
    }
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

    Router router;
    Server server{[this](Request& r, ResponseWriter& w) { router.Serve(r, w); }};
    uint16_t port = 0;
    std::atomic<bool> slowSawStop{false};
};

TEST_F(ClientTest, AnswerOverTheCapIsAnError) {
    for (std::string stream : {"", "&stroom=1"}) {
        SCOPED_TRACE(stream);
        ClientRequest req;
        req.maxAnswerBytes = 5000;
        req.url = url("/groot?n=5000" + stream);
        EXPECT_EQ(Send(req).value().body.size(), 5000u);
        req.url = url("/groot?n=5001" + stream);
        auto r = Send(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), "antwoord groter dan 5000 bytes");
    }
}

TEST_F(ClientTest, TimeOutIsAnErrorAndTheServerSeesTheClientGo) {
    ClientRequest req;
    req.url = url("/traag");
    req.timeout = 200ms;
    auto t0 = std::chrono::steady_clock::now();
    auto r = SendChecked("agenda ophalen", req);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(FoutSoort::tijdslimiet));
    EXPECT_TRUE(r.error().tekst().starts_with("agenda ophalen: ")) << r.error().tekst();
    server.Stop(3s);
    EXPECT_TRUE(slowSawStop);
}

TEST_F(ClientTest, BodiesHeadersRedirectsAndStatusErrors) {
    ClientRequest json;
    json.method = "PATCH";
    json.url = url("/echo");
    json.headers.Set("X-Eigen", "ja");
    json.Json(R"({"a":1})");
    EXPECT_EQ(Send(json).value().body, R"(PATCH|application/json|ja|{"a":1})");

    ClientRequest form;
    form.method = "POST";
    form.url = url("/echo");
    Values v;
    v.Add("naam", "Jan & Piet");
    v.Add("x", "é");
    form.Form(v);
    EXPECT_EQ(Send(form).value().body, "POST|application/x-www-form-urlencoded||naam=Jan+%26+Piet&x=%C3%A9");

    ClientRequest redirect;
    redirect.url = url("/omleiding");
    EXPECT_EQ(Send(redirect).value().body, "doel");
    redirect.followRedirects = false;
    auto r = Send(redirect).value();
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.headers.Get("location"), "/doel");

    ClientRequest broken;
    broken.url = url("/kapot");
    auto err = SendChecked("gegevens ophalen", broken);
    ASSERT_FALSE(err);
    std::string text = err.error().tekst();
    EXPECT_TRUE(text.starts_with("gegevens ophalen: status 502: de dienst is kapot zzz")) << text;
    EXPECT_EQ(text.size(), std::string("gegevens ophalen: status 502: ").size() + 200);

    ClientRequest nowhere;
    nowhere.url = "http://127.0.0.1:1/";
    auto refused = SendChecked("verbinden", nowhere);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().tekst().starts_with("verbinden: ")) << refused.error().tekst();
}

}  // namespace
}  // namespace orvanta::http
