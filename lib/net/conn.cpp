/*
 * Opens TCP connections, can wrap them in TLS, and reads and writes them within deadlines. Dial
 * looks up the host and tries its addresses in turn, StartTls upgrades the same socket in place,
 * and DialTls does both within one timeout. The sockets are non-blocking: a call that cannot go on
 * waits in waitFor, which also notices a request to stop. Reads pass through fill into the buffer
 * in State, from which the read methods cut their results, so bytes read too far stay for the next
 * call.
 */
#include "net/conn.h"
#include "net/lookup.h"
#include "net/outside.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace orvanta::net {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int err) {
    return std::strerror(err);
}

// A passed deadline gives 0, because poll takes a negative number as waiting for ever. The cap
// keeps a far deadline within the int that poll accepts.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events`; false on time-out, and once the
// thread's outside calls are asked to stop (looked at every quarter second).
Uitkomst<bool> waitFor(int fd, short events, Clock::time_point deadline) {
    const std::stop_token& stop = OutsideCallStop();
    for (;;) {
        if (stop.stop_requested()) return false;
        // With a stop possible the wait is cut in slices: 600 ms left becomes polls of about 250,
        // 250 and 100. Without one, a single poll may cover all the time left.
        const int slice = stop.stop_possible() ? std::min(msLeft(deadline), 250) : msLeft(deadline);
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, slice);
        if (n > 0) return true;
        if (n == 0 && Clock::now() >= deadline) return false;
        if (n < 0 && errno != EINTR) return fout("poll: " + errnoText(errno));
    }
}

std::string stripBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

bool isIpLiteral(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The OpenSSL error queue as one text, emptied on the way.
std::string sslErrors() {
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        const char* reason = ERR_reason_error_string(e);
        if (!out.empty()) out += "; ";
        out += reason != nullptr ? reason : buf;
    }
    return out;
}

// Reasons that point to received bytes that are not TLS records. A peer answering "HTTP/" in plain
// text is such a case: the second and third byte are read as the record's version, and "TT" is
// none. StartTls reports these as plainTextPeer.
bool isPlainTextReason(int reason) {
    return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_UNKNOWN_PROTOCOL ||
           reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_HTTP_REQUEST ||
           reason == SSL_R_HTTPS_PROXY_REQUEST || reason == SSL_R_WRONG_SSL_VERSION ||
           reason == SSL_R_UNEXPECTED_RECORD;
}

