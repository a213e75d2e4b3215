/*
 * Manages the port on which the desk listens, the firewall rule that goes with it and the restart
 * that puts a new port to use. Three ports must be kept apart: the one the running process listens
 * on, the one saved in the settings, and the one just typed; after a save the first two differ
 * until the restart. bewaarPoort checks and saves the port and may adjust the rule, while
 * firewallActie opens or closes the rule on its own. Both work out the ports with firewallPoorten
 * and record the outcome, also when the firewall refuses. The restart itself is a function that is
 * set from outside and kept for each desk under a lock.
 */
#include "web/beheer/netwerk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "firewall/firewall.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/beheermeldingen.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The restart of one desk (Server::staat).
struct Herstart {
    // Held only while the function is set or copied, never while it runs.
    std::mutex mu;
    std::function<void()> haak;  // guarded by mu
};

constexpr std::string_view kGeenRecht = "Je mag de instellingen niet beheren.";

// When this returns false the refusal has already been written, so the caller has to return
// without writing anything more.
bool magInstellingen(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    return magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), kGeenRecht);
}

// Settings the posts write; a failed write is logged and answered with 500.
// The first-run firewall question is answered: the rule was made, or put off.
Leeg firewallVraagBeantwoord(store::Store& db) {
    return store::ZetToestandWaarde(db, store::toestand::Start, store::startwaarde::FirewallVraag, "0");
}

// Returns false after it has answered with the error itself; the handler must then stop, or a
// second answer would follow the first.
bool zet(const Server& s, http::ResponseWriter& w, const store::InstellingDef& def, std::string_view waarde) {
    auto gezet = s.db().ZetInstelling(def, waarde);
    if (gezet) return true;
    storeFout(w, gezet.error(), "instelling " + std::string(def.sleutel) + " bewaren");
    return false;
}

// Where a firewall button sends the browser back to: the page it sat on (the
// Referer's path without query or fragment) when that page is on this desk's
// own host, else the network section.
std::string terugAdres(const http::Request& r) {
    std::string_view ref = r.headers.Get("Referer");
    if (size_t schema = ref.find("://"); schema != std::string_view::npos) {
        const size_t begin = schema + 3;
        size_t pad = ref.find_first_of("/?#", begin);
        if (pad == std::string_view::npos) pad = ref.size();
        std::string_view pd = ref.substr(pad);
        pd = pd.substr(0, pd.find_first_of("?#"));
        // The path must start with one slash: a browser reads "//name" as the address of another
        // host. A Referer without any path leaves an empty one, and falls back to the network
        // section.
        if (text::ToLower(ref.substr(begin, pad - begin)) == text::ToLower(r.host) && pd.starts_with('/') &&
            !pd.starts_with("//"))
            return std::string(pd);
    }
    return "/instellingen#netwerk";
}

}  // namespace

// ---- hooks ---------------------------------------------------------------------------------------

std::function<void()> HerstartDienst(const Server& s) {
    auto& herstart = s.staat<Herstart>();
    // Returns a copy made under the lock, so the caller can run it later without holding the lock,
    // also when another thread sets a new one meanwhile. An empty function means that this desk
    // cannot restart itself.
    std::lock_guard slot(herstart.mu);
    return herstart.haak;
}

void zetHerstartDienst(const Server& s, std::function<void()> herstart) {
    auto& staat = s.staat<Herstart>();
    std::lock_guard slot(staat.mu);
    staat.haak = std::move(herstart);
}

// ---- helpers -------------------------------------------------------------------------------------

std::vector<int> firewallPoorten(store::Store& db, int poort, int httpsPoort) {
    // The port passed in is always in the list, and first. For example, 8484 with HTTPS set to
    // 8443 and Let's Encrypt without the DNS check gives 8484, 8443 and 80; with no HTTPS source
    // it is 8484 alone.
    std::vector<int> poorten{poort};
    const std::string bron = db.Instelling(store::inst::HttpsBron);
    if (bron.empty()) return poorten;
    int https = httpsPoort;
    // When the caller has no running HTTPS port to pass, the saved one is used, so that the rule
    // already covers it.
    if (https <= 0) https = static_cast<int>(db.Getal(store::inst::HttpsPoort));
    poorten.push_back(https);
    // The HTTP check of Let's Encrypt comes in on port 80.
    if (bron == "letsencrypt" && db.Instelling(store::inst::HttpsLeControle) != "dns" && poort != 80)
        poorten.push_back(80);
    return poorten;
}

