/*
 * Searches the nft rule set for a rule's comment, and keeps the answer of a slow check so that
 * readers need not wait. State starts a worker when the answer is missing or too old, and returns
 * the old one meanwhile. The worker checks without mu_ and takes it only to store the result.
 */
#include "platform/firewall.h"

#include "platform/command.h"

namespace orvanta::platform {

FirewallState ReadFirewallRule(const std::string& nft, const std::vector<std::string>& comments) {
    CommandOptions options;
    options.timeout = std::chrono::seconds(5);
    options.outputCap = 4u << 20;
    const CommandResult result = RunCommand({nft, "-a", "list", "ruleset"}, options);
    if (!result.ok()) return FirewallState::unknown;
    for (const std::string& comment : comments) {
        // The closing quote makes the whole comment match: "desk" does not find "desk-old".
        if (result.output.find("comment \"" + comment + "\"") != std::string::npos) return FirewallState::open;
    }
    return FirewallState::closed;
}

FirewallWatch::FirewallWatch(std::function<FirewallState()> check, std::chrono::seconds maxAge, Clock clock)
    : check_(std::move(check)), maxAge_(maxAge), clock_(std::move(clock)) {}

FirewallWatch::~FirewallWatch() {
    std::jthread worker;
    {
        std::lock_guard lock(mu_);
        worker = std::move(worker_);
    }
    // jthread joins here, outside the lock the check takes when it ends.
}

std::chrono::steady_clock::time_point FirewallWatch::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

FirewallState FirewallWatch::State() {
    std::lock_guard lock(mu_);
    // Age counts from the end of a check: with 60 s, an answer is kept at 59 s and renewed at 60
    // s.
    const bool fresh = foundAt_ && now() - *foundAt_ < maxAge_;
    if (!fresh && !running_) {
        running_ = true;
        // This join cannot deadlock on mu_, as the worker cleared running_ in its last hold of it.
        if (worker_.joinable()) worker_.join();  // the previous check has ended: running_ was false
        worker_ = std::jthread([this] {
            const FirewallState found = check_();
            std::lock_guard done(mu_);
            state_ = found;
            foundAt_ = now();
            running_ = false;
            idle_.notify_all();
        });
    }
    return state_;
}

void FirewallWatch::WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return !running_; });
}

}  // namespace orvanta::platform
