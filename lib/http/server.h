// The HTTP/1.1 server: plain and TLS listeners feeding one handler.
//
// Connections are served by coroutines on one or two I/O threads; handlers run
// on a separate, bounded pool of threads because they block. Waiting for a
// request head, for a keep-alive connection's next request and for an event
// stream's next message holds no handler thread.
//
// Handlers never wait for a client: what they write is handed to the I/O side,
// which sends it with a write time-out; a large answer waits in a temporary
// file, and a stored file (WriteFrom) is read by the I/O side as it sends.
// Connections are capped in all and per client address.
//
// Per request: the head is read (header time-out), the body cap is asked of
// `bodyCap` (on a handler thread, before any body byte is read), the body is
// read into memory or, above `spoolThreshold`, into an unlinked temporary file,
// and the handler runs with a stop token that fires when the client goes away.
// A body over its cap is never read: the handler runs with BodyTooLarge() set
// and the connection closes after the answer.
//
// Threads: every method may be called from any thread, except that the server
// must not be destroyed from one of its own handler threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::http {

struct ServerOptions {
    // One I/O thread serves thousands of connections; a second one mostly adds contention.
    size_t ioThreads = 1;
    size_t handlerThreads = 16;
    // From the first byte of a request (or the connection's start) to the end of its head.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(15);
    // From the first byte of a request to the end of its body.
    std::chrono::milliseconds readTimeout = std::chrono::minutes(30);
    // Between requests on a kept-alive connection.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    size_t maxHeaderBytes = 64 * 1024;
    // Bodies longer than this go to a temporary file.
    uint64_t spoolThreshold = 64 * 1024;
    // Folder for spooled bodies; empty: $TMPDIR or /tmp.
    std::string tempDir;
    // The body cap of a request, asked after its head and before any body byte.
    // Runs on a handler thread, so it may look things up. Null: `defaultBodyCap`.
    std::function<uint64_t(const Request&)> bodyCap;
    uint64_t defaultBodyCap = 10u << 20;
    // Unsent bytes an event stream may queue before it is closed as stuck.
    size_t streamBacklogCap = 1u << 20;
    // A client that takes no byte of an answer for this long is cut off.
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
    // Open connections in all and per client address (an IPv6 client by its
    // /64). A connection past either cap is closed at once. Each connection may
    // hold two descriptors (its socket and a spooled body or answer), so the
    // caller sets the total well under the process's descriptor limit.
    size_t maxConnections = 4000;
    size_t maxConnectionsPerClient = 256;
    // A TLS connection must finish its handshake within this time (and the header
    // time-out), and one client address may have this many handshakes under way:
    // connections that never finish one cannot take the slots that others need.
    std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10);
    size_t maxHandshakesPerClient = 64;
    // The kernel's send buffer per connection (0: the system's own, which grows
    // to megabytes): what a client that stops reading can hold in the kernel.
    int sendBuffer = 256 * 1024;
    // Lanes beside the handler threads, for requests that wait on an outside
    // service or on long work: lane i (1-based) has laneThreads[i-1] threads of its
    // own, and requests beyond them queue there, so however many such requests
    // wait, the handler threads stay free for every other request. `lane` names a
    // request's lane from its head (0 or an unknown lane: the handler threads); it
    // runs on the I/O thread and must be quick.
    std::vector<size_t> laneThreads;
    std::function<size_t(const Request&)> lane;
};

class Server {
  public:
    Server(Handler handler, ServerOptions options = {});
    // Stops with no grace time when still running.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on `address` ("0.0.0.0", "127.0.0.1", "::1") and `port` (0: any
    // free port) and returns the port in use. A bind failure is returned, so the
    // caller can fall back to another port.
    [[nodiscard]] Uitkomst<uint16_t> Listen(std::string_view address, uint16_t port);
    // On every IPv4 address ("0.0.0.0").
    [[nodiscard]] Uitkomst<uint16_t> Listen(uint16_t port) { return Listen("0.0.0.0", port); }
    // As Listen, for HTTPS (TLS 1.2 or newer); needs a certificate set first.
    [[nodiscard]] Uitkomst<uint16_t> ListenTls(std::string_view address, uint16_t port);
    // Stops accepting on one listener; its open connections carry on.
    void CloseListener(uint16_t port);

    // Sets the certificate chain and private key (PEM text) for new TLS
    // connections; connections already open keep the one they started with.
    [[nodiscard]] Leeg SetCertificate(std::string_view certificateChainPem, std::string_view privateKeyPem);

    // Graceful stop: stops accepting, closes idle connections and event
    // streams, lets running requests finish until `grace` has passed, then
    // fires the stop tokens of the rest and closes their connections. Returns
    // when every handler has returned, so it must not be called from a handler
    // thread (a handler that stops the server starts a thread for it). Calling
    // it again does nothing.
    void Stop(std::chrono::milliseconds grace);

    // Open connections (for tests and the bench).
    size_t OpenConnections() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvanta::http
