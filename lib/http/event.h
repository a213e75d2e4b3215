#pragma once

#include "http/server_io.h"

namespace orvanta::http {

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

}  // namespace orvanta::http
