// The network part of the settings: saving the HTTP port, restarting the
// service, the firewall buttons, the section's data, and the port and address
// helpers the HTTPS page shares.
//
// The firewall and the restart are reached through replaceable hooks, so that
// every caller (these handlers, the administrator notices, the first-run
// checklist) asks the same firewall, and tests put stand-ins in their place.
// Handlers run on the request threads; the hooks are guarded by one mutex.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "platform/firewall.h"
#include "template/template.h"
#include "web/firewallhaken.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::web {

class Server;

void routesNetwerk(Server& s);

// Restarts the running service: stops the program and lets the service manager
// start it again. Empty while the program runs on the console; then no restart
// is offered and a restart request is refused. Set on the desk by the service start.
std::function<void()> HerstartDienst(const Server& s);
void zetHerstartDienst(const Server& s, std::function<void()> herstart);

// At start: places the firewall rule again, for the running port alone, when the
// desk opened it (`firewall_regel` is "1"): nftables forgets its tables at a
// reboot, and after a port change the rule also let in the port of before the
// restart. A failure is logged; the desk runs on.
void herstelFirewall(const Server& s);

// The ports the firewall rule must admit when plain HTTP runs on `poort`: that
// port; with HTTPS (`https_bron` set) also its port (`httpsPoort` of the running
// listener, else `https_poort`, else 443); with Let's Encrypt checked over HTTP
// also 80.
std::vector<int> firewallPoorten(store::Store& db, int poort, int httpsPoort);
// "http://<host of the request>:<poort>/"; an IPv6 host in square brackets.
std::string adresMetPoort(const http::Request& r, int poort);
// Whether a listener can open on `poort` at `adres` (it is opened and closed again).
[[nodiscard]] Leeg poortVrij(int poort, const std::string& adres = "0.0.0.0");

// The section's data for the settings page (key "Netwerk").
tmpl::Map netwerkData(const Server& s, const http::Request& r);

// Whether `getypt` differs from the port the network section shows (the stored one, else the running one).
bool poortGewijzigd(const Server& s, std::string_view getypt);

// What storing a typed port gave: the query that reports it on the settings page
// ("melding=poort", or "fout=" poort, poortbezet with its "bericht", firewall or opslaan),
// or `geenRecht` when the change needs a right the user lacks (nothing is stored then).
struct PoortUitslag {
    std::string query;
    bool geenRecht = false;
};
// Stores the port typed in the network section and, when `firewallMee`, opens the firewall
// for it. Shared by the section's own post and the settings page's save.
PoortUitslag bewaarPoort(const Server& s, const http::Request& r, std::string_view getypt, bool firewallMee);

// POST "/instellingen/netwerk": "poort", "firewall_mee".
void netwerkOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/herstart": the waiting page, then the restart one second later.
void herstarten(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/firewall": "actie" is "open", "sluit" or "later".
void firewallActie(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
