// The server: listeners, the I/O threads, the connection table and shutdown.
// The socket library stays inside the server's own files; everything handed to
// handlers is a plain type of http.h.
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
    bool poll = true;
    while (!ioc.stopped()) {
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
        if (Clock::now() - blocked < kPoll) poll = true;
        pool.Nudge();
    }
}

void Server::Impl::Start() {
    std::call_once(started, [this] {
        work.emplace(ioc.get_executor());
        for (size_t i = 0; i < std::max<size_t>(opts.ioThreads, 1); ++i) ioThreads.emplace_back([this] { runIo(); });
    });
}

void Server::Impl::Forget(const std::shared_ptr<ConnectionBase>& c) {
    {
        std::lock_guard lock(mu);
        connections.erase(c);
    }
    release(c->clientKey);
    cv.notify_all();
}

asio::awaitable<void> Server::Impl::AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor, bool useTls) {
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
        auto remote = sock.remote_endpoint(ec);
        auto addr = remote.address();
        if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = addr.to_v6().to_v4();
        std::string peer = ec ? std::string() : addr.to_string();
        std::string key = clientKeyOf(addr);
        // Past a cap the connection is closed at once: one client cannot take
        // the descriptors (or the memory) that every other one needs.
        if (!admit(key)) {
            sock.close(ec);
            continue;
        }
        std::shared_ptr<ssl::context> ctx;
        if (useTls) {
            std::lock_guard lock(mu);
            ctx = tls;
        }
        auto conn = MakeConnection(self, std::move(sock), useTls, std::move(peer), key, ctx);
        if (!conn) {
            sock.close(ec);
            release(key);
            continue;
        }
        {
            std::lock_guard lock(mu);
            connections.insert(conn);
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

bool Server::Impl::admit(const std::string& key) {
    std::lock_guard lock(mu);
    if (connections.size() >= opts.maxConnections) return false;
    size_t& n = perClient[key];
    if (n >= opts.maxConnectionsPerClient) return false;
    ++n;
    return true;
}

void Server::Impl::release(const std::string& key) {
    std::lock_guard lock(mu);
    auto it = perClient.find(key);
    if (it != perClient.end() && --it->second == 0) perClient.erase(it);
}

std::optional<uint64_t> Server::Impl::startHandshake(const std::string& key,
                                                     const std::shared_ptr<ConnectionBase>& conn) {
    std::shared_ptr<ConnectionBase> oldest;
    uint64_t ticket;
    {
        std::lock_guard lock(mu);
        size_t& n = handshakes[key];
        if (n >= opts.maxHandshakesPerClient) return std::nullopt;
        ++n;
        if (handshakeOrder.size() >= std::max<size_t>(opts.maxHandshakes, 1)) {
            oldest = handshakeOrder.begin()->second.lock();
            handshakeOrder.erase(handshakeOrder.begin());
        }
        ticket = nextHandshake++;
        handshakeOrder.emplace(ticket, conn);
    }
    if (oldest) asio::post(oldest->executor, [oldest] { oldest->CloseSocket(); });
    return ticket;
}

void Server::Impl::endHandshake(const std::string& key, uint64_t ticket) {
    std::lock_guard lock(mu);
    handshakeOrder.erase(ticket);
    auto it = handshakes.find(key);
    if (it != handshakes.end() && --it->second == 0) handshakes.erase(it);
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
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fout("listen " + where + ": " + ec.message());
    uint16_t bound = acceptor->local_endpoint(ec).port();
    {
        std::lock_guard lock(mu);
        acceptors[bound] = acceptor;
    }
    Start();
    asio::co_spawn(ioc, AcceptLoop(acceptor, useTls), asio::detached);
    return bound;
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() {
    Stop(std::chrono::milliseconds(0));
}

Uitkomst<uint16_t> Server::Listen(std::string_view address, uint16_t port) {
    return impl_->Listen(address, port, false);
}

Uitkomst<uint16_t> Server::ListenTls(std::string_view address, uint16_t port) {
    {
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
    for (const auto& lane : impl_->lanes) n += lane->Queued();
    return n;
}

void Server::Stop(std::chrono::milliseconds grace) {
    auto& s = *impl_;
    {
        std::lock_guard lock(s.mu);
        if (s.stopped) return;
        s.stopped = true;
    }
    s.stopping = true;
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
