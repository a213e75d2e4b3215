#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "http/server_io.h"

namespace orvanta::http {

// A bounded set of threads for blocking work.
//
// Waking a sleeping thread costs far more than a trivial handler, so the pool
// keeps as few threads awake as the load needs: a worker that runs out of work
// spins briefly before it sleeps, and a new task wakes a sleeper only when no
// worker is spinning or running. Spinning pays only while tasks come close
// together: a spin that found nothing makes the workers sleep at once, until a
// task arrives while another one still runs or a worker still spins. A lone
// request then costs one wake-up and no spin. Tasks queued behind workers that
// block (a slow query) are noticed by Nudge(), which the I/O loop calls, and get
// another thread once they have waited kMaxQueueDelay.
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
        // Work that comes while other work is on hand, or soon after the last task,
        // comes close together: then a spin finds the next task.
        const int64_t now = Clock::now().time_since_epoch().count();
        const int64_t previous = lastPost_.exchange(now, std::memory_order_relaxed);
        if (spinning_.load() == 0 && busy_.load() == 0) {
            cv_.notify_one();
            if (now - previous >= kSpinTicks) return;
        }
        if (!spinPays_.load(std::memory_order_relaxed)) spinPays_.store(true, std::memory_order_relaxed);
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
    static constexpr int64_t kSpinTicks = std::chrono::duration_cast<Clock::duration>(kSpin).count();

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

    // Spins a while for a task, unless spinning stopped paying. A spin that finds
    // nothing stops it.
    void spin() {
        if (!spinPays_.load(std::memory_order_relaxed)) return;
        if (spinning_.fetch_add(1) < kMaxSpinners) {
            auto until = Clock::now() + kSpin;
            while (queued_.load(std::memory_order_relaxed) == 0 && Clock::now() < until) cpuRelax();
            if (queued_.load(std::memory_order_relaxed) == 0) spinPays_.store(false, std::memory_order_relaxed);
        }
        spinning_.fetch_sub(1);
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
            spin();
            // Whatever the spin did, the wait checks the queue under the lock: a task
            // posted at any moment before is seen here, and one posted after finds
            // this worker asleep (neither spinning nor busy) and wakes it.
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
    std::atomic<bool> spinPays_{true};  // no spin found nothing since tasks last came close together
    std::atomic<int64_t> lastPost_{0};  // when the last task came, in Clock ticks
    bool done_ = false;
    std::vector<std::thread> threads_;
};

// Threads for requests that wait on an outside service or do long work. They
// block for seconds, so every task simply wakes a sleeper. Tasks beyond the
// threads wait in a bounded queue, and each client (`who`) may hold only so many
// tasks, queued and running. A task is called with true to run, or with false
// when it is dropped unrun: its stop token fired while it waited (Sweep), or the
// lane stops taking work (Close, Shutdown).
class LanePool {
  public:
    using Task = std::move_only_function<void(bool run)>;

    explicit LanePool(const LaneOptions& o) : queueCap_(o.queue), perClient_(std::max<size_t>(o.perClient, 1)) {
        for (size_t i = 0; i < std::max<size_t>(o.threads, 1); ++i) threads_.emplace_back([this] { loop(); });
    }
    ~LanePool() { Shutdown(); }

    // Queues `task` for `who`. False, with `task` left as it was, when the queue
    // is full, `who` holds its share already or the lane has stopped.
    bool Post(const std::string& who, std::stop_token stop, Task&& task) {
        {
            std::lock_guard lock(mu_);
            if (done_ || closed_ || queue_.size() >= queueCap_) return false;
            size_t& held = held_[who];
            if (held >= perClient_) return false;
            ++held;
            queue_.push_back({who, std::move(stop), std::move(task)});
        }
        cv_.notify_one();
        return true;
    }

    size_t Queued() const {
        std::lock_guard lock(mu_);
        return queue_.size();
    }

    // Drops the queued tasks whose stop token fired (their clients have gone).
    void Sweep() {
        drop([](const Entry& e) { return e.stop.stop_requested(); });
    }

    // Takes no more tasks and drops the queued ones; running ones carry on. A stop
    // closes its lanes before it cuts what runs, lest a thread freed by the cut take
    // up a request that was still waiting.
    void Close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        drop([](const Entry&) { return true; });
    }

    void Shutdown() {
        {
            std::lock_guard lock(mu_);
            if (done_) return;
            done_ = true;
        }
        Close();
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

  private:
    struct Entry {
        std::string who;
        std::stop_token stop;
        Task task;
    };

    template <class Pred>
    void drop(Pred pred) {
        std::vector<Entry> dropped;
        {
            std::lock_guard lock(mu_);
            for (auto it = queue_.begin(); it != queue_.end();) {
                if (pred(*it)) {
                    dropped.push_back(std::move(*it));
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& e : dropped) finish(e, false);
    }

    void finish(Entry& e, bool run) {
        e.task(run);
        std::lock_guard lock(mu_);
        auto it = held_.find(e.who);
        if (it != held_.end() && --it->second == 0) held_.erase(it);
    }

    void loop() {
        while (true) {
            Entry e;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty()) return;
                e = std::move(queue_.front());
                queue_.pop_front();
            }
            // A client that left while its task waited has no use for it.
            finish(e, !e.stop.stop_requested());
        }
    }

    const size_t queueCap_;
    const size_t perClient_;
    mutable std::mutex mu_;  // guards queue_, held_, done_ and closed_
    std::condition_variable cv_;
    std::deque<Entry> queue_;
    std::map<std::string, size_t> held_;  // tasks of each client, queued and running
    bool done_ = false;
    bool closed_ = false;  // Close: no more tasks, the threads still finish what runs
    std::vector<std::thread> threads_;
};

}  // namespace orvanta::http
