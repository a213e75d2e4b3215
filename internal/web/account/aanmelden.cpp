/*
 * Takes a password sign-in from the posted form to the session cookie. While no administrator
 * exists, a post to login creates one, provided it comes from this machine or carries the setup
 * code; after that it passes the lockout, the password check and the staff check, in that order.
 * An accepted password goes to the NaFactor callback, which then decides what follows, or straight
 * to startSessie when there is none. The lockout table is shared by all requests and guarded by
 * its own mutex. The first-name prompt, the manual and the route table of this area are here too.
 */
#include "web/account/aanmelden.h"

#include "web/gebieden.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/crypto.h"
#include "embed/embed.h"
#include "graph/graph.h"
#include "log/log.h"
#include "markdown/markdown.h"
#include "store/accountbeheer.h"
#include "store/audit.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "text/text.h"
#include "web/account/aanmeld_logica.h"
#include "web/account/mslogin.h"
#include "web/account/tweestaps_logica.h"
#include "web/importuitslag.h"
#include "web/kader.h"
#include "web/msadres.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/teveel.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

constexpr std::string_view kSessieCookie = "or_sessie";
// Must agree with Max-Age in startSessie: 30 days of 86400 seconds is 2592000.
constexpr int kSessieDagen = 30;

// Making, reading and removing the code all go through this path, so they cannot drift apart.
std::string setupPad(const std::string& dataMap) {
    return (std::filesystem::path(dataMap) / "setupcode.txt").string();
}

}  // namespace

// ---- lockout -------------------------------------------------------------------------------

std::string blokkadeSleutel(std::string_view adres) {
    // Cut before and after lower-casing: the work stays small whatever was typed.
    constexpr std::size_t kMaxAdres = 254;
    // Both limits count bytes: at most 1016 go into the lower-casing and at most 254 come out. Two
    // addresses that agree in their first 254 bytes therefore share one key.
    std::string sleutel = text::ToLower(text::Trim(adres).substr(0, 4 * kMaxAdres));
    if (sleutel.size() > kMaxAdres) sleutel.resize(kMaxAdres);
    return sleutel;
}

// Called by fout before it counts, so the tables shrink as new failures arrive and no timer is
// needed.
void AccountBlokkade::opruimen(Tijd t) {
    // Strictly before: a lock that ends exactly at t still holds, as it does in geblokkeerd.
    while (!einde_.empty() && einde_.front().first < t) {
        // The entry in dicht_ may be gone already, because geblokkeerd removes it without touching
        // einde_, or it may carry a later end. Comparing the moments keeps an old entry from
        // lifting a newer lock.
        auto it = dicht_.find(einde_.front().second);
        if (it != dicht_.end() && it->second == einde_.front().first) dicht_.erase(it);
        einde_.pop_front();
    }
    // The list is in the order of the latest failure: the front is the oldest.
    while (!volgorde_.empty()) {
        // fout adds a time to each entry before it lets go of the mutex, so mislukt is not empty
        // here and back() may be called.
        auto it = mislukkingen_.find(volgorde_.front());
        bool verlopen = it == mislukkingen_.end() || t - it->second.mislukt.back() >= kVenster;
        // With 10000 counted addresses the oldest goes even if its window is still running. That
        // leaves 9999, and so room for the one fout may add.
        if (!verlopen && mislukkingen_.size() < kMaxSleutels) break;
        if (it != mislukkingen_.end()) mislukkingen_.erase(it);
        volgorde_.pop_front();
    }
}

bool AccountBlokkade::geblokkeerd(std::string_view adres) {
    std::string sleutel = blokkadeSleutel(adres);
    std::lock_guard lock(mu_);
    auto it = dicht_.find(sleutel);
    if (it == dicht_.end()) return false;
    // The matching entry in einde_ stays behind; opruimen takes it off later and finds nothing to
    // erase.
    if (nu() > it->second) {
        dicht_.erase(it);
        return false;
    }
    return true;
}

