// The host firewall's answer on whether the desk's port is let through.
//
// On Linux the firewall is nftables: the desk's rule is one with a known comment
// in the rule set. Reading the rule set needs rights that the service user may
// lack; then the answer is "unknown", never "closed", because nothing was seen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::platform {

enum class FirewallState {
    open,     // the rule set was read and holds one of the rules
    closed,   // the rule set was read and holds none of them
    unknown,  // no nft, no permission, a failure or a time-out
};

// Asks `nft` ("nft -a list ruleset"; a name is looked up on PATH, at most 5
// seconds) for a rule whose comment is one of `comments`. Blocks the caller.
FirewallState ReadFirewallRule(const std::string& nft, const std::vector<std::string>& comments);

// Keeps the answer of a check that may be slow for `maxAge`, and finds a new one
// on a thread of its own: State() never waits for the check. Until the first
// answer arrives State() gives unknown; a stale answer is still given while the
// next one is found. Thread-safe; the destructor waits for a running check.
class FirewallWatch {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    FirewallWatch(std::function<FirewallState()> check, std::chrono::seconds maxAge, Clock clock = {});
    ~FirewallWatch();
    FirewallWatch(const FirewallWatch&) = delete;
    FirewallWatch& operator=(const FirewallWatch&) = delete;

    FirewallState State();
    // Waits until no check runs (for tests).
    void WaitIdle();

  private:
    std::chrono::steady_clock::time_point now() const;

    const std::function<FirewallState()> check_;
    const std::chrono::seconds maxAge_;
    const Clock clock_;
    std::mutex mu_;
    std::condition_variable idle_;
    FirewallState state_ = FirewallState::unknown;                  // guarded by mu_
    std::optional<std::chrono::steady_clock::time_point> foundAt_;  // guarded by mu_: when state_ was found
    bool running_ = false;                                          // guarded by mu_
    std::jthread worker_;                                           // guarded by mu_: the last check
};

}  // namespace orvanta::platform
