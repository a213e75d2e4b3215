// One connection: reads requests, runs the handler on the pool and sends the
// answers, over a plain or a TLS stream.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "http/conn_writer.h"
#include "http/connection_base.h"
#include "http/event.h"
#include "http/event_stream.h"
#include "http/parse.h"

namespace orvanta::http {

class SpoolGrant;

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
        queueOne(item);
        pump();
    }

    void Enqueue(std::vector<OutItem> items) override {
        takeHandoff();
        for (auto& item : items) queueOne(item);
        pump();
    }

    void BeginStop() override {
        stopping_ = true;
        if (state_ == State::idle) CloseSocket();
        if (stream_ptr_) CloseSocket();
        // A request in a lane waits on an outside service, which the grace time rarely
        // sees through: its stop token ends the wait now, and the handler answers.
        if (lane_ != 0 && requestStop_) requestStop_->request_stop();
    }

    void Cut() override {
        if (requestStop_) requestStop_->request_stop();
        sweepLane();
        CloseSocket();
    }

    void Spawn() override {
        asio::co_spawn(executor, std::static_pointer_cast<Connection>(shared_from_this())->Run(), asio::detached);
    }

  private:
    enum class State { idle, reading, handling, streaming };
    static constexpr bool kPlain = std::is_same_v<Stream, tcp::socket>;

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

    // Behind the queue, or failed at once on a closed connection. Counted first,
    // as fail() takes an item's bytes off the count.
    void queueOne(OutItem& item) {
        if (item.source == nullptr) unsent += item.bytes.size();
        if (closed)
            fail(item);
        else
            outQueue_.push_back(std::move(item));
    }

    void fail(OutItem& item) {
        if (item.source == nullptr) unsent -= item.length;
        if (item.done) item.done(false);
    }

    // Sends the queue's front piece by piece, so that the write time-out sees a
    // slow reader's progress. Memory items that follow each other (a head and its
    // body) go out in one write: on plain TCP one gathered write of all of them,
    // of which the kernel takes what the send buffer holds; over TLS at most 64 KiB
    // a write, as the stream writes a whole piece before it completes. A source
    // is read 64 KiB at a time.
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
            const size_t cap = kPlain ? SIZE_MAX : kWritePiece;
            for (auto it = outQueue_.begin();
                 it != outQueue_.end() && it->source == nullptr && gather_.size() < kGather && n < cap; ++it) {
                size_t k = static_cast<size_t>(std::min<uint64_t>(it->length, cap - n));
                if (k == 0) continue;
                gather_.push_back(asio::buffer(it->bytes.data() + it->offset, k));
                n += k;
            }
            // A TLS stream encrypts only the first buffer of a write at a time: each
            // buffer would become a record and a send of its own. One copy keeps a
            // head and its body in one record.
            if constexpr (!kPlain) {
                if (gather_.size() > 1) {
                    writeBuf_.resize(n);
                    asio::buffer_copy(asio::buffer(writeBuf_), gather_);
                    gather_.assign(1, asio::buffer(writeBuf_.data(), n));
                }
            }
        }
        writing_ = true;
        writeStarted();
        auto written = [self = std::static_pointer_cast<Connection>(shared_from_this())](error_code ec, size_t k) {
            self->writing_ = false;
            self->lastProgress_ = Clock::now();
            if (ec) {
                self->CloseSocket();
                self->failQueue();
                return;
            }
            self->advance(k);
            self->pump();
        };
        if constexpr (kPlain)
            stream_.async_write_some(gather_, std::move(written));
        else
            asio::async_write(stream_, gather_, std::move(written));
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
        // An answer goes out at once, over plain TCP in as few writes as the send
        // buffer allows. Over TLS a large one goes in pieces, so that the write
        // time-out sees a slow reader's progress.
        if (!writing_ && outQueue_.empty() && (kPlain || bytes.size() <= kWritePiece)) {
            writing_ = true;
            writeStarted();
            error_code ec;
            if constexpr (kPlain) {
                for (size_t sent = 0; sent < bytes.size() && !ec; lastProgress_ = Clock::now())
                    sent += co_await stream_.async_write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent),
                                                              asio::redirect_error(kAwait, ec));
            } else {
                co_await asio::async_write(stream_, asio::buffer(bytes), asio::redirect_error(kAwait, ec));
            }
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

    enum class LaneResult { ran, full, dropped };

    // Runs `fn` in lane `place.lane` and resumes on the strand when it has run,
    // or at once when the lane has no room, or when the request is dropped unrun.
    template <class Fn>
    asio::awaitable<LaneResult> onLane(const Placement& place, Fn& fn) {
        LanePool* pool = server_->Lane(place.lane);
        LaneResult result = LaneResult::ran;
        lane_ = place.lane;
        server_->HandlerStarted();
        co_await asio::async_initiate<decltype(kAwait), void()>(
            [&](auto handler) {
                LanePool::Task task = [this, &fn, &result, h = std::move(handler)](bool run) mutable {
                    if (run)
                        fn();
                    else
                        result = LaneResult::dropped;
                    server_->Complete(executor, std::move(h));
                };
                if (pool->Post(place.who, requestStop_->get_token(), std::move(task))) return;
                // Not queued: the task still holds the continuation, which it posts.
                task(false);
                result = LaneResult::full;
            },
            kAwait);
        server_->HandlerEnded();
        lane_ = 0;
        co_return result;
    }

    // A queued request whose client has gone is dropped at once, so that its
    // socket does not wait for a thread of the lane.
    void sweepLane() {
        if (LanePool* pool = server_->Lane(lane_)) pool->Sweep();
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

    void answerNoRoom(Request& req, ConnWriter& writer) {
        try {
            if (server_->opts.noRoom)
                server_->opts.noRoom(req, writer);
            else
                Error(writer, "Service Unavailable", 503);
        } catch (...) {
            if (!writer.HeaderSent() && writer.Status() == 0) Error(writer, "Service Unavailable", 503);
        }
        writer.HandlerDone();
    }

    void clientGone() {
        peerGone_ = true;
        if (requestStop_) requestStop_->request_stop();
        if (stream_ptr_) stream_ptr_->End();
        sweepLane();
    }

    enum class BodyOutcome { read, tooLarge, noRoom, failed };
    asio::awaitable<std::shared_ptr<BodyData>> readBody(const RequestHead& head, uint64_t cap, SpoolGrant& grant,
                                                        BodyOutcome& outcome);

    // The body's deadline as its bytes come: a known client's stays where it is;
    // anyone else's moves on by a second for every anonMinRate bytes received.
    void bodyProgress(uint64_t received) {
        if (known_) return;
        const auto& o = server_->opts;
        const auto earned = std::chrono::milliseconds(received * 1000 / std::max<uint64_t>(o.anonMinRate, 1));
        setDeadline(std::min(bodyStarted_ + o.anonBodyTimeout + earned, requestStarted_ + o.readTimeout));
    }

    // Handling and streaming hold a connection; a known client's is never given up.
    void setState(State s) {
        state_ = s;
        evictable = !known_ && (s == State::idle || s == State::reading);
    }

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
    size_t lane_ = 0;     // the lane the request waits or runs in; 0 when none
    bool known_ = false;  // a request of a known client came on this connection
    Clock::time_point requestStarted_, bodyStarted_;
};

