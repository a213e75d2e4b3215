// The host firewall's answer on whether the desk's ports are let through.
#pragma once

namespace orvanta::platform {

enum class FirewallState {
    open,       // the rule set was read and holds the desk's rule
    closed,     // the rule set was read, holds no such rule and holds inbound traffic back
    unblocked,  // the rule set was read, holds no such rule, and nothing in it holds traffic back
    unknown,    // no firewall tool, no permission, a failure or a time-out
};

}  // namespace orvanta::platform
