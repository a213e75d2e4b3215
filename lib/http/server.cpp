// The server: listeners, the I/O threads, the connection table and shutdown.
// The socket library stays inside the server's own files; everything handed to
// handlers is a plain type of http.h.
#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

#include "http/connection_base.h"
#include "http/server.h"
#include "http/server_impl.h"

namespace orvanta::http {

// ---- The server ----

// Runs the I/O loop. Before it blocks it polls for a short while: a handler
// thread usually finishes within microseconds, and being woken from a block
// costs more than the poll. The poll pays only while events come close
// together: after one that found nothing the loop blocks at once, until a block
// ends within the poll's time again.
void Server::Impl::runIo() {
    constexpr auto kPoll = std::chrono::microseconds(50);
    // Local to each I/O thread, so one thread can be polling while another goes straight to
    // blocking.
    bool poll = true;
    while (!ioc.stopped()) {
        // Socket events and handler completions count alike. As long as either turns up, the loop
        // comes straight back here without looking at the clock or blocking.
        bool ran = ioc.poll() + DrainCompletions() > 0;
        pool.Nudge();
        if (ran) continue;
        if (poll) {
            auto until = Clock::now() + kPoll;
            while (!ran && Clock::now() < until && !ioc.stopped()) {
                ran = ioc.poll() + DrainCompletions() > 0;
                pool.Nudge();
                if (!ran) cpuRelax();
            }
            if (ran) continue;
            poll = false;
        }
        {
            // Checking the queue and raising the flag under one lock closes a gap: a completion
            // queued under this lock is either seen here or arrives when `ioBlocked` is already
            // set. Done separately, one could slip in between and wait while the loop sleeps.
            std::lock_guard lock(completionMu);
            if (!completions.empty()) continue;
            ioBlocked = true;
        }
        // Block, but not past the moment a queued task would need another thread.
        const auto blocked = Clock::now();
        if (pool.HasQueued())
            ioc.run_one_for(HandlerPool::kMaxQueueDelay);
        else
            ioc.run_one();
        {
            std::lock_guard lock(completionMu);
            ioBlocked = false;
        }
        // The time includes the event that run_one ran. A block of 20 microseconds turns polling
        // back on; one of 2 milliseconds leaves `poll` as it was.
        if (Clock::now() - blocked < kPoll) poll = true;
        pool.Nudge();
    }
}

void Server::Impl::Start() {
    // Every successful Listen gets here, but only the first creates threads.
    std::call_once(started, [this] {
        // The work guard must exist before the threads do: an io_context that runs out of work
        // stops itself, and runIo would then leave its loop.
        work.emplace(ioc.get_executor());
        for (size_t i = 0; i < std::max<size_t>(opts.ioThreads, 1); ++i) ioThreads.emplace_back([this] { runIo(); });
    });
}

// Also works for a connection that takeVictim has already taken out of both tables: the erases
// then find nothing. A client's entry goes with its last connection, so `byClient` does not grow
// with every address seen. The notify wakes Stop, which waits for the table to empty.
void Server::Impl::Forget(const std::shared_ptr<ConnectionBase>& c) {
    {
        std::lock_guard lock(mu);
        connections.erase(c);
        auto it = byClient.find(c->clientKey);
        if (it != byClient.end() && it->second.erase(c.get()) > 0 && it->second.empty()) byClient.erase(it);
    }
    cv.notify_all();
}

asio::awaitable<void> Server::Impl::AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor, bool useTls) {
    // Keeps the Impl alive for as long as this coroutine is suspended in the io_context.
    auto self = shared_from_this();
    while (acceptor->is_open()) {
        // With one I/O thread every handler already runs in order; more threads need a strand per connection.
        tcp::socket sock = opts.ioThreads > 1 ? tcp::socket(asio::make_strand(ioc)) : tcp::socket(ioc);
        error_code ec;
        co_await acceptor->async_accept(sock, asio::redirect_error(kAwait, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) break;
            // Out of descriptors and the like: wait a moment rather than spin.
            asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(kAwait, ec));
            continue;
        }
        if (stopping) {
            sock.close(ec);
            continue;
        }
        sock.set_option(tcp::no_delay(true), ec);
        if (opts.sendBuffer > 0) sock.set_option(asio::socket_base::send_buffer_size(opts.sendBuffer), ec);
        // This fails when the client has already gone. The address is then the unspecified IPv4
        // one: `peer` stays empty and such connections share one client key.
        auto remote = sock.remote_endpoint(ec);
        auto addr = remote.address();
        // A mapped address carries its IPv4 part in the last eight bytes, which clientKeyOf
        // clears. Without this step all IPv4 clients of a dual-stack listener would count as one.
        if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = addr.to_v6().to_v4();
        std::string peer = ec ? std::string() : addr.to_string();
        std::string key = clientKeyOf(addr);
        std::shared_ptr<ssl::context> ctx;
        if (useTls) {
            // SetCertificate may swap the context at any time, so the pointer is copied under the
            // lock; the connection is then built with the context that was current at this point.
            std::lock_guard lock(mu);
            ctx = tls;
        }
        auto conn = MakeConnection(self, std::move(sock), useTls, std::move(peer), key, ctx);
        // Past a cap the connection is closed at once: one client cannot take
        // the descriptors (or the memory) that every other one needs.
        if (!conn || !admit(conn)) {
            if (conn) conn->CloseSocket();
            sock.close(ec);
            continue;
        }
        conn->Spawn();
    }
}

