// The server under clients that misbehave on purpose, on a real loopback port:
// readers that never read, one address opening thousands of connections,
// framing that a front proxy could read otherwise, control characters aimed
// at response headers.
#include <poll.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/files.h"
#include "http/router.h"
#include "http/server.h"
#include "http/test_support.h"

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::RawClient;
using Clock = std::chrono::steady_clock;

constexpr size_t kGroot = 10u << 20;

// A connected socket from `from` (a loopback address) with a small receive
// buffer, so that a client that does not read holds the answer back soon.
int connectFrom(const char* from, uint16_t port, bool smallBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (smallBuffer) {
        int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

// Reads one answer to "GET <path>" on a fresh connection and returns it with
// the time it took.
std::pair<std::string, Clock::duration> timedGet(uint16_t port, std::string_view path) {
    auto start = Clock::now();
    RawClient c(port);
    c.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string answer = c.ReadResponse(10s);
    return {answer, Clock::now() - start};
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4096) % 26);
    return s;
}

// A wrapper that passes everything on, as middleware does: a file through it
// is copied through Write, and must not hold the handler either.
class Wrapper : public ForwardingWriter {
  public:
    using ForwardingWriter::ForwardingWriter;
};

class SlowReaders : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("orvanta-traag-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        inhoud_ = pattern(kGroot);
        std::ofstream(dir_ / "groot.bin", std::ios::binary) << inhoud_;
        ASSERT_TRUE(router_.Handle("GET /groot", [this](Request& r, ResponseWriter& w) {
            ServeFile(w, r, (dir_ / "groot.bin").string());
            ++klaar_;
        }));
        ASSERT_TRUE(router_.Handle("GET /ingepakt", [this](Request& r, ResponseWriter& w) {
            Wrapper omhulsel(w);
            ServeFile(omhulsel, r, (dir_ / "groot.bin").string());
            ++klaar_;
        }));
        ASSERT_TRUE(router_.Handle("GET /login", [](Request&, ResponseWriter& w) { w.Write("aanmelden"); }));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string inhoud_;
    Router router_;
    std::atomic<int> klaar_{0};
};