std::string adresMetPoort(const http::Request& r, int poort) {
    std::string_view host = r.host;
    if (host.starts_with('[')) {
        // "[::1]:8484" or "[::1]": the address between the brackets.
        size_t sluit = host.find(']');
        // Without a closing bracket only the opening one is dropped, and the rest is kept as the
        // address.
        host = sluit == std::string_view::npos ? host.substr(1) : host.substr(1, sluit - 1);
    } else if (size_t dubbel = host.find(':'); dubbel != std::string_view::npos && host.rfind(':') == dubbel) {
        host = host.substr(0, dubbel);  // one colon: name or IPv4 address and a port
    }
    std::string uit = "http://";
    if (host.find(':') != std::string_view::npos)
        uit += "[" + std::string(host) + "]";
    else
        uit += host;
    return uit + ":" + std::to_string(poort) + "/";
}

// Finds out by trying: it binds and listens on the address for a moment and closes again. That
// also catches a port this process may not open, which a look at the ports in use would miss. Only
// IPv4 addresses are accepted.
Leeg poortVrij(int poort, const std::string& adres) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(poort));
    // Port 0 has to be refused here, because the system would take it as a request for any free
    // port and the bind would succeed. The cast above may cut off a larger number, but this test
    // stops such a port before it is used.
    if (poort < 1 || poort > 65535 || ::inet_pton(AF_INET, adres.c_str(), &sa.sin_addr) != 1)
        return fout("ongeldig adres " + adres + ":" + std::to_string(poort), FoutSoort::ongeldig);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fout(std::string("socket: ") + std::strerror(errno));
    // As the listener itself does: a port with only closed connections in TIME_WAIT is free.
    int aan = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &aan, sizeof aan);
    std::string fouttekst;
    // The reason is turned into text at once, since the close below can overwrite errno.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        fouttekst = std::string("bind: ") + std::strerror(errno);
    else if (::listen(fd, 1) != 0)
        fouttekst = std::string("listen: ") + std::strerror(errno);
    // The socket is closed on every path, and a failing close counts only when nothing went wrong
    // before it, so the first cause is the one reported.
    if (::close(fd) != 0 && fouttekst.empty()) fouttekst = std::string("close: ") + std::strerror(errno);
    if (!fouttekst.empty()) return fout("listen tcp " + adres + ":" + std::to_string(poort) + ": " + fouttekst);
    return {};
}

void herstelFirewall(const Server& s) {
    // Only a rule that was asked for and saved as "1" is put back; a desk that never opened the
    // firewall, or closed it, is left as it is.
    if (s.db().Instelling(store::inst::FirewallRegel) != "1") return;
    const Leeg open = firewallHaken(s).open(firewallPoorten(s.db(), s.Poort(), HTTPSPoort(s)));
    bewaarFirewallUitkomst(s, open);
    if (open) log::Line("firewallregel geplaatst voor poort " + std::to_string(s.Poort()));
}

// What the page says of the firewall: only what was read (an unreadable rule set is no closed one).
std::string_view firewallTekst(platform::FirewallState staat) {
    // The cases are written out without a default, so a compiler can warn when a state is added.
    // The unknown state, and a value outside the list, end at the text below the switch.
    switch (staat) {
        case platform::FirewallState::open:
            return "instellingen.firewall_open";
        case platform::FirewallState::closed:
            return "instellingen.firewall_dicht";
        case platform::FirewallState::unblocked:
            return "instellingen.firewall_geen";
        case platform::FirewallState::unknown:
            break;
    }
    return "instellingen.firewall_onbekend";
}

tmpl::Map netwerkData(const Server& s, const http::Request& r) {
    store::Store& db = s.db();
    const int poort = s.Poort();
    // A saved port of 0 or less means that none was chosen, and then the running port counts as
    // the chosen one. That way a fresh desk does not ask for a restart.
    const int ingesteld =
        static_cast<int>(db.Getal(store::inst::Poort)) > 0 ? static_cast<int>(db.Getal(store::inst::Poort)) : poort;
    tmpl::Map d;
    d["Poort"] = int64_t{poort};
    d["IngesteldePoort"] = int64_t{ingesteld};
    // After start-up fell back, the notice explains it: no restart box.
    d["HerstartNodig"] = ingesteld != poort && store::ToestandFoutCode(db, store::toestand::Poort).empty();
    d["FirewallOndersteund"] = true;
    const platform::FirewallState firewall = firewallStaat(s);
    d["FirewallOpen"] = firewall == platform::FirewallState::open;
    d["FirewallTekst"] = std::string(firewallTekst(firewall));
    // Lets the page know whether a restart function was set; without one herstarten only sends the
    // browser back with an error.
    d["KanHerstarten"] = static_cast<bool>(HerstartDienst(s));
    d["Adres"] = adresMetPoort(r, poort);
    d["HTTPSBron"] = db.Instelling(store::inst::HttpsBron);
    d["HTTPSAdres"] = HTTPSPoort(s) > 0 ? s.httpsAdres(r) : std::string();
    d["NieuwAdres"] = adresMetPoort(r, ingesteld);
    return d;
}

