#include "net/conn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "net/outside.h"

namespace orvanta::net {
namespace {

using namespace std::chrono_literals;

// A one-connection TCP peer on 127.0.0.1 with a free port; `serve` runs on its
// own thread with the accepted socket.
class Peer {
  public:
    explicit Peer(std::function<void(int)> serve) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 here, so bind picks a free one and getsockname reads it back. Listening
        // starts before the constructor returns, so a Dial right after it finds the port open even
        // if the thread has not reached accept.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, serve = std::move(serve)] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd >= 0) {
                serve(fd);
                ::close(fd);
            }
        });
    }
    // Shutting the listener down wakes an accept that no client ever reached; otherwise join would
    // wait for ever. The descriptor is closed only after the join, so the thread never uses a
    // number that may have been given out again.
    ~Peer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// MSG_NOSIGNAL turns a send to a client that has gone into an error, which is dropped, instead of
// a SIGPIPE that ends the test program.
void sendAll(int fd, std::string_view s) {
    (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

// Waits until the client closes its side, so the peer never ends the stream early.
void drain(int fd) {
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

TEST(JoinHostPort, BracketsOnlyIpv6Literals) {
    struct Case {
        const char* host;
        std::uint16_t port;
        const char* want;
    } cases[] = {
        {"mail.example.org", 587, "mail.example.org:587"},
        {"127.0.0.1", 25, "127.0.0.1:25"},
        {"::1", 993, "[::1]:993"},
        {"fe80::1", 110, "[fe80::1]:110"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinHostPort(c.host, c.port), c.want) << c.host;
}

// A connection from a marked thread is logged, and refused where refusal is on; the mark ends
// with its scope.
TEST(OutsideCalls, AMarkedThreadConnectsOnlyWhileRefusalIsOff) {
    Peer peer([](int fd) { drain(fd); });
    {
        NoOutsideCalls mark;
        EXPECT_TRUE(Conn::Dial("127.0.0.1", peer.port(), 2s));
        RefuseMarkedOutsideCalls(true);
        auto refused = Conn::Dial("127.0.0.1", peer.port(), 2s);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(FoutSoort::geweigerd));
        EXPECT_NE(refused.error().tekst().find("127.0.0.1:"), std::string::npos);
    }
    // The peer's thread accepts one connection and has already used it for the first Dial. This
    // one still succeeds, because the kernel completes it in the listen queue.
    EXPECT_TRUE(Conn::Dial("127.0.0.1", peer.port(), 2s));
    RefuseMarkedOutsideCalls(false);
}

// A wait on a peer that never answers ends soon after the thread's outside calls are asked to
// stop, long before the connection's own time-out.
TEST(OutsideCalls, AStopEndsAWaitingRead) {
    Peer peer([](int fd) { drain(fd); });
    std::stop_source stop;
    auto lezen = std::async(std::launch::async, [&] {
        // Opened inside the async task because the stop applies to the thread that holds the
        // scope, and the read runs on this one.
        StopOutsideCalls scope(stop.get_token());
        auto conn = Conn::Dial("127.0.0.1", peer.port(), 2s);
        if (!conn) return conn.error().tekst();
        conn->SetTimeout(60s);
        auto regel = conn->ReadLine();
        // With a 60 s time-out and at most about 5 s of waiting, a `tijdslimiet` error can here
        // only come from the stop.
        return regel ? *regel
                     : std::string(regel.error().is(FoutSoort::tijdslimiet) ? "gestopt" : regel.error().tekst());
    });
    EXPECT_EQ(lezen.wait_for(300ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(lezen.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(lezen.get(), "gestopt");
}

TEST(Conn, ReadsLinesWithEitherLineEndAndExactBytes) {
    Peer peer([](int fd) {
        // Two lines in one send and one line over two sends: bytes past a line end must be kept
        // for the next read, and a partial line must wait for the rest. The digits sent along with
        // the last line end are then shared out by ReadBytes as 4 and 6.
        sendAll(fd, "+OK ready\r\nbare\n");
        sendAll(fd, "split ");
        sendAll(fd, "line\r\n0123456789");
        drain(fd);
    });
    auto conn = Conn::Dial("127.0.0.1", peer.port(), 2s);
    ASSERT_TRUE(conn) << conn.error().tekst();
    EXPECT_EQ(conn->ReadLine().value(), "+OK ready");
    EXPECT_EQ(conn->ReadLine().value(), "bare");
    EXPECT_EQ(conn->ReadLine().value(), "split line");
    EXPECT_EQ(conn->ReadBytes(4).value(), "0123");
    EXPECT_EQ(conn->ReadBytes(6).value(), "456789");
    EXPECT_FALSE(conn->IsTls());
}

TEST(Conn, RefusesOverlongLineAndReportsEndOfStream) {
    // No drain here: the script's return closes the socket, so "tail" meets the end of the stream
    // without a line end.
    Peer peer([](int fd) { sendAll(fd, "short\r\n" + std::string(100, 'x') + "\r\ntail"); });
    auto conn = Conn::Dial("127.0.0.1", peer.port(), 2s);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->ReadLine(50).value(), "short");
    auto longLine = conn->ReadLine(50);
    ASSERT_FALSE(longLine);
    EXPECT_NE(longLine.error().tekst().find("line too long"), std::string::npos);
    // The refused line was not consumed: the same 100 bytes come back whole under the default
    // limit.
    EXPECT_EQ(conn->ReadLine().value(), std::string(100, 'x'));
    auto tail = conn->ReadLine();
    ASSERT_FALSE(tail);
    EXPECT_NE(tail.error().tekst().find("connection closed"), std::string::npos) << tail.error().tekst();
}

// A line of any length comes in pieces; a CR LF split over two pieces is still one line end.
TEST(Conn, ReadsALineOfAnyLengthInPieces) {
    Peer peer([](int fd) {
        // With pieces of 4, the ten x's come as 4, 4 and 2. The last piece can only be called
        // whole once the LF of the second send is in. "abcd" fills a piece exactly and must still
        // be whole at once, with no empty piece after it.
        sendAll(fd, "abc\r\n" + std::string(10, 'x') + "\r");
        sendAll(fd, "\nabcd\r\n");
        drain(fd);
    });
    auto conn = Conn::Dial("127.0.0.1", peer.port(), 2s);
    ASSERT_TRUE(conn);
    struct Piece {
        std::string text;
        bool whole;
    } want[] = {{"abc", true}, {"xxxx", false}, {"xxxx", false}, {"xx", true}, {"abcd", true}};
    for (const auto& w : want) {
        // Starts as the opposite of the expected value, so a call that leaves `whole` unset fails
        // the test.
        bool whole = !w.whole;
        auto piece = conn->ReadLinePiece(4, whole);
        ASSERT_TRUE(piece) << piece.error().tekst();
        EXPECT_EQ(*piece, w.text);
        EXPECT_EQ(whole, w.whole) << w.text;
    }
}

TEST(Conn, ReadGivesUpAtTheTimeOut) {
    Peer peer([](int fd) { drain(fd); });
    auto conn = Conn::Dial("127.0.0.1", peer.port(), 2s);
    ASSERT_TRUE(conn);
    conn->SetTimeout(150ms);
    auto start = std::chrono::steady_clock::now();
    auto line = conn->ReadLine();
    ASSERT_FALSE(line);
    EXPECT_TRUE(line.error().is(FoutSoort::tijdslimiet)) << line.error().tekst();
    // 10 ms below the time-out set, to leave room for rounding in the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
    conn->Close();
}

TEST(Conn, ConnectRefusedNamesThePeer) {
    std::uint16_t port;
    {
        Peer peer([](int) {});
        port = peer.port();
        auto c = Conn::Dial("127.0.0.1", port, 1s);  // let the peer accept and finish
    }
    // The Peer has closed its listener by now, so nothing listens on the remembered port and the
    // connect is refused.
    auto conn = Conn::Dial("127.0.0.1", port, 1s);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().tekst(), "connect 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(Conn, TlsHandshakeTellsAPlainTextPeerFromOtherFailures) {
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        TlsFailure want;
    } cases[] = {
        {"imap greeting",
         [](int fd) {
             sendAll(fd, "* OK IMAP4rev1 ready\r\n");
             drain(fd);
         },
         TlsFailure::plainTextPeer},
        {"pop3 greeting",
         [](int fd) {
             sendAll(fd, "+OK POP3 ready\r\n");
             drain(fd);
         },
         TlsFailure::plainTextPeer},
        {"closed at once", [](int) {}, TlsFailure::other},
    };
    for (auto& c : cases) {
        Peer peer(c.serve);
        TlsFailure why = TlsFailure::none;
        auto conn = Conn::DialTls("127.0.0.1", peer.port(), {"localhost", true}, 2s, &why);
        ASSERT_FALSE(conn) << c.name;
        EXPECT_EQ(why, c.want) << c.name << ": " << conn.error().tekst();
        // The prefix shows that the TCP connect succeeded and the handshake was the step that
        // failed.
        EXPECT_TRUE(conn.error().tekst().starts_with("TLS handshake: ")) << conn.error().tekst();
    }
}

TEST(Conn, StartTlsRefusesBytesSentAheadOfTheHandshake) {
    Peer peer([](int fd) {
        // One send carries both lines, so the second is normally already there, unread, when
        // StartTls is called. Verification is off below, which rules out the certificate as the
        // cause of the refusal.
        sendAll(fd, "220 go ahead\r\n250 injected\r\n");
        drain(fd);
    });
    auto conn = Conn::Dial("127.0.0.1", peer.port(), 2s);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->ReadLine().value(), "220 go ahead");
    auto up = conn->StartTls({"localhost", false}, 2s);
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().tekst(), "TLS handshake: the server sent data before the handshake");
}

}  // namespace
}  // namespace orvanta::net
