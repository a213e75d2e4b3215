// The desk's web application: the one `Server` object, the request chain every
// request passes, the security layer and the route table.
//
// Order of the chain, outermost first: the body cap (asked by the HTTP server after
// the head, before any body byte) and the lane of the route (asked once the body is
// read, of a request that passes the route's door: `VulServerOpties`), the HTTPS redirect, the
// slow-request log, the security layer (headers, limiter, form token), the
// error-page layer, the route table with its guards, the handler.
//
// Wiring (the program shell):
//
//     auto web = web::Nieuw(*db, dataMap, poort, {.versie = versie(), .gebieden = web::alleGebieden});
//     http::ServerOptions o;
//     web->VulServerOpties(o);
//     http::Server server(web->Handler(), o);
//     ... listen ...; web->ZetPoort(inGebruik);
//
// Routes are registered only while the object is being built (or by a test
// before the HTTP server serves): Server::routes() (routes.cpp) adds the fixed
// ones, then each area of the desk given in Opties::gebieden adds its own with
// `route` and the guards the route table gives (gebieden.h). After that the object is read-only; every method may be
// called from any handler thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "http/router.h"
#include "i18n/catalogus.h"
#include "store/apitoken.h"
#include "store/gebruiker.h"
#include "store/store.h"
#include "store/ticket.h"
#include "template/template.h"
#include "tlscert/tlscert.h"
#include "web/baan.h"
#include "web/eenmalig.h"
#include "web/hub.h"
#include "web/taken.h"
#include "web/vertraging.h"

namespace orvanta::http {
class Server;
}
namespace orvanta::notify {
class Postrij;
}
namespace orvanta::acme {
class DNSProvider;
struct Termijn;
}  // namespace orvanta::acme

namespace orvanta::web {

// Request-body caps in bytes.
inline constexpr uint64_t kCapAlgemeen = 2ull << 20;   // no session
inline constexpr uint64_t kCapMeld = 12ull << 20;      // no session, "/meld"
inline constexpr uint64_t kCapIngelogd = 40ull << 20;  // "/api/" and every signed-in user
inline constexpr uint64_t kCapImport = 600ull << 20;   // signed in, the sovereignty import
inline constexpr std::string_view kImportPad = "/instellingen/soevereiniteit/importeren";
inline constexpr uint64_t kCapCsvUpload = 51ull << 20;  // signed in, the CSV upload: a 50 MiB file and its form
inline constexpr std::string_view kCsvUploadPad = "/koppelingen/csv/upload";

// Time and disk that one client's requests may hold. Everyone's head comes within
// kKopTijd. A signed-in user's body may take kLichaamTijdIngelogd; anyone else's
// takes kLichaamTijdAnoniem plus a second for every kMinTempoAnoniem bytes that came.
// Bodies waiting on disk: per address and in all, for anonymous and signed-in clients
// apart (an anonymous address holds four full reports; a user two full imports).
inline constexpr std::chrono::seconds kKopTijd{10};
inline constexpr std::chrono::minutes kLichaamTijdIngelogd{30};
inline constexpr std::chrono::seconds kLichaamTijdAnoniem{10};
inline constexpr uint64_t kMinTempoAnoniem = 8ull << 10;
inline constexpr uint64_t kOpslagPerAdresAnoniem = 4 * kCapMeld;
inline constexpr uint64_t kOpslagTotaalAnoniem = 512ull << 20;
inline constexpr uint64_t kOpslagPerAdresIngelogd = 2 * kCapImport;
inline constexpr uint64_t kOpslagTotaalIngelogd = 6ull << 30;

// The guards of a route, outermost first. Only these combinations exist.
enum class Bewaking {
    open,      // no guard
    apiAuth,   // a valid API token, counted per token
    agent,     // requireAgent
    alsAgent,  // requireAgent, alsAgent
    ticket,    // requireAgent, alsAgent, ticketToegang
};
std::string_view BewakingNaam(Bewaking b);

// One registered route, as the table test and the manual list them.
struct Route {
    std::string patroon;
    Bewaking bewaking;
    Baan baan;
    // What its door asks of the signed-in user besides the guard (DeurRecht); empty: nothing.
    std::string recht;
};

// The right that the door of a lane's route asks before the request may queue:
// "beheerder" for the administrator role, else a right of the rights table
// (store::Mag). The handler asks the same; a user without it is answered by the
// handler at once, on the request threads, and never waits in the lane.
struct DeurRecht {
    std::string_view naam;
};

// A handler behind `apiAuth`: it receives the token's record.
using APIHandler = std::function<void(http::Request&, http::ResponseWriter&, const store::APIToken&)>;

// A monotonic clock, replaceable in tests.
using Klok = std::function<std::chrono::steady_clock::time_point()>;

class Server;
struct httpsDienst;

// Where the HTTPS service listens and how often it looks at its certificate.
// Tests move the ports to free ones and shorten the rounds.
struct HTTPSOpties {
    std::string adres = "0.0.0.0";  // both the TLS and the port-80 listener
    int standaardPoort = 443;       // when `https_poort` is empty; the only port with a fallback
    int reservePoort = 8443;
    int poort80 = 80;  // Let's Encrypt's check over plain HTTP
    std::chrono::milliseconds eersteRonde = std::chrono::seconds(60);
    std::chrono::milliseconds ronde = std::chrono::hours(12);
    // Wall clock for the certificates' validity; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> nu;
};

struct Opties {
    std::string versie = "ontwikkel";  // the program version, shown by the detailed health answer
    Klok klok;                         // for the slow-request log; empty: the steady clock
    // Registers the areas' routes after the fixed ones: alleGebieden (gebieden.h) for the
    // whole desk. Empty: only the static files and the health answer, for tests of the chain.
    std::function<void(Server&)> gebieden;
    HubOpties hub;
    VertragingOpties vertraging;
    HTTPSOpties https;
    // The mail worker's wait before it tries a failed mail again (doubled for each further try).
    std::chrono::seconds mailOpnieuw{60};
};

// The request limiter: fixed windows per key, one per desk (`Server::begrenzer`),
// also used by the API token guard. Thread-safe.
class Begrenzer {
  public:
    using Tijd = std::chrono::steady_clock::time_point;
    // Counts one request for `sleutel`; false (not counted) when the window is full.
    bool toestaan(std::string_view sleutel, int limiet, std::chrono::seconds venster);
    bool toestaan(std::string_view sleutel, int limiet, std::chrono::seconds venster, Tijd nu);
    // Drops every window that ended before `nu`.
    void opruimen(Tijd nu);
    size_t aantalTellers() const;