void ignoreSigpipeOnce() {
    // Writes to a socket the peer has closed must give EPIPE, not end the process.
    static std::once_flag once;
    // Needed for TLS, where OpenSSL writes to the socket itself; the plain send passes
    // MSG_NOSIGNAL. The setting holds for the whole process.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

struct Conn::State {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    std::string buffer;  // bytes read and not yet handed out
    std::string peer;    // "host:port", for error texts

    ~State() { closeAll(false); }

    // Can run more than once: each handle is reset once released, so the destructor finds nothing
    // left after Close(). Only Close() passes notify, to tell the peer that the TLS stream ends.
    // Unread bytes are dropped, while peer stays for error texts.
    void closeAll(bool notify) {
        if (ssl != nullptr) {
            if (notify) SSL_shutdown(ssl);  // best effort; the socket is non-blocking
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (ctx != nullptr) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        buffer.clear();
    }
};

// An IPv6 address gets brackets so that its own colons stay apart from the one before the port:
// "::1" and 443 give "[::1]:443", "localhost" and 25 give "localhost:25".
std::string JoinHostPort(std::string_view host, std::uint16_t port) {
    std::string out;
    if (host.find(':') != std::string_view::npos) {
        out = "[" + std::string(host) + "]";
    } else {
        out = std::string(host);
    }
    return out + ":" + std::to_string(port);
}

// Defaulted here because State is complete only in this file. A Conn that was moved from has no
// State, which is why the methods test s_ before using it.
Conn::Conn() = default;
Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&&) noexcept = default;
Conn::~Conn() = default;

bool Conn::IsOpen() const {
    return s_ && s_->fd >= 0;
}
bool Conn::IsTls() const {
    return s_ && s_->ssl != nullptr;
}

void Conn::Close() {
    if (s_) s_->closeAll(true);
}

// A connected non-blocking socket to the first address of `hostIn` that answers.
static Uitkomst<int> dialUntil(std::string_view hostIn, std::uint16_t port, Clock::time_point deadline,
                               std::string& peer) {
    ignoreSigpipeOnce();
    std::string host = stripBrackets(hostIn);
    peer = JoinHostPort(host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    auto list = LookUp(host, std::to_string(port), hints, deadline);
    if (!list) return fout("connect " + peer + ": " + list.error().tekst(), list.error().soort());

    std::string lastError = "no address";
    for (addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = errnoText(errno);
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            lastError = errnoText(errno);
            ::close(fd);
            continue;
        }
        auto ready = waitFor(fd, POLLOUT, deadline);
        if (!ready) {
            ::close(fd);
            return std::unexpected(ready.error());
        }
        // Ends the dial instead of trying the next address: the deadline they share has passed, or
        // a stop was asked for.
        if (!*ready) {
            ::close(fd);
            return fout("connect " + peer + ": time-out", FoutSoort::tijdslimiet);
        }
        // Writable only says that the attempt is over; SO_ERROR tells how it ended, and a refused
        // connect shows up here.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            lastError = errnoText(soError);
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    return fout("connect " + peer + ": " + lastError, FoutSoort::verbinding);
}

Uitkomst<Conn> Conn::Dial(std::string_view host, std::uint16_t port, Duration timeout) {
    PROBEER(OutsideCallAllowed(JoinHostPort(host, port)));
    if (OutsideCallStop().stop_requested())
        return fout("connect " + JoinHostPort(host, port) + ": gestopt", FoutSoort::tijdslimiet);
    auto deadline = Clock::now() + timeout;
    std::string peer;
    int fd = PROBEER(dialUntil(host, port, deadline, peer));
    Conn conn;
    conn.s_ = std::make_unique<State>();
    conn.s_->fd = fd;
    conn.s_->peer = peer;
    return conn;
}

Uitkomst<Conn> Conn::DialTls(std::string_view host, std::uint16_t port, const TlsSettings& tls, Duration timeout,
                             TlsFailure* why) {
    if (why != nullptr) *why = TlsFailure::none;
    auto start = Clock::now();
    Conn conn = PROBEER(Dial(host, port, timeout));
    // The handshake gets what the connect left: of 10 seconds with 3 spent, 7 remain. The
    // comparison keeps the rest from going below zero.
    auto spent = std::chrono::duration_cast<Duration>(Clock::now() - start);
    auto rest = timeout > spent ? timeout - spent : Duration(0);
    PROBEER(conn.StartTls(tls, rest, why));
    return conn;
}

// Runs the client handshake over the open socket. Once ssl is set, fill and Write take their TLS
// branch. A time-out, a refused certificate or a failed handshake closes the connection; the three
// checks at the top leave it as it was.
Leeg Conn::StartTls(const TlsSettings& tls, Duration timeout, TlsFailure* why) {
    if (why != nullptr) *why = TlsFailure::none;
    auto failOther = [&](std::string text) -> Leeg {
        if (why != nullptr) *why = TlsFailure::other;
        return fout("TLS handshake: " + text, FoutSoort::extern_);
    };
    if (!IsOpen()) return failOther("connection is closed");
    if (IsTls()) return failOther("connection already uses TLS");
    // The buffer is shared by plain and TLS reads, so plain bytes left in it would later be handed
    // out as if they had come through TLS.
    if (!s_->buffer.empty()) return failOther("the server sent data before the handshake");

    auto deadline = Clock::now() + timeout;
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return failOther(sslErrors());
    s_->ctx = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    std::string name = stripBrackets(tls.serverName);
    if (tls.verify) {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) return failOther("trust store: " + sslErrors());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) return failOther(sslErrors());
    s_->ssl = ssl;
    SSL_set_fd(ssl, s_->fd);
    // Server name indication carries host names and not addresses, so a literal is left out there;
    // the certificate check has a separate call for each kind as well.
    bool ipName = isIpLiteral(name);
    if (!ipName && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
    if (tls.verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        int ok = ipName ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
        // OpenSSL accepts an empty host name and then checks no name at all, so an empty one is
        // refused here.
        if (ok != 1 || name.empty()) {
            s_->closeAll(false);
            return failOther("no usable server name to check the certificate against");
        }
    }

    for (;;) {
        // SSL_get_error looks at the thread's error queue too, so an old entry could make a mere
        // want-read look like a failure.
        ERR_clear_error();
        int rc = SSL_connect(ssl);
        if (rc == 1) return {};
        int err = SSL_get_error(ssl, rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            auto ready = waitFor(s_->fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) {
                s_->closeAll(false);
                if (why != nullptr) *why = TlsFailure::other;
                return fout("TLS handshake: time-out", FoutSoort::tijdslimiet);
            }
            continue;
        }
        unsigned long first = ERR_peek_error();
        std::string text;
        long verify = SSL_get_verify_result(ssl);
        // Tested first, so that a certificate problem gets its own error kind. The result was read
        // above because closeAll frees ssl.
        if (tls.verify && verify != X509_V_OK) {
            s_->closeAll(false);
            if (why != nullptr) *why = TlsFailure::other;
            sslErrors();
            return fout(
                std::string("TLS handshake: certificate verify failed: ") + X509_verify_cert_error_string(verify),
                FoutSoort::certificaat);
        } else if (err == SSL_ERROR_SYSCALL && first == 0) {
            text = errno != 0 ? errnoText(errno) : "connection closed by the server";
        } else {
            text = sslErrors();
            if (text.empty()) text = "failed";
        }
        bool plain = first != 0 && ERR_GET_LIB(first) == ERR_LIB_SSL && isPlainTextReason(ERR_GET_REASON(first));
        s_->closeAll(false);
        if (why != nullptr) *why = plain ? TlsFailure::plainTextPeer : TlsFailure::other;
        return fout("TLS handshake: " + text, FoutSoort::extern_);
    }
}

// Appends what one successful read gives to the buffer and returns that count, which is above
// zero; callers loop until they have enough. End of stream is an error, as the caller still waits
// for bytes.
Uitkomst<std::size_t> Conn::fill(Clock::time_point deadline) {
    if (!IsOpen()) return fout("read: connection is closed");
    char buf[16384];
    for (;;) {
        if (s_->ssl != nullptr) {
            ERR_clear_error();
            int n = SSL_read(s_->ssl, buf, sizeof buf);
            if (n > 0) {
                s_->buffer.append(buf, static_cast<std::size_t>(n));
                return static_cast<std::size_t>(n);
            }
            int err = SSL_get_error(s_->ssl, n);
            if (err == SSL_ERROR_ZERO_RETURN)
                return fout("read " + s_->peer + ": connection closed", FoutSoort::extern_);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                std::string text = sslErrors();
                if (text.empty()) text = errno != 0 ? errnoText(errno) : "connection closed";
                return fout("read " + s_->peer + ": " + text, FoutSoort::extern_);
            }
            auto ready = waitFor(s_->fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return fout("read " + s_->peer + ": time-out", FoutSoort::tijdslimiet);
            continue;
        }
        ssize_t n = ::recv(s_->fd, buf, sizeof buf, 0);
        if (n > 0) {
            s_->buffer.append(buf, static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (n == 0) return fout("read " + s_->peer + ": connection closed", FoutSoort::extern_);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fout("read " + s_->peer + ": " + errnoText(errno), FoutSoort::extern_);
        auto ready = waitFor(s_->fd, POLLIN, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return fout("read " + s_->peer + ": time-out", FoutSoort::tijdslimiet);
    }
}

// Returns a line without its LF or CRLF. The deadline is set once for the whole line, so a peer
// that sends one byte at a time cannot stretch it.
Uitkomst<std::string> Conn::ReadLine(std::size_t maxLength) {
    auto deadline = Clock::now() + timeout_;
    std::size_t searched = 0;
    for (;;) {
        if (!s_) return fout("read: connection is closed");
        auto lf = s_->buffer.find('\n', searched);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            if (end > 0 && s_->buffer[end - 1] == '\r') --end;
            if (end > maxLength) return fout("read " + s_->peer + ": line too long", FoutSoort::extern_);
            std::string line = s_->buffer.substr(0, end);
            s_->buffer.erase(0, lf + 1);
            return line;
        }
        // Bytes before this point hold no LF, so the next search starts at the new ones.
        searched = s_->buffer.size();
        // One byte over the limit may still be the CR of the line end: with maxLength 10, 11 bytes
        // without LF read on and 12 fail.
        if (searched > maxLength + 1) return fout("read " + s_->peer + ": line too long", FoutSoort::extern_);
        PROBEER(fill(deadline));
    }
}

// Hands out a long line in pieces where ReadLine would fail. With maxLength 4, "abcdef\n" gives
// "abcd" with whole false and then "ef" with whole true; "abcd\r\n" gives "abcd" as a whole line
// at once. On an error whole is left untouched.
Uitkomst<std::string> Conn::ReadLinePiece(std::size_t maxLength, bool& whole) {
    auto deadline = Clock::now() + timeout_;
    // A limit of zero would cut empty pieces and never advance.
    maxLength = std::max<std::size_t>(maxLength, 1);
    std::size_t searched = 0;
    for (;;) {
        if (!s_) return fout("read: connection is closed");
        // One byte past the piece decides whether a CR at its end belongs to the line end.
        const std::size_t window = std::min(s_->buffer.size(), maxLength + 2);
        auto lf = s_->buffer.find('\n', searched);
        if (lf != std::string::npos && lf < window) {
            std::size_t end = lf;
            if (end > 0 && s_->buffer[end - 1] == '\r') --end;
            if (end <= maxLength) {
                whole = true;
                std::string line = s_->buffer.substr(0, end);
                s_->buffer.erase(0, lf + 1);
                return line;
            }
        }
        if (s_->buffer.size() >= maxLength + 2) {
            whole = false;
            std::string piece = s_->buffer.substr(0, maxLength);
            s_->buffer.erase(0, maxLength);
            return piece;
        }
        searched = s_->buffer.size();
        PROBEER(fill(deadline));
    }
}

// Waits for n bytes under one deadline. After a failed read, those that did arrive stay in the
// buffer; n of 0 returns an empty string without reading.
Uitkomst<std::string> Conn::ReadBytes(std::size_t n) {
    auto deadline = Clock::now() + timeout_;
    if (!s_) return fout("read: connection is closed");
    while (s_->buffer.size() < n) PROBEER(fill(deadline));
    std::string out = s_->buffer.substr(0, n);
    s_->buffer.erase(0, n);
    return out;
}

// One deadline covers all of data. After an error part of it may already have been sent, and the
// caller is not told how much.
Leeg Conn::Write(std::string_view data) {
    if (!IsOpen()) return fout("write: connection is closed");
    auto deadline = Clock::now() + timeout_;
    while (!data.empty()) {
        if (s_->ssl != nullptr) {
            ERR_clear_error();
            // SSL_write takes an int length, hence the cap. After a want-read or want-write
            // OpenSSL expects the same buffer and length again, which holds because data moves on
            // only when n is positive.
            int chunk = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
            int n = SSL_write(s_->ssl, data.data(), chunk);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            int err = SSL_get_error(s_->ssl, n);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                std::string text = sslErrors();
                if (text.empty()) text = errno != 0 ? errnoText(errno) : "connection closed";
                return fout("write " + s_->peer + ": " + text, FoutSoort::extern_);
            }
            auto ready = waitFor(s_->fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return fout("write " + s_->peer + ": time-out", FoutSoort::tijdslimiet);
            continue;
        }
        ssize_t n = ::send(s_->fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return fout("write " + s_->peer + ": " + errnoText(errno), FoutSoort::extern_);
        }
        auto ready = waitFor(s_->fd, POLLOUT, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return fout("write " + s_->peer + ": time-out", FoutSoort::tijdslimiet);
    }
    return {};
}

// Joins the text and its CRLF first, so that they go out in one Write under one deadline and not
// as two small sends.
Leeg Conn::WriteLine(std::string_view line) {
    std::string out(line);
    out += "\r\n";
    return Write(out);
}

}  // namespace orvanta::net
