#include "web/firewallhaken.h"

#include <mutex>

#include "firewall/firewall.h"
#include "store/store.h"
#include "store/toestand.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The hooks of one desk (Server::staat); an empty hook: the real firewall.
struct FirewallStaat {
    std::mutex mu;
    FirewallHaken haken;  // guarded by mu
};

}  // namespace

FirewallHaken firewallHaken(const Server& s) {
    auto& staat = s.staat<FirewallStaat>();
    FirewallHaken h;
    {
        std::lock_guard slot(staat.mu);
        h = staat.haken;
    }
    if (!h.bestaat) h.bestaat = [] { return firewall::Systeem().Bestaat(); };
    if (!h.open) h.open = [](const std::vector<int>& p) { return firewall::Systeem().Open(p); };
    if (!h.sluit) h.sluit = [] { return firewall::Systeem().Sluit(); };
    return h;
}

void zetFirewallHaken(const Server& s, FirewallHaken h) {
    auto& staat = s.staat<FirewallStaat>();
    std::lock_guard slot(staat.mu);
    staat.haken = std::move(h);
}

platform::FirewallState firewallStaat(const Server& s) {
    auto bestaat = firewallHaken(s).bestaat();
    if (!bestaat) return platform::FirewallState::unknown;
    return *bestaat ? platform::FirewallState::open : platform::FirewallState::closed;
}

void bewaarFirewallFout(const Server& s, const Fout& f) {
    const std::string_view code = f.tekst() == firewall::VerhoogdNodig ? "https.firewall_verhoogd_nodig" : "";
    store::LogBijFout(store::ZetToestandFout(s.db(), store::toestand::Firewall, f, code), "toestand van de firewall");
}

}  // namespace orvanta::web