std::string Server::Impl::clientKeyOf(const asio::ip::address& addr) {
    if (addr.is_v4()) return addr.to_string();
    // One IPv6 client usually holds a whole /64.
    auto bytes = addr.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// Enters the connection in both tables, or returns false and leaves them as they were. When the
// server is full, a newcomer gets in only by displacing a connection of a client that holds
// clearly more.
bool Server::Impl::admit(const std::shared_ptr<ConnectionBase>& conn) {
    std::shared_ptr<ConnectionBase> victim;
    {
        std::lock_guard lock(mu);
        // operator[] creates an entry for a new client, so a refusal has to remove it again if it
        // is still empty.
        auto& mine = byClient[conn->clientKey];
        bool room = mine.size() < opts.maxConnectionsPerClient;
        if (room && connections.size() >= opts.maxConnections) room = (victim = takeVictim(mine.size() + 1)) != nullptr;
        if (!room) {
            if (mine.empty()) byClient.erase(conn->clientKey);
            return false;
        }
        connections.insert(conn);
        mine.insert(conn.get());
    }
    // The socket is closed on the victim's own executor, where its other work runs, and after `mu`
    // is released. The captured pointer keeps the connection alive until then.
    if (victim) asio::post(victim->executor, [victim] { victim->CloseSocket(); });
    return true;
}

// Called with `mu` held. `newcomerHolds` already includes the new connection: if its client has 2
// open, 3 is passed and only clients with 4 or more qualify, so the victim's client still has at
// least 3. That also means no set becomes empty here.
std::shared_ptr<ConnectionBase> Server::Impl::takeVictim(size_t newcomerHolds) {
    std::vector<std::pair<size_t, std::set<ConnectionBase*>*>> holders;
    for (auto& [key, conns] : byClient)
        if (conns.size() > newcomerHolds) holders.emplace_back(conns.size(), &conns);
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [n, conns] : holders) {
        for (ConnectionBase* c : *conns) {
            // If the largest holder has nothing that may be evicted, the next largest is tried;
            // null in the end means the newcomer is refused.
            if (!c->evictable || c->closed) continue;
            auto victim = c->shared_from_this();
            conns->erase(c);
            connections.erase(victim);
            return victim;
        }
    }
    return nullptr;
}

// Returns a ticket to hand to endHandshake, or nullopt when refused. At the total cap the client
// with the most handshakes loses one, provided it has more than the newcomer would have. If every
// client has just one, a new client is refused.
std::optional<uint64_t> Server::Impl::startHandshake(const std::string& key,
                                                     const std::shared_ptr<ConnectionBase>& conn) {
    std::shared_ptr<ConnectionBase> victim;
    uint64_t ticket;
    {
        std::lock_guard lock(mu);
        auto& mine = handshakes[key];
        bool room = mine.size() < opts.maxHandshakesPerClient;
        if (room && handshakeCount >= std::max<size_t>(opts.maxHandshakes, 1)) {
            auto most = handshakes.end();
            for (auto it = handshakes.begin(); it != handshakes.end(); ++it)
                if (it->second.size() > mine.size() + 1 &&
                    (most == handshakes.end() || it->second.size() > most->second.size()))
                    most = it;
            room = most != handshakes.end();
            if (room) {
                // The table does not own connections, so lock() may give null; the slot is freed
                // all the same and there is nothing to close.
                victim = most->second.begin()->second.lock();
                most->second.erase(most->second.begin());
                --handshakeCount;
            }
        }
        if (!room) {
            if (mine.empty()) handshakes.erase(key);
            return std::nullopt;
        }
        ticket = nextHandshake++;
        mine.emplace(ticket, conn);
        ++handshakeCount;
    }
    if (victim) asio::post(victim->executor, [victim] { victim->CloseSocket(); });
    return ticket;
}

