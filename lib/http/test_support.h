// Helpers for tests that talk to a server over loopback: a blocking socket that
// speaks raw HTTP, so tests control every byte the server sees, and ports held
// busy or found free.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace orvanta::http::testing {

// A listener on 127.0.0.1 that keeps its port busy while it lives. It never
// accepts: the kernel completes connections in its queue, so a client waits for an
// answer that does not come, until it gives up or Close() resets every waiting one.
class BusyPort {
  public:
    BusyPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~BusyPort() { Close(); }
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    int Port() const { return port_; }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nobody holds at the moment of asking, for a server the test starts later.
// It is taken below the kernel's range of ephemeral ports: the many client
// connections of tests running beside this one take their local ports from that
// range, and one of them could take a port handed out from there before the
// server opens it. Chosen at random, so that tests asking at once rarely meet.
inline int FreePort() {
    static thread_local unsigned seed =
        static_cast<unsigned>(::getpid()) * 2654435761u ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int poging = 0; poging < 200; ++poging) {
        seed = seed * 1103515245u + 12345u;
        const int port = 20000 + static_cast<int>((seed >> 8) % 12000);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool vrij = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (vrij) return port;
    }
    BusyPort b;
    return b.Port();
}

class RawClient {
  public:
    // Connects to 127.0.0.1:`port`, from the loopback address `from` when given.
    explicit RawClient(uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (from != nullptr) {
            ::inet_pton(AF_INET, from, &a.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        }
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool Send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(size_t(n));
        }
        return true;
    }

    // Reads until `marker` appears in what was received, end of stream, or the time-out.
    std::string ReadUntil(std::string_view marker, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (marker.empty() || buf_.find(marker) == std::string::npos) {
            if (!readSome(end)) break;
        }
        return buf_;
    }

    // Reads one whole response (Content-Length or chunked framing) and removes it from the buffer.
    std::string ReadResponse(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (buf_.find("\r\n\r\n") == std::string::npos)
            if (!readSome(end)) return std::exchange(buf_, {});
        size_t headEnd = buf_.find("\r\n\r\n") + 4;
        std::string head = lower(buf_.substr(0, headEnd));
        size_t total = headEnd;
        if (auto cl = head.find("content-length: ");
            cl != std::string::npos && head.find("http/1.1 304") != 0 && !headOnly_) {
            total += std::stoul(head.substr(cl + 16));
            while (buf_.size() < total)
                if (!readSome(end)) break;
        } else if (head.find("transfer-encoding: chunked") != std::string::npos) {
            while (buf_.find("\r\n0\r\n\r\n", headEnd - 2) == std::string::npos)
                if (!readSome(end)) break;
            size_t z = buf_.find("\r\n0\r\n\r\n", headEnd - 2);
            total = z == std::string::npos ? buf_.size() : z + 7;
        }
        total = std::min(total, buf_.size());
        std::string out = buf_.substr(0, total);
        buf_.erase(0, total);
        return out;
    }
    void ExpectHeadOnly(bool v) { headOnly_ = v; }

    // True when the server closed the connection (end of stream) within the time-out.
    bool ClosedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (::poll(&p, 1, int(left.count())) <= 0) return false;
            char c[4096];
            ssize_t n = ::recv(fd_, c, sizeof c, 0);
            if (n <= 0) return true;
            buf_.append(c, size_t(n));
        }
    }
    const std::string& Buffered() const { return buf_; }

  private:
    static std::string lower(std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    bool readSome(std::chrono::steady_clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        char c[65536];
        ssize_t n = ::recv(fd_, c, sizeof c, 0);
        if (n <= 0) return false;
        buf_.append(c, size_t(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool headOnly_ = false;
    std::string buf_;
};

// The body of a response text, after its head.
inline std::string BodyOf(const std::string& response) {
    size_t p = response.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : response.substr(p + 4);
}

// Resident memory of this process, in kB, from /proc.
inline long ProcStatusKb(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace orvanta::http::testing