bool AccountBlokkade::fout(std::string_view adres) {
    std::string sleutel = blokkadeSleutel(adres);
    // Without this, sign-ins with a blank address would all be counted under one empty key.
    if (sleutel.empty()) return false;
    std::lock_guard lock(mu_);
    // Read once, with the mutex held, so the times added to the lists and to einde_ do not run
    // backwards between threads.
    Tijd t = nu();
    opruimen(t);
    // Looked up after opruimen, which may just have erased the entry of this very address.
    auto it = mislukkingen_.find(sleutel);
    if (it == mislukkingen_.end()) {
        // The list node has to exist first, because Telling stores an iterator to it. Iterators of
        // a std::list stay valid while other nodes come and go.
        volgorde_.push_back(sleutel);
        it = mislukkingen_.emplace(sleutel, Telling{{}, std::prev(volgorde_.end())}).first;
    } else {
        // Moves the node to the back without copying it, so the stored iterator stays valid and
        // the front remains the address whose last failure is oldest.
        volgorde_.splice(volgorde_.end(), volgorde_, it->second.volgorde);
    }
    auto& lijst = it->second.mislukt;
    // A failure of exactly 900 seconds ago no longer counts.
    std::erase_if(lijst, [&](Tijd m) { return t - m >= kVenster; });
    lijst.push_back(t);
    if (static_cast<int>(lijst.size()) >= kDrempel) {
        // The list node goes first, since its iterator is kept in the table entry erased next.
        volgorde_.erase(it->second.volgorde);
        mislukkingen_.erase(it);
        // The key is copied here and moved on the next line; the other way round the lock would be
        // stored under a moved-from string. Each end is now plus the same window, so einde_ stays
        // sorted by appending.
        dicht_[sleutel] = t + kVenster;
        einde_.emplace_back(t + kVenster, std::move(sleutel));
        return true;
    }
    return false;
}

void AccountBlokkade::gelukt(std::string_view adres) {
    std::string sleutel = blokkadeSleutel(adres);
    std::lock_guard lock(mu_);
    auto it = mislukkingen_.find(sleutel);
    if (it == mislukkingen_.end()) return;
    volgorde_.erase(it->second.volgorde);
    mislukkingen_.erase(it);
}

std::size_t AccountBlokkade::geteld() const {
    std::lock_guard lock(mu_);
    return mislukkingen_.size();
}

// May include locks whose time has passed but that no call has cleared yet.
std::size_t AccountBlokkade::dicht() const {
    std::lock_guard lock(mu_);
    return dicht_.size();
}

AccountBlokkade& accountBlokkade(const Server& s) {
    return s.staat<AccountBlokkade>();
}

// ---- first administrator -------------------------------------------------------------------

