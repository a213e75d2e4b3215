#include "platform/firewall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace orvanta::platform {
namespace {

using namespace std::chrono_literals;

TEST(FirewallWatch, AnswersWithoutWaitingAndKeepsTheAnswerForItsAge) {
    std::atomic<int> checks{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<FirewallState> answer{FirewallState::closed};
    auto now = std::chrono::steady_clock::time_point{};
    FirewallWatch watch(
        [&] {
            released.wait();  // a slow check: the caller must not wait for it
            ++checks;
            return answer.load();
        },
        60s, [&] { return now; });

    EXPECT_EQ(watch.State(), FirewallState::unknown);
    EXPECT_EQ(watch.State(), FirewallState::unknown) << "one check at a time";
    release.set_value();
    watch.WaitIdle();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(watch.State(), FirewallState::closed);

    // Within the minute the kept answer is given, without a new check.
    answer = FirewallState::open;
    now += 59s;
    EXPECT_EQ(watch.State(), FirewallState::closed);
    watch.WaitIdle();
    EXPECT_EQ(checks, 1);

    // Older: the stale answer is given while the next one is found.
    now += 2s;
    EXPECT_EQ(watch.State(), FirewallState::closed);
    watch.WaitIdle();
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(watch.State(), FirewallState::open);
}

}  // namespace
}  // namespace orvanta::platform
