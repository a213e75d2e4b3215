// The response writer of one request on a connection.
#pragma once

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/connection_base.h"
#include "http/spill_file.h"

namespace orvanta::http {

class EventStreamImpl;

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
    // whatever was buffered; the connection sends them together. The pieces wait
    // in the writer until the handler writes again or returns: a page written
    // whole as the handler's last act then goes out with the handler's end, in
    // one hand-over and without waking the I/O side while the handler runs.
    bool WriteOwned(std::string data) override {
        if (status_ == 0) status_ = 200;
        if (head_ || !statusHasBody(status_) || buffer_.size() + data.size() < kAutoFlush) return Write(data);
        std::string out = takeBuffered();
        if (chunked_) out += chunkSize(data.size());
        holding_ = true;
        if (!out.empty()) queue(std::move(out));
        sentBody_ += data.size();
        queue(std::move(data), true);
        if (chunked_) queue("\r\n");
        holding_ = false;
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
        hand(OutItem::Region(std::move(source), offset, length));
        sentBody_ += length;
        if (chunked_) queue("\r\n");
        return !gone();
    }

    std::shared_ptr<EventStream> StartStream() override;

    ResponseWriter* Unwrap() override { return nullptr; }

    // On the handler thread once the handler has returned: what waits in the
    // spill file goes to the I/O side.
    void HandlerDone() { handSpill(); }

    // Called on the strand after the handler returned: what the writer still
    // holds goes into the connection's queue, and the bytes that end the response
    // are answered.
    std::string Finish() {
        if (status_ == 0) status_ = 200;
        if (!held_.empty()) conn_->Enqueue(std::exchange(held_, {}));
        heldBytes_ = 0;
        std::string out;
        if (!headerSent_) {
            const bool body = !head_ && statusHasBody(status_);
            if (statusHasBody(status_)) {
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof digits, head_ ? discarded_ : buffer_.size()).ptr;
                const std::string_view length(digits, static_cast<size_t>(end - digits));
                if (!headers_.Has("Content-Length"))
                    headers_.Set("Content-Length", length);
                else if (body && headers_.Get("Content-Length") != length)
                    keepAlive_ = false;  // the handler declared a length it did not write
            }
            headerSent_ = true;
            // The whole answer in one buffer, sized once.
            out.reserve(kHeadRoom + (body ? buffer_.size() : 0));
            appendHead(out);
            if (body) out += buffer_;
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
            out.reserve(kHeadRoom + buffer_.size());
            appendHead(out);
        }
        appendBody(out, buffer_);
        buffer_.clear();
        return out;
    }

    bool push(bool now) {
        if (status_ == 0) status_ = 200;
        std::string out = takeBuffered();
        if (!out.empty()) queue(std::move(out));
        if (now) {
            handHeld();
            handSpill();
        }
        return !gone();
    }

    // Hands bytes to the I/O side: in memory while the connection's unsent
    // backlog is small, else through the spill file. A `whole` body, which the
    // handler already holds in memory, stays there up to kWholeInMemory when
    // little waits before it: spilling it would only copy it twice. While
    // `holding_`, memory pieces stay in the writer (see WriteOwned). Never waits.
    void queue(std::string bytes, bool whole = false) {
        if (gone()) return;
        const size_t before = conn_->unsent.load() + heldBytes_;
        bool toDisk = spillPending_ > 0 || (whole ? before > kMemoryBacklog || bytes.size() > kWholeInMemory
                                                  : before + bytes.size() > kMemoryBacklog);
        if (!toDisk && holding_) {
            heldBytes_ += bytes.size();
            held_.push_back(OutItem::Memory(std::move(bytes)));
            return;
        }
        if (!toDisk) {
            hand(OutItem::Memory(std::move(bytes)));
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
        hand(OutItem::Region(spill_, spill_->Size() - spillPending_, spillPending_));
        spillPending_ = 0;
    }

    // To the I/O side behind what the writer holds, which goes first.
    void hand(OutItem item) {
        if (gone()) return;
        if (held_.empty()) {
            conn_->Hand(std::move(item));
            return;
        }
        held_.push_back(std::move(item));
        handHeld();
    }
    void handHeld() {
        if (held_.empty() || gone()) return;
        conn_->Hand(std::exchange(held_, {}));
        heldBytes_ = 0;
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

    // Room for a usual head, reserved with the body behind it.
    static constexpr size_t kHeadRoom = 512;

    // Appends the status line and the header fields, with the defaults for
    // Content-Type, Date and Connection where the handler set none.
    void appendHead(std::string& out) {
        if (!keepAlive_)
            headers_.Set("Connection", "close");
        else if (versionMinor_ == 0)
            headers_.Set("Connection", "keep-alive");
        const bool defaultType = statusHasBody(status_) && !headers_.Has("Content-Type") &&
                                 (chunked_ || headers_.Get("Content-Length") != "0");
        const bool defaultDate = !headers_.Has("Date");
        out += versionMinor_ == 0 ? "HTTP/1.0 " : "HTTP/1.1 ";
        char digits[12];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, status_).ptr);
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
        if (defaultType) out += "Content-Type: text/plain; charset=utf-8\r\n";
        if (defaultDate) {
            out += "Date: ";
            out += dateNow();
            out += "\r\n";
        }
        out += "\r\n";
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
    bool holding_ = false;
    std::vector<OutItem> held_;  // memory pieces not yet handed over, in order
    size_t heldBytes_ = 0;
    std::shared_ptr<EventStreamImpl> stream_;
};

}  // namespace orvanta::http