std::string setupCode(const std::string& dataMap) {
    std::string pad = setupPad(dataMap);
    {
        // A code already on disk is used again, so it stays the same between requests and
        // restarts. A missing file, or one with fewer than 16 characters after trimming, falls
        // through to a new code.
        std::ifstream in(pad, std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            std::string code(text::Trim(s.str()));
            if (text::Length(code) >= 16) return code;
        }
    }
    // Ten bytes are 80 bits, at 5 bits a character exactly 16 base32 characters, which is just
    // enough to pass the length check above on the next read.
    auto bytes = crypto::RandomBytes(10);
    if (!bytes) return {};
    std::string code = crypto::Base32Encode(*bytes);
    std::string inhoud = code + "\r\n";
    // Through a temporary name, so a reader never sees half a code.
    std::string tijdelijk = pad + ".tmp";
    // O_TRUNC empties a temporary file that an interrupted run left behind.
    int fd = ::open(tijdelijk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    // A partial write counts as a failure too.
    bool goed = ::write(fd, inhoud.data(), inhoud.size()) == static_cast<ssize_t>(inhoud.size());
    // close stands on the left of && so that the descriptor is closed even when the write failed.
    goed = ::close(fd) == 0 && goed;
    // The temporary file is in the same directory, so rename replaces the old file in one step.
    if (!goed || ::rename(tijdelijk.c_str(), pad.c_str()) != 0) {
        ::unlink(tijdelijk.c_str());
        // eersteBeheerderToegestaan treats an empty code as a refusal.
        return {};
    }
    return code;
}

void setupCodeOpruimen(const std::string& dataMap) {
    ::unlink(setupPad(dataMap).c_str());
}

bool eersteBeheerderToegestaan(http::Request& r, const std::string& dataMap) {
    if (vanafDezeServer(r)) return true;
    // Also makes the file when there is none, so after a first refused attempt from elsewhere
    // there is a code to look up.
    std::string code = setupCode(dataMap);
    std::string gepost;
    // Lets the code be typed in groups: "abcd efgh" becomes "ABCDEFGH" after the next step.
    for (char c : r.FormValue("setupcode"))
        if (!text::IsAsciiSpace(c)) gepost.push_back(c);
    gepost = text::ToUpper(gepost);
    // The check for empty keeps a failed setupCode from matching a form without a code.
    if (code.empty() || gepost.empty() || code.size() != gepost.size()) return false;
    return crypto::ConstantTimeEqual(code, gepost);
}

// ---- sessions and sign-in ------------------------------------------------------------------

void startSessie(const Server& s, http::ResponseWriter& w, const http::Request& r, int64_t userID) {
    // When no session can be made there is no cookie and the caller carries on, so the log line is
    // the trace of it.
    auto token = store::MaakSessie(s.db(), userID, kSessieDagen);
    if (!token) {
        log::Line("sessie maken: " + token.error().tekst());
        return;
    }
    // HttpOnly keeps the token from scripts in the page; SameSite=Lax keeps browsers from sending
    // it along with a post from another site.
    std::string cookie =
        std::string(kSessieCookie) + "=" + *token + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax";
    // A browser does not send a Secure cookie back over plain HTTP, so setting it there would
    // break the sign-in.
    if (s.isHTTPS(r)) cookie += "; Secure";
    w.Header().Add("Set-Cookie", cookie);
}

namespace {

// The sign-in page, which asks for the first administrator while there is none.
// A refused post comes back with its error and the name and address typed (never
// the password or the installation code).
void toonLogin(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view fout,
               bool metInvoer = false, int status = 422) {
    store::Store& db = s.db();
    auto beheerder = store::BestaatBeheerder(db);
    if (!beheerder) return storeFout(w, beheerder.error(), "beheerders");
    bool eersteKeer = !*beheerder;
    // After an installation import its administrator lands here: once, what came in.
    const ImportUitslag import = metInvoer ? ImportUitslag{} : importUitslagNemen(s, r);
    // The field for the setup code appears under the same condition that login applies: no
    // administrator yet and a request from another machine. The name and address are filled in
    // just for a refused post.
    tmpl::Map data{
        {"ImportRapport", import.rapport},
        {"ImportWaarschuwingen", tmpl::List(import.waarschuwingen.begin(), import.waarschuwingen.end())},
        {"EersteKeer", eersteKeer},
        {"SetupCodeNodig", eersteKeer && !vanafDezeServer(r)},
        {"SetupMap", s.dataMap()},
        {"Fout", std::string(fout)},
        {"Naam", metInvoer ? std::string(text::Trim(r.FormValue("naam"))) : std::string()},
        {"Email", metInvoer ? std::string(text::Trim(r.FormValue("email"))) : std::string()},
        {"MicrosoftLogin", graph::msInloggenAan(db)},
        {"MicrosoftDoorsturen", msDoorsturen(s, r)},
        {"Organisatie", db.InstellingOf(store::inst::OrganisatieNaam, "Orvanta")},
        {"Taal", s.taalVan(r, 0)},
        {"PrivacyTekst", db.Instelling(store::inst::PrivacyTekst)},
        {"PrivacyURL", db.Instelling(store::inst::PrivacyURL)},
    };
    // A plain visit gets status 200, even when the query carries an error code to show.
    render(s, w, "login", std::move(data), metInvoer ? status : 200);
}

// The error is a short code, such as "1" or "blok", for which the page shows the message.
void weigerLogin(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view fout) {
    toonLogin(s, r, w, fout, true);
}

}  // namespace

void loginScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (s.huidigeGebruiker(r)) return naar(w, r, "/");
    toonLogin(s, r, w, r.query.Get("fout"));
}

