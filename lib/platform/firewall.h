// The host firewall's answer on whether the desk's ports are let through.
#pragma once

namespace orvanta::platform {

enum class FirewallState {
    open,     // the rule set was read and holds the desk's rule
    closed,   // the rule set was read and holds no such rule
    unknown,  // no firewall tool, no permission, a failure or a time-out
};

}  // namespace orvanta::platform
