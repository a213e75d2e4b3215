// The server object, the body cap, the slow-request log, the error-page layer,
// the health answer and the built-in static files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "backup/backup.h"
#include "embed/embed.h"
#include "http/files.h"
#include "http/parse.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "net/outside.h"
#include "notify/postrij.h"
#include "store/adres.h"
#include "store/gebruikers.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/apiantwoord.h"
#include "web/https.h"
#include "web/render.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

bool beginMet(std::string_view s, std::string_view voor) {
    return s.size() >= voor.size() && s.starts_with(voor);
}

std::string kleineLetters(std::string_view s) {
    std::string uit(s);
    for (char& c : uit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return uit;
}

}  // namespace

std::string_view BewakingNaam(Bewaking b) {
    switch (b) {
        case Bewaking::open:
            return "";
        case Bewaking::apiAuth:
            return "apiAuth";
        case Bewaking::agent:
            return "requireAgent";
        case Bewaking::alsAgent:
            return "requireAgent alsAgent";
        case Bewaking::ticket:
            return "requireAgent alsAgent ticketToegang";
    }
    return "";
}

Server::Server(store::Store& db, std::string dataMap, int poort, Opties opties)
    : db_(db),
      dataMap_(std::move(dataMap)),
      poort_(poort),
      opties_(std::move(opties)),
      https_(std::make_unique<httpsDienst>()) {}

std::shared_ptr<Server> Nieuw(store::Store& db, std::string dataMap, int poort, Opties opties) {
    auto s = std::make_shared<Server>(db, dataMap, poort, std::move(opties));
    s->talen_ = std::make_unique<i18n::Catalogus>(dataMap);
    s->talen_->Herlaad();
    auto set = sjablonen(*s->talen_, &s->db_, s->dataMap_);
    if (!set) {
        // The templates are built into the program: a parse error is a fault of this build.
        log::Line("sjablonen laden mislukt: " + set.error().tekst());
        std::abort();
    }
    s->tpl_ = std::move(*set);
    // The store may outlive this object (tests build several): the hook holds it weakly.
    s->db_.ZetAdresBron([zwak = std::weak_ptr<Server>(s)](store::Store::AdresVoor voor) {
        auto sterk = zwak.lock();
        return sterk ? sterk->dienstAdres(voor == store::Store::AdresVoor::melder) : std::string();
    });
    s->hub_ = std::make_unique<Hub>(s->opties_.hub);
    s->vertrager_ = std::make_unique<Vertrager>(s->db_, s->opties_.vertraging);
    s->postrij_ =
        std::make_unique<notify::Postrij>(s->db_, notify::Postrij::Opties{.wachtNaFout = s->opties_.mailOpnieuw});
    s->begrenzer_ = maakBegrenzer();
    s->routes();
    s->bouwKeten();
    return s;
}

std::string Server::dienstAdres(bool voorMelder) const {
    store::DienstAdresGegevens g;
    g.VoorMelder = voorMelder;
    g.HttpsBron = db_.Instelling(store::inst::HttpsBron);
    g.LeNaam = db_.Instelling(store::inst::HttpsLeNaam);
    g.HttpsPoortInstelling = db_.Getal(store::inst::HttpsPoort);
    g.HttpsPoortInGebruik = HTTPSPoort();
    g.HttpPoort = Poort();
    const std::string ip = store::LokaalIP();
    if (g.HttpsPoortInGebruik != 0) {
        if (std::string naam = bediendeNaam(ip); naam != ip) g.HttpsNaam = std::move(naam);
    }
    return store::DienstAdres(g, [&ip] { return ip; });
}

void Server::Stop() {
    // The renewal round may be writing certificates: it ends before the store closes.
    https_->vernieuwer.request_stop();
    if (https_->vernieuwer.joinable()) https_->vernieuwer.join();
    vertrager_->stop();
    taken_->stop();
    postrij_->Stop();
}

void Server::bouwKeten() {
    // Built inside out; the route table is looked up at request time, so routes a
    // test adds before serving are seen too.
    auto mux = mux_;
    http::Handler h = [mux](http::Request& r, http::ResponseWriter& w) { mux->Serve(r, w); };
    h = foutPaginas(std::move(h));
    h = beveiliging(std::move(h));
    h = logVerzoeken(std::move(h));
    h = naarHTTPS(std::move(h));
    keten_ = std::move(h);
    // A full lane answers as any refusal of the desk: its headers, its page, its language.
    teDruk_ = beveiliging(foutPaginas([](http::Request&, http::ResponseWriter& w) {
        w.Header().Set("Retry-After", "30");
        http::Error(w, i18n::foutmelding::TeDruk, 503);
    }));
}

