// The bench's own server and helpers.
//
//   http_bench_server serve [io-threads] [handler-threads] [cert.pem key.pem]
//       a trivial page on "/", a small HTML page on "/pagina" and an event
//       stream on "/events"; prints "port N" and serves until SIGINT/SIGTERM.
//       With a certificate and key it also serves TLS and prints "tlsport N".
//   http_bench_server streams PORT N
//       opens N event streams to PORT, prints "open N" once every stream has
//       its headers, and holds them until SIGINT/SIGTERM.
//   http_bench_server freeport
//       prints a free loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/router.h"
#include "http/server.h"

using namespace orvanta::http;

namespace {

// Blocking and waiting both take their set from here, so they cannot come to differ.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Blocked before any thread starts, so that only sigwait sees them.
void blockSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Needs blockSignals first: a signal that is not blocked would end the process by its default
// action, and the orderly stop after this call would not run.
void waitForSignal() {
    sigset_t set = stopSignals();
    int sig = 0;
    sigwait(&set, &sig);
}

// A file that cannot be opened gives an empty text, not an error; serve hands the result to
// SetCertificate and checks what that returns.
std::string readFile(const char* path) {
    std::string text;
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Signals are blocked before the server exists, since threads inherit the mask of the thread that
// starts them. Routes come next, then the listeners, and the ports are printed only once they are
// bound.
int serve(size_t io, size_t handlers, const char* certFile, const char* keyFile) {
    blockSignals();
    Router router;
    // Ends the program on a failed set-up step, so a load never runs against a server that lacks a
    // route or its certificate.
    auto check = [](orvanta::Leeg r) {
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().tekst().c_str());
            std::exit(1);
        }
    };
    check(router.Handle("GET /{$}", [](Request&, ResponseWriter& w) {
        w.Header().Set("Content-Type", "text/plain; charset=utf-8");
        w.Write("Hello, World!\n");
    }));
    check(router.Handle("GET /pagina", [](Request& r, ResponseWriter& w) {
        w.Header().Set("Content-Type", "text/html; charset=utf-8");
        w.Header().Set("Cache-Control", "no-store");
        // Built anew for each request with the caller's address in all 50 rows, so this route also
        // measures string building, unlike the fixed text on "/".
        std::string page = "<!doctype html><title>Wachtrij</title><ul>";
        for (int i = 0; i < 50; ++i) page += "<li>Ticket " + std::to_string(i) + " van " + r.clientAddress + "</li>";
        w.Write(page + "</ul>");
    }));
    check(router.Handle("GET /events", [](Request&, ResponseWriter& w) {
        w.Header().Set("Content-Type", "text/event-stream");
        w.Header().Set("Cache-Control", "no-cache");
        w.Header().Set("X-Accel-Buffering", "no");
        auto stream = w.StartStream();
        if (!stream) return;
        // The retry field tells an event-stream client to wait 3000 ms before reconnecting.
        // streams() searches for this very text to know that a stream is open, so change both
        // together.
        stream->Write("retry: 3000\n\n");
        // A line that starts with a colon is a comment in an event stream, which clients ignore;
        // it only keeps the connection busy.
        stream->KeepAlive(std::chrono::seconds(25), ": ping\n\n");
    }));
    ServerOptions o;
    o.ioThreads = io;
    o.handlerThreads = handlers;
    // Every load comes from this one machine: the per-address cap would cut the streams.
    o.maxConnections = 20000;
    o.maxConnectionsPerClient = 20000;
    // The handler holds the router by reference; the router is declared first and so outlives the
    // server.
    Server server([&](Request& r, ResponseWriter& w) { router.Serve(r, w); }, o);
    // Port 0 lets the system pick a free port, which is why the number has to be printed for the
    // caller.
    auto port = server.Listen("127.0.0.1", 0);
    if (!port) {
        std::fprintf(stderr, "%s\n", port.error().tekst().c_str());
        return 1;
    }
    std::printf("port %u\n", unsigned(*port));
    if (certFile) {
        check(server.SetCertificate(readFile(certFile), readFile(keyFile)));
        auto tlsPort = server.ListenTls("127.0.0.1", 0);
        if (!tlsPort) {
            std::fprintf(stderr, "%s\n", tlsPort.error().tekst().c_str());
            return 1;
        }
        std::printf("tlsport %u\n", unsigned(*tlsPort));
    }
    // Output to a pipe is buffered in blocks; without the flush a script would wait for the port
    // while this process waits for a signal.
    std::fflush(stdout);
    waitForSignal();
    server.Stop(std::chrono::seconds(1));
    return 0;
}

// Returns a connected socket that the caller must close, or -1 after closing it here.
int connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all requests first and reads the answers afterwards, so the server gets the streams close
// together instead of one by one.
int streams(uint16_t port, int n) {
    blockSignals();
    std::vector<int> fds;
    const std::string req = "GET /events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n";
    for (int i = 0; i < n; ++i) {
        int fd = connectTo(port);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that kills the process. A partly sent request counts as failed too.
        if (fd < 0 || ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
            std::fprintf(stderr, "stream %d: connect or send failed\n", i);
            return 1;
        }
        fds.push_back(fd);
    }
    for (int fd : fds) {
        std::string in;
        char buf[1024];
        // The text may arrive split over two reads, such as "ret" and "ry: 3000", so the search
        // covers everything received so far.
        while (in.find("retry: 3000") == std::string::npos) {
            ssize_t k = ::recv(fd, buf, sizeof buf, 0);
            // Zero means the server closed the stream, a negative value an error; either way fewer
            // than N would be open, so the run fails.
            if (k <= 0) {
                std::fprintf(stderr, "a stream closed early\n");
                return 1;
            }
            in.append(buf, size_t(k));
        }
    }
    std::printf("open %d\n", n);
    std::fflush(stdout);
    waitForSignal();
    for (int fd : fds) ::close(fd);
    return 0;
}

// Binds to port 0, asks which port the system chose, and releases it by closing the socket.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("%u\n", unsigned(ntohs(a.sin_port)));
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // Without arguments it runs 2 I/O and 16 handler threads. TLS needs both files: "serve 2 16
    // cert.pem key.pem" makes argc 6, while a certificate alone makes it 5 and leaves both
    // pointers null.
    if (mode == "serve")
        return serve(argc > 2 ? std::stoul(argv[2]) : 2, argc > 3 ? std::stoul(argv[3]) : 16,
                     argc > 5 ? argv[4] : nullptr, argc > 5 ? argv[5] : nullptr);
    if (mode == "streams" && argc > 3) return streams(uint16_t(std::stoul(argv[2])), std::stoi(argv[3]));
    if (mode == "freeport") return freePort();
    std::fprintf(stderr, "usage: %s serve [io] [handlers] [cert key] | streams PORT N | freeport\n", argv[0]);
    return 2;
}
