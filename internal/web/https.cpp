// The HTTPS listener: start and stop from the settings, the fallback port, the
// port-80 listener for Let's Encrypt's check, the certificates of the three
// sources, the renewal round and the redirect of plain requests.
#include "web/https.h"

#include <string>

#include "acme/acme.h"
#include "log/log.h"
#include "net/outside.h"
#include "notify/postrij.h"
#include "store/kalender.h"
#include "store/store.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/lokaal.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

constexpr std::string_view kUitdagingPad = "/.well-known/acme-challenge/";
constexpr auto kStopTijd = std::chrono::seconds(5);

// A handler that does not keep the web object alive: the listeners belong to it.
http::Handler zwakkeHandler(std::weak_ptr<const Server> zwak) {
    return [zwak = std::move(zwak)](http::Request& r, http::ResponseWriter& w) {
        if (auto s = zwak.lock()) return s->ServeHTTP(r, w);
        w.WriteHeader(503);
    };
}

void schrijf(store::Store& db, const store::InstellingDef& def, std::string_view waarde) {
    store::LogBijFout(db.ZetInstelling(def, waarde), "instelling " + std::string(def.sleutel) + " bewaren");
}

// The HTTPS service's outcome in its status record; a failure's text goes to the log there.
void httpsGelukt(store::Store& db) {
    store::LogBijFout(store::ZetToestand(db, store::toestand::Https, store::ToestandSoort::ok, ""),
                      "toestand van https");
}
void httpsMislukt(store::Store& db, const Fout& f) {
    store::LogBijFout(store::ZetToestandFout(db, store::toestand::Https, f), "toestand van https");
}

}  // namespace

std::string hostZonderPoort(std::string_view host) {
    if (host.starts_with('[')) {
        size_t sluit = host.find(']');
        return std::string(sluit == std::string_view::npos ? host.substr(1) : host.substr(1, sluit - 1));
    }
    // One colon: a name or IPv4 address and a port; more: a bare IPv6 address.
    if (size_t dubbel = host.find(':'); dubbel != std::string_view::npos && host.rfind(':') == dubbel)
        return std::string(host.substr(0, dubbel));
    return std::string(host);
}

std::string httpsBasis(std::string_view host, int poort) {
    std::string h = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    if (poort == 443) return "https://" + h + "/";
    return "https://" + h + ":" + std::to_string(poort) + "/";
}

Server::~Server() = default;

// ---- start and stop -----------------------------------------------------------------------------

namespace {

// Servers taken out of service under the service's lock. Their listeners close at
// once; their stop, which waits for the requests still running on them, comes after
// the lock is let go: such a request may itself wait for the lock (a wizard post
// that starts HTTPS), and stopping under the lock would then wait for ever.
using Uitgezet = std::vector<std::shared_ptr<http::Server>>;

void stopUitgezet(Uitgezet& servers, std::chrono::milliseconds grace) {
    for (auto& server : servers) server->Stop(grace);
    servers.clear();
}

// The parts of a start that run under the service's lock.
class Starter {
  public:
    Starter(const Server& s, httpsDienst& d, const HTTPSOpties& o) : s_(s), d_(d), o_(o), db_(s.db()) {}

    Leeg start(Uitgezet& uitgezet) {
        const std::string bron = db_.Instelling(store::inst::HttpsBron);
        if (bron.empty()) {
            stop(uitgezet);
            return {};
        }
        auto paar = s_.httpsCertificaat(bron);
        if (!paar) return fout(paar.error());
        wissel(std::make_shared<const tlscert::PemPaar>(std::move(*paar)));
        if (bron == "letsencrypt" && db_.Instelling(store::inst::HttpsLeControle) != "dns")
            if (auto open = openPoort80(); !open) log::Line("https: poort 80: " + open.error().tekst());

        const int poort = ingesteldePoort();
        if (d_.server && d_.poort.load() == poort) {
            // Same port: the new certificate is in use from the next handshake; nothing is dropped.
            httpsGelukt(db_);
            return {};
        }
        stopTLS(uitgezet);
        auto server = maakServer(poort);
        if (!server) return fout(server.error());
        auto [tls, effectief] = std::move(*server);
        {
            std::lock_guard lock(d_.wisselMu);
            d_.doel = tls;
        }
        // A renewal may have swapped `cert` while the server was made.
        pasToe();
        d_.server = std::move(tls);
        d_.poort.store(effectief);
        d_.actief.store(true);
        httpsGelukt(db_);
        log::Line("https luistert op poort " + std::to_string(effectief) + " (" + bron + ")");
        return {};
    }