// ---- handlers ------------------------------------------------------------------------------------

void routesNetwerk(Server& s) {
    // The right is asked at the door here, and again by the handler itself. The restart route
    // below names no right at the door, so there the check in the handler is the one that counts.
    moet(s.route("POST /instellingen/netwerk", Bewaking::agent, Baan::onderhoud, DeurRecht{"instellingen.beheren"},
                 op(s, netwerkOpslaan)));
    moet(s.route("POST /instellingen/herstart", Bewaking::agent, Baan::verzoek, op(s, herstarten)));
    moet(s.route("POST /instellingen/firewall", Bewaking::agent, Baan::onderhoud, DeurRecht{"instellingen.beheren"},
                 op(s, firewallActie)));
}

bool poortGewijzigd(const Server& s, std::string_view getypt) {
    const int64_t ingesteld = s.db().Getal(store::inst::Poort) > 0 ? s.db().Getal(store::inst::Poort) : s.Poort();
    // Text that is no number parses to nothing, and nothing is unequal to any port, so bad input
    // counts as a change. " 8484 " is trimmed first and equals a saved 8484.
    return text::ParseInt(text::Trim(getypt), text::Sign::none) != ingesteld;
}

// Goes through range, right, a trial of the port, saving, and then the firewall, and stops at the
// first step that fails. The answer is the query for the redirect, or geenRecht when the person
// may not change the port; nothing has been saved in that case.
PoortUitslag bewaarPoort(const Server& s, const http::Request& r, std::string_view getypt, bool firewallMee) {
    auto poort = text::ParseInt(text::Trim(getypt), text::Sign::none);
    if (!poort || *poort < 1 || *poort > 65535) return {"fout=poort"};
    const int nieuw = static_cast<int>(*poort);
    // Compared with the running port, not the saved one. It decides whether the port must be tried
    // and whether the rule needs a second port.
    const bool anders = nieuw != s.Poort();
    store::Store& db = s.db();
    // Read before the new value is saved, because the test for a change taken back further down
    // needs the old one.
    const std::string vorige = db.Instelling(store::inst::Poort);
    // The port decides where every colleague reaches the desk: only the role its setting names changes it.
    if (anders || vorige != std::to_string(nieuw)) {
        const auto mag = store::MagInstelling(db, store::inst::Poort, s.gebruikerUit(r));
        store::LogBijFout(mag, "recht op de poort");
        if (!mag) return {"fout=opslaan"};
        if (!*mag) return {.geenRecht = true};
    }
    // The running port is not tried: the desk itself is listening on it, so the trial would fail.
    if (anders) {
        if (auto vrij = poortVrij(nieuw, s.luisterAdres()); !vrij) {
            // The system's reason is a library's English: it goes to the log.
            log::Line("poort " + std::to_string(nieuw) + " is niet te gebruiken: " + vrij.error().tekst());
            const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
            const std::string tekst = s.talen().T(taal, "instellingen.poort_reden", {{"poort", std::to_string(nieuw)}});
            return {"fout=poortbezet&bericht=" + eenmaligBewaren(s, r, tekst)};
        }
    }
    auto bewaar = [&](const store::InstellingDef& def, std::string_view waarde) {
        auto gezet = db.ZetInstelling(def, waarde);
        store::LogBijFout(gezet, "instelling " + std::string(def.sleutel) + " bewaren");
        return gezet.has_value();
    };
    if (!bewaar(store::inst::Poort, std::to_string(nieuw))) return {"fout=opslaan"};
    s.audit(r, "netwerk.poort", "instelling", 0, std::to_string(nieuw));

    // Until the restart the desk listens on the running port: the rule keeps that port open
    // and adds the new one, so that colleagues reach the desk before and after the restart.
    std::vector<int> poorten = firewallPoorten(db, s.Poort(), HTTPSPoort(s));
    // The new port may already be in the list, for instance when it equals the HTTPS port, and is
    // then not added twice. Moving from 8484 to 9000 without HTTPS gives 8484 and 9000.
    if (anders && std::find(poorten.begin(), poorten.end(), nieuw) == poorten.end()) poorten.push_back(nieuw);
    // A change taken back before the restart takes the new port out of the desk's rule again.
    const bool terug = !anders && !vorige.empty() && vorige != std::to_string(nieuw) &&
                       db.Instelling(store::inst::FirewallRegel) == "1";
    if ((anders && firewallMee) || terug) {
        // The port stays saved when the firewall refuses: only the rule is missing.
        const Leeg open = firewallHaken(s).open(poorten);
        bewaarFirewallUitkomst(s, open);
        if (!open) return {"fout=firewall"};
        const Leeg beantwoord = firewallVraagBeantwoord(db);
        store::LogBijFout(beantwoord, "firewallvraag beantwoorden");
        if (!beantwoord || !bewaar(store::inst::FirewallRegel, "1")) return {"fout=opslaan"};
        s.audit(r, "firewall.open", "instelling", 0, std::to_string(nieuw));
    }
    return {"melding=poort"};
}

void netwerkOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magInstellingen(s, w, r)) return;
    if (!leesFormulier(r, w)) return;
    // The firewall box counts as ticked for any value that is not empty; a browser leaves an
    // unticked box out of the form.
    const PoortUitslag uit = bewaarPoort(s, r, r.FormValue("poort"), !r.FormValue("firewall_mee").empty());
    if (uit.geenRecht) return http::Error(w, i18n::foutmelding::AlleenBeheerder, 403);
    naar(w, r, "/instellingen?" + uit.query + "#netwerk");
}

void herstarten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magInstellingen(s, w, r)) return;
    // Without a restart function nothing may be announced, so this is settled before the page is
    // written.
    auto herstart = HerstartDienst(s);
    if (!herstart) return naar(w, r, "/instellingen?fout=herstart#netwerk");
    const int ingesteld = static_cast<int>(s.db().Getal(store::inst::Poort));
    // The saved port is where the desk should listen after the restart, so the page sends the
    // browser there and not to the port it came in on.
    const int poort = ingesteld > 0 ? ingesteld : s.Poort();
    // Escaped once for all three places, two attributes and one piece of text. The address holds
    // the host name from the request, which must not end up in the page as markup.
    const std::string adres = tmpl::EscapeHtml(adresMetPoort(r, poort) + "instellingen#netwerk");
    s.audit(r, "service.herstart", "instelling", 0, "");

    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    // The browser waits 12 seconds before it moves on: the restart starts only after one second,
    // and the desk then has to come up again. The link is there for those who do not want to wait.
    w.Write(
        "<!doctype html>\n<html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Herstarten · Orvanta</title>"
        "<link rel=\"stylesheet\" href=\"/static/app.css\">"
        "<meta http-equiv=\"refresh\" content=\"12;url=" +
        adres +
        "\"></head><body><main class=\"herstart\"><h1>Orvanta herstart</h1>"
        "<p>Over een paar seconden ga je vanzelf naar het nieuwe adres:</p><p><a href=\"" +
        adres + "\">" + adres +
        "</a></p><p>Lukt dat niet, dan draait Orvanta weer op de oude poort; zie de melding bovenaan "
        "Instellingen.</p></main></body></html>\n");
    // Sends the page out now. Without it the answer could still be in a buffer when the restart
    // begins.
    w.Flush();
    // The page reaches the browser before the process goes down.
    std::thread([herstart] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Works on its own copy of the function: this thread outlives the handler, so it may not
        // touch the request or the answer.
        herstart();
    }).detach();
}

void firewallActie(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magInstellingen(s, w, r)) return;
    if (!leesFormulier(r, w)) return;
    const std::string terug = terugAdres(r);

    const std::string actie = r.FormValue("actie");
    // Starts out as success, so "later" and an unknown action both end in the redirect back; only
    // a refusal by the firewall changes it.
    Leeg gedaan;
    if (actie == "open") {
        // Made for the ports of the running desk. A saved port that waits for a restart is not in
        // this list; bewaarPoort is what adds that one.
        gedaan = firewallHaken(s).open(firewallPoorten(s.db(), s.Poort(), HTTPSPoort(s)));
        bewaarFirewallUitkomst(s, gedaan);
        if (gedaan) {
            if (auto b = firewallVraagBeantwoord(s.db()); !b)
                return storeFout(w, b.error(), "firewallvraag beantwoorden");
            // Saved only once the rule is really there. This is the value that makes
            // herstelFirewall put the rule back, so it may not be "1" after a refusal.
            if (!zet(s, w, store::inst::FirewallRegel, "1")) return;
            s.audit(r, "firewall.open", "instelling", 0, std::to_string(s.Poort()));
        }
    } else if (actie == "later") {
        // Putting it off only ends the first-run question; neither the rule nor its setting is
        // touched.
        if (auto b = firewallVraagBeantwoord(s.db()); !b) return storeFout(w, b.error(), "firewallvraag beantwoorden");
    } else if (actie == "sluit") {
        gedaan = firewallHaken(s).sluit();
        bewaarFirewallUitkomst(s, gedaan);
        if (gedaan) {
            // Set to "0" only after the rule was removed; otherwise herstelFirewall would open the
            // firewall again.
            if (!zet(s, w, store::inst::FirewallRegel, "0")) return;
            s.audit(r, "firewall.dicht", "instelling", 0, "");
        }
    }
    if (!gedaan) return naar(w, r, "/instellingen?fout=firewall#netwerk");
    naar(w, r, terug);
}

}  // namespace orvanta::web