void Server::ServeHTTP(http::Request& r, http::ResponseWriter& w) const {
    keten_(r, w);
}

http::Handler Server::Handler() {
    auto self = shared_from_this();
    return [self](http::Request& r, http::ResponseWriter& w) { self->ServeHTTP(r, w); };
}

void Server::VulServerOpties(http::ServerOptions& o) const {
    std::weak_ptr<const Server> zwak = weak_from_this();
    o.bodyCap = [zwak](const http::Request& r) -> uint64_t {
        auto s = zwak.lock();
        return s ? s->maxVerzoek(r) : 0;
    };
    // A signed-in user keeps the generous limits; anyone else sends a head and a body
    // at a minimum rate within a short time, and parks little on disk.
    o.knownClient = [zwak](const http::Request& r) {
        auto s = zwak.lock();
        return s && s->bekendeKlant(r);
    };
    o.headerTimeout = kKopTijd;
    o.readTimeout = kLichaamTijdIngelogd;
    o.anonBodyTimeout = kLichaamTijdAnoniem;
    o.anonMinRate = kMinTempoAnoniem;
    o.anonSpoolPerClient = kOpslagPerAdresAnoniem;
    o.anonSpoolTotal = kOpslagTotaalAnoniem;
    o.knownSpoolPerClient = kOpslagPerAdresIngelogd;
    o.knownSpoolTotal = kOpslagTotaalIngelogd;
    o.lanes = baanMaten();
    o.place = [zwak](http::Request& r) -> http::Placement {
        auto s = zwak.lock();
        return s ? s->plaats(r) : http::Placement{};
    };
    o.noRoom = [zwak](http::Request& r, http::ResponseWriter& w) {
        if (auto s = zwak.lock()) return s->teDruk(r, w);
        http::Error(w, i18n::foutmelding::TeDruk, 503);
    };
}

std::vector<http::LaneOptions> baanMaten() {
    // A user holds far less of a lane than the whole: one who leaves a hanging page
    // and tries again cannot take what the others need.
    return {
        {.threads = 4, .queue = 16, .perClient = 2},   // ai
        {.threads = 2, .queue = 8, .perClient = 2},    // kennis
        {.threads = 4, .queue = 16, .perClient = 4},   // koppeling
        {.threads = 2, .queue = 4, .perClient = 2},    // importeren
        {.threads = 4, .queue = 64, .perClient = 4},   // aanmelden
        {.threads = 2, .queue = 8, .perClient = 2},    // onderhoud
        {.threads = 16, .queue = 64, .perClient = 4},  // mail: each waits on its own server
    };
}

http::Placement Server::plaats(http::Request& r) const {
    const auto gevonden = mux_->Find(r.method, r.rawPath, r.rawQuery);
    if (gevonden.kind != http::Router::Outcome::Kind::handler || gevonden.lane == 0) return {};
    const auto deur = deuren_.find(gevonden.pattern);
    if (deur == deuren_.end()) return {};
    auto wie = aanDeur(r, deur->second);
    if (!wie) return {};
    return {gevonden.lane, std::move(*wie)};
}

std::optional<std::string> Server::aanDeur(http::Request& r, const Route& route) const {
    if (csrfOordeel(r) != CsrfOordeel::door) return std::nullopt;
    const Bewaking bewaking = route.bewaking;
    switch (bewaking) {
        case Bewaking::open:
            // Nobody is known yet: the client's address holds the share, whatever cookie it sends
            // (a cookie is the client's own choice, and a new one each time would take the lane).
            return "adres " + clientIP(r);
        case Bewaking::apiAuth: {
            auto token = bearerToken(r);
            if (!token) return std::nullopt;
            auto t = store::ControleerAPIToken(db_, *token);
            if (!t) return std::nullopt;
            return "token " + std::to_string(t->ID);
        }
        case Bewaking::agent:
        case Bewaking::alsAgent:
        case Bewaking::ticket: {
            auto g = huidigeGebruiker(r);
            if (!g || !g->MagInloggen()) return std::nullopt;
            if (bewaking != Bewaking::agent && !g->IsAgent()) return std::nullopt;
            if (!route.recht.empty() && !magDoorDeur(*g, route.recht)) return std::nullopt;
            return "gebruiker " + std::to_string(g->ID);
        }
    }
    return std::nullopt;
}

bool Server::bekendeKlant(const http::Request& r) const {
    if (huidigeGebruiker(r)) return true;
    if (!beginMet(r.path, "/api/")) return false;
    auto token = bearerToken(r);
    return token && store::ControleerAPIToken(db_, *token).has_value();
}