    void stop(Uitgezet& uitgezet) {
        stopTLS(uitgezet);
        if (d_.poort80) {
            d_.poort80->CloseListener(static_cast<uint16_t>(o_.poort80));
            uitgezet.push_back(std::move(d_.poort80));
        }
    }

    Leeg openPoort80() {
        if (s_.Poort() == o_.poort80 || d_.poort80) return {};
        auto server = std::make_shared<http::Server>(zwakkeHandler(s_.weak_from_this()), serverOpties());
        PROBEER(server->Listen(o_.adres, static_cast<uint16_t>(o_.poort80)));
        d_.poort80 = std::move(server);
        return {};
    }

    void wissel(std::shared_ptr<const tlscert::PemPaar> paar) {
        d_.cert.store(std::move(paar));
        pasToe();
    }

    // Hands the current certificate to the running TLS server.
    void pasToe() {
        std::lock_guard lock(d_.wisselMu);
        auto paar = d_.cert.load();
        if (!d_.doel || !paar) return;
        // The pair was read with Paar before it was stored, so this cannot refuse it.
        if (auto gezet = d_.doel->SetCertificate(paar->cert, paar->sleutel); !gezet)
            log::Line("https: " + gezet.error().tekst());
    }

  private:
    int ingesteldePoort() {
        const int p = static_cast<int>(db_.Getal(store::inst::HttpsPoort));
        return p == 443 ? o_.standaardPoort : p;
    }

    http::ServerOptions serverOpties() const {
        http::ServerOptions so;
        so.idleTimeout = std::chrono::seconds(120);
        s_.VulServerOpties(so);
        return so;
    }

    // Why a port would not open, as the notice names it: no right to ports below 1024 (a
    // service without CAP_NET_BIND_SERVICE), a port in use, or the failure's kind.
    static std::string_view poortFoutCode(const Fout& f) {
        if (f.tekst().find("Permission denied") != std::string::npos) return "https.poort_geen_recht";
        if (f.tekst().find("Address already in use") != std::string::npos) return "https.poort_in_gebruik";
        return store::CodeVoorFout(f);
    }

    // A TLS server listening on the configured port, or on the reserve port when the
    // configured one is the standard port and cannot be opened.
    Uitkomst<std::pair<std::shared_ptr<http::Server>, int>> maakServer(int poort) {
        auto tls = std::make_shared<http::Server>(zwakkeHandler(s_.weak_from_this()), serverOpties());
        auto paar = d_.cert.load();
        PROBEER(tls->SetCertificate(paar->cert, paar->sleutel));
        auto open = tls->ListenTls(o_.adres, static_cast<uint16_t>(poort));
        if (open) {
            store::LogBijFout(store::WisToestand(db_, store::toestand::HttpsTerugval), "toestand van de https-poort");
            return std::pair{tls, poort};
        }
        if (poort == o_.standaardPoort) {
            if (auto reserve = tls->ListenTls(o_.adres, static_cast<uint16_t>(o_.reservePoort))) {
                // The page names the port and the kind of failure; the detail goes to the log.
                store::LogBijFout(
                    store::ZetToestand(db_, store::toestand::HttpsTerugval, store::ToestandSoort::fout,
                                       poortFoutCode(open.error()),
                                       store::SchrijfWaarden({{"poort", std::to_string(poort)}}), open.error().tekst()),
                    "toestand van de https-poort");
                return std::pair{tls, o_.reservePoort};
            }
        }
        // Only the configured port is named: that is the one the administrator chose.
        return fout(wikkel(open.error(), "poort " + std::to_string(poort) + " voor https is niet te openen"));
    }

    void stopTLS(Uitgezet& uitgezet) {
        d_.actief.store(false);
        if (!d_.server) return;
        {
            std::lock_guard lock(d_.wisselMu);
            d_.doel.reset();
        }
        d_.server->CloseListener(static_cast<uint16_t>(d_.poort.load()));
        uitgezet.push_back(std::move(d_.server));
        d_.poort.store(0);
    }

    const Server& s_;
    httpsDienst& d_;
    const HTTPSOpties& o_;
    store::Store& db_;
};

}  // namespace

