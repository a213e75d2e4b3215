// The connection code. This is the only file that sees the socket library;
// everything it hands to handlers is a plain type of http.h.
#include <utility>  // before any Asio header: Boost 1.74 with g++ 12 needs it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/body.h"
#include "http/files.h"
#include "http/parse.h"
#include "http/server.h"

namespace orvanta::http {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::use_awaitable;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A bounded set of threads for blocking work.
//
// Waking a sleeping thread costs far more than a trivial handler, so the pool
// keeps as few threads awake as the load needs: a worker that runs out of work
// spins briefly before it sleeps, and a new task wakes a sleeper only when no
// worker is spinning or running. Tasks queued behind workers that block (a slow
// query) are noticed by Nudge(), which the I/O loop calls, and get another
// thread once they have waited kMaxQueueDelay.
class HandlerPool {
  public:
    explicit HandlerPool(size_t n) {
        for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) threads_.emplace_back([this] { loop(); });
    }
    ~HandlerPool() { Shutdown(); }

    void Post(std::move_only_function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back({Clock::now(), std::move(fn)});
            queued_.store(queue_.size());
        }
        if (spinning_.load() == 0 && busy_.load() == 0) cv_.notify_one();
    }

    bool HasQueued() const { return queued_.load(std::memory_order_relaxed) > 0; }

    // Wakes a sleeper for a task that has waited too long.
    void Nudge() {
        if (!HasQueued() || spinning_.load(std::memory_order_relaxed) > 0) return;
        bool late;
        {
            std::lock_guard lock(mu_);
            late = !queue_.empty() && Clock::now() - queue_.front().since > kMaxQueueDelay;
        }
        if (late) cv_.notify_one();
    }

    void Shutdown() {
        {
            std::lock_guard lock(mu_);
            if (done_) return;
            done_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    static constexpr auto kMaxQueueDelay = std::chrono::milliseconds(1);

  private:
    static constexpr int kMaxSpinners = 2;
    static constexpr auto kSpin = std::chrono::microseconds(100);

    struct Task {
        Clock::time_point since;
        std::move_only_function<void()> fn;
    };

    bool take(std::move_only_function<void()>& fn) {
        if (queue_.empty()) return false;
        fn = std::move(queue_.front().fn);
        queue_.pop_front();
        queued_.store(queue_.size());
        return true;
    }

    void run(std::move_only_function<void()>& fn) {
        ++busy_;
        fn();
        fn = nullptr;
        --busy_;
    }

    void loop() {
        while (true) {
            std::move_only_function<void()> fn;
            {
                std::lock_guard lock(mu_);
                if (!take(fn) && done_) return;
            }
            if (fn) {
                run(fn);
                continue;
            }
            if (spinning_.fetch_add(1) < kMaxSpinners) {
                auto until = Clock::now() + kSpin;
                while (queued_.load(std::memory_order_relaxed) == 0 && Clock::now() < until) cpuRelax();
            }
            spinning_.fetch_sub(1);
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
            if (!take(fn)) return;
            lock.unlock();
            run(fn);
        }
    }

    std::mutex mu_;  // guards queue_ and done_
    std::condition_variable cv_;
    std::deque<Task> queue_;
    std::atomic<size_t> queued_{0};
    std::atomic<int> spinning_{0};
    std::atomic<int> busy_{0};
    bool done_ = false;
    std::vector<std::thread> threads_;
};

// A one-shot signal for a coroutine on a strand: signal() and wait() both run on that strand.
class Event {
  public:
    explicit Event(const asio::any_io_executor& ex) : timer_(ex, Clock::time_point::max()) {}
    void Signal() {
        fired_ = true;
        timer_.cancel();
    }
    bool Fired() const { return fired_; }
    void Reset() {
        fired_ = false;
        timer_.expires_at(Clock::time_point::max());
    }
    asio::awaitable<void> Wait() {
        while (!fired_) {
            error_code ec;
            co_await timer_.async_wait(asio::redirect_error(kAwait, ec));
        }
    }

  private:
    asio::steady_timer timer_;
    bool fired_ = false;
};

std::string_view dateNow() {
    thread_local std::string cached;
    thread_local std::time_t cachedSecond = 0;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        cachedSecond = now;
        cached = FormatHttpDate(std::chrono::system_clock::from_time_t(now));
    }
    return cached;
}

// A handler's header value never ends the head early nor carries a control
// character a browser would drop (a tab in "/<TAB>/host" makes "//host"): each
// one goes out as a space.
void appendFieldValue(std::string& out, std::string_view v) {
    auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    size_t from = out.size();
    out += v;
    if (std::none_of(v.begin(), v.end(), control)) return;
    for (size_t i = from; i < out.size(); ++i)
        if (control(static_cast<unsigned char>(out[i]))) out[i] = ' ';
}

bool isToken(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    return true;
}

bool statusHasBody(int status) {
    return !(status < 200 || status == 204 || status == 304);
}

std::string tempDirFor(const ServerOptions& o) {
    if (!o.tempDir.empty()) return o.tempDir;
    if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

}  // namespace

