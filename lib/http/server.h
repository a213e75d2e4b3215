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
// Connections are capped in all and per client address; a full table makes room
// for a new address. A client that is not known (ServerOptions::knownClient) sends
// its body at a minimum rate, and bodies on disk have a budget per address and in all.
//
// Per request: the head is read (header time-out), the body cap is asked of
// `bodyCap` (on a handler thread, before any body byte is read), the body is
// read into memory or, above `spoolThreshold`, into an unlinked temporary file,
// `place` chooses where the handler runs (a handler thread, or a lane of its
// own for slow work), and the handler runs with a stop token that fires when
// the client goes away.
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

// A lane: its own threads, a bounded queue, and a bound per client (`who` of
// Placement) on what the lane holds of it, queued and running together, so that
// no one client fills it. A queued request whose client has gone is dropped
// before it runs and its connection closed.
struct LaneOptions {
    size_t threads = 1;
    size_t queue = 16;
    size_t perClient = 2;
};

// Where a request runs: `lane` 0 on the handler threads, else in that lane under `who`.
struct Placement {
    size_t lane = 0;
    std::string who;
};

struct ServerOptions {
    // One I/O thread serves thousands of connections; a second one mostly adds contention.
    size_t ioThreads = 1;
    size_t handlerThreads = 16;
    // From the first byte of a request (or the connection's start) to the end of its head.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(15);
    // Whether a request comes from a known client (a signed-in user), asked on a
    // handler thread after its head, beside bodyCap. Null: nobody is known.
    std::function<bool(const Request&)> knownClient;
    // From the first byte of a known client's request to the end of its body.
    std::chrono::milliseconds readTimeout = std::chrono::minutes(30);
    // Anyone else's body must keep a minimum rate: it may take anonBodyTimeout,
    // plus one second for every anonMinRate bytes that came, and never more than
    // readTimeout. A client that sends a byte now and then is cut off soon.
    std::chrono::milliseconds anonBodyTimeout = std::chrono::seconds(10);
    uint64_t anonMinRate = 8 * 1024;
    // Bytes of request bodies spooled to disk at one time, per client address and
    // in all, for anonymous and for known clients apart. A body that would pass
    // a budget is refused before any byte of it is read, with noRoom's answer.
    uint64_t anonSpoolPerClient = 48ull << 20;
    uint64_t anonSpoolTotal = 512ull << 20;
    uint64_t knownSpoolPerClient = 2ull << 30;
    uint64_t knownSpoolTotal = 6ull << 30;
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
    // /64). A connection past the cap of its address is closed at once. When the
    // table is full, a new connection takes the place of one of the address that
    // holds the most, if that address holds more than the newcomer's would: one
    // that waits for a request or reads an anonymous one, never a known client's
    // nor one whose request runs. So a few addresses cannot shut out the rest.
    // Each connection may hold two descriptors (its socket and a spooled body or
    // answer), so the caller sets the total well under the descriptor limit.
    size_t maxConnections = 4000;
    size_t maxConnectionsPerClient = 256;
    // A TLS connection must finish its handshake within this time (and the header
    // time-out). A handshake counts from the client's first byte: a connection
    // that sends nothing holds only its place in the connection table. One client
    // address may have maxHandshakesPerClient handshakes under way, all addresses
    // together maxHandshakes; past that a new one takes the place of the oldest
    // of the address holding the most, if that address holds more than the
    // newcomer's would, else the newcomer is closed. So connections that never
    // finish a handshake, from however many addresses, neither fill the server nor
    // keep a new client waiting.
    std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10);
    size_t maxHandshakesPerClient = 16;
    size_t maxHandshakes = 256;
    // The kernel's send buffer per connection (0: the system's own, which grows
    // to megabytes): what a client that stops reading can hold in the kernel.
    int sendBuffer = 256 * 1024;
    // Lanes beside the handler threads, for requests that wait on an outside
    // service or do long work: lane i (counted from 1) is lanes[i-1]. However many
    // such requests wait, the handler threads stay free for every other request.
    std::vector<LaneOptions> lanes;
    // Where a request runs, asked on a handler thread once its body is read. Lane 0
    // (or an unknown one) runs it on that thread at once; another queues it in that
    // lane under `who`. Null: every request runs on the handler threads.
    std::function<Placement(Request&)> place;
    // Answers, on a handler thread, a request that there is no room for: its lane
    // is full, or its body would pass a spool budget. Null: a plain 503.
    Handler noRoom;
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
    // streams, drops the requests waiting in lanes and fires the stop tokens of
    // those running in one, lets running requests finish until `grace` has passed, then
    // fires the stop tokens of the rest and closes their connections. Returns
    // when every handler has returned, so it must not be called from a handler
    // thread (a handler that stops the server starts a thread for it). Calling
    // it again does nothing.
    void Stop(std::chrono::milliseconds grace);

    // Open connections, and requests waiting in lanes (for tests and the bench).
    size_t OpenConnections() const;
    size_t QueuedInLanes() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvanta::http