Leeg Server::StartHTTPS() const {
    Uitgezet uitgezet;
    Leeg uitkomst;
    {
        std::lock_guard lock(https_->mu);
        uitkomst = Starter(*this, *https_, opties_.https).start(uitgezet);
        if (!uitkomst) httpsMislukt(db_, uitkomst.error());
    }
    stopUitgezet(uitgezet, kStopTijd);
    std::call_once(https_->lus,
                   [this] { https_->vernieuwer = std::jthread([this](std::stop_token stop) { vernieuwLus(stop); }); });
    return uitkomst;
}

void Server::StopHTTPS() const {
    Uitgezet uitgezet;
    {
        std::lock_guard lock(https_->mu);
        Starter(*this, *https_, opties_.https).stop(uitgezet);
    }
    stopUitgezet(uitgezet, kStopTijd);
}

void Server::herstartHTTPSLater() const {
    auto zwak = weak_from_this();
    bool gestart = achtergrond([zwak] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Its outcome is what StartHTTPS records.
        if (auto s = zwak.lock()) (void)s->StartHTTPS();
    });
    if (!gestart) log::Line("https: herstart niet meer mogelijk, het programma stopt");
}

int Server::HTTPSPoort() const {
    return https_->poort.load();
}

std::shared_ptr<const tlscert::PemPaar> Server::httpsCertificaatInGebruik() const {
    return https_->cert.load();
}

// ---- certificates -------------------------------------------------------------------------------

tlscert::Tijdstip Server::httpsNu() const {
    return opties_.https.nu ? opties_.https.nu() : std::chrono::system_clock::now();
}

Uitkomst<tlscert::PemPaar> Server::httpsCertificaat(std::string_view bron) const {
    std::string cert = db_.Instelling(store::inst::HttpsCert);
    std::string sleutel = db_.Geheim(store::inst::HttpsSleutel);
    if (bron == "eigen" && (cert.empty() || acme::MoetVernieuwen(cert, httpsNu()))) {
        PROBEER(maakEigenServercertificaat());
        cert = db_.Instelling(store::inst::HttpsCert);
        sleutel = db_.Geheim(store::inst::HttpsSleutel);
    }
    if (cert.empty() || sleutel.empty()) return fout("er is nog geen certificaat");
    PROBEER(tlscert::Paar(cert, sleutel));
    return tlscert::PemPaar{std::move(cert), std::move(sleutel)};
}

tlscert::Namen Server::eigenNamen() const {
    std::vector<std::string> delen;
    const std::string tekst = db_.Instelling(store::inst::HttpsNamen);
    size_t van = 0;
    while (van <= tekst.size()) {
        size_t komma = tekst.find(',', van);
        if (komma == std::string::npos) komma = tekst.size();
        delen.push_back(tekst.substr(van, komma - van));
        van = komma + 1;
    }
    return tlscert::SplitsNamen(delen);
}

Leeg Server::maakEigenServercertificaat() const {
    const tlscert::Namen namen = eigenNamen();
    if (namen.namen.empty() && namen.adressen.empty()) return fout("er zijn geen namen voor het certificaat ingesteld");
    const auto nu = httpsNu();
    std::string caCert = db_.Instelling(store::inst::HttpsCaCert);
    std::string caSleutel = db_.Geheim(store::inst::HttpsCaSleutel);
    if (caCert.empty() || caSleutel.empty() || !tlscert::CADekt(caCert, namen, nu)) {
        auto ca = tlscert::MaakCA(db_.Instelling(store::inst::OrganisatieNaam), namen, nu);
        if (!ca) return fout(ca.error());
        // The key first: without a usable seal nothing is stored, and the old authority stays whole.
        PROBEER_WIKKEL(db_.ZetGeheim(store::inst::HttpsCaSleutel, ca->sleutel), "sleutel van de CA bewaren");
        PROBEER_WIKKEL(db_.ZetInstelling(store::inst::HttpsCaCert, ca->cert), "certificaat van de CA bewaren");
        if (!caCert.empty())
            store::LogBijFout(store::ZetToestand(db_, store::toestand::HttpsCaNieuw, store::ToestandSoort::ok, "", "1"),
                              "melding van de nieuwe CA");
        caCert = std::move(ca->cert);
        caSleutel = std::move(ca->sleutel);
    }
    auto server = tlscert::MaakServer(caCert, caSleutel, namen, nu);
    if (!server) return fout(server.error());
    return bewaarServerCertificaat(*server);
}

