#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "http/handler_pool.h"
#include "http/server_io.h"

namespace orvanta::http {

class ConnectionBase;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(Handler h, ServerOptions o)
        : handler(std::move(h)), opts(std::move(o)), pool(opts.handlerThreads), tempDir(tempDirFor(opts)) {
        for (const auto& lane : opts.lanes) lanes.push_back(std::make_unique<LanePool>(lane));
    }

    Handler handler;
    ServerOptions opts;
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> ioThreads;
    HandlerPool pool;
    std::vector<std::unique_ptr<LanePool>> lanes;
    // Lane `lane` (counted from 1), or null for 0 and an unknown lane.
    LanePool* Lane(size_t lane) const { return lane == 0 || lane > lanes.size() ? nullptr : lanes[lane - 1].get(); }
    std::string tempDir;
    std::atomic<bool> stopping{false};
    std::once_flag started;

    mutable std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::map<uint16_t, std::shared_ptr<tcp::acceptor>> acceptors;
    std::shared_ptr<ssl::context> tls;
    std::set<std::shared_ptr<ConnectionBase>> connections;
    // The open connections of each client key; an evicted one leaves both at once.
    std::map<std::string, std::set<ConnectionBase*>> byClient;
    // The TLS handshakes under way of each client key, by ticket (oldest first).
    std::map<std::string, std::map<uint64_t, std::weak_ptr<ConnectionBase>>> handshakes;
    size_t handshakeCount = 0;
    uint64_t nextHandshake = 0;
    // Bytes of spooled bodies held, per client key and in all; [0] anonymous, [1] known clients.
    struct SpoolUse {
        std::map<std::string, uint64_t> perClient;
        uint64_t total = 0;
    };
    SpoolUse spoolUse[2];
    size_t runningHandlers = 0;
    bool stopped = false;

    void Start();
    void runIo();
    // Hands a finished handler's continuation back to the I/O side. With one
    // I/O thread it goes into a list that the I/O loop drains while it polls, so
    // that a busy loop is not interrupted through the kernel for every request.
    void Complete(const asio::any_io_executor& ex, std::move_only_function<void()> fn) {
        if (opts.ioThreads != 1) {
            asio::post(ex, std::move(fn));
            return;
        }
        bool blocked;
        {
            std::lock_guard lock(completionMu);
            completions.push_back(std::move(fn));
            blocked = ioBlocked;
        }
        if (blocked) asio::post(ioc, [this] { DrainCompletions(); });
    }
    size_t DrainCompletions() {
        std::vector<std::move_only_function<void()>> ready;
        {
            std::lock_guard lock(completionMu);
            ready.swap(completions);
        }
        for (auto& fn : ready) fn();
        return ready.size();
    }
    std::mutex completionMu;  // guards completions and ioBlocked
    std::vector<std::move_only_function<void()>> completions;
    bool ioBlocked = false;
    Uitkomst<uint16_t> Listen(std::string_view address, uint16_t port, bool tls);
    asio::awaitable<void> AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor, bool useTls);
    void Forget(const std::shared_ptr<ConnectionBase>& c);
    static std::string clientKeyOf(const asio::ip::address& addr);
    // Enters a new connection in the table, evicting one of the address that holds
    // the most when the table is full (ServerOptions::maxConnections); false when
    // there is no room for it.
    bool admit(const std::shared_ptr<ConnectionBase>& conn);
    // With mu held: takes an evictable connection out of the table, of the address
    // holding the most connections, provided it holds more than `newcomerHolds`.
    std::shared_ptr<ConnectionBase> takeVictim(size_t newcomerHolds);
    // Counts a TLS handshake of `conn` (client key `key`) under way and returns its
    // ticket; nothing past maxHandshakesPerClient. Past maxHandshakes the oldest
    // handshake of the address holding the most is closed to make room, or, when
    // no address holds more than this one would, nothing.
    std::optional<uint64_t> startHandshake(const std::string& key, const std::shared_ptr<ConnectionBase>& conn);
    void endHandshake(const std::string& key, uint64_t ticket);
    // Holds `n` more bytes of spooled body for `key`; false, holding nothing, past a budget.
    bool reserveSpool(const std::string& key, bool known, uint64_t n);
    void releaseSpool(const std::string& key, bool known, uint64_t n);
    void HandlerStarted() {
        std::lock_guard lock(mu);
        ++runningHandlers;
    }
    void HandlerEnded() {
        {
            std::lock_guard lock(mu);
            --runningHandlers;
        }
        cv.notify_all();
    }
};

}  // namespace orvanta::http