  private:
    struct Teller {
        int aantal = 0;
        Tijd om;
    };
    mutable std::mutex mu_;
    std::map<std::string, Teller, std::less<>> tellers_;  // guarded by mu_
};

// The limiter row of a request: name, requests per window, window; an empty name for
// requests that are never counted ("/static/...").
struct LimietRij {
    std::string_view naam;
    int limiet = 0;
    std::chrono::seconds venster{0};
};
LimietRij limietRij(std::string_view method, std::string_view path);

// The security headers every answer of the security layer carries.
void zetVeiligheidsKoppen(http::Headers& h);

// Puts the hidden form-token field right after every POST form tag of `html`.
void zetTokenInFormulieren(std::string& html, const std::string& token);

// Whether a request is a page navigation by a browser (its plain-text errors become the styled page).
bool isNavigatie(const http::Request& r);
// The back link of the error page from the "Referer" header.
std::string terugLink(const http::Request& r);
// The token of an "Authorization: Bearer <token>" header; nothing without one.
std::optional<std::string_view> bearerToken(const http::Request& r);
// A duration as the slow-request log prints it: "2.2s", "1m3.25s", "1h2m0s" (rounded to milliseconds).
std::string duurTekst(std::chrono::nanoseconds d);
// The size of a file in bytes; 0 when it cannot be examined.
int64_t bestandsGrootte(const std::string& pad);

struct BewaakteBegrenzer;
// A new limiter with its clean-up task, for Nieuw.
std::shared_ptr<BewaakteBegrenzer> maakBegrenzer();

class Server : public std::enable_shared_from_this<Server> {
  public:
    // Use Nieuw.
    Server(store::Store& db, std::string dataMap, int poort, Opties opties);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The object's request entry: the whole chain.
    void ServeHTTP(http::Request& r, http::ResponseWriter& w) const;
    // ServeHTTP as a handler value for http::Server (keeps the object alive).
    http::Handler Handler();
    // Gives an HTTP server of this desk maxVerzoek as its body cap, `bekendeKlant`
    // with the time and disk limits below, the lanes of baan.h with `plaats` to
    // choose one, and `teDruk` for a full lane or a body over the disk budget. The
    // server may outlive this object: then it caps every body at 0 and uses no lane.
    void VulServerOpties(http::ServerOptions& o) const;
    // A signed-in user, or an API call with a valid token: the generous limits of
    // the HTTP server for a known client (VulServerOpties).
    bool bekendeKlant(const http::Request& r) const;
    // The body cap of a request (for every method: a GET body is capped too).
    uint64_t maxVerzoek(const http::Request& r) const;
    // Where a request runs: its route's lane, under the user (or token, or for an open
    // route the client address) that passed the route's door; the request threads for
    // every other request, refusals at the door included, which the guards answer there.
    http::Placement plaats(http::Request& r) const;
    // The answer to a request that there is no room for (its lane is full, or its body
    // would pass the disk budget): 503 with "Retry-After", as the desk's error page for a
    // page navigation.
    void teDruk(http::Request& r, http::ResponseWriter& w) const;

