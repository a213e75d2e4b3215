/*
 * Gives each desk a complete set of firewall hooks and turns their answers into a state and a
 * status record. firewallHaken copies the stored hooks, fills the empty ones and guards the two
 * that change the rule. firewallStaat asks through that set, and bewaarFirewallUitkomst records
 * how a change ended.
 */
#include "web/firewallhaken.h"

#include <mutex>

#include "firewall/firewall.h"
#include "net/outside.h"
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
        // Only the copy happens under the lock; the hooks themselves run later, without it.
        std::lock_guard slot(staat.mu);
        h = staat.haken;
    }
    if (!h.tegenhoudt)
        h.tegenhoudt = h.bestaat ? std::function<Uitkomst<bool>()>([] { return Uitkomst<bool>(true); })
                                 : [] { return firewall::Systeem().Tegenhoudt(); };
    if (!h.bestaat) h.bestaat = [] { return firewall::Systeem().Bestaat(); };
    if (!h.open) h.open = [](const std::vector<int>& p) { return firewall::Systeem().Open(p); };
    if (!h.sluit) h.sluit = [] { return firewall::Systeem().Sluit(); };
    // A change runs the firewall's programs, a stand-in too: the request threads' mark
    // refuses it, so a route that changes the rule without a lane fails in its tests.
    h.open = [open = std::move(h.open)](const std::vector<int>& p) -> Leeg {
        // Checked at each call, not when the hooks are fetched; a refusal returns before the rule
        // is touched.
        PROBEER(net::WaitAllowed(net::Wait::program, "firewall"));
        return open(p);
    };
    h.sluit = [sluit = std::move(h.sluit)]() -> Leeg {
        PROBEER(net::WaitAllowed(net::Wait::program, "firewall"));
        return sluit();
    };
    return h;
}

void zetFirewallHaken(const Server& s, FirewallHaken h) {
    auto& staat = s.staat<FirewallStaat>();
    std::lock_guard slot(staat.mu);
    staat.haken = std::move(h);
}

platform::FirewallState firewallStaat(const Server& s) {
    const FirewallHaken h = firewallHaken(s);
    auto bestaat = h.bestaat();
    if (!bestaat) return platform::FirewallState::unknown;
    // An existing rule is open without asking `tegenhoudt`. Only an absent one needs that second
    // answer: true gives closed, false gives unblocked.
    if (*bestaat) return platform::FirewallState::open;
    auto tegen = h.tegenhoudt();
    if (!tegen) return platform::FirewallState::unknown;
    return *tegen ? platform::FirewallState::closed : platform::FirewallState::unblocked;
}

void bewaarFirewallUitkomst(const Server& s, const Leeg& gedaan) {
    if (gedaan) {
        store::LogBijFout(store::ZetToestand(s.db(), store::toestand::Firewall, store::ToestandSoort::ok, ""),
                          "toestand van de firewall");
        return;
    }
    const Fout& f = gedaan.error();
    // Only this exact error text gets its own code; any other failure passes an empty one.
    const std::string_view code = f.tekst() == firewall::VerhoogdNodig ? "https.firewall_verhoogd_nodig" : "";
    store::LogBijFout(store::ZetToestandFout(s.db(), store::toestand::Firewall, f, code), "toestand van de firewall");
}

}  // namespace orvanta::web
