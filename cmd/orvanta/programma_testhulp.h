// Helpers for tests that talk to the desk over loopback: one plain request (busy
// and free ports come from http/test_support.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace orvanta::app::test {

// One plain HTTP/1.1 GET to 127.0.0.1, with `koppen` ("Name: value\r\n" lines)
// added; the whole answer, empty when nothing listens.
inline std::string vraag(int poort, const std::string& pad, const std::string& koppen = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(poort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "";
    }
    std::string verzoek = "GET " + pad + " HTTP/1.1\r\nHost: localhost\r\n" + koppen + "Connection: close\r\n\r\n";
    (void)!::write(fd, verzoek.data(), verzoek.size());
    std::string antwoord;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) antwoord.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return antwoord;
}

}  // namespace orvanta::app::test