bool Server::magDoorDeur(const store::Gebruiker& g, std::string_view recht) const {
    if (recht == store::RolBeheerder) return g.HeeftRol(store::RolBeheerder);
    auto mag = store::Mag(db_, recht, g);
    return !mag || *mag;
}

void Server::teDruk(http::Request& r, http::ResponseWriter& w) const {
    if (csrfOordeel(r) == CsrfOordeel::door) return teDruk_(r, w);
    // A body refused unread carries no form token: the refusal is answered as the security
    // layer answers its own, with its headers and in the reader's language.
    zetVeiligheidsKoppen(w.Header());
    w.Header().Set("Retry-After", "30");
    if (!isNavigatie(r))
        return http::Error(w, i18n::VertaalFout(*talen_, taalVan(r, 0), i18n::foutmelding::TeDruk), 503);
    foutPagina(r, w, 503, i18n::foutmelding::TeDruk);
}

uint64_t Server::maxVerzoek(const http::Request& r) const {
    if (beginMet(r.path, "/api/")) return kCapIngelogd;
    if (huidigeGebruiker(r)) {
        if (r.path == kImportPad) return kCapImport;
        return r.path == kCsvUploadPad ? kCapCsvUpload : kCapIngelogd;
    }
    return r.path == "/meld" ? kCapMeld : kCapAlgemeen;
}

Leeg Server::route(std::string_view patroon, Bewaking bewaking, Baan baan, http::Handler h) {
    switch (bewaking) {
        case Bewaking::open:
            break;
        case Bewaking::apiAuth:
            return fout("route " + std::string(patroon) + ": een API-route registreer je met apiRoute");
        case Bewaking::ticket:
            h = ticketToegang(std::move(h));
            [[fallthrough]];
        case Bewaking::alsAgent:
            h = alsAgent(std::move(h));
            [[fallthrough]];
        case Bewaking::agent:
            h = requireAgent(std::move(h));
            break;
    }
    return voegToe({std::string(patroon), bewaking, baan, {}}, std::move(h));
}

Leeg Server::route(std::string_view patroon, Bewaking bewaking, Baan baan, DeurRecht recht, http::Handler h) {
    if (baan == Baan::verzoek || bewaking == Bewaking::open || bewaking == Bewaking::apiAuth)
        return fout("route " + std::string(patroon) + ": een deurrecht hoort bij een ingelogde route in een baan");
    PROBEER(route(patroon, bewaking, baan, std::move(h)));
    routes_.back().recht = recht.naam;
    deuren_.at(routes_.back().patroon).recht = recht.naam;
    return {};
}

Leeg Server::apiRoute(std::string_view patroon, Baan baan, APIHandler h) {
    return voegToe({std::string(patroon), Bewaking::apiAuth, baan, {}}, apiAuth(std::move(h)));
}

Leeg Server::voegToe(Route route, http::Handler h) {
    const Baan baan = route.baan;
    // A route on the request threads may not wait on an outside service: a call out
    // from its handler fails at once, so a route that needs a lane shows it in its tests.
    // A route in a lane waits on outside services for its request: they end when its
    // client leaves or the desk stops.
    if (baan == Baan::verzoek) {
        h = [inner = std::move(h)](http::Request& r, http::ResponseWriter& w) {
            net::NoOutsideCalls mark;
            inner(r, w);
        };
    } else {
        h = [inner = std::move(h)](http::Request& r, http::ResponseWriter& w) {
            net::StopOutsideCalls stop(r.StopToken());
            inner(r, w);
        };
    }
    PROBEER_WIKKEL(mux_->Handle(route.patroon, std::move(h), static_cast<std::size_t>(baan)), "route " + route.patroon);
    deuren_.emplace(route.patroon, route);
    routes_.push_back(std::move(route));
    return {};
}

// ---- the chain ---------------------------------------------------------------------------

std::string duurTekst(std::chrono::nanoseconds d) {
    int64_t ms = (d.count() + 500'000) / 1'000'000;
    std::string uit;
    if (ms < 0) {
        uit = "-";
        ms = -ms;
    }
    int64_t uren = ms / 3'600'000, minuten = ms / 60'000 % 60, sec = ms / 1000 % 60, rest = ms % 1000;
    if (uren > 0) uit += std::to_string(uren) + "h";
    if (uren > 0 || minuten > 0) uit += std::to_string(minuten) + "m";
    uit += std::to_string(sec);
    if (rest > 0) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(rest));
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        uit += f;
    }
    return uit + "s";
}