    // The port in use, known once the listener is open.
    void ZetPoort(int poort) { poort_.store(poort); }
    int Poort() const { return poort_.load(); }
    // The address the plain and the TLS listeners open on (Opties::https.adres).
    const std::string& luisterAdres() const { return opties_.https.adres; }
    // The desk's own base address as this server sees it (Let's Encrypt name, else the
    // machine's address with the port in use), without a trailing "/"; empty when unknown.
    // Nieuw hands it to the store, whose links use it while `publieke_url` is empty. For a
    // caller's link (`voorMelder`) under the desk's own authority: the plain HTTP address.
    std::string dienstAdres(bool voorMelder = false) const;

    // Registers a route with its guards and the lane its handler runs in: a handler
    // that waits on an outside service or does long work names a lane of its own.
    // Fails on a malformed pattern, one already registered or one that overlaps
    // another without being more specific.
    [[nodiscard]] Leeg route(std::string_view patroon, Bewaking bewaking, Baan baan, http::Handler h);
    // As route, for a lane's route whose handler asks a right of the user.
    [[nodiscard]] Leeg route(std::string_view patroon, Bewaking bewaking, Baan baan, DeurRecht recht, http::Handler h);
    [[nodiscard]] Leeg apiRoute(std::string_view patroon, Baan baan, APIHandler h);
    // Every registered route, in order of registration.
    const std::vector<Route>& Routes() const { return routes_; }

    // ---- who is asking
    // The user of a valid "or_sessie" cookie (the first one of that name).
    std::optional<store::Gebruiker> huidigeGebruiker(const http::Request& r) const;
    // The user a guard put into the request, else huidigeGebruiker, else an empty user (id 0).
    store::Gebruiker gebruikerUit(const http::Request& r) const;
    static void metGebruiker(http::Request& r, store::Gebruiker g);
    static const store::Gebruiker* gebruikerVan(const http::Request& r);
    // The client address (the last "X-Forwarded-For" element behind a trusted proxy).
    std::string clientIP(const http::Request& r) const;
    bool isHTTPS(const http::Request& r) const;
    void letOpProxy(const http::Request& r) const;
    // Whether a forwarded request reached this server in the last 24 hours while the proxy setting was off.
    bool proxyRecentGezien() const;
    // The language of a request for a user id (0: nobody signed in).
    std::string taalVan(const http::Request& r, int64_t userID) const;
    // One audit entry (only written while audit_aan is "1"); never fails.
    void audit(const http::Request& r, std::string_view op, std::string_view soort, int64_t id,
               std::string_view detail) const;
    // The form token of the request, set as the "or_csrf" cookie when it has none (or a short one).
    static std::string csrfToken(http::ResponseWriter& w, const http::Request& r, bool secure);
    // False when it refused the request (and answered).
    bool csrfControle(http::ResponseWriter& w, http::Request& r) const;
    // What the form-token check finds, without answering (parses the form of a post).
    enum class CsrfOordeel { door, teGroot, geenCookie, ongeldigFormulier, verlopen };
    CsrfOordeel csrfOordeel(http::Request& r) const;