class ConnectionBase;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(Handler h, ServerOptions o)
        : handler(std::move(h)), opts(std::move(o)), pool(opts.handlerThreads), tempDir(tempDirFor(opts)) {}

    Handler handler;
    ServerOptions opts;
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> ioThreads;
    HandlerPool pool;
    std::string tempDir;
    std::atomic<bool> stopping{false};
    std::once_flag started;

    mutable std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::map<uint16_t, std::shared_ptr<tcp::acceptor>> acceptors;
    std::shared_ptr<ssl::context> tls;
    std::set<std::shared_ptr<ConnectionBase>> connections;
    std::map<std::string, size_t> perClient;  // open connections by client key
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
    // At shutdown: close when idle, end event streams.
    virtual void BeginStop() = 0;
    // At the end of the grace time: cut whatever still runs.
    virtual void Cut() = 0;

    // From a handler thread: queues `item` and returns at once. A handler never
    // waits for the client; the I/O side sends, with its write time-out.
    void Hand(OutItem item) {
        if (item.source == nullptr) unsent += item.bytes.size();
        bool post;
        {
            std::lock_guard lock(handoffMu_);
            handoff_.push_back(std::move(item));
            handed_ = true;
            post = !resumePosted_;
            resumePosted_ = true;
        }
        if (post) asio::post(executor, [self = shared_from_this()] { self->Resume(); });
    }

    asio::any_io_executor executor;
    // The address (an IPv6 client by its /64) that the per-client cap counts.
    const std::string clientKey;
    std::atomic<bool> closed{false};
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
    std::mutex handoffMu_;  // guards handoff_ and resumePosted_
    std::vector<OutItem> handoff_;
    bool resumePosted_ = false;
    std::atomic<bool> handed_{false};  // handoff_ may hold items
};

// ---- Response writer of one request ----

class EventStreamImpl;

// Where an answer goes once more of it waits unsent than fits in memory: an
// unlinked temporary file, appended by the handler thread and read by the I/O
// side (only regions that were appended before they were handed over).
class SpillFile : public ByteSource {
  public:
    static std::shared_ptr<SpillFile> Create(const std::string& dir) {
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string name = dir + "/answer-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) return nullptr;
            ::unlink(name.c_str());
        }
        return std::shared_ptr<SpillFile>(new SpillFile(fd));
    }
    ~SpillFile() override { ::close(fd_); }
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    uint64_t Size() const override { return size_.load(); }
    std::optional<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const override {
        return ReadFileAt(fd_, offset, buf, n);
    }
    bool Append(std::string_view bytes) {
        uint64_t at = size_.load();
        while (!bytes.empty()) {
            ssize_t k = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            bytes.remove_prefix(size_t(k));
            at += uint64_t(k);
        }
        size_.store(at);
        return true;
    }

  private:
    explicit SpillFile(int fd) : fd_(fd) {}
    int fd_;
    std::atomic<uint64_t> size_{0};
};

class ConnWriter : public ResponseWriter {
  public:
    ConnWriter(std::shared_ptr<ConnectionBase> conn, bool head, int versionMinor, bool keepAlive, size_t backlogCap,
               const std::string& spillDir)
        : conn_(std::move(conn)),
          head_(head),
          versionMinor_(versionMinor),
          keepAlive_(keepAlive),
          backlogCap_(backlogCap),
          spillDir_(spillDir) {}

    Headers& Header() override { return headers_; }
    void WriteHeader(int status) override {
        if (status_ == 0) status_ = status;
    }
    int Status() const override { return status_; }

    bool Write(std::string_view data) override {
        if (status_ == 0) status_ = 200;
        if (head_ || !statusHasBody(status_)) {
            discarded_ += data.size();
            return !gone();
        }
        buffer_.append(data);
        if (headerSent_ || buffer_.size() >= kAutoFlush) return push(false);
        return !gone();
    }

    bool Flush() override { return push(true); }

    // A large body goes to the I/O side as its own piece, behind the head and
    // whatever was buffered; the connection sends them together.
    bool WriteOwned(std::string data) override {
        if (status_ == 0) status_ = 200;
        if (head_ || !statusHasBody(status_) || buffer_.size() + data.size() < kAutoFlush) return Write(data);
        std::string out = takeBuffered();
        if (chunked_) out += chunkSize(data.size());
        if (!out.empty()) queue(std::move(out));
        sentBody_ += data.size();
        queue(std::move(data), true);
        if (chunked_) queue("\r\n");
        return !gone();
    }

    bool WriteFrom(std::shared_ptr<const ByteSource> source, uint64_t offset, uint64_t length) override {
        if (status_ == 0) status_ = 200;
        if (head_ || !statusHasBody(status_)) {
            discarded_ += length;
            return !gone();
        }
        if (length == 0) return !gone();
        std::string out = takeBuffered();
        if (chunked_) out += chunkSize(length);
        if (!out.empty()) queue(std::move(out));
        handSpill();
        if (!gone()) conn_->Hand(OutItem::Region(std::move(source), offset, length));
        sentBody_ += length;
        if (chunked_) queue("\r\n");
        return !gone();
    }

    std::shared_ptr<EventStream> StartStream() override;

    ResponseWriter* Unwrap() override { return nullptr; }

    // On the handler thread once the handler has returned: what waits in the
    // spill file goes to the I/O side.
    void HandlerDone() { handSpill(); }

