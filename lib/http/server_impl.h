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
        for (size_t n : opts.laneThreads) lanes.push_back(std::make_unique<LanePool>(n));
    }

    Handler handler;
    ServerOptions opts;
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> ioThreads;
    HandlerPool pool;
    std::vector<std::unique_ptr<LanePool>> lanes;
    // Runs `fn` on lane `lane`'s threads, or on the handler threads for 0 or an unknown lane.
    void Post(size_t lane, std::move_only_function<void()> fn) {
        if (lane == 0 || lane > lanes.size())
            pool.Post(std::move(fn));
        else
            lanes[lane - 1]->Post(std::move(fn));
    }
    std::string tempDir;
    std::atomic<bool> stopping{false};
    std::once_flag started;

    mutable std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::map<uint16_t, std::shared_ptr<tcp::acceptor>> acceptors;
    std::shared_ptr<ssl::context> tls;
    std::set<std::shared_ptr<ConnectionBase>> connections;
    std::map<std::string, size_t> perClient;   // open connections by client key
    std::map<std::string, size_t> handshakes;  // TLS handshakes under way by client key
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
    // Counts a new connection of `key`; false past a cap.
    bool admit(const std::string& key);
    void release(const std::string& key);
    // Counts a TLS handshake of `key` under way; false past maxHandshakesPerClient.
    bool startHandshake(const std::string& key);
    void endHandshake(const std::string& key);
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
