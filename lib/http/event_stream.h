/*
 * Lets other threads feed a long-lived response while the connection's executor does the sending.
 * Write() counts and frames the data and posts it to that executor, where it joins the
 * connection's queue; the completion callback takes the same bytes off the count again. Close(), a
 * failed item and an overfull backlog lead to End(), which fires the stop token and the end
 * callback.
 */
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "http/connection_base.h"

namespace orvanta::http {

// An event stream: writes from any thread are framed as chunks and queued on the strand.
class EventStreamImpl : public EventStream, public std::enable_shared_from_this<EventStreamImpl> {
  public:
    EventStreamImpl(std::shared_ptr<ConnectionBase> conn, size_t backlogCap, bool chunked)
        : conn_(std::move(conn)), backlogCap_(backlogCap), chunked_(chunked), ping_(conn_->executor) {}

    bool Write(std::string_view data) override {
        // Empty data must not be framed: a chunk of size 0 is the one that ends a chunked body.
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
        // Counted before the post, so data still on its way to the strand weighs against the cap
        // as well.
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
        // Set first: request_stop() runs stop callbacks right here, and one that reaches End()
        // again must find it done.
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
        // Setting the expiry cancels a pending wait, whose handler then gets an error and stops,
        // so a second KeepAlive() replaces the first series of pings.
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

}  // namespace orvanta::http
