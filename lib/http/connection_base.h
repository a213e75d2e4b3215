#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/body.h"
#include "http/server_impl.h"

namespace orvanta::http {

// Bytes for the client: a piece of memory, or a region of a source (a stored
// file, a spilled answer) that the I/O side reads as it sends.
struct OutItem {
    std::string bytes;
    std::shared_ptr<const ByteSource> source;
    uint64_t offset = 0;  // progress within `bytes`, or the next byte of `source`
    uint64_t length = 0;  // what is left to send
    std::move_only_function<void(bool ok)> done;

    static OutItem Memory(std::string b, std::move_only_function<void(bool)> d = nullptr) {
        OutItem i;
        i.length = b.size();
        i.bytes = std::move(b);
        i.done = std::move(d);
        return i;
    }
    static OutItem Region(std::shared_ptr<const ByteSource> src, uint64_t offset, uint64_t length) {
        OutItem i;
        i.source = std::move(src);
        i.offset = offset;
        i.length = length;
        return i;
    }
};

// What the server needs of a connection whatever its stream type. All methods
// except Hand() and the atomics run on the connection's strand.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
  public:
    explicit ConnectionBase(asio::any_io_executor ex, std::string key)
        : executor(std::move(ex)), clientKey(std::move(key)) {}
    virtual ~ConnectionBase() = default;

    virtual void CloseSocket() = 0;
    // Queues bytes for the client behind everything handed before; `done` runs
    // on the strand once they are sent or failed.
    virtual void Enqueue(OutItem item) = 0;
    // The items in order, sent together as far as they go.
    virtual void Enqueue(std::vector<OutItem> items) = 0;
    // At shutdown: close when idle, end event streams.
    virtual void BeginStop() = 0;
    // At the end of the grace time: cut whatever still runs.
    virtual void Cut() = 0;
    // Starts serving the connection on its strand.
    virtual void Spawn() = 0;

    // From a handler thread: queues `item` and returns at once. A handler never
    // waits for the client; the I/O side sends, with its write time-out.
    void Hand(OutItem item) {
        if (item.source == nullptr) unsent += item.bytes.size();
        std::unique_lock lock(handoffMu_);
        handoff_.push_back(std::move(item));
        resumeAfterHandoff(lock);
    }
    // The items together, in order: the I/O side never sees only the first.
    void Hand(std::vector<OutItem> items) {
        for (const auto& item : items)
            if (item.source == nullptr) unsent += item.bytes.size();
        std::unique_lock lock(handoffMu_);
        for (auto& item : items) handoff_.push_back(std::move(item));
        resumeAfterHandoff(lock);
    }

    asio::any_io_executor executor;
    // The address (an IPv6 client by its /64) that the per-client cap counts.
    const std::string clientKey;
    std::atomic<bool> closed{false};
    // May give its place to a newcomer when the table is full: it waits for a
    // request or reads an anonymous one (no handler runs for it, no known client).
    std::atomic<bool> evictable{true};
    // Bytes of memory items queued and not yet sent.
    std::atomic<size_t> unsent{0};

  protected:
    // On the strand: moves what handlers handed over to the send queue.
    virtual void Resume() = 0;
    // What handlers handed over since the last call (usually nothing: then
    // without a lock).
    std::vector<OutItem> TakeHandoff() {
        if (!handed_.load()) return {};
        std::lock_guard lock(handoffMu_);
        resumePosted_ = false;
        handed_ = false;
        return std::exchange(handoff_, {});
    }

  private:
    // With handoffMu_ held by `lock`: the strand resumes unless a resume is on its way.
    void resumeAfterHandoff(std::unique_lock<std::mutex>& lock) {
        handed_ = true;
        const bool post = !std::exchange(resumePosted_, true);
        lock.unlock();
        if (post) asio::post(executor, [self = shared_from_this()] { self->Resume(); });
    }

    std::mutex handoffMu_;  // guards handoff_ and resumePosted_
    std::vector<OutItem> handoff_;
    bool resumePosted_ = false;
    std::atomic<bool> handed_{false};  // handoff_ may hold items
};

// The connection of an accepted socket, over TLS with `tls` when `useTls`;
// null when a TLS listener has no certificate.
std::shared_ptr<ConnectionBase> MakeConnection(std::shared_ptr<Server::Impl> server, tcp::socket sock, bool useTls,
                                               std::string peer, std::string key, std::shared_ptr<ssl::context> tls);

}  // namespace orvanta::http