    // Called on the strand after the handler returned: the bytes that end the response.
    std::string Finish() {
        if (status_ == 0) status_ = 200;
        std::string out;
        if (!headerSent_) {
            if (!headers_.Has("Content-Length") && statusHasBody(status_))
                headers_.Set("Content-Length", std::to_string(head_ ? discarded_ : buffer_.size()));
            if (headers_.Has("Content-Length") && !head_ && statusHasBody(status_) &&
                headers_.Get("Content-Length") != std::to_string(buffer_.size()))
                keepAlive_ = false;  // the handler declared a length it did not write
            headerSent_ = true;
            out = head();
            if (!head_ && statusHasBody(status_)) out += buffer_;
        } else {
            appendBody(out, buffer_);
            if (chunked_) out += "0\r\n\r\n";
            if (declaredLength_ && sentBody_ != *declaredLength_) keepAlive_ = false;
        }
        buffer_.clear();
        return out;
    }

    bool KeepAlive() const { return keepAlive_; }
    // Before Finish: this is the connection's last answer.
    void CloseAfter() { keepAlive_ = false; }
    bool Detached() const { return stream_ != nullptr; }
    std::shared_ptr<EventStreamImpl> Stream() const { return stream_; }
    bool HeaderSent() const { return headerSent_; }

  private:
    static constexpr size_t kAutoFlush = 64 * 1024;
    // Unsent bytes a connection keeps in memory; the rest of an answer waits on disk.
    static constexpr size_t kMemoryBacklog = 256 * 1024;
    // The largest body handed over whole that is sent from memory.
    static constexpr size_t kWholeInMemory = 2 * 1024 * 1024;
    // Spilled bytes are handed over in pieces of at least this size (or at a Flush).
    static constexpr uint64_t kSpillPiece = 64 * 1024;

    bool gone() const { return gone_ || conn_->closed; }

    static std::string chunkSize(uint64_t n) {
        char size[24];
        int k = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
        return std::string(size, size_t(k));
    }

    // The head when it has not gone yet, then the buffered body, framed.
    std::string takeBuffered() {
        std::string out;
        if (!headerSent_) {
            startStreaming();
            out = head();
        }
        appendBody(out, buffer_);
        buffer_.clear();
        return out;
    }

    bool push(bool now) {
        if (status_ == 0) status_ = 200;
        std::string out = takeBuffered();
        if (!out.empty()) queue(std::move(out));
        if (now) handSpill();
        return !gone();
    }

    // Hands bytes to the I/O side: in memory while the connection's unsent
    // backlog is small, else through the spill file. A `whole` body, which the
    // handler already holds in memory, stays there up to kWholeInMemory when
    // little waits before it: spilling it would only copy it twice. Never waits.
    void queue(std::string bytes, bool whole = false) {
        if (gone()) return;
        const size_t before = conn_->unsent.load();
        bool toDisk = spillPending_ > 0 || (whole ? before > kMemoryBacklog || bytes.size() > kWholeInMemory
                                                  : before + bytes.size() > kMemoryBacklog);
        if (!toDisk) {
            conn_->Hand(OutItem::Memory(std::move(bytes)));
            return;
        }
        if (!spill_) spill_ = SpillFile::Create(spillDir_);
        if (!spill_ || !spill_->Append(bytes)) {
            // Without room for the rest the answer cannot be completed.
            gone_ = true;
            asio::post(conn_->executor, [c = conn_] { c->CloseSocket(); });
            return;
        }
        spillPending_ += bytes.size();
        if (spillPending_ >= kSpillPiece) handSpill();
    }

    void handSpill() {
        if (spillPending_ == 0 || gone()) return;
        conn_->Hand(OutItem::Region(spill_, spill_->Size() - spillPending_, spillPending_));
        spillPending_ = 0;
    }

    void startStreaming() {
        headerSent_ = true;
        auto cl = headers_.Get("Content-Length");
        if (!cl.empty()) {
            declaredLength_ = std::strtoull(std::string(cl).c_str(), nullptr, 10);
        } else if (!head_ && statusHasBody(status_)) {
            if (versionMinor_ >= 1) {
                chunked_ = true;
                headers_.Set("Transfer-Encoding", "chunked");
            } else {
                keepAlive_ = false;  // the body ends when the connection does
            }
        }
    }

    void appendBody(std::string& out, std::string_view data) {
        if (data.empty() || head_ || !statusHasBody(status_)) return;
        if (chunked_) {
            out += chunkSize(data.size());
            out += data;
            out += "\r\n";
        } else {
            out += data;
        }
        sentBody_ += data.size();
    }

    std::string head() {
        if (!keepAlive_)
            headers_.Set("Connection", "close");
        else if (versionMinor_ == 0)
            headers_.Set("Connection", "keep-alive");
        if (!headers_.Has("Content-Type") && statusHasBody(status_) &&
            (chunked_ || headers_.Get("Content-Length") != "0"))
            headers_.Set("Content-Type", "text/plain; charset=utf-8");
        if (!headers_.Has("Date")) headers_.Set("Date", dateNow());
        std::string out;
        out.reserve(256);
        out += versionMinor_ == 0 ? "HTTP/1.0 " : "HTTP/1.1 ";
        out += std::to_string(status_);
        out += ' ';
        out += StatusText(status_);
        out += "\r\n";
        for (const auto& [k, v] : headers_.Fields()) {
            if (!isToken(k)) continue;
            out += k;
            out += ": ";
            appendFieldValue(out, v);
            out += "\r\n";
        }
        out += "\r\n";
        return out;
    }