http::Handler Server::logVerzoeken(http::Handler next) const {
    Klok klok = opties_.klok ? opties_.klok : Klok([] { return std::chrono::steady_clock::now(); });
    return [next = std::move(next), klok](http::Request& r, http::ResponseWriter& w) {
        auto begin = klok();
        next(r, w);
        auto duur = klok() - begin;
        if (duur > std::chrono::seconds(2))
            log::Line("traag: " + r.method + " " + r.path + " duurde " +
                      duurTekst(std::chrono::duration_cast<std::chrono::nanoseconds>(duur)));
    };
}

bool isNavigatie(const http::Request& r) {
    if (!r.headers.Get("HX-Request").empty()) return false;
    if (beginMet(r.path, "/api/") || beginMet(r.path, "/static/")) return false;
    if (auto modus = r.headers.Get("Sec-Fetch-Mode"); !modus.empty()) return modus == "navigate";
    return r.headers.Get("Accept").find("text/html") != std::string_view::npos;
}

std::string terugLink(const http::Request& r) {
    std::string_view ref = r.headers.Get("Referer");
    if (ref.starts_with("/")) return std::string(ref);
    size_t schema = ref.find("://");
    if (schema == std::string_view::npos) return "/";
    size_t pad = ref.find('/', schema + 3);
    if (pad == std::string_view::npos) return "/";
    if (kleineLetters(ref.substr(schema + 3, pad - schema - 3)) != kleineLetters(r.host)) return "/";
    return std::string(ref.substr(pad));
}

namespace {

// Holds back a plain-text error of a page navigation so that the layer can
// answer with the styled page instead.
class FoutVanger : public http::ForwardingWriter {
  public:
    using ForwardingWriter::ForwardingWriter;

    void WriteHeader(int s) override {
        if (gezet) return;
        gezet = true;
        status = s;
        std::string_view soort = Header().Get("Content-Type");
        if (s >= 400 && (soort.empty() || soort.starts_with("text/plain"))) {
            vangen = true;
            return;
        }
        inner_.WriteHeader(s);
    }
    bool Write(std::string_view data) override {
        if (!gezet) WriteHeader(200);
        if (vangen) {
            if (tekst.size() < 4096) tekst.append(data);
            return true;
        }
        return inner_.Write(data);
    }
    bool WriteOwned(std::string data) override {
        if (!gezet) WriteHeader(200);
        return vangen ? Write(data) : inner_.WriteOwned(std::move(data));
    }
    bool Flush() override { return vangen ? true : inner_.Flush(); }
    bool WriteFrom(std::shared_ptr<const http::ByteSource> bron, uint64_t van, uint64_t lengte) override {
        if (!gezet) WriteHeader(200);
        if (vangen) return ResponseWriter::WriteFrom(std::move(bron), van, lengte);
        return inner_.WriteFrom(std::move(bron), van, lengte);
    }
    std::shared_ptr<http::EventStream> StartStream() override { return vangen ? nullptr : inner_.StartStream(); }
    int Status() const override { return gezet ? status : 0; }

    int status = 0;
    bool vangen = false;
    bool gezet = false;
    std::string tekst;
};

}  // namespace

http::Handler Server::foutPaginas(http::Handler next) const {
    return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
        // A page and a page part (htmx) show the text to the reader; a script or a peer
        // gets it as written.
        const bool deel = !r.headers.Get("HX-Request").empty();
        if (!deel && !isNavigatie(r)) return next(r, w);
        FoutVanger vanger(w);
        next(r, vanger);
        if (!vanger.vangen) return;
        if (deel) return foutTekst(r, w, vanger.status, vanger.tekst);
        foutPagina(r, w, vanger.status, std::string(text::Trim(vanger.tekst)));
    };
}

void Server::foutTekst(http::Request& r, http::ResponseWriter& w, int status, std::string_view tekst) const {
    std::string_view kern = text::Trim(tekst);
    std::string vertaald = i18n::VertaalFout(*talen_, taalVan(r, gebruikerUit(r).ID), kern);
    w.Header().Del("Content-Length");
    w.WriteHeader(status);
    // A text without a catalogue entry goes out exactly as the handler wrote it.
    if (vertaald == kern) {
        w.Write(tekst);
    } else {
        w.Write(vertaald + "\n");
    }
}