// The bytes of the spool budget that one body holds, given back when it goes.
class SpoolGrant {
  public:
    SpoolGrant(Server::Impl& server, const std::string& key) : server_(server), key_(key) {}
    ~SpoolGrant() {
        if (held_ > 0) server_.releaseSpool(key_, known_, held_);
    }
    SpoolGrant(const SpoolGrant&) = delete;
    SpoolGrant& operator=(const SpoolGrant&) = delete;

    // Whose budget the body counts against; set before the first Ensure.
    void SetKnown(bool known) { known_ = known; }
    // Holds at least `n` bytes; false when the budget has no room for them.
    bool Ensure(uint64_t n) {
        if (n <= held_) return true;
        if (!server_.reserveSpool(key_, known_, n - held_)) return false;
        held_ = n;
        return true;
    }

  private:
    Server::Impl& server_;
    const std::string& key_;
    bool known_ = false;
    uint64_t held_ = 0;
};

// Appends to memory until the body outgrows the spool threshold, then to a
// temporary file, as far as `grant` has room for it.
class Spool {
  public:
    Spool(uint64_t threshold, std::string dir, uint64_t expected, SpoolGrant& grant)
        : threshold_(threshold), dir_(std::move(dir)), grant_(grant) {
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
        const bool toFile = !data_->InMemory() || data_->Size() + bytes.size() > threshold_;
        if (toFile && !grant_.Ensure(data_->Size() + bytes.size())) {
            overBudget_ = true;
            return false;
        }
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
    bool OverBudget() const { return overBudget_; }

  private:
    uint64_t threshold_;
    std::string dir_;
    SpoolGrant& grant_;
    bool overBudget_ = false;
    std::shared_ptr<BodyData> data_;
    std::string error_;
};

template <class Stream>
asio::awaitable<std::shared_ptr<BodyData>> Connection<Stream>::readBody(const RequestHead& head, uint64_t cap,
                                                                        SpoolGrant& grant, BodyOutcome& outcome) {
    const auto& o = server_->opts;
    Spool spool(o.spoolThreshold, server_->tempDir, head.chunked ? 0 : head.contentLength, grant);
    bool tooLarge = false, failed = false;
    constexpr size_t kChunk = 64 * 1024;
    // Every byte comes through readMore: the watch read of the request before may
    // still be pending, and a second read of the socket beside it would lose the
    // bytes that it takes.
    if (!head.chunked) {
        uint64_t left = head.contentLength;
        while (!failed) {
            size_t take = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
            if (!spool.Append(std::string_view(in_).substr(0, take))) failed = true;
            in_.erase(0, take);
            left -= take;
            if (left == 0 || failed) break;
            bodyProgress(head.contentLength - left);
            if (!co_await readMore(static_cast<size_t>(std::min<uint64_t>(left, kChunk)))) failed = true;
        }
        outcome = spool.OverBudget() ? BodyOutcome::noRoom : failed ? BodyOutcome::failed : BodyOutcome::read;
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
        bodyProgress(total);
        if (!co_await readMore(kChunk)) failed = true;
    }
    outcome = spool.OverBudget() ? BodyOutcome::noRoom
              : failed           ? BodyOutcome::failed
              : tooLarge         ? BodyOutcome::tooLarge
                                 : BodyOutcome::read;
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
            // A handshake counts from the client's first byte: one that sends nothing
            // holds no place that an honest handshake needs, and goes in the same time.
            setDeadline(Clock::now() + std::min(o.handshakeTimeout, o.headerTimeout));
            error_code ec;
            co_await socket().async_wait(tcp::socket::wait_read, asio::redirect_error(kAwait, ec));
            if (ec || closed) {
                CloseSocket();
                co_return;
            }
            const auto ticket = server_->startHandshake(clientKey, self);
            if (!ticket) {
                CloseSocket();
                co_return;
            }
            struct HandshakeSlot {
                Server::Impl& server;
                const std::string& key;
                uint64_t ticket;
                ~HandshakeSlot() { server.endHandshake(key, ticket); }
            } slot{*server_, clientKey, *ticket};
            co_await stream_.async_handshake(ssl::stream_base::server, asio::redirect_error(kAwait, ec));
            if (ec) {
                CloseSocket();
                co_return;
            }
            setDeadline(Clock::now() + o.headerTimeout);
        }
        bool first = true;
        while (!closed) {
            // Wait for the next request's head. An idle connection holds no handler thread.
            setState(State::idle);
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
                    setState(State::reading);
                    setDeadline(started + o.headerTimeout);
                }
            }
            setState(State::reading);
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
            requestStarted_ = started;
            bodyStarted_ = Clock::now();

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

            // The body: its cap, its time and its room on disk are decided before any byte of it is read.
            bool tooLarge = false, noRoom = false;
            SpoolGrant grant(*server_, clientKey);
            if (head->chunked || head->contentLength > 0) {
                uint64_t cap = o.defaultBodyCap;
                bool known = false;
                co_await onPool([&] {
                    if (o.bodyCap) cap = o.bodyCap(req);
                    if (o.knownClient) known = o.knownClient(req);
                });
                if (known && !known_) {
                    known_ = true;
                    setState(state_);
                }
                grant.SetKnown(known);
                setDeadline(known ? started + o.readTimeout
                                  : std::min(bodyStarted_ + o.anonBodyTimeout, started + o.readTimeout));
                if (!head->chunked && head->contentLength > cap) tooLarge = true;
                if (!tooLarge && !head->chunked && head->contentLength > o.spoolThreshold)
                    noRoom = !grant.Ensure(head->contentLength);
                if (!tooLarge && !noRoom && head->expectContinue) {
                    if (!co_await send("HTTP/1.1 100 Continue\r\n\r\n")) break;
                }
                std::shared_ptr<BodyData> body;
                if (!tooLarge && !noRoom) {
                    BodyOutcome outcome = BodyOutcome::read;
                    body = co_await readBody(*head, cap, grant, outcome);
                    tooLarge = outcome == BodyOutcome::tooLarge;
                    noRoom = outcome == BodyOutcome::noRoom;
                    if (outcome == BodyOutcome::failed || (!body && outcome == BodyOutcome::read)) {
                        if (!closed) co_await simpleAnswer(400, "Bad Request");
                        CloseSocket();
                        co_return;
                    }
                }
                if (noRoom) {
                    // Refused unread, as a body over its cap is; noRoom answers below.
                    keepAlive = false;
                    in_.clear();
                    body = BodyData::Memory({});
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
            setState(State::handling);
            setDeadline(Clock::time_point::max());
            auto writer = std::make_shared<ConnWriter>(self, req.method == "HEAD", req.versionMinor, keepAlive,
                                                       o.streamBacklogCap, server_->tempDir);
            if (noRoom) {
                co_await onPool([&] { answerNoRoom(req, *writer); });
                if (co_await send(writer->Finish())) co_await lingerClose();
                break;
            }
            requestStop_ = &req.StopSource();
            if (peerGone_) requestStop_->request_stop();
            if (!peerGone_ && !tooLarge) watch();
            auto runHandler = [&] {
                try {
                    server_->handler(req, *writer);
                } catch (...) {
                    if (!writer->HeaderSent() && writer->Status() == 0) Error(*writer, "Internal Server Error", 500);
                }
                writer->HandlerDone();
            };
            Placement place;
            co_await onPool([&] {
                if (o.place) {
                    try {
                        place = o.place(req);
                    } catch (...) {
                        place = {};
                    }
                }
                if (!server_->Lane(place.lane)) place.lane = 0;
                if (place.lane == 0) runHandler();
            });
            if (place.lane != 0) {
                const bool drop = peerGone_ || stopping_ || server_->stopping;
                const LaneResult ran = drop ? LaneResult::dropped : co_await onLane(place, runHandler);
                if (ran == LaneResult::dropped) {
                    requestStop_ = nullptr;
                    CloseSocket();
                    co_return;
                }
                if (ran == LaneResult::full) co_await onPool([&] { answerNoRoom(req, *writer); });
            }

            if (auto stream = writer->Stream()) {
                // The connection now belongs to the stream until it ends.
                setState(State::streaming);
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

std::shared_ptr<ConnectionBase> MakeConnection(std::shared_ptr<Server::Impl> server, tcp::socket sock, bool useTls,
                                               std::string peer, std::string key, std::shared_ptr<ssl::context> tls) {
    if (!useTls)
        return std::make_shared<Connection<tcp::socket>>(server, std::move(sock), false, std::move(peer), key, nullptr);
    if (!tls) return nullptr;
    using TlsStream = ssl::stream<tcp::socket>;
    return std::make_shared<Connection<TlsStream>>(server, TlsStream(std::move(sock), *tls), true, std::move(peer), key,
                                                   tls);
}

}  // namespace orvanta::http