void Server::Impl::endHandshake(const std::string& key, uint64_t ticket) {
    std::lock_guard lock(mu);
    auto it = handshakes.find(key);
    // A displaced handshake has already lost its ticket and its place in the count. Returning here
    // keeps `handshakeCount` from dropping twice.
    if (it == handshakes.end() || it->second.erase(ticket) == 0) return;
    --handshakeCount;
    if (it->second.empty()) handshakes.erase(it);
}

bool Server::Impl::reserveSpool(const std::string& key, bool known, uint64_t n) {
    const uint64_t perClientCap = known ? opts.knownSpoolPerClient : opts.anonSpoolPerClient;
    const uint64_t totalCap = known ? opts.knownSpoolTotal : opts.anonSpoolTotal;
    std::lock_guard lock(mu);
    SpoolUse& use = spoolUse[known ? 1 : 0];
    uint64_t& mine = use.perClient[key];
    // Compares with what is left instead of adding, as `mine + n` could wrap around. With a cap of
    // 100 and 70 in use, 30 fits and 31 does not. The min makes the remainder 0 if use is ever
    // above the cap.
    if (n > perClientCap - std::min(mine, perClientCap) || n > totalCap - std::min(use.total, totalCap)) {
        if (mine == 0) use.perClient.erase(key);
        return false;
    }
    mine += n;
    use.total += n;
    return true;
}

// Must get the same key, `known` and amount as the reservation, or the wrong counters go down.
// Both subtractions stop at 0 rather than wrap.
void Server::Impl::releaseSpool(const std::string& key, bool known, uint64_t n) {
    std::lock_guard lock(mu);
    SpoolUse& use = spoolUse[known ? 1 : 0];
    use.total -= std::min(use.total, n);
    auto it = use.perClient.find(key);
    if (it == use.perClient.end()) return;
    it->second -= std::min(it->second, n);
    if (it->second == 0) use.perClient.erase(it);
}

Uitkomst<uint16_t> Server::Impl::Listen(std::string_view address, uint16_t port, bool useTls) {
    if (stopping) return fout("the server is stopping");
    error_code ec;
    auto addr = asio::ip::make_address(std::string(address), ec);
    if (ec) return fout("listen: bad address \"" + std::string(address) + "\"", FoutSoort::ongeldig);
    auto acceptor = std::make_shared<tcp::acceptor>(ioc);
    tcp::endpoint ep(addr, port);
    std::string where = std::string(address) + ":" + std::to_string(port);
    acceptor->open(ep.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so `ec` still holds the first error
    // when it is reported.
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fout("listen " + where + ": " + ec.message());
    // For port 0 the system picks a port. The table and the return value use the real one, which
    // is what CloseListener needs.
    uint16_t bound = acceptor->local_endpoint(ec).port();
    {
        std::lock_guard lock(mu);
        acceptors[bound] = acceptor;
    }
    // Threads start only once the socket is listening, so a failed Listen leaves none behind.
    Start();
    asio::co_spawn(ioc, AcceptLoop(acceptor, useTls), asio::detached);
    return bound;
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() {
    // No grace: open connections are cut at once, but Stop still waits for running handlers to
    // return.
    Stop(std::chrono::milliseconds(0));
}

Uitkomst<uint16_t> Server::Listen(std::string_view address, uint16_t port) {
    return impl_->Listen(address, port, false);
}

Uitkomst<uint16_t> Server::ListenTls(std::string_view address, uint16_t port) {
    {
        // The lock ends with this block because Impl::Listen takes `mu` itself.
        std::lock_guard lock(impl_->mu);
        if (!impl_->tls) return fout("listen: no TLS certificate set", FoutSoort::ongeldig);
    }
    return impl_->Listen(address, port, true);
}

void Server::CloseListener(uint16_t port) {
    std::shared_ptr<tcp::acceptor> acc;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->acceptors.find(port);
        if (it == impl_->acceptors.end()) return;
        acc = it->second;
        impl_->acceptors.erase(it);
    }
    std::promise<void> done;
    // The acceptor is closed on an I/O thread, where its accept loop runs. The caller waits, which
    // keeps the captured references valid; it must not itself be the only I/O thread, or the close
    // would never run.
    asio::post(impl_->ioc, [&] {
        error_code ec;
        acc->close(ec);
        done.set_value();
    });
    done.get_future().wait();
}

Leeg Server::SetCertificate(std::string_view chainPem, std::string_view keyPem) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    error_code ec;
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                     ec);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    if (!ec) ctx->use_certificate_chain(asio::buffer(chainPem.data(), chainPem.size()), ec);
    if (ec) return fout("TLS certificate: " + ec.message(), FoutSoort::ongeldig);
    ctx->use_private_key(asio::buffer(keyPem.data(), keyPem.size()), ssl::context::pem, ec);
    if (ec) return fout("TLS private key: " + ec.message(), FoutSoort::ongeldig);
    // Certificate and key can each parse and still not belong together. The new context is
    // installed only after this check, so a failure leaves the current one in use.
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1)
        return fout("TLS private key does not match the certificate", FoutSoort::ongeldig);
    std::lock_guard lock(impl_->mu);
    impl_->tls = std::move(ctx);
    return {};
}

