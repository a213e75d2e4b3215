// A small SMTP server on 127.0.0.1 for the tests of pages that mail: it takes every mail
// (and keeps its recipient); slow, it waits two seconds before each greeting and then
// takes the mail; hanging, it greets and then never answers, as a server that stops
// answering does. A port on which nothing listens (`geslotenPoort`) refuses the
// connection as a stopped server does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::web::test {

class NepSmtp {
  public:
    enum class Gedrag { aannemen, traag, hangen };

    explicit NepSmtp(Gedrag gedrag = Gedrag::aannemen) : gedrag_(gedrag) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0) return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        poort = ntohs(a.sin_port);
        draad_ = std::jthread([this](std::stop_token st) { loop(st); });
    }
    ~NepSmtp() {
        draad_.request_stop();
        if (draad_.joinable()) draad_.join();
        ::close(fd_);
    }
    NepSmtp(const NepSmtp&) = delete;
    NepSmtp& operator=(const NepSmtp&) = delete;

    // The recipients of the mails taken, in order.
    std::vector<std::string> ontvangers() {
        std::lock_guard slot(mu_);
        return ontvangers_;
    }
    // How many connections came in.
    int verbindingen() const { return verbindingen_.load(); }

    // A port of 127.0.0.1 on which nothing listens.
    static int geslotenPoort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    int poort = 0;

  private:
    void loop(std::stop_token st) {
        std::vector<int> open;
        while (!st.stop_requested()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++verbindingen_;
            if (gedrag_ == Gedrag::hangen) {
                // Greets, then reads and answers nothing more until the test ends.
                zeg(c, "220 nep ESMTP\r\n");
                open.push_back(c);
                continue;
            }
            if (gedrag_ == Gedrag::traag)
                for (int i = 0; i < 100 && !st.stop_requested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gesprek(c, st);
            ::close(c);
        }
        for (int c : open) ::close(c);
    }

    static bool zeg(int c, std::string_view t) { return ::send(c, t.data(), t.size(), MSG_NOSIGNAL) > 0; }

    void gesprek(int c, std::stop_token st) {
        zeg(c, "220 nep ESMTP\r\n");
        std::string in;
        bool data = false;
        char buf[4096];
        while (!st.stop_requested()) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) < 0) return;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
            size_t eind;
            while ((eind = in.find("\r\n")) != std::string::npos) {
                const std::string regel = in.substr(0, eind);
                in.erase(0, eind + 2);
                if (data) {
                    if (regel == ".") {
                        data = false;
                        zeg(c, "250 OK\r\n");
                    }
                    continue;
                }
                if (regel.starts_with("EHLO") || regel.starts_with("HELO")) {
                    zeg(c, "250 nep\r\n");
                } else if (regel.starts_with("RCPT TO:")) {
                    std::lock_guard slot(mu_);
                    std::string aan = regel.substr(8);
                    if (aan.size() >= 2 && aan.front() == '<') aan = aan.substr(1, aan.find('>') - 1);
                    ontvangers_.push_back(aan);
                    zeg(c, "250 OK\r\n");
                } else if (regel == "DATA") {
                    data = true;
                    zeg(c, "354 ga door\r\n");
                } else if (regel == "QUIT") {
                    zeg(c, "221 dag\r\n");
                    return;
                } else {
                    zeg(c, "250 OK\r\n");
                }
            }
        }
    }

    const Gedrag gedrag_;
    int fd_ = -1;
    std::atomic<int> verbindingen_{0};
    std::mutex mu_;
    std::vector<std::string> ontvangers_;  // guarded by mu_
    std::jthread draad_;
};

}  // namespace orvanta::web::test
