#include "http/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;

// Counts finished tasks; a waiter gives up after a time-out, so that a lost
// wake-up fails the test instead of hanging it. Nothing here calls Nudge(): a
// task left queued beside sleeping workers would wait for ever.
struct Teller {
    std::mutex mu;
    std::condition_variable cv;
    int klaar = 0;

    void Een() {
        {
            std::lock_guard lock(mu);
            ++klaar;
        }
        cv.notify_all();
    }
    bool Wacht(int tot, std::chrono::milliseconds tijd = 5s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, tijd, [&] { return klaar >= tot; });
    }
};

// Gaps around the spin window, so that tasks come while a worker spins, just after a
// spin ended, while one sleeps after a fruitless spin, and while another task runs.
TEST(HandlerPool, EveryTaskRunsWhateverTheGapBeforeIt) {
    const std::vector<std::chrono::microseconds> gaps{0us, 10us, 60us, 95us, 100us, 105us, 140us, 400us, 2000us};
    for (size_t threads : {1, 2, 4}) {
        auto teller = std::make_shared<Teller>();
        HandlerPool pool(threads);
        int gepost = 0;
        for (int ronde = 0; ronde < 40; ++ronde) {
            for (auto gap : gaps) {
                std::this_thread::sleep_for(gap);
                // Every third task runs a while, so the next one comes while a worker is busy.
                const bool lang = gepost % 3 == 0;
                pool.Post([teller, lang] {
                    if (lang) std::this_thread::sleep_for(50us);
                    teller->Een();
                });
                ++gepost;
                if (ronde % 2 == 0) {
                    ASSERT_TRUE(teller->Wacht(gepost)) << threads << " threads, task " << gepost;
                }
            }
        }
        ASSERT_TRUE(teller->Wacht(gepost)) << threads << " threads";
    }
}

// Several posting threads at once, in bursts with pauses between them, and tasks that
// post tasks: all of them run.
TEST(HandlerPool, ConcurrentPostsAllRun) {
    auto teller = std::make_shared<Teller>();
    HandlerPool pool(3);
    constexpr int kPosters = 4, kBursts = 50, kPerBurst = 5;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int b = 0; b < kBursts; ++b) {
                for (int i = 0; i < kPerBurst; ++i)
                    pool.Post([&pool, teller] { pool.Post([teller] { teller->Een(); }); });
                std::this_thread::sleep_for(std::chrono::microseconds(37 * (p + 1) * (b % 5)));
            }
        });
    for (auto& t : posters) t.join();
    EXPECT_TRUE(teller->Wacht(kPosters * kBursts * kPerBurst));
}

}  // namespace
}  // namespace orvanta::http
