#include "web/firewallhaken.h"

#include <mutex>

#include "firewall/firewall.h"

namespace orvanta::web {

namespace {

std::mutex hakenMu;
FirewallHaken haken;  // guarded by hakenMu; an empty hook: the real firewall

}  // namespace

FirewallHaken firewallHaken() {
    FirewallHaken h;
    {
        std::lock_guard slot(hakenMu);
        h = haken;
    }
    if (!h.bestaat) h.bestaat = [] { return firewall::Systeem().Bestaat(); };
    if (!h.open) h.open = [](const std::vector<int>& p) { return firewall::Systeem().Open(p); };
    if (!h.sluit) h.sluit = [] { return firewall::Systeem().Sluit(); };
    return h;
}

void zetFirewallHaken(FirewallHaken h) {
    std::lock_guard slot(hakenMu);
    haken = std::move(h);
}

platform::FirewallState firewallStaat() {
    auto bestaat = firewallHaken().bestaat();
    if (!bestaat) return platform::FirewallState::unknown;
    return *bestaat ? platform::FirewallState::open : platform::FirewallState::closed;
}

}  // namespace orvanta::web
