// A small HTTP server for the tests: bound to a loopback address and a free port,
// one connection at a time, every answer made by the test's function from the
// request's method, host (without port), path and head. It keeps every request
// it saw, so tests can count fetches and look at the headers sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::knowledge::test {

// Serves HTTP answers to the tests from a thread of its own, with the answer's text made by the
// function the test passes in. The constructor binds, listens and starts the thread; loop takes
// one connection at a time, and bedien reads the request, records it and sends the answer. The
// record is shared with the test under mu_. The test's function runs on the server thread without
// that lock, so whatever else it shares with the test needs its own guard.
struct Vraag {
    std::string methode, host, pad, kop, body;
};

// `extra` must consist of whole header lines, each ending in "\r\n", because the blank line that
// closes the head follows directly.
inline std::string antwoord(int status, std::string_view type, std::string_view body, std::string_view extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + std::string(extra) +
           "\r\n" + std::string(body);
}
inline std::string html(std::string_view body) {
    return antwoord(200, "text/html; charset=utf-8", body);
}
inline std::string doorverwijzing(std::string_view naar) {
    return antwoord(302, "text/plain", "", "Location: " + std::string(naar) + "\r\n");
}

class TestSite {
  public:
    using Maker = std::function<std::string(const Vraag&)>;

    explicit TestSite(Maker maker, const char* ip = "127.0.0.1") : maker_(std::move(maker)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        socklen_t len = sizeof a;
        int ja = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
        // Port 0 lets the system choose one, read back below. On failure no thread starts and
        // poort() stays 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0) return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        poort_ = ntohs(a.sin_port);
        draad_ = std::thread([this] { loop(); });
    }
    ~TestSite() {
        stop_ = true;
        // Joining comes before closing, or loop could poll a descriptor that is already closed.
        if (draad_.joinable()) draad_.join();
        ::close(fd_);
    }
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    int poort() const { return poort_; }
    std::vector<Vraag> vragen() {
        std::lock_guard slot(mu_);
        return vragen_;
    }
    void wis() {
        std::lock_guard slot(mu_);
        vragen_.clear();
    }

  private:
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short wait lets the loop notice stop_ within about 50 ms when no one connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            bedien(c);
            ::close(c);
        }
    }

    void bedien(int c) {
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
        }
        Vraag v;
        const size_t kopEinde = in.find("\r\n\r\n");
        v.kop = in.substr(0, kopEinde);
        // The last read may have brought part of the body along with the head.
        v.body = in.substr(kopEinde + 4);
        // The body as far as Content-Length announces it.
        if (size_t l = v.kop.find("\r\nContent-Length: "); l != std::string::npos) {
            // 18 is the length of the header name with its leading line break, colon and space.
            const size_t lengte = std::stoul(v.kop.substr(l + 18));
            while (v.body.size() < lengte) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0) break;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                v.body.append(buf, static_cast<size_t>(n));
            }
        }
        size_t s1 = v.kop.find(' '), s2 = v.kop.find(' ', s1 + 1);
        v.methode = v.kop.substr(0, s1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the path "/a".
        v.pad = v.kop.substr(s1 + 1, s2 - s1 - 1);
        size_t h = v.kop.find("\r\nHost: ");
        if (h != std::string::npos) {
            size_t b = h + 8, e = v.kop.find_first_of(":\r", b);
            v.host = v.kop.substr(b, e - b);
        }
        {
            std::lock_guard slot(mu_);
            // Recorded before the answer goes out, so a test that has its answer also finds the
            // request.
            vragen_.push_back(v);
        }
        std::string uit = maker_(v);
        for (size_t i = 0; i < uit.size();) {
            // Without MSG_NOSIGNAL, a client that hangs up early would end the test process with
            // SIGPIPE.
            ssize_t n = ::send(c, uit.data() + i, uit.size() - i, MSG_NOSIGNAL);
            if (n <= 0) return;
            i += static_cast<size_t>(n);
        }
    }

    Maker maker_;
    int fd_ = -1;
    int poort_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Vraag> vragen_;  // guarded by mu_
    std::thread draad_;
};

}  // namespace orvanta::knowledge::test
