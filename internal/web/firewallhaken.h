// The desk's firewall rule through replaceable hooks, so that every caller (the
// network buttons, the administrator notices, the first-run checklist) asks the
// same firewall, and tests put stand-ins in their place. Each desk (`Server`)
// holds its own hooks; any thread.
#pragma once

#include <functional>
#include <vector>

#include "fout/fout.h"
#include "platform/firewall.h"

namespace orvanta::web {

class Server;

// The desk's firewall rule. Defaults: the machine's firewall (firewall::Systeem()).
struct FirewallHaken {
    std::function<Uitkomst<bool>()> bestaat;
    // Whether the firewall holds inbound traffic back at all. Empty beside a stand-in
    // `bestaat`: yes; both empty: the machine's firewall.
    std::function<Uitkomst<bool>()> tegenhoudt;
    std::function<Leeg(const std::vector<int>&)> open;
    std::function<Leeg()> sluit;
};
// The desk's hooks, each empty one filled with the machine's firewall.
FirewallHaken firewallHaken(const Server& s);
// Replaces the desk's hooks; a hook left empty falls back to the real firewall.
void zetFirewallHaken(const Server& s, FirewallHaken haken);
// Keeps the outcome of a change of the rule in the status record toestand::Firewall: a
// success as such, a refusal for lack of rights under its own code, any other by its kind;
// the tool's words go to the log. An error of the record's own write is logged.
void bewaarFirewallUitkomst(const Server& s, const Leeg& gedaan);

// The rule's state as the checklist and the notices read it: unknown when it cannot be
// read, unblocked when the rule is absent but nothing holds traffic back.
platform::FirewallState firewallStaat(const Server& s);

}  // namespace orvanta::web