Leeg Server::bewaarServerCertificaat(const tlscert::PemPaar& paar) const {
    // Both are checked before either is stored: a new key beside the old chain serves nothing.
    for (const auto& [def, waarde] :
         {std::pair{&store::inst::HttpsSleutel, &paar.sleutel}, std::pair{&store::inst::HttpsCert, &paar.cert}})
        if (const auto w = store::Toets(*def, *waarde); w != store::Weigering::geen)
            return fout(
                "certificaat bewaren: " + std::string(def->sleutel) + " is " + std::string(store::WeigeringTekst(w)),
                FoutSoort::geweigerd);
    PROBEER_WIKKEL(db_.ZetGeheim(store::inst::HttpsSleutel, paar.sleutel), "sleutel van het certificaat bewaren");
    PROBEER_WIKKEL(db_.ZetInstelling(store::inst::HttpsCert, paar.cert), "certificaat bewaren");
    return {};
}

Uitkomst<std::unique_ptr<acme::DNSProvider>> Server::dnsProvider() const {
    return acme::NieuweProvider(db_.Instelling(store::inst::HttpsLeDns), db_.Instelling(store::inst::HttpsLeDnsLogin),
                                db_.Geheim(store::inst::HttpsLeDnsSleutel));
}

Leeg Server::vraagLetsEncrypt(const acme::Termijn& termijn, std::string_view naam) const {
    std::unique_ptr<acme::DNSProvider> provider;
    if (db_.Instelling(store::inst::HttpsLeControle) == "dns") {
        auto p = dnsProvider();
        if (!p) return fout(p.error());
        provider = std::move(*p);
    }
    return vraagLetsEncryptMet(termijn, naam, provider.get());
}

Leeg Server::vraagLetsEncryptMet(const acme::Termijn& termijn, std::string_view naam,
                                 acme::DNSProvider* provider) const {
    std::string account = db_.Geheim(store::inst::HttpsLeAccount);
    if (account.empty()) {
        auto nieuw = acme::NieuweAccountsleutel();
        if (!nieuw) return fout(nieuw.error());
        PROBEER_WIKKEL(db_.ZetGeheim(store::inst::HttpsLeAccount, *nieuw), "accountsleutel bewaren");
        account = std::move(*nieuw);
    }
    acme::Poort80Stap poort80;
    if (!provider) {
        poort80 = [this]() -> Leeg {
            std::lock_guard lock(https_->mu);
            PROBEER_WIKKEL(Starter(*this, *https_, opties_.https).openPoort80(), "poort 80 is niet te openen");
            return {};
        };
    }
    auto paar = acme::Vraag(termijn, naam, account, poort80, provider, [this] { return httpsNu(); });
    if (!paar) return fout(paar.error());
    PROBEER(bewaarServerCertificaat(*paar));
    schrijf(db_, store::inst::HttpsLeNaam, naam);
    store::LogBijFout(store::ZetToestand(db_, store::toestand::LetsEncrypt, store::ToestandSoort::ok, "",
                                         store::LokaleTijdTekst(httpsNu(), store::Tijdzone(db_))),
                      "toestand van Let's Encrypt");
    return {};
}

// ---- renewal ------------------------------------------------------------------------------------

void Server::vernieuwLus(std::stop_token stop) const {
    net::StopOutsideCalls eindigt(stop);
    std::mutex mu;
    std::condition_variable_any cv;
    // False once the object stops: a stop wakes the wait at once.
    auto wacht = [&](std::chrono::milliseconds duur) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, stop, duur, [] { return false; });
        return !stop.stop_requested();
    };
    if (!wacht(opties_.https.eersteRonde)) return;
    do {
        vernieuwAlsNodig(stop);
    } while (wacht(opties_.https.ronde));
}