void Server::foutPagina(http::Request& r, http::ResponseWriter& w, int status, std::string_view melding) const {
    auto& h = w.Header();
    h.Del("Content-Length");
    h.Del("X-Content-Type-Options");
    h.Set("Content-Type", "text/html; charset=utf-8");
    std::string terug = terugLink(r);
    store::Gebruiker g = gebruikerUit(r);
    std::string taal = taalVan(r, g.ID);
    // The page stands in the common frame: the menu for a signed-in user, the content alone for a visitor.
    tmpl::Map data;
    vulBasis(*this, r, "fout", data);
    data["Status"] = status;
    data["Melding"] = i18n::VertaalFout(*talen_, taal, melding);
    data["Terug"] = terug;
    std::string html;
    if (auto e = tpl_.Execute(html, "fout.html", tmpl::Value(std::move(data))); !e) {
        log::Line("foutpagina: " + e.error().tekst());
        html = "<!doctype html><title>" + std::to_string(status) + "</title><p>" + tmpl::EscapeHtml(melding) + "</p>";
    }
    w.WriteHeader(status);
    w.Write(html);
}

// ---- who is asking -----------------------------------------------------------------------

std::string Server::taalVan(const http::Request& r, int64_t userID) const {
    // A choice that cannot be read gives the browser's or the desk's language; the page itself
    // still answers for its own reads.
    std::string opgeslagen;
    if (userID > 0) {
        auto gelezen = store::TaalVan(db_, userID);
        store::LogBijFout(gelezen, "taal van gebruiker " + std::to_string(userID));
        opgeslagen = gelezen.value_or("");
    }
    return i18n::TaalVan(*talen_, opgeslagen, r.headers.Get("Accept-Language"), db_.Instelling(store::inst::Taal));
}

// ---- handlers ------------------------------------------------------------------------------

int64_t bestandsGrootte(const std::string& pad) {
    struct stat st {};
    if (::stat(pad.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

void Server::health(http::Request& r, http::ResponseWriter& w) const {
    bool vertrouwd = false;
    if (auto g = huidigeGebruiker(r); g && g->HeeftRol(store::RolBeheerder)) vertrouwd = true;
    if (!vertrouwd) {
        std::string_view kop = r.headers.Get("Authorization");
        if (kop.size() >= 7 && kleineLetters(kop.substr(0, 7)) == "bearer ")
            vertrouwd = store::ControleerAPIToken(db_, std::string(text::Trim(kop.substr(7)))).has_value();
    }
    nlohmann::ordered_json j;
    j["status"] = "ok";
    if (vertrouwd) {
        const auto aantallen = store::TelTicketsEnOpen(db_).value_or(store::TicketAantallen{});
        j["product"] = "Orvanta";
        j["versie"] = opties_.versie;
        j["tickets"] = aantallen.Alle;
        j["open"] = aantallen.Open;
        j["database_bytes"] = bestandsGrootte(db_.Pad());
        j["wal_bytes"] = bestandsGrootte(db_.Pad() + "-wal");
        j["laatste_backup"] = backup::LaatsteBackup(db_);
        const auto sync = store::HaalToestand(db_, store::toestand::EntraSync);
        j["laatste_sync"] = sync ? sync->GeluktOp : std::string();
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    // Invalid UTF-8 in a setting must not make the answer fail.
    w.Write(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Server::statisch(http::Request& r, http::ResponseWriter& w) const {
    std::string_view rest = std::string_view(r.path).substr(std::string_view("/static/").size());
    std::string naam = "static/" + std::string(rest);
    if (!rest.empty() && !rest.ends_with("/")) {
        auto inhoud = embed::Read(naam);
        if (!inhoud) return http::NotFound(w);
        http::StringSource bron(*inhoud);
        return http::ServeContent(w, r, bron, naam, {});
    }
    // A folder: its entries, one link each (sub-folders end in "/").
    std::vector<std::string> namen;
    for (const auto& f : embed::Files().files()) {
        if (!f.name.starts_with(naam)) continue;
        std::string_view onder = f.name.substr(naam.size());
        size_t schuin = onder.find('/');
        std::string item(schuin == std::string_view::npos ? onder : onder.substr(0, schuin + 1));
        if (namen.empty() || namen.back() != item) namen.push_back(item);
    }
    if (namen.empty() && !rest.empty()) return http::NotFound(w);
    std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& n : namen) {
        bool map = n.ends_with("/");
        std::string href = http::PathEscape(map ? std::string_view(n).substr(0, n.size() - 1) : n) + (map ? "/" : "");
        html += "<a href=\"" + tmpl::EscapeHtml(href) + "\">";
        html += tmpl::EscapeHtml(n) + "</a>\n";
    }
    html += "</pre>\n";
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    if (r.method != "HEAD") w.Write(html);
}

}  // namespace orvanta::web