    std::shared_ptr<ConnectionBase> conn_;
    bool head_;
    int versionMinor_;
    bool keepAlive_;
    size_t backlogCap_;
    const std::string& spillDir_;
    Headers headers_;
    int status_ = 0;
    std::string buffer_;
    bool headerSent_ = false;
    bool chunked_ = false;
    std::optional<uint64_t> declaredLength_;
    uint64_t sentBody_ = 0;
    uint64_t discarded_ = 0;
    bool gone_ = false;
    std::shared_ptr<SpillFile> spill_;
    uint64_t spillPending_ = 0;
    std::shared_ptr<EventStreamImpl> stream_;
};

// An event stream: writes from any thread are framed as chunks and queued on the strand.
class EventStreamImpl : public EventStream, public std::enable_shared_from_this<EventStreamImpl> {
  public:
    EventStreamImpl(std::shared_ptr<ConnectionBase> conn, size_t backlogCap, bool chunked)
        : conn_(std::move(conn)), backlogCap_(backlogCap), chunked_(chunked), ping_(conn_->executor) {}

    bool Write(std::string_view data) override {
        if (stop_.stop_requested() || data.empty()) return false;
        if (backlog_.load() + data.size() > backlogCap_) {
            Close();
            return false;
        }
        std::string framed;
        if (chunked_) {
            char size[24];
            int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            framed.append(size, size_t(n));
            framed += data;
            framed += "\r\n";
        } else {
            framed = data;
        }
        backlog_ += framed.size();
        asio::post(conn_->executor, [self = shared_from_this(), framed = std::move(framed)]() mutable {
            size_t n = framed.size();
            self->conn_->Enqueue(OutItem::Memory(std::move(framed), [self, n](bool ok) {
                self->backlog_ -= n;
                if (!ok) self->End();
            }));
        });
        return true;
    }

    void KeepAlive(std::chrono::milliseconds interval, std::string text) override {
        asio::post(conn_->executor, [self = shared_from_this(), interval, text = std::move(text)]() mutable {
            self->pingInterval_ = interval;
            self->pingText_ = std::move(text);
            self->armPing();
        });
    }

    void Close() override {
        asio::post(conn_->executor, [self = shared_from_this()] { self->End(); });
    }

    std::stop_token StopToken() const override { return stop_.get_token(); }

    // On the strand: the stream is over (closed, client gone, server stopping).
    void End() {
        if (ended_) return;
        ended_ = true;
        ping_.cancel();
        stop_.request_stop();
        if (onEnd_) onEnd_();
    }
    void OnEnd(std::function<void()> fn) {
        onEnd_ = std::move(fn);
        if (ended_) onEnd_();
    }
    bool Ended() const { return ended_; }

  private:
    void armPing() {
        if (ended_ || pingInterval_.count() <= 0) return;
        ping_.expires_after(pingInterval_);
        ping_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->ended_) return;
            self->Write(self->pingText_);
            self->armPing();
        });
    }

    std::shared_ptr<ConnectionBase> conn_;
    size_t backlogCap_;
    bool chunked_;
    std::atomic<size_t> backlog_{0};
    std::stop_source stop_;
    asio::steady_timer ping_;
    std::chrono::milliseconds pingInterval_{0};
    std::string pingText_;
    bool ended_ = false;
    std::function<void()> onEnd_;
};

std::shared_ptr<EventStream> ConnWriter::StartStream() {
    if (stream_) return stream_;
    if (status_ == 0) status_ = 200;
    if (head_) return nullptr;
    headers_.Del("Content-Length");
    bool chunked = versionMinor_ >= 1;
    if (chunked) {
        headers_.Set("Transfer-Encoding", "chunked");
    } else {
        keepAlive_ = false;
    }
    headerSent_ = true;
    chunked_ = chunked;
    std::string out = head();
    appendBody(out, buffer_);
    buffer_.clear();
    queue(std::move(out));
    handSpill();
    if (gone()) return nullptr;
    stream_ = std::make_shared<EventStreamImpl>(conn_, backlogCap_, chunked);
    return stream_;
}

// ---- One connection ----

template <class Stream>
class Connection : public ConnectionBase {
  public:
    Connection(std::shared_ptr<Server::Impl> server, Stream stream, bool isTls, std::string peer, std::string key,
               std::shared_ptr<ssl::context> tls)
        : ConnectionBase(stream.get_executor(), std::move(key)),
          server_(std::move(server)),
          stream_(std::move(stream)),
          tls_(std::move(tls)),
          isTls_(isTls),
          peer_(std::move(peer)),
          deadline_(executor),
          writeWatch_(executor) {}

    asio::awaitable<void> Run();
    asio::awaitable<void> serve();

    void CloseSocket() override {
        if (closed.exchange(true)) return;
        error_code ec;
        socket().shutdown(tcp::socket::shutdown_both, ec);
        socket().close(ec);
        deadline_.cancel();
        writeWatch_.cancel();
        if (stream_ptr_) stream_ptr_->End();
        if (requestStop_) requestStop_->request_stop();
    }

    void Enqueue(OutItem item) override {
        takeHandoff();
        if (closed) {
            fail(item);
            return;
        }
        if (item.source == nullptr) unsent += item.bytes.size();
        outQueue_.push_back(std::move(item));
        pump();
    }

    void BeginStop() override {
        stopping_ = true;
        if (state_ == State::idle) CloseSocket();
        if (stream_ptr_) CloseSocket();
    }