TEST_P(SlowReaders, HoldNoHandlerThread) {
    const int n = GetParam();
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    ServerOptions o;
    o.handlerThreads = 4;
    o.maxConnectionsPerClient = 1000;
    Server server([this](Request& r, ResponseWriter& w) { router_.Serve(r, w); }, o);
    uint16_t port = server.Listen("127.0.0.1", 0).value();

    // Both the file itself and the file through a wrapper, never read.
    [[maybe_unused]] long rssBefore = testing::ProcStatusKb("VmRSS");
    std::vector<int> readers;
    for (int i = 0; i < n; ++i) {
        int fd = connectFrom("127.0.0.1", port, true);
        ASSERT_GE(fd, 0);
        // A few through the wrapper: their answers wait in temporary files.
        ASSERT_TRUE(sendAll(
            fd, i < 4 ? "GET /ingepakt HTTP/1.1\r\nHost: x\r\n\r\n" : "GET /groot HTTP/1.1\r\nHost: x\r\n\r\n"));
        readers.push_back(fd);
    }
    auto deadline = Clock::now() + 20s;
    while (klaar_ < n && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(klaar_.load(), n) << "handlers still wait for clients that do not read";

    std::vector<Clock::duration> tijden;
    for (int i = 0; i < 5; ++i) {
        auto [answer, took] = timedGet(port, "/login");
        EXPECT_EQ(BodyOf(answer), "aanmelden");
        tijden.push_back(took);
    }
    std::sort(tijden.begin(), tijden.end());
    EXPECT_LT(tijden[2], 100ms) << "median of five sign-in pages";
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer keeps freed memory in quarantine
    // The waiting answers are not held in memory: the file is read as it goes out.
    EXPECT_LT(testing::ProcStatusKb("VmRSS") - rssBefore, 64 * 1024);
#endif

    // A client that does read gets every byte, by both ways.
    for (std::string_view path : {"/groot", "/ingepakt"}) {
        auto [answer, took] = timedGet(port, path);
        EXPECT_EQ(BodyOf(answer).size(), kGroot) << path;
        EXPECT_TRUE(BodyOf(answer) == inhoud_) << path;
    }
    for (int fd : readers) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Clients, SlowReaders, ::testing::Values(20, 200));

TEST(WriteTimeout, EndsAConnectionThatStopsReading) {
    std::string groot = pattern(kGroot);
    ServerOptions o;
    o.writeTimeout = 300ms;
    Server server([&](Request&, ResponseWriter& w) { w.Write(groot); }, o);
    uint16_t port = server.Listen("127.0.0.1", 0).value();
    std::vector<int> readers;
    for (int i = 0; i < 3; ++i) {
        int fd = connectFrom("127.0.0.1", port, true);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        readers.push_back(fd);
    }
    auto deadline = Clock::now() + 10s;
    while (server.OpenConnections() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.OpenConnections(), 0u);
    for (int fd : readers) ::close(fd);
}

TEST(ConnectionCap, OneAddressCannotTakeTheDescriptors) {
    // A limit that 5,000 connections and their server sides would exceed.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 6000) GTEST_SKIP() << "needs 6,000 descriptors";
    rlimit lim = old;
    lim.rlim_cur = 6000;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);

    ServerOptions o;
    o.maxConnections = 2000;
    o.maxConnectionsPerClient = 256;
    Server server([](Request& r, ResponseWriter& w) { w.Write("dag " + r.clientAddress); }, o);
    uint16_t port = server.Listen("127.0.0.1", 0).value();

    // 5,000 slow header senders from one address.
    std::vector<int> slow;
    for (int i = 0; i < 5000; ++i) {
        int fd = connectFrom("127.0.0.1", port, false);
        ASSERT_GE(fd, 0) << "connection " << i;
        sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n");
        slow.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(server.OpenConnections(), o.maxConnectionsPerClient);

    // Another address is served at once.
    int other = connectFrom("127.0.0.2", port, false);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(sendAll(other, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string answer;
    char buf[4096];
    ssize_t k;
    while ((k = ::recv(other, buf, sizeof buf, 0)) > 0) answer.append(buf, size_t(k));
    EXPECT_EQ(BodyOf(answer), "dag 127.0.0.2") << answer;
    ::close(other);
    for (int fd : slow) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

// What the server answers to "GET /" sent from `from` on a new connection, read
// until the server closes it; empty when it was refused.
std::string answerFrom(const char* from, uint16_t port) {
    int fd = connectFrom(from, port, false);
    if (fd < 0) return {};
    std::string answer;
    if (sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0) {
            ssize_t k = ::recv(fd, buf, sizeof buf, 0);
            if (k <= 0) break;
            answer.append(buf, size_t(k));
        }
    }
    ::close(fd);
    return answer;
}

bool waitFor(const std::function<bool()>& done, Clock::duration limit = 10s) {
    auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return done();
}

// Ten addresses open connections and send a head, or a body, a byte now and then,
// until the table is full: another address is answered all the same, as often as
// it asks, because a newcomer takes the place of one of the address holding most.
TEST(FullTable, TenSlowAddressesLeaveRoomForAnotherOne) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    const std::vector<std::pair<std::string, std::string>> attacks = {
        {"slow body", "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\nx"},
        {"slow head", "GET /login HTTP/1.1\r\nHost: x\r\nX-Een: 1\r\n"},
    };
    for (const auto& [name, opening] : attacks) {
        SCOPED_TRACE(name);
        ServerOptions o;
        o.maxConnections = 200;
        o.maxConnectionsPerClient = 50;
        // Longer than the test: the table stays full of them.
        o.headerTimeout = 60s;
        o.anonBodyTimeout = 60s;
        Server server([](Request& r, ResponseWriter& w) { w.Write("dag " + r.clientAddress); }, o);
        const uint16_t port = server.Listen("127.0.0.1", 0).value();
        std::vector<int> held;
        for (int adres = 2; adres < 12; ++adres) {
            const std::string from = "127.0.0." + std::to_string(adres);
            for (int i = 0; i < 50; ++i) {
                int fd = connectFrom(from.c_str(), port, false);
                ASSERT_GE(fd, 0);
                sendAll(fd, opening);
                held.push_back(fd);
            }
        }
        ASSERT_TRUE(waitFor([&] { return server.OpenConnections() == o.maxConnections; }));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(BodyOf(answerFrom("127.0.0.100", port)), "dag 127.0.0.100");
        for (int fd : held) ::close(fd);
    }
}

// Anyone's body keeps a minimum rate; a known client's has the long read time.
TEST(SlowBodies, AnAnonymousBodyKeepsAMinimumRateAKnownOneHasTime) {
    ServerOptions o;
    o.anonBodyTimeout = 300ms;
    o.anonMinRate = 100;
    o.knownClient = [](const Request& r) { return r.headers.Get("X-Bekend") == "ja"; };
    Server server([](Request& r, ResponseWriter& w) { w.Write("gelezen " + r.ReadBody(1 << 20).value()); }, o);
    const uint16_t port = server.Listen("127.0.0.1", 0).value();
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n";

    RawClient bekend(port), anoniem(port), gestaag(port);
    ASSERT_TRUE(bekend.Send(head + "X-Bekend: ja\r\n\r\nx"));
    ASSERT_TRUE(anoniem.Send(head + "\r\nx"));
    // Four bytes every 20 ms, 200 a second: each piece earns 40 ms, for a second in all.
    ASSERT_TRUE(gestaag.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n"));
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(gestaag.Send("yyyy"));
    }
    EXPECT_EQ(BodyOf(gestaag.ReadResponse()), "gelezen " + std::string(200, 'y'));
    EXPECT_TRUE(anoniem.ClosedByPeer());
    EXPECT_EQ(anoniem.Buffered(), "");
    // Cut off after the anonymous one, the known client's body still comes in.
    ASSERT_TRUE(bekend.Send(std::string(39, 'x')));
    EXPECT_EQ(BodyOf(bekend.ReadResponse()), "gelezen " + std::string(40, 'x'));
}

// One address, then all together, park bodies on disk with their last byte held
// back: past the budget a body is refused at once, unread, with noRoom's answer.
TEST(SpoolBudget, BodiesOnDiskAreBoundedPerAddressAndInAll) {
    ServerOptions o;
    o.spoolThreshold = 1024;
    o.anonSpoolPerClient = 3 * 10000;
    o.anonSpoolTotal = 5 * 10000;
    o.knownClient = [](const Request& r) { return r.headers.Get("X-Bekend") == "ja"; };
    o.noRoom = [](Request&, ResponseWriter& w) { Error(w, "geen plek", 503); };
    Server server([](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.ReadBody(1 << 20)->size())); }, o);
    const uint16_t port = server.Listen("127.0.0.1", 0).value();
    auto post = [&](const char* from, std::string_view extra, size_t sent) {
        int fd = connectFrom(from, port, false);
        sendAll(fd, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n" + std::string(extra) + "\r\n" +
                        std::string(sent, 'b'));
        return fd;
    };
    auto answer = [](int fd) {
        std::string a;
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (a.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            ssize_t k = ::recv(fd, buf, sizeof buf, 0);
            if (k <= 0) break;
            a.append(buf, size_t(k));
        }
        return a;
    };
    std::vector<int> parked;
    for (int i = 0; i < 3; ++i) parked.push_back(post("127.0.0.2", "", 9999));
    for (int i = 0; i < 2; ++i) parked.push_back(post("127.0.0.3", "", 9999));
    for (const char* from : {"127.0.0.2", "127.0.0.4"}) {
        SCOPED_TRACE(from);
        int fd = post(from, "", 0);
        EXPECT_TRUE(answer(fd).starts_with("HTTP/1.1 503 ")) << "past the budget of the address, then of all";
        ::close(fd);
    }
    // A known client has a budget of its own.
    int bekend = post("127.0.0.2", "X-Bekend: ja\r\n", 10000);
    EXPECT_TRUE(answer(bekend).starts_with("HTTP/1.1 200 "));
    ::close(bekend);
    // Bodies that go give their room back.
    for (int fd : parked) ::close(fd);
    EXPECT_TRUE(waitFor([&] {
        int fd = post("127.0.0.4", "", 10000);
        bool ok = answer(fd).starts_with("HTTP/1.1 200 ");
        ::close(fd);
        return ok;
    }));
}