void login(const Server& s, http::Request& r, http::ResponseWriter& w, const NaFactor& naFactor) {
    store::Store& db = s.db();
    auto form = r.ParseForm();
    // Nothing typed can be put back when the form could not be read, hence a redirect instead of
    // the filled-in page.
    if (!form) return naar(w, r, "/login?fout=1");
    std::string email(text::Trim(r.FormValue("email")));
    // Not trimmed, unlike the address: spaces are part of a password.
    std::string wachtwoord = r.FormValue("wachtwoord");
    std::string ip = s.clientIP(r);

    // A failed read never opens the first-administrator form: it is an error.
    auto beheerder = store::BestaatBeheerder(db);
    if (!beheerder) return storeFout(w, beheerder.error(), "beheerders");
    if (!*beheerder) {
        std::string naam(text::Trim(r.FormValue("naam")));
        // Checked before the setup code, so an incomplete form gets its own message. The password
        // length is counted in bytes.
        if (naam.empty() || email.empty() || wachtwoord.size() < kMinWachtwoord) return weigerLogin(s, r, w, "2");
        if (!eersteBeheerderToegestaan(r, s.dataMap())) {
            store::SchrijfAudit(db, "eerste_beheerder.geweigerd", 0, email, ip, "login", 0, "");
            return weigerLogin(s, r, w, "setup");
        }
        // Another first sign-in may have made the administrator a moment ago: then this
        // post is an ordinary sign-in.
        auto id = store::MaakEersteBeheerder(db, naam, email, wachtwoord);
        // Two layers: no result is a failed store, and a result without an id means an
        // administrator exists by now, so control falls through to the ordinary sign-in below.
        if (!id) {
            log::Line("eerste beheerder maken: " + id.error().tekst());
            return weigerLogin(s, r, w, "3");
        }
        if (*id) {
            store::SchrijfAudit(db, "eerste_beheerder", **id, naam, ip, "gebruiker", **id, email);
            // The code has done its work once an administrator exists.
            setupCodeOpruimen(s.dataMap());
            startSessie(s, w, r, **id);
            return naar(w, r, "/");
        }
    }

    // Comes before the password check, so the right password does not help during a lock and
    // attempts made meanwhile are not counted.
    if (accountBlokkade(s).geblokkeerd(email)) {
        store::SchrijfAudit(db, "login.mislukt", 0, email, ip, "login", 0, store::CodeRegel({"tijdelijk_dicht", {}}));
        return weigerLogin(s, r, w, "blok");
    }
    auto g = store::ControleerWachtwoord(db, email, wachtwoord);
    if (!g) {
        store::SchrijfAudit(db, "login.mislukt", 0, email, ip, "login", 0, "");
        // The tenth failure sets the lock and adds a second audit line, but its answer is still
        // "1"; the message about the lock starts with the next attempt.
        if (accountBlokkade(s).fout(email))
            store::SchrijfAudit(db, "login.geblokkeerd", 0, email, ip, "login", 0,
                                store::CodeRegel({"te_veel_pogingen", {}}));
        return weigerLogin(s, r, w, "1");
    }
    // Comes before the staff check: the password was right, so the count goes even when the
    // account may not sign in here.
    accountBlokkade(s).gelukt(email);
    // A caller's account never opens the staff side, and the page does not say why.
    if (!store::KanAanmelden(*g, db.NuMoment())) return weigerLogin(s, r, w, "1");
    // Recorded once the password is accepted, so before any second step has been passed.
    store::SchrijfAudit(db, "login", g->ID, g->Naam, ip, "login", g->ID, "");
    // The callback writes the response from here on, and no session has been started yet. The
    // false says that the user came in by password and not by a mailed code.
    if (naFactor) return naFactor(r, w, *g, false);
    startSessie(s, w, r, g->ID);
    naar(w, r, g->LoginWijze.empty() ? "/welkom" : "/");
}

void logout(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // Path must be the one startSessie used, or the browser keeps the old cookie.
    w.Header().Add("Set-Cookie", std::string(kSessieCookie) + "=; Path=/; Max-Age=0");
    if (auto c = r.Cookie(kSessieCookie)) {
        // The session stays valid when it cannot be removed: say so rather than seem signed out.
        if (auto weg = store::VerwijderSessie(s.db(), *c); !weg) {
            return storeFout(w, weg.error(), "afmelden: sessie verwijderen");
        }
    }
    naar(w, r, "/login");
}

// ---- first name ----------------------------------------------------------------------------

void voornaamScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    tmpl::Map data{{"Terug", veiligTerug(r.query.Get("terug"))}, {"Fout", std::string(r.query.Get("fout"))}};
    basis(s, w, r, "voornaam", std::move(data));
}

void voornaamOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    if (!leesFormulier(r, w)) return;
    std::string terug = veiligTerug(r.FormValue("terug"));
    std::string voornaam(text::Trim(r.FormValue("voornaam")));
    // The added " x" stands in for a surname, so that a lone "J." or "K" is also recognised as
    // initials. The limit counts characters, not bytes: 60 times é is accepted although it takes
    // 120 bytes.
    if (voornaam.empty() || text::Length(voornaam) > 60 || store::BeginMetVoorletters(voornaam + " x"))
        return naar(w, r, "/voornaam?fout=1&terug=" + http::QueryEscape(terug));
    if (auto e = store::ZetVoornaam(s.db(), g.ID, voornaam); !e) {
        log::Line("voornaam van gebruiker " + std::to_string(g.ID) + ": " + e.error().tekst());
        return naar(w, r, "/voornaam?fout=1&terug=" + http::QueryEscape(terug));
    }
    naar(w, r, terug);
}

// ---- manual --------------------------------------------------------------------------------

void handleiding(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    std::string taal = s.taalVan(r, g.ID);
    auto tekst = embed::Read(markdown::HandleidingBestand(taal));
    // A manual that cannot be read gives an empty page within the normal frame, not an error.
    auto uit = markdown::Zet(markdown::ZonderVoorwerk(tekst.value_or(std::string_view{})));
    tmpl::List koppen;
    for (const auto& k : uit.Koppen)
        koppen.emplace_back(tmpl::Map{{"Niveau", k.Niveau}, {"Tekst", k.Tekst}, {"ID", k.ID}});
    // The manual goes in as ready HTML and is not escaped again. The headings were copied out
    // above, before the HTML is moved away.
    tmpl::Map data{{"Inhoud", tmpl::Value::Html(std::move(uit.HTML))}, {"Koppen", std::move(koppen)}};
    basis(s, w, r, "handleiding", std::move(data));
}

// ---- routes --------------------------------------------------------------------------------

void routesAanmelden(Server& s) {
    moet(s.route("GET /login", Bewaking::open, Baan::verzoek, op(s, loginScherm)));
    // The handlers keep a reference to s, so the server has to outlive its routes.
    moet(s.route("POST /login", Bewaking::open, Baan::verzoek,
                 [&s](http::Request& r, http::ResponseWriter& w) { login(s, r, w, tweedeStap(s)); }));
    // Too many attempts: the sign-in page again, the address still typed in. Signing in with
    // Microsoft starts from that page too.
    for (const char* pad : {"/login", "/login/microsoft"})
        teVeelPagina(s, pad,
                     [&s](http::Request& r, http::ResponseWriter& w) { toonLogin(s, r, w, "teveel", true, 429); });
    // Open, so a browser whose session has already ended still gets its cookie cleared.
    moet(s.route("POST /logout", Bewaking::open, Baan::verzoek, op(s, logout)));
    moet(s.route("GET /voornaam", Bewaking::agent, Baan::verzoek, op(s, voornaamScherm)));
    moet(s.route("POST /voornaam", Bewaking::agent, Baan::verzoek, op(s, voornaamOpslaan)));
    moet(s.route("POST /instellingen/startlijst/weg", Bewaking::agent, Baan::verzoek, op(s, startlijstWeg)));
    moet(s.route("GET /events", Bewaking::alsAgent, Baan::verzoek, [&s](http::Request& r, http::ResponseWriter& w) {
        // An unrestricted agent hears every team; a restricted one only their own.
        const store::Gebruiker g = s.gebruikerUit(r);
        auto scope = teamScope(s.db(), g);
        if (!scope) return storeFout(w, scope.error(), "teams");
        // An empty list stands for every team here. A restricted agent without teams must
        // therefore not arrive with one: teamScope gives {-1} in that case.
        s.hub().events(r, w, g.ID, scope->value_or(std::vector<int64_t>{}));
    }));
    moet(s.route("GET /handleiding", Bewaking::alsAgent, Baan::verzoek, op(s, handleiding)));
    moet(s.route("GET /menu/tellers", Bewaking::alsAgent, Baan::verzoek, op(s, menuTellers)));
    moet(s.route("GET /kiezer/{soort}", Bewaking::alsAgent, Baan::verzoek, op(s, kiezerZoek)));
}

}  // namespace orvanta::web