    void Cut() override {
        if (requestStop_) requestStop_->request_stop();
        CloseSocket();
    }

  private:
    enum class State { idle, reading, handling, streaming };

    tcp::socket::lowest_layer_type& socket() { return stream_.lowest_layer(); }

    void Resume() override {
        takeHandoff();
        pump();
    }

    // Moves what handler threads handed over behind the queue (on the strand).
    void takeHandoff() {
        for (auto& item : TakeHandoff()) {
            if (closed)
                fail(item);
            else
                outQueue_.push_back(std::move(item));
        }
    }

    void fail(OutItem& item) {
        if (item.source == nullptr) unsent -= item.length;
        if (item.done) item.done(false);
    }

    // Sends the queue's front piece by piece (at most 64 KiB a write, so that
    // the write time-out sees a slow reader's progress). Memory items that
    // follow each other (a head and its body) go out in one write.
    void pump() {
        if (writing_ || outQueue_.empty() || closed) return;
        OutItem& item = outQueue_.front();
        if (item.length == 0) {
            finishItem(true);
            pump();
            return;
        }
        gather_.clear();
        size_t n = 0;
        if (item.source) {
            n = static_cast<size_t>(std::min<uint64_t>(item.length, kWritePiece));
            writeBuf_.resize(n);
            auto got = item.source->ReadAt(item.offset, writeBuf_.data(), n);
            if (!got || *got == 0) {
                // A stored file that shrank or failed: the promised length cannot be kept.
                CloseSocket();
                failQueue();
                return;
            }
            n = *got;
            gather_.push_back(asio::buffer(writeBuf_.data(), n));
        } else {
            for (auto it = outQueue_.begin();
                 it != outQueue_.end() && it->source == nullptr && gather_.size() < kGather && n < kWritePiece; ++it) {
                size_t k = static_cast<size_t>(std::min<uint64_t>(it->length, kWritePiece - n));
                if (k == 0) continue;
                gather_.push_back(asio::buffer(it->bytes.data() + it->offset, k));
                n += k;
            }
        }
        writing_ = true;
        writeStarted();
        asio::async_write(stream_, gather_,
                          [self = std::static_pointer_cast<Connection>(shared_from_this()), n](error_code ec, size_t) {
                              self->writing_ = false;
                              self->lastProgress_ = Clock::now();
                              if (ec) {
                                  self->CloseSocket();
                                  self->failQueue();
                                  return;
                              }
                              self->advance(n);
                              self->pump();
                          });
    }

    // Counts `n` written bytes off the items at the front, in order.
    void advance(size_t n) {
        while (n > 0) {
            OutItem& front = outQueue_.front();
            const size_t k = static_cast<size_t>(std::min<uint64_t>(front.length, n));
            front.offset += k;
            front.length -= k;
            if (front.source == nullptr) unsent -= k;
            n -= k;
            if (front.length == 0) finishItem(true);
        }
    }

    void finishItem(bool ok) {
        auto item = std::move(outQueue_.front());
        outQueue_.pop_front();
        if (item.done) item.done(ok);
    }

    void failQueue() {
        auto rest = std::exchange(outQueue_, {});
        for (auto& item : rest) {
            if (item.source == nullptr) unsent -= item.length;
            if (item.done) item.done(false);
        }
        takeHandoff();
    }

    // A client that takes no byte for `writeTimeout` is cut off. One timer per
    // connection, re-armed only when it fires.
    void writeStarted() {
        lastProgress_ = Clock::now();
        if (writeWatchArmed_) return;
        armWriteWatch(lastProgress_ + server_->opts.writeTimeout);
    }

    void armWriteWatch(Clock::time_point at) {
        writeWatchArmed_ = true;
        writeWatch_.expires_at(at);
        writeWatch_.async_wait([self = shared_from_this(), this](error_code ec) {
            writeWatchArmed_ = false;
            if (ec || closed || !writing_) return;
            auto due = lastProgress_ + server_->opts.writeTimeout;
            if (Clock::now() >= due) {
                CloseSocket();
                return;
            }
            armWriteWatch(due);
        });
    }

    // Keeps at most one timer wait armed: moving a deadline later costs nothing,
    // the armed wait re-arms itself for the later time when it fires.
    void setDeadline(Clock::time_point at) {
        deadlineAt_ = at;
        if (at == Clock::time_point::max() || closed) return;
        if (deadlineArmed_ && armedFor_ <= at) return;
        deadlineArmed_ = true;
        armedFor_ = at;
        deadline_.expires_at(at);
        deadline_.async_wait([self = shared_from_this(), this](error_code ec) {
            if (ec == asio::error::operation_aborted) return;
            deadlineArmed_ = false;
            if (closed || deadlineAt_ == Clock::time_point::max()) return;
            if (Clock::now() >= deadlineAt_) {
                CloseSocket();
                return;
            }
            setDeadline(deadlineAt_);
        });
    }