    // ---- guards (each wraps the next handler)
    http::Handler requireAgent(http::Handler next) const;
    http::Handler alsAgent(http::Handler next) const;
    http::Handler ticketToegang(http::Handler next) const;
    http::Handler apiAuth(APIHandler next) const;
    bool voornaamNodig(const http::Request& r, const store::Gebruiker& g) const;
    // Whether the user may see the ticket; the store's error when that cannot be read.
    Uitkomst<bool> magTicket(const store::Gebruiker& g, const store::Ticket& t) const;

    // ---- the HTTPS listener (https.cpp)
    // Starts, restarts or stops the TLS listener as the settings say and swaps in the
    // certificate of `https_bron`; a listener already on the chosen port keeps its
    // connections. A failure is logged and kept in the status record toestand::Https; the plain listener is
    // never touched. The first call also starts the renewal round.
    [[nodiscard]] Leeg StartHTTPS() const;
    // Stops the TLS and the port-80 listener (open requests get 5 seconds).
    void StopHTTPS() const;
    // StartHTTPS half a second later in a task of its own, so that the answer of the
    // current request still travels over a listener that is about to close.
    void herstartHTTPSLater() const;
    // The port of the running TLS listener; 0 when none runs. Never waits for a start or stop.
    int HTTPSPoort() const;
    // The public HTTPS base address for this request, ending in "/".
    std::string httpsAdres(const http::Request& r) const;
    // The host name that links and redirects for a request to `host` name. A Host header is
    // the client's word: it is kept only when the desk serves that name (the certificate
    // covers it, or it is the host of publieke_url); else the certificate's own name.
    std::string bediendeNaam(std::string_view host) const;
    // Whether the certificate in use is one browsers trust by themselves (Let's Encrypt, or an
    // upload from a public authority), which alone may be pinned with Strict-Transport-Security.
    bool browsersVertrouwenHTTPS() const;
    // The certificate of a source, issuing an own one when it is missing or due.
    [[nodiscard]] Uitkomst<tlscert::PemPaar> httpsCertificaat(std::string_view bron) const;
    tlscert::Namen eigenNamen() const;
    // A new own server certificate for `https_namen`, and a new authority when the
    // stored one no longer serves. Only issues: the listener takes it at its next start.
    [[nodiscard]] Leeg maakEigenServercertificaat() const;
    [[nodiscard]] Uitkomst<std::unique_ptr<acme::DNSProvider>> dnsProvider() const;
    // Orders a Let's Encrypt certificate with the check method of the settings, or with
    // `provider` (null: the check over port 80), and stores it.
    [[nodiscard]] Leeg vraagLetsEncrypt(const acme::Termijn& termijn, std::string_view naam) const;
    [[nodiscard]] Leeg vraagLetsEncryptMet(const acme::Termijn& termijn, std::string_view naam,
                                           acme::DNSProvider* provider) const;
    // One pass of the renewal round: renews a due own or Let's Encrypt certificate and
    // swaps it into the running listener. A stop ends a running renewal within about a second.
    void vernieuwAlsNodig(std::stop_token stop = {}) const;
    // The certificate new TLS connections get; null before the first start.
    std::shared_ptr<const tlscert::PemPaar> httpsCertificaatInGebruik() const;

    // ---- handlers
    void health(http::Request& r, http::ResponseWriter& w) const;
    void statisch(http::Request& r, http::ResponseWriter& w) const;

    // Carries out the pending follow-up actions at once (later ones run at once too) and
    // waits for the work handlers left running. Call after the HTTP server stopped, while
    // the store is still open.
    void Stop();
    // Runs work a handler answers before it ends; Stop waits for it. False after Stop.
    bool achtergrond(std::function<void()> werk) const { return taken_->start(std::move(werk)); }
    // Set when Stop begins: such work that waits on something outside ends its wait.
    std::stop_token stopSignaal() const { return taken_->signaal(); }

