// Administrator notices: the short warnings the page frame shows above the
// content of every page to users who may manage the settings (a fallen-back
// port, a failed backup, a restore waiting for the next start, no retention period, an unannounced proxy, HTTPS
// trouble, an uploaded certificate about to expire, HTTPS on the reserve port,
// a closed firewall, a mail the desk could not deliver).
//
// Built afresh for every page view; nothing is kept. Any handler thread may
// call these functions. They never fail: a notice whose source cannot be read
// (an unreadable certificate) is left out.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firewall.h"
#include "template/template.h"

namespace orvanta::i18n {
class Catalogus;
}
namespace orvanta::store {
class Store;
}

namespace orvanta::web {

class Server;

// One notice as the frame shows it.
struct beheerMelding {
    std::string Tekst;
    bool Ernstig = false;    // the alarm colour; else the warning colour
    std::string Actie;       // address a small form posts to; no form when empty
    std::string Waarde;      // the field "actie" of the action button
    std::string ActieTekst;  // the action button's caption
    std::string Weg;         // when set, a second button posts "actie" with this value ("not now")
    std::string Link;        // address of a link button; none when empty
    std::string LinkTekst;
    bool operator==(const beheerMelding&) const = default;
};

// What the notices read of the running program besides the settings.
struct MeldingOmstandigheden {
    bool proxyGezien = false;  // a forwarded request arrived in the last 24 hours
    int httpPoort = 0;         // the port the desk listens on
    int httpsPoort = 0;        // the running HTTPS listener's port; 0 when none runs
    // The state of the desk's firewall rule; asked only while `firewall_vraag` is "1".
    // Empty: the notice is left out.
    std::function<platform::FirewallState()> firewall;
    // Whether the route behind the notice's buttons exists; without it the notice has none.
    bool firewallRoute = false;
    // The page shows the backup's state itself (the settings' backup section): a failed
    // backup is said there, not again above it.
    bool backupOpPagina = false;
    std::chrono::system_clock::time_point nu = std::chrono::system_clock::now();
};

// The page-data key by which a page says that it shows the backup's state itself.
inline constexpr std::string_view kBackupOpPagina = "BackupOpPagina";

// Fewer days than this before the uploaded certificate ends bring up its notice.
inline constexpr std::chrono::days kCertificaatWaarschuwing{21};
// The port HTTPS falls back to when 443 is taken.
inline constexpr int kHTTPSReservePoort = 8443;

// Where the notice of a waiting restore posts to withdraw it.
inline constexpr std::string_view kHerstelIntrekken = "/instellingen/backup/terugzetten/intrekken";

// A backup's name (its date, "2026-03-02") as the pages show a date; a name
// that is no date comes back unchanged.
std::string backupDatum(store::Store& db, std::string_view naam);

// The last failed delivery of a mail the desk sent, as its notice and the SMTP card say
// it: which kind of mail, when, and the class of the failure; empty while the last
// delivery went well.
std::string verzendFoutTekst(store::Store& db, const i18n::Catalogus& talen, std::string_view taal);

// The notices whose condition holds, in their fixed order, with every text in
// `taal` (the port fallback's own stored text excepted).
std::vector<beheerMelding> bouwBeheerMeldingen(store::Store& db, const i18n::Catalogus& talen, std::string_view taal,
                                               const MeldingOmstandigheden& o);

// The port of the running HTTPS listener; 0 when none runs (Server::HTTPSPoort).
int HTTPSPoort(const Server& s);

// The notices for a page in `taal`, from the server's own state: the proxy
// sign, its ports and the firewall check the first-run checklist uses; without a
// failed backup's notice on a page that shows the backup's state itself.
std::vector<beheerMelding> beheerMeldingen(const Server& s, std::string_view taal, bool backupOpPagina = false);

// The same as page data for the frame's "Beheermeldingen".
tmpl::List beheerMeldingenData(const Server& s, std::string_view taal, bool backupOpPagina = false);

}  // namespace orvanta::web