    // Reads at least one byte into `in_`; false on end of stream or error. When
    // the watch read is pending, its bytes are the ones waited for.
    asio::awaitable<bool> readMore(size_t chunk) {
        if (readEof_) co_return false;
        if (readPending_) {
            co_await asio::async_initiate<decltype(kAwait), void()>(
                [this](auto handler) {
                    readWaiter_ = [h = std::move(handler), ex = executor]() mutable { asio::post(ex, std::move(h)); };
                },
                kAwait);
            co_return !readEof_;
        }
        size_t old = in_.size();
        in_.resize(old + chunk);
        error_code ec;
        size_t n =
            co_await stream_.async_read_some(asio::buffer(in_.data() + old, chunk), asio::redirect_error(kAwait, ec));
        in_.resize(old + n);
        if (ec || n == 0) readEof_ = true;
        co_return !readEof_;
    }

    asio::awaitable<bool> send(std::string bytes) {
        takeHandoff();
        if (closed) co_return false;
        // A small answer goes out at once; a large one in pieces, so that the
        // write time-out sees a slow reader's progress.
        if (!writing_ && outQueue_.empty() && bytes.size() <= kWritePiece) {
            writing_ = true;
            writeStarted();
            error_code ec;
            co_await asio::async_write(stream_, asio::buffer(bytes), asio::redirect_error(kAwait, ec));
            writing_ = false;
            if (ec) {
                CloseSocket();
                failQueue();
            }
            pump();
            co_return !ec;
        }
        Event done(executor);
        bool ok = false;
        Enqueue(OutItem::Memory(std::move(bytes), [&](bool r) {
            ok = r;
            done.Signal();
        }));
        co_await done.Wait();
        co_return ok;
    }

    // Closing with unread bytes of a refused body would reset the connection and
    // could destroy the answer before the client reads it: stop sending, then
    // read and drop what still comes for a short while.
    asio::awaitable<void> lingerClose() {
        error_code ec;
        socket().shutdown(tcp::socket::shutdown_send, ec);
        setDeadline(Clock::now() + std::chrono::milliseconds(500));
        in_.clear();
        while (co_await readMore(16 * 1024)) in_.clear();
        CloseSocket();
    }

    asio::awaitable<void> simpleAnswer(int status, std::string_view text) {
        std::string body = std::string(text) + "\n";
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nDate: " + std::string(dateNow()) + "\r\n\r\n" + body;
        co_await send(std::move(out));
    }

    // Runs `fn` on a handler thread and resumes on the strand when it is done.
    template <class Fn>
    asio::awaitable<void> onPool(Fn fn) {
        server_->HandlerStarted();
        co_await asio::async_initiate<decltype(kAwait), void()>(
            [this, &fn](auto handler) {
                server_->pool.Post([this, &fn, h = std::move(handler)]() mutable {
                    fn();
                    server_->Complete(executor, std::move(h));
                });
            },
            kAwait);
        server_->HandlerEnded();
    }

    // While a handler runs or a stream is open, a pending read notices the
    // client going away. Its bytes (a pipelined next request) are kept; the
    // read stays pending after the handler and delivers the next request.
    void watch() {
        if (readPending_ || readEof_ || closed) return;
        readPending_ = true;
        stream_.async_read_some(asio::buffer(watchBuf_),
                                [self = std::static_pointer_cast<Connection>(shared_from_this())](
                                    error_code ec, size_t n) { self->onWatchRead(ec, n); });
    }

    void onWatchRead(error_code ec, size_t n) {
        readPending_ = false;
        bool active = state_ == State::handling || state_ == State::streaming;
        if (ec || n == 0) {
            readEof_ = true;
            if (active) clientGone();
        } else if (state_ != State::streaming) {
            in_.append(watchBuf_.data(), n);
        }
        if (readWaiter_) {
            auto waiter = std::move(readWaiter_);
            readWaiter_ = nullptr;
            waiter();
            return;
        }
        if (active && in_.size() < server_->opts.maxHeaderBytes) watch();
    }

    void clientGone() {
        peerGone_ = true;
        if (requestStop_) requestStop_->request_stop();
        if (stream_ptr_) stream_ptr_->End();
    }

    asio::awaitable<std::shared_ptr<BodyData>> readBody(const RequestHead& head, uint64_t cap, bool& tooLarge,
                                                        bool& failed);

    std::shared_ptr<Server::Impl> server_;
    Stream stream_;
    std::shared_ptr<ssl::context> tls_;
    bool isTls_;
    std::string peer_;
    asio::steady_timer deadline_;
    Clock::time_point deadlineAt_ = Clock::time_point::max();
    std::string in_;
    static constexpr size_t kWritePiece = 64 * 1024;
    std::deque<OutItem> outQueue_;
    std::string writeBuf_;  // the piece of a source being written
    static constexpr size_t kGather = 8;
    std::vector<asio::const_buffer> gather_;  // what the current write sends
    bool writing_ = false;
    asio::steady_timer writeWatch_;
    bool writeWatchArmed_ = false;
    Clock::time_point lastProgress_;
    bool deadlineArmed_ = false;
    Clock::time_point armedFor_;
    bool readPending_ = false;
    bool readEof_ = false;
    std::move_only_function<void()> readWaiter_;
    std::array<char, 2048> watchBuf_;
    bool stopping_ = false;
    bool peerGone_ = false;
    State state_ = State::idle;
    std::stop_source* requestStop_ = nullptr;
    std::shared_ptr<EventStreamImpl> stream_ptr_;
};