    store::Store& db() const { return db_; }
    // The request limiter of this desk; its clean-up task drops ended windows every 300 s.
    Begrenzer& begrenzer() const;
    // State an area keeps for this desk (the sign-in lockout, pending second-factor choices):
    // one object of each type, made on first use and destroyed with the server.
    template <class T>
    T& staat() const {
        std::lock_guard slot(statenMu_);
        std::shared_ptr<void>& plek = staten_[std::type_index(typeid(T))];
        if (!plek) plek = std::make_shared<T>();
        return *static_cast<T*>(plek.get());
    }
    // The live refresh of open pages.
    Hub& hub() const { return *hub_; }
    // The delayed follow-up actions.
    Vertrager& vertrager() const { return *vertrager_; }
    // Texts a page shows once after a post (a new API token).
    Eenmalig& eenmalig() const { return *eenmalig_; }
    const std::string& dataMap() const { return dataMap_; }
    const std::string& versie() const { return opties_.versie; }
    i18n::Catalogus& talen() const { return *talen_; }
    const tmpl::Set& tpl() const { return tpl_; }

  private:
    friend std::shared_ptr<Server> Nieuw(store::Store&, std::string, int, Opties);
    void routes();
    void bouwKeten();
    [[nodiscard]] Leeg voegToe(Route route, http::Handler h);
    // Who a request for a lane's route is when it passes the route's door (plaats).
    std::optional<std::string> aanDeur(http::Request& r, const Route& route) const;
    // Whether `g` holds the right a door asks (DeurRecht); a right that cannot be read
    // lets the request through, for its handler to answer the failure.
    bool magDoorDeur(const store::Gebruiker& g, std::string_view recht) const;
    http::Handler beveiliging(http::Handler next) const;
    http::Handler foutPaginas(http::Handler next) const;
    http::Handler logVerzoeken(http::Handler next) const;
    http::Handler naarHTTPS(http::Handler next) const;
    tlscert::Tijdstip httpsNu() const;
    [[nodiscard]] Leeg bewaarServerCertificaat(const tlscert::PemPaar& paar) const;
    void vernieuwLus(std::stop_token stop) const;
    void foutPagina(http::Request& r, http::ResponseWriter& w, int status, std::string_view melding) const;
    // A plain-text error of a page part (htmx), in the request's language.
    void foutTekst(http::Request& r, http::ResponseWriter& w, int status, std::string_view tekst) const;

    store::Store& db_;
    std::string dataMap_;
    std::atomic<int> poort_;
    mutable std::atomic<int64_t> proxyGezien_{0};  // unix seconds of the last forwarded request; 0: none
    std::shared_ptr<http::Router> mux_ = std::make_shared<http::Router>();
    tmpl::Set tpl_;
    std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
    std::unique_ptr<i18n::Catalogus> talen_;
    http::Handler keten_;
    http::Handler teDruk_;  // the 503 of a full lane, through the security and error-page layers
    Opties opties_;
    std::vector<Route> routes_;
    std::map<std::string, Route, std::less<>> deuren_;  // the guards and door right of each pattern
    std::unique_ptr<Hub> hub_;
    std::unique_ptr<Vertrager> vertrager_;
    // Delivers the mails pages queue (a report sent now, a problem's notices, sign-in codes,
    // invitations); stopped after the work handlers left running, which may queue mails too.
    std::unique_ptr<notify::Postrij> postrij_;
    std::unique_ptr<Eenmalig> eenmalig_ = std::make_unique<Eenmalig>();
    std::unique_ptr<httpsDienst> https_;
    std::shared_ptr<BewaakteBegrenzer> begrenzer_;  // shared: its type is known in one file only
    mutable std::mutex statenMu_;
    mutable std::map<std::type_index, std::shared_ptr<void>> staten_;  // guarded by statenMu_
    // Last: destroyed first, so its work ends while everything above still stands.
    std::unique_ptr<Taken> taken_ = std::make_unique<Taken>();
};

// Builds the object once at start: catalogue, templates, routes, chain. A
// template that does not parse is a programming error and stops the program.
std::shared_ptr<Server> Nieuw(store::Store& db, std::string dataMap, int poort, Opties opties = {});

// The template set of the pages, with the template functions bound to the
// catalogue and the store (db may be null: settings then read as empty).
Uitkomst<tmpl::Set> sjablonen(const i18n::Catalogus& talen, store::Store* db = nullptr, std::string dataMap = {});

}  // namespace orvanta::web