size_t Server::OpenConnections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections.size();
}

size_t Server::QueuedInLanes() const {
    size_t n = 0;
    // The lanes are read one after another, so under load the sum is an approximation.
    for (const auto& lane : impl_->lanes) n += lane->Queued();
    return n;
}

// Shuts down in stages: close listeners, drop queued lane work, ask connections to finish, cut the
// rest after `grace`, then end the threads. It must not be called from an I/O thread, since it
// joins them. A second call returns at once, even if the first is still busy.
void Server::Stop(std::chrono::milliseconds grace) {
    auto& s = *impl_;
    {
        std::lock_guard lock(s.mu);
        if (s.stopped) return;
        s.stopped = true;
    }
    s.stopping = true;
    // Without a successful Listen there are no I/O threads, and the posted work awaited below
    // would never run.
    bool running = !s.ioThreads.empty();
    if (running) {
        std::vector<std::shared_ptr<tcp::acceptor>> accs;
        std::vector<std::shared_ptr<ConnectionBase>> conns;
        {
            std::lock_guard lock(s.mu);
            for (auto& [port, a] : s.acceptors) accs.push_back(a);
            s.acceptors.clear();
            conns.assign(s.connections.begin(), s.connections.end());
        }
        std::promise<void> closedAll;
        asio::post(s.ioc, [&] {
            error_code ec;
            for (auto& a : accs) a->close(ec);
            closedAll.set_value();
        });
        closedAll.get_future().wait();
        // Requests still waiting in a lane have not begun: they are dropped, not waited
        // for, before the running ones are told to stop and free their threads.
        for (auto& lane : s.lanes) lane->Close();
        for (auto& c : conns) asio::post(c->executor, [c] { c->BeginStop(); });

        std::unique_lock lock(s.mu);
        auto deadline = Clock::now() + grace;
        s.cv.wait_until(lock, deadline, [&] { return s.connections.empty() && s.runningHandlers == 0; });
        // The table is read again because it has changed since the first copy: most of those
        // connections may have ended by now.
        conns.assign(s.connections.begin(), s.connections.end());
        lock.unlock();
        for (auto& c : conns) asio::post(c->executor, [c] { c->Cut(); });
        lock.lock();
        // Cut requests see their stop token fire; wait for their handlers to return.
        s.cv.wait(lock, [&] { return s.connections.empty() && s.runningHandlers == 0; });
        lock.unlock();
        s.work.reset();
        s.ioc.stop();
        for (auto& t : s.ioThreads)
            if (t.joinable()) t.join();
        // Completions still queued (an accept aborted by its closed listener) hold
        // the server; run them so that nothing keeps it alive.
        s.ioc.restart();
        s.ioc.poll();
    }
    s.pool.Shutdown();
    for (auto& lane : s.lanes) lane->Shutdown();
}

}  // namespace orvanta::http