// Appends to memory until the body outgrows the spool threshold, then to a temporary file.
class Spool {
  public:
    Spool(uint64_t threshold, std::string dir, uint64_t expected) : threshold_(threshold), dir_(std::move(dir)) {
        if (expected > threshold_) {
            auto f = BodyData::TempFile(dir_);
            if (f)
                data_ = *f;
            else
                error_ = f.error().tekst();
        }
        if (!data_ && error_.empty()) data_ = BodyData::Memory({});
    }
    bool Append(std::string_view bytes) {
        if (!data_) return false;
        if (data_->InMemory() && data_->Size() + bytes.size() > threshold_) {
            auto f = BodyData::TempFile(dir_);
            if (!f) return false;
            std::string held(data_->Size(), '\0');
            data_->ReadAt(0, held.data(), held.size());
            if (!(*f)->Append(held)) return false;
            data_ = *f;
        }
        return data_->Append(bytes).has_value();
    }
    std::shared_ptr<BodyData> Take() { return std::move(data_); }

  private:
    uint64_t threshold_;
    std::string dir_;
    std::shared_ptr<BodyData> data_;
    std::string error_;
};

template <class Stream>
asio::awaitable<std::shared_ptr<BodyData>> Connection<Stream>::readBody(const RequestHead& head, uint64_t cap,
                                                                        bool& tooLarge, bool& failed) {
    const auto& o = server_->opts;
    Spool spool(o.spoolThreshold, server_->tempDir, head.chunked ? 0 : head.contentLength);
    constexpr size_t kChunk = 64 * 1024;
    if (!head.chunked) {
        uint64_t left = head.contentLength;
        size_t take = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
        if (!spool.Append(std::string_view(in_).substr(0, take))) failed = true;
        in_.erase(0, take);
        left -= take;
        std::string buf;
        while (left > 0 && !failed) {
            buf.resize(static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
            error_code ec;
            size_t n = co_await stream_.async_read_some(asio::buffer(buf), asio::redirect_error(kAwait, ec));
            if (ec || n == 0) {
                failed = true;
                break;
            }
            if (!spool.Append(std::string_view(buf.data(), n))) failed = true;
            left -= n;
        }
        co_return spool.Take();
    }
    ChunkedDecoder dec;
    uint64_t total = 0;
    bool spoolFailed = false;
    while (!failed) {
        auto used = dec.Feed(in_, [&](std::string_view piece) {
            total += piece.size();
            if (total > cap) {
                tooLarge = true;
                return;
            }
            if (!spool.Append(piece)) spoolFailed = true;
        });
        if (!used) {
            failed = true;
            break;
        }
        in_.erase(0, *used);
        if (tooLarge || spoolFailed) {
            failed = spoolFailed;
            break;
        }
        if (dec.Done()) break;
        if (!co_await readMore(kChunk)) failed = true;
    }
    co_return spool.Take();
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::Run() {
    auto self = shared_from_this();
    try {
        co_await serve();
    } catch (const std::exception&) {
    }
    CloseSocket();
    server_->Forget(self);
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::serve() {
    auto self = shared_from_this();
    const auto& o = server_->opts;
    {
        setDeadline(Clock::now() + o.headerTimeout);
        if constexpr (!std::is_same_v<Stream, tcp::socket>) {
            error_code ec;
            co_await stream_.async_handshake(ssl::stream_base::server, asio::redirect_error(kAwait, ec));
            if (ec) {
                CloseSocket();
                co_return;
            }
        }
        bool first = true;
        while (!closed) {
            // Wait for the next request's head. An idle connection holds no handler thread.
            state_ = State::idle;
            if (stopping_ || server_->stopping) break;
            if (!first) setDeadline(in_.empty() ? Clock::now() + o.idleTimeout : Clock::now() + o.headerTimeout);
            first = false;
            Clock::time_point started = Clock::now();
            std::optional<size_t> end;
            bool headStarted = !in_.empty();
            while (!(end = FindHeadEnd(in_))) {
                if (in_.size() > o.maxHeaderBytes) {
                    co_await simpleAnswer(431, "Request Header Fields Too Large");
                    CloseSocket();
                    co_return;
                }
                if (!co_await readMore(4096)) {
                    CloseSocket();
                    co_return;
                }
                if (!headStarted) {
                    headStarted = true;
                    started = Clock::now();
                    state_ = State::reading;
                    setDeadline(started + o.headerTimeout);
                }
            }
            state_ = State::reading;
            if (*end > o.maxHeaderBytes) {
                co_await simpleAnswer(431, "Request Header Fields Too Large");
                CloseSocket();
                co_return;
            }
            auto head = ParseRequestHead(std::string_view(in_).substr(0, *end));
            in_.erase(0, *end);
            if (!head) {
                co_await simpleAnswer(400, "Bad Request");
                CloseSocket();
                co_return;
            }
            setDeadline(started + o.readTimeout);

            Request req;
            auto split = SplitRequestTarget(head->target);
            auto path = split ? PercentDecode(split->rawPath, false) : std::nullopt;
            auto segments = split ? SplitPathSegments(split->rawPath) : std::nullopt;
            if (!path || !segments) {
                co_await simpleAnswer(400, "Bad Request");
                CloseSocket();
                co_return;
            }
            req.method = std::move(head->method);
            req.target = std::move(head->target);
            req.rawPath = std::move(split->rawPath);
            req.rawQuery = std::move(split->rawQuery);
            req.path = std::move(*path);
            req.segments = std::move(*segments);
            req.query = ParseQuery(req.rawQuery);
            req.headers = std::move(head->headers);
            req.host = req.headers.Get("Host");
            req.clientAddress = peer_;
            req.tls = isTls_;
            req.versionMinor = head->versionMinor;
            bool keepAlive = head->keepAlive;

            // The body: its cap is decided before any byte of it is read.
            bool tooLarge = false;
            if (head->chunked || head->contentLength > 0) {
                uint64_t cap = o.defaultBodyCap;
                if (o.bodyCap) co_await onPool([&] { cap = o.bodyCap(req); });
                if (!head->chunked && head->contentLength > cap) tooLarge = true;
                if (!tooLarge && head->expectContinue) {
                    if (!co_await send("HTTP/1.1 100 Continue\r\n\r\n")) break;
                }
                std::shared_ptr<BodyData> body;
                if (!tooLarge) {
                    bool failed = false;
                    body = co_await readBody(*head, cap, tooLarge, failed);
                    if (failed || (!body && !tooLarge)) {
                        if (!closed) co_await simpleAnswer(400, "Bad Request");
                        CloseSocket();
                        co_return;
                    }
                }
                if (tooLarge) {
                    // The rest of the body is never read, so the connection cannot be reused.
                    keepAlive = false;
                    in_.clear();
                    body = BodyData::Memory({});
                }
                req.SetBody(std::move(body), tooLarge);
            } else {
                req.SetBody(BodyData::Memory({}), false);
            }

            // The handler, on the pool; the strand keeps watching the client meanwhile.
            state_ = State::handling;
            setDeadline(Clock::time_point::max());
            auto writer = std::make_shared<ConnWriter>(self, req.method == "HEAD", req.versionMinor, keepAlive,
                                                       o.streamBacklogCap, server_->tempDir);
            requestStop_ = &req.StopSource();
            if (peerGone_) requestStop_->request_stop();
            if (!peerGone_ && !tooLarge) watch();
            co_await onPool([&] {
                try {
                    server_->handler(req, *writer);
                } catch (...) {
                    if (!writer->HeaderSent() && writer->Status() == 0) Error(*writer, "Internal Server Error", 500);
                }
                writer->HandlerDone();
            });

            if (auto stream = writer->Stream()) {
                // The connection now belongs to the stream until it ends.
                state_ = State::streaming;
                stream_ptr_ = stream;
                auto ended = std::make_shared<Event>(executor);
                stream->OnEnd([ended] { ended->Signal(); });
                if (peerGone_ || stopping_ || server_->stopping || closed) stream->End();
                co_await ended->Wait();
                requestStop_ = nullptr;
                // Let queued events go out before closing.
                co_await send(std::string(writer->Finish()));
                CloseSocket();
                stream_ptr_.reset();
                break;
            }
            requestStop_ = nullptr;
            if (peerGone_ || stopping_ || server_->stopping) writer->CloseAfter();
            bool ok = co_await send(writer->Finish());
            if (tooLarge && ok) {
                co_await lingerClose();
                break;
            }
            if (!ok || !writer->KeepAlive() || peerGone_ || stopping_ || server_->stopping) break;
            if (in_.capacity() > 64 * 1024) in_.shrink_to_fit();
        }
    }
}

// ---- The server ----

// Runs the I/O loop. Before it blocks it polls for a short while: a handler
// thread usually finishes within microseconds, and being woken from a block
// costs more than the poll.
void Server::Impl::runIo() {
    while (!ioc.stopped()) {
        bool ran = ioc.poll() + DrainCompletions() > 0;
        pool.Nudge();
        if (ran) continue;
        auto until = Clock::now() + std::chrono::microseconds(50);
        while (!ran && Clock::now() < until && !ioc.stopped()) {
            ran = ioc.poll() + DrainCompletions() > 0;
            pool.Nudge();
            if (!ran) cpuRelax();
        }
        if (ran) continue;
        {
            std::lock_guard lock(completionMu);
            if (!completions.empty()) continue;
            ioBlocked = true;
        }
        // Block, but not past the moment a queued task would need another thread.
        if (pool.HasQueued())
            ioc.run_one_for(HandlerPool::kMaxQueueDelay);
        else
            ioc.run_one();
        {
            std::lock_guard lock(completionMu);
            ioBlocked = false;
        }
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
        std::shared_ptr<ConnectionBase> conn;
        if (useTls) {
            std::shared_ptr<ssl::context> ctx;
            {
                std::lock_guard lock(mu);
                ctx = tls;
            }
            using TlsStream = ssl::stream<tcp::socket>;
            if (ctx)
                conn = std::make_shared<Connection<TlsStream>>(self, TlsStream(std::move(sock), *ctx), true,
                                                               std::move(peer), key, ctx);
        } else {
            conn =
                std::make_shared<Connection<tcp::socket>>(self, std::move(sock), false, std::move(peer), key, nullptr);
        }
        if (!conn) {
            sock.close(ec);
            release(key);
            continue;
        }
        {
            std::lock_guard lock(mu);
            connections.insert(conn);
        }
        if (useTls)
            asio::co_spawn(conn->executor, std::static_pointer_cast<Connection<ssl::stream<tcp::socket>>>(conn)->Run(),
                           asio::detached);
        else
            asio::co_spawn(conn->executor, std::static_pointer_cast<Connection<tcp::socket>>(conn)->Run(),
                           asio::detached);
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
}

}  // namespace orvanta::http
