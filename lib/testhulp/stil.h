// Peers that hang as real ones do when they stop answering, for the tests of waits and
// stops: a TCP server that accepts and never says a word (a hung mail server), and a UDP
// socket that takes questions and never answers them (a silent name server). Both on
// 127.0.0.1 with a free port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::testhulp {

// A socket of `type` bound to a free port of 127.0.0.1; -1 when that fails.
inline int bindLoopback(int type, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts every connection and keeps it open without sending or reading anything.
class StilleTcp {
  public:
    StilleTcp() {
        fd_ = bindLoopback(SOCK_STREAM, port_);
        if (fd_ >= 0 && ::listen(fd_, 256) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) draad_ = std::thread([this] { neemAan(); });
    }
    ~StilleTcp() {
        stop_ = true;
        if (draad_.joinable()) draad_.join();
        for (int c : open_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    StilleTcp(const StilleTcp&) = delete;
    StilleTcp& operator=(const StilleTcp&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // How many connections came in so far.
    int aangenomen() const { return aangenomen_; }

  private:
    void neemAan() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            open_.push_back(c);  // only this thread touches it until the join
            ++aangenomen_;
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> aangenomen_{0};
    std::vector<int> open_;
    std::thread draad_;
};

// A bound UDP socket nobody reads: questions sent to it get no answer.
class StilleUdp {
  public:
    StilleUdp() { fd_ = bindLoopback(SOCK_DGRAM, port_); }
    ~StilleUdp() {
        if (fd_ >= 0) ::close(fd_);
    }
    StilleUdp(const StilleUdp&) = delete;
    StilleUdp& operator=(const StilleUdp&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::string adres() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The system resolver's own question for a name to two name servers on 127.0.0.1 that
// never answer: it waits out its time-outs (5 s for each of two tries at each server), as
// glibc does for a name when the configured name servers are silent. The answer's length,
// -1 when there is none.
inline int vraagAanStilleServers(std::uint16_t een, std::uint16_t twee) {
    struct __res_state st {};
    if (res_ninit(&st) != 0) return -1;
    st.nscount = 2;
    for (int i = 0; i < 2; ++i) {
        st.nsaddr_list[i] = sockaddr_in{};
        st.nsaddr_list[i].sin_family = AF_INET;
        st.nsaddr_list[i].sin_port = htons(i == 0 ? een : twee);
        st.nsaddr_list[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    st.retrans = 5;
    st.retry = 2;
    unsigned char antwoord[512];
    const int n = res_nquery(&st, "desk.voorbeeld.test", ns_c_in, ns_t_a, antwoord, sizeof antwoord);
    res_nclose(&st);
    return n;
}

}  // namespace orvanta::testhulp