void Server::vernieuwAlsNodig(std::stop_token stop) const {
    const std::string bron = db_.Instelling(store::inst::HttpsBron);
    if (bron.empty() || bron == "upload") return;
    if (!acme::MoetVernieuwen(db_.Instelling(store::inst::HttpsCert), httpsNu())) return;
    Leeg gedaan = bron == "eigen" ? maakEigenServercertificaat()
                                  : vraagLetsEncrypt(acme::Termijn::Over(std::chrono::seconds(180), stop),
                                                     db_.Instelling(store::inst::HttpsLeNaam));
    if (!gedaan) {
        httpsMislukt(db_, wikkel(gedaan.error(), "vernieuwen mislukt"));
        return;
    }
    std::string cert = db_.Instelling(store::inst::HttpsCert), sleutel = db_.Geheim(store::inst::HttpsSleutel);
    if (!tlscert::Paar(cert, sleutel)) return;
    // A swap, not a restart: open connections keep theirs. No lock of the service is
    // taken, so a renewal never waits for a start that waits for requests.
    Starter(*this, *https_, opties_.https)
        .wissel(std::make_shared<const tlscert::PemPaar>(tlscert::PemPaar{std::move(cert), std::move(sleutel)}));
    httpsGelukt(db_);
    log::Line("https: certificaat vernieuwd");
}

// ---- addresses and the redirect -----------------------------------------------------------------

namespace {

// The host of an address setting ("https://desk.example.org:8443/x" gives "desk.example.org").
std::string hostVanAdres(std::string_view adres) {
    size_t schema = adres.find("://");
    if (schema == std::string_view::npos) return {};
    std::string_view rest = adres.substr(schema + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return text::ToLower(hostZonderPoort(rest));
}

}  // namespace

std::string Server::bediendeNaam(std::string_view hostKop) const {
    const std::string host = text::ToLower(hostZonderPoort(hostKop));
    const std::string bron = db_.Instelling(store::inst::HttpsBron);
    if (bron == "letsencrypt") {
        if (std::string le = db_.Instelling(store::inst::HttpsLeNaam); !le.empty()) return le;
    }
    const std::string cert = db_.Instelling(store::inst::HttpsCert);
    if (!host.empty() &&
        (tlscert::DektNaam(cert, host) || host == hostVanAdres(db_.Instelling(store::inst::PubliekeURL))))
        return host;
    if (bron == "eigen") {
        if (auto namen = eigenNamen().Lijst(); !namen.empty()) return namen.front();
    }
    if (std::string eerste = tlscert::EersteNaam(cert); !eerste.empty()) return eerste;
    return host;
}

std::string Server::httpsAdres(const http::Request& r) const {
    int poort = HTTPSPoort();
    if (poort == 0) poort = static_cast<int>(db_.Getal(store::inst::HttpsPoort));
    return httpsBasis(bediendeNaam(r.host), poort);
}

namespace {

// The pages a caller opens from a phone: the public report form and the follow page, with
// the files they load. Under the desk's own authority a phone that lacks its root cannot
// open them over HTTPS, so they stay reachable as they are.
bool publiekePagina(std::string_view pad) {
    return pad == "/meld" || pad.starts_with("/meld/") || pad.starts_with("/volg/") || pad.starts_with("/static/") ||
           pad == "/favicon.ico" || pad == "/manifest.json";
}

}  // namespace

bool Server::browsersVertrouwenHTTPS() const {
    const std::string bron = db_.Instelling(store::inst::HttpsBron);
    return bron == "letsencrypt" || (bron == "upload" && db_.Instelling(store::inst::HttpsUploadVertrouwd) == "1");
}

http::Handler Server::naarHTTPS(http::Handler next) const {
    return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
        const bool doorsturen = https_->actief.load() && db_.Instelling(store::inst::HttpsDoorsturen) != "0" &&
                                db_.Instelling(store::inst::AchterProxy) != "1";
        if (r.tls) {
            // Only a certificate every browser trusts by itself may be pinned in browsers: with the
            // own authority, a browser that saw the header would refuse the desk until the root is in.
            if (doorsturen && browsersVertrouwenHTTPS())
                w.Header().Set("Strict-Transport-Security", "max-age=15552000");
            return next(r, w);
        }
        if (!doorsturen || r.path.starts_with(kUitdagingPad) || vanafDezeServer(r) ||
            (db_.Instelling(store::inst::HttpsBron) == "eigen" && publiekePagina(r.path)))
            return next(r, w);
        // 307, not 301: the browser repeats the same method and body, and nothing is cached for good.
        std::string_view rest = r.target;
        if (rest.starts_with('/')) rest.remove_prefix(1);
        w.Header().Set("Location", httpsAdres(r) + std::string(rest));
        w.WriteHeader(307);
    };
}

}  // namespace orvanta::web