TEST(Framing, LooseLineEndsAreRefusedOnTheWire) {
    std::atomic<int> calls{0};
    std::string paths;
    std::mutex mu;
    Server server(
        [&](Request& r, ResponseWriter& w) {
            ++calls;
            std::lock_guard lock(mu);
            paths += r.path + " ";
            w.Write("ok");
        },
        {});
    uint16_t port = server.Listen("127.0.0.1", 0).value();
    const std::string hidden = "GET /verborgen HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string wire;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"GET /a HTTP/1.1\nHost: x\n\n", true},
        {"POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true},
        {"GET /a HTTP/1.1\r\nHost: x\r\nDummy: x\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" +
             hidden,
         false},
        {"GET /a HTTP/1.1\r\nHost: x\r\nDummy: x\rContent-Length: 2\r\n\r\nok", false},
        {"POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\nok\r\n0\r\n\r\n", false},
        {"POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\n0\r\n\r\n", false},
        {"POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2;x\ny\r\nok\r\n0\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        int before = calls;
        RawClient client(port);
        client.Send(c.wire);
        std::string answer = client.ReadResponse();
        if (c.ok) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
            EXPECT_EQ(calls - before, 1);
        } else {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
            EXPECT_TRUE(client.ClosedByPeer());
            EXPECT_EQ(calls, before);
        }
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(paths.find("/verborgen"), std::string::npos);
}

TEST(HeaderValues, NeverCarryAControlCharacter) {
    Server server(
        [](Request& r, ResponseWriter& w) {
            w.Header().Set("X-Naam",
                           "a\tb\x01"
                           "c\x7f");
            w.Header().Set("X-Inbreuk", "x\r\nSet-Cookie: y=1");
            Redirect(w, r, "/\t/elders.example/\r\nX: 1", 303);
        },
        {});
    uint16_t port = server.Listen("127.0.0.1", 0).value();
    auto [answer, took] = timedGet(port, "/");
    std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_NE(head.find("\r\nLocation: /%09/elders.example/%0D%0AX:%201\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Naam: a b c \r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Inbreuk: x  Set-Cookie: y=1\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\nSet-Cookie"), std::string::npos) << head;
    for (unsigned char c : head) {
        if (c == '\r' || c == '\n') continue;
        EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
    }
    EXPECT_EQ(head.find("\nX: 1"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::http
