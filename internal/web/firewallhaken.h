// The desk's firewall rule through replaceable hooks, so that every caller (the
// network buttons, the administrator notices, the first-run checklist) asks the
// same firewall, and tests put stand-ins in their place. Any thread; the hooks
// are guarded by one mutex.
#pragma once

#include <functional>
#include <vector>

#include "fout/fout.h"
#include "platform/firewall.h"

namespace orvanta::web {

// The desk's firewall rule. Defaults: the machine's firewall (firewall::Systeem()).
struct FirewallHaken {
    std::function<Uitkomst<bool>()> bestaat;
    std::function<Leeg(const std::vector<int>&)> open;
    std::function<Leeg()> sluit;
};
FirewallHaken firewallHaken();
// Replaces the hooks; a hook left empty falls back to the real firewall.
void zetFirewallHaken(FirewallHaken haken);
// The rule's state as the checklist and the notices read it: unknown when it cannot be read.
platform::FirewallState firewallStaat();

}  // namespace orvanta::web
