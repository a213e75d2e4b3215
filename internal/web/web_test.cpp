// The request chain against the real HTTP server on 127.0.0.1: body caps,
// security layer, error pages, health, slow-request log, guards and the
// route table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "http/client.h"
#include "http/server.h"
#include "http/test_support.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "net/lookup.h"
#include "platform/command.h"
#include "store/adres.h"
#include "store/adressen.h"
#include "store/audit.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "store/toestand.h"
#include "web/acmeuitdaging.h"
#include "web/apiantwoord.h"
#include "web/desk_testhulp.h"
#include "web/gebieden.h"
#include "web/routes_testhulp.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// One parsed answer, filled by `vraag`. Status 0 means that no complete head came back, so a
// dropped connection shows up as a wrong status and not as a crash. `kop` runs up to and including
// the line end of the last header, without the empty line that follows; `koppen` relies on that.
struct Antwoord {
    int status = 0;
    std::string kop;  // the whole head, lower-case names as sent
    std::string body;
    // Returns the value of each header line with this name, in the order received. The search text
    // begins with a line end, so a name matches only at the start of a line and the status line is
    // never taken for a header. `naam` must be lower case, since `vraag` lowers the names in
    // `kop`.
    std::vector<std::string> koppen(std::string_view naam) const {
        std::vector<std::string> uit;
        std::string zoek = "\r\n" + std::string(naam) + ": ";
        // The search resumes one byte past the match and not past the whole line. The line end
        // that closes this value is also the start of the search text for the next line, so two
        // adjacent "set-cookie" lines are both found.
        for (size_t p = kop.find(zoek); p != std::string::npos; p = kop.find(zoek, p + 1)) {
            size_t begin = p + zoek.size();
            uit.push_back(kop.substr(begin, kop.find("\r\n", begin) - begin));
        }
        return uit;
    }
    // Gives the first value, or an empty text when the header is absent. A missing and an empty
    // header look alike here; tests that must tell them apart, or that count repeats, use
    // `koppen`.
    std::string koptekst(std::string_view naam) const {
        auto k = koppen(naam);
        return k.empty() ? std::string() : k.front();
    }
};

// Log sink that collects lines in memory. The lines come from the server's handler threads while
// the test runs on its own, so both methods take `mu` before they touch `regels`.
class LogVanger : public log::Sink {
  public:
    void WriteLine(std::string_view line) override {
        std::lock_guard slot(mu);
        regels.emplace_back(line);
    }
    // Returns copies of the slow-request lines, so the caller can inspect them without holding the
    // lock. Other log lines of the same requests are filtered out and cannot upset the count in
    // the test.
    std::vector<std::string> traag() {
        std::lock_guard slot(mu);
        std::vector<std::string> uit;
        for (auto& r : regels)
            if (r.find("traag: ") != std::string::npos) uit.push_back(r);
        return uit;
    }
    std::mutex mu;
    std::vector<std::string> regels;
};

// Shared by the tests in the process and only ever counted up, so `nieuwAdres` does not hand the
// same client address to two tests, or to two cases in one test.
std::atomic<int> volgendAdres{1};

// Runs a desk with a fresh database behind a real HTTP server on a free loopback port. The routes
// come from `testRoutes`, requests go through `vraag`, and signed-in users come from `sessie`.
// Time for the slow-request log is `klok_`, which moves only when a handler moves it.
class WebTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(map_.pad().empty());
        auto s = store::Store::Open((map_.pad() / store::kDatabaseBestand).string());
        ASSERT_TRUE(s.has_value()) << s.error().tekst();
        db_ = std::move(*s);
        ASSERT_TRUE(db_->Seed().has_value());
        Opties o;
        o.versie = "1.2.3";
        // The chain is tested with routes of its own; the desk's areas are left out.
        o.klok = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(klok_.load())); };
        // The port is passed as 0 because the listener is not open yet; `ZetPoort` at the end of
        // SetUp supplies the real one.
        web_ = Nieuw(*db_, map_.pad().string(), 0, o);
        standaardRoutes_ = web_->Routes();
        // Each test speaks from an address of its own, so the process-wide limiter starts empty for it.
        nieuwAdres();
        testRoutes();

        http::ServerOptions so;
        web_->VulServerOpties(so);
        // Set after `VulServerOpties`, so the four request threads stand whatever that call fills
        // in. The caps, client limits and lanes it sets are the ones the tests exercise.
        so.handlerThreads = 4;
        // The handler holds its own shared pointer, so the desk lives at least as long as the
        // server that calls it, whatever happens to `web_`.
        auto web = web_;
        // The client address is injected for the limiter's "not from this machine" cases.
        server_ = std::make_unique<http::Server>(
            [web](http::Request& r, http::ResponseWriter& w) {
                // This replacement happens inside the handler, after the server has already asked
                // for the request's lane. The limiter therefore sees the injected address, while
                // the share of a lane on an open route goes by the real address of the connection.
                if (auto a = r.headers.Get("X-Test-Client"); !a.empty()) r.clientAddress = std::string(a);
                web->ServeHTTP(r, w);
            },
            so);
        // Port 0 lets the operating system pick a free port, so test programs can run side by
        // side. `Listen` returns the port it got, which the clients and the desk both need.
        auto p = server_->Listen("127.0.0.1", 0);
        ASSERT_TRUE(p.has_value()) << p.error().tekst();
        poort_ = *p;
        web_->ZetPoort(poort_);
    }
    // Takes things down in the reverse order of use: first the server, whose handlers call the
    // desk, then the desk, which holds a reference to the store, and the store last. The null
    // checks matter because gtest also runs TearDown when an ASSERT ended SetUp halfway.
    void TearDown() override {
        if (server_) server_->Stop(1s);
        server_.reset();
        web_.reset();
        if (db_) (void)db_->Close();
    }

    // Registers small handlers that each show one property of the chain. The paths "/meld",
    // "/login" and the import path are the real ones on purpose, since the caps and the limiter
    // choose their row by path.
    void testRoutes() {
        // Makes a handler with a fixed plain-text answer. The inner lambda keeps its own copy of
        // the text, because the parameter `t` is gone by the time a request arrives.
        auto tekst = [](std::string t) {
            return [t](http::Request&, http::ResponseWriter& w) {
                w.Header().Set("Content-Type", "text/plain; charset=utf-8");
                w.Write(t);
            };
        };
        // Answers with the number of bytes in the form's values and files together, which proves
        // that the body arrived in full. The count includes the `_csrf` value, so the expected
        // numbers in the tests add the length of `kToken`.
        auto grootte = [](http::Request& r, http::ResponseWriter& w) {
            auto f = r.ParseForm();
            // This text differs from the "ongeldig formulier" of the form-token check, so a test
            // can tell whether the chain or the handler refused the body.
            if (!f) return http::Error(w, "upload te groot", 400);
            uint64_t n = 0;
            for (auto& v : (*f)->values.Pairs()) n += v.second.size();
            for (auto& b : (*f)->files) n += b.size;
            w.Header().Set("Content-Type", "text/plain");
            w.Write("gelezen " + std::to_string(n));
        };
        ASSERT_TRUE(web_->route("POST /meld", Bewaking::open, Baan::verzoek, grootte));
        ASSERT_TRUE(web_->route("POST /login", Bewaking::open, Baan::verzoek, tekst("aangemeld")));
        ASSERT_TRUE(
            web_->route("POST /instellingen/soevereiniteit/importeren", Bewaking::agent, Baan::verzoek, grootte));
        ASSERT_TRUE(web_->route("POST /elders", Bewaking::agent, Baan::verzoek, grootte));
        ASSERT_TRUE(web_->route("POST /api/echo", Bewaking::open, Baan::verzoek, tekst("api")));
        ASSERT_TRUE(web_->route("POST /lokaal/bijwerken", Bewaking::open, Baan::verzoek, tekst("lokaal")));
        // Three forms to post and one to get, spread over several writes. The token must land in
        // the double-quoted ones, whatever their case and spacing, while the single-quoted form
        // and the get form stay as they are. `FormTokenCookieAndInjection` compares the whole
        // result.
        ASSERT_TRUE(
            web_->route("GET /pagina", Bewaking::open, Baan::verzoek, [](http::Request&, http::ResponseWriter& w) {
                w.Header().Set("Content-Type", "text/html; charset=utf-8");
                w.Write(R"(<form method="post" action="/a"><input name="x"></form>)");
                w.Write(R"(<FORM class="k" METHOD = "POST"></FORM><form method="get"></form>)");
                w.Write(R"(<form method='post'></form>)");
            }));
        // An error status with an HTML body of its own, to show that the error-page layer replaces
        // plain-text errors and leaves a page made by the handler alone.
        ASSERT_TRUE(
            web_->route("GET /verboden", Bewaking::open, Baan::verzoek, [](http::Request&, http::ResponseWriter& w) {
                w.Header().Set("Content-Type", "text/html; charset=utf-8");
                w.WriteHeader(403);
                w.Write("<p>eigen pagina</p>");
            }));
        // Moves the fake clock 2.2 seconds on instead of sleeping. The log layer reads that clock
        // before and after the handler, so the measured time is exact and the test stays fast.
        ASSERT_TRUE(
            web_->route("GET /traag", Bewaking::open, Baan::verzoek, [this](http::Request&, http::ResponseWriter& w) {
                klok_ += 2'200'000'000;
                w.Write("ok");
            }));
        // Takes exactly 2.0 seconds, the border of the slow-request log: a request of this length
        // is not logged yet, one that takes longer is.
        ASSERT_TRUE(
            web_->route("GET /precies", Bewaking::open, Baan::verzoek, [this](http::Request&, http::ResponseWriter& w) {
                klok_ += 2'000'000'000;
                w.Write("ok");
            }));
        // The two guards differ for an administrator: `alsAgent` on "/agent" sends one away, while
        // `agent` on "/beheer" lets one in. `GuardsAtTheDoor` checks both.
        ASSERT_TRUE(web_->route("GET /agent", Bewaking::alsAgent, Baan::verzoek, tekst("binnen")));
        ASSERT_TRUE(web_->route("GET /beheer", Bewaking::agent, Baan::verzoek, tekst("beheer")));
        // Echoes the name from the token record, which shows that the guard passed on the record
        // belonging to the token in the request.
        ASSERT_TRUE(web_->apiRoute("GET /api/v1/proef", Baan::verzoek,
                                   [](http::Request&, http::ResponseWriter& w, const store::APIToken& t) {
                                       w.Header().Set("Content-Type", "application/json");
                                       w.Write("{\"token\":\"" + t.Naam + "\"}");
                                   }));
    }

    void nieuwAdres() {
        int n = volgendAdres++;
        adres_ = "10.9." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
    }

    // One request on its own connection; `koppen` are whole header lines. With
    // `lengte` the head promises that many body bytes and none are sent.
    Antwoord vraag(std::string_view method, std::string_view doel, std::vector<std::string> koppen = {},
                   std::string_view body = {}, std::optional<uint64_t> lengte = std::nullopt) {
        http::testing::RawClient c(poort_);
        EXPECT_TRUE(c.Connected());
        std::string head = std::string(method) + " " + std::string(doel) +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(poort_) + "\r\nX-Test-Client: " + adres_ +
                           "\r\n";
        for (auto& k : koppen) head += k + "\r\n";
        // A POST gets a Content-Length even when it is empty, and `lengte` overrides the real
        // size. That lets a test announce a huge body and see it refused on the head alone,
        // without sending a byte of it.
        if (!body.empty() || method == "POST" || lengte)
            head += "Content-Length: " + std::to_string(lengte.value_or(body.size())) + "\r\n";
        head += "\r\n";
        c.Send(head);
        c.Send(body);
        // The answer to a HEAD request may carry a Content-Length but has no body. The reader must
        // know this beforehand, or it would wait for bytes that never come.
        if (method == "HEAD") c.ExpectHeadOnly(true);
        std::string ruw = c.ReadResponse(30s);
        Antwoord a;
        size_t eind = ruw.find("\r\n\r\n");
        // A status line needs 12 characters to hold its code: in "HTTP/1.1 200" the code stands at
        // positions 9 to 11. Anything shorter, or without the end of a head, gives back the empty
        // answer with status 0.
        if (ruw.size() < 12 || eind == std::string::npos) return a;
        a.status = std::stoi(ruw.substr(9, 3));
        // Keeps the line end of the last header but not the empty line after it, so that every
        // value in `kop` is closed by a line end when `koppen` cuts it out.
        a.kop = ruw.substr(0, eind + 2);
        for (size_t i = 0; i < a.kop.size();) {  // lower-case the header names
            size_t dubbel = a.kop.find(": ", i), regel = a.kop.find("\r\n", i);
            // The status line has no ": ", so the first one found lies in a later line; the
            // comparison with the line end skips the line in that case. Only names are lowered, as
            // values such as "SAMEORIGIN" are compared exactly.
            if (dubbel != std::string::npos && dubbel < regel)
                for (size_t j = i; j < dubbel; ++j) a.kop[j] = char(std::tolower((unsigned char)a.kop[j]));
            i = regel == std::string::npos ? a.kop.size() : regel + 2;
        }
        a.body = ruw.substr(eind + 4);
        return a;
    }

    // Creates a user with the given role and a session for it, and returns the bare cookie pair.
    // The "Cookie: " part is left to the caller, because many tests must join this pair with
    // `or_csrf` in a single header.
    std::string sessie(std::string_view naam, std::string_view email, std::string_view rol) {
        auto id = store::MaakGebruiker(*db_, naam, email, rol, "wachtwoord123");
        EXPECT_TRUE(id.has_value()) << id.error().tekst();
        auto token = store::MaakSessie(*db_, *id, 30);
        EXPECT_TRUE(token.has_value());
        return "or_sessie=" + *token;
    }

    // Has the form of the tokens the desk makes itself, 48 hexadecimal characters, and is long
    // enough to be kept as a cookie. A post passes the check when this value is in the `or_csrf`
    // cookie and in the `_csrf` field alike.
    static constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
    static std::string formToken() { return "Cookie: or_csrf=" + std::string(kToken); }

    // Declared first and so destroyed last: the folder must outlive the store, which keeps its
    // database file in it.
    store::test::TijdelijkeMap map_;
    std::unique_ptr<store::Store> db_;
    std::shared_ptr<Server> web_;
    std::vector<Route> standaardRoutes_;
    std::unique_ptr<http::Server> server_;
    uint16_t poort_ = 0;
    std::string adres_;
    // Nanoseconds on the fake clock. It is atomic because handlers advance it and the log layer
    // reads it on the server's threads.
    std::atomic<int64_t> klok_{1'000'000'000'000};
};

// The policy is compared as one exact text, so any change to what `zetVeiligheidsKoppen` sends has
// to be made here as well.
constexpr std::string_view kCSP =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob: https:; font-src 'self' data:; connect-src 'self' http://localhost:* https://localhost:* "
    "http://127.0.0.1:* https://127.0.0.1:*; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'self'";

// Compares the full list of values of each header, so one that is sent twice fails just as one
// that is missing. With `nosniff` false that header is not checked at all; its absence on the
// error page is tested in `ErrorPagesForNavigationsOnly`.
void verwachtVeiligheidsKoppen(const Antwoord& a, bool nosniff = true) {
    EXPECT_EQ(a.koppen("x-frame-options"), std::vector<std::string>{"SAMEORIGIN"}) << a.kop;
    EXPECT_EQ(a.koppen("referrer-policy"), std::vector<std::string>{"same-origin"}) << a.kop;
    EXPECT_EQ(a.koppen("content-security-policy"), std::vector<std::string>{std::string(kCSP)}) << a.kop;
    if (nosniff) {
        EXPECT_EQ(a.koppen("x-content-type-options"), std::vector<std::string>{"nosniff"}) << a.kop;
    }
}

// The rows end at different points of the chain: a handler, the static files, the router, the
// form-token check and the guards. The headers must be there wherever a request stops, so a new
// way to refuse a request deserves a row here.
TEST_F(WebTest, EveryAnswerCarriesTheSecurityHeaders) {
    struct Geval {
        std::string method, doel;
        std::vector<std::string> koppen;
        int status;
    } gevallen[] = {
        {"GET", "/api/health", {}, 200},
        {"GET", "/static/", {}, 200},
        {"GET", "/static/bestaat-niet.css", {}, 404},
        {"GET", "/pagina", {}, 200},
        {"GET", "/nergens", {"Accept: text/html"}, 404},
        {"POST", "/login", {}, 403},        // no form token
        {"GET", "/beheer", {}, 303},        // guard
        {"GET", "/api/v1/proef", {}, 401},  // API guard
        {"HEAD", "/api/health", {}, 200},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.method + " " + g.doel);
        Antwoord a = vraag(g.method, g.doel, g.koppen);
        EXPECT_EQ(a.status, g.status);
        // The styled error page drops nosniff; everything else keeps all four.
        verwachtVeiligheidsKoppen(a, g.doel != "/nergens");
    }
}

// The rows are chosen by method and exact path, with static files exempt for any method. Only a
// POST to "/login" falls under the strict row, so a DELETE there counts as "post" and a GET as
// "algemeen". Polling has the wider row of 60 a minute and not the 5 of "/login/microsoft".
// `venster` is in seconds.
TEST(Limiter, RowsByMethodAndPath) {
    struct Geval {
        std::string_view method, path, rij;
        int limiet;
        int venster;
    } gevallen[] = {
        {"GET", "/static/app.css", "", 0, 0},
        {"POST", "/static/x", "", 0, 0},
        {"POST", "/login", "login", 5, 60},
        {"POST", "/login/code/verifieer", "code", 5, 60},
        {"POST", "/wachtwoord/opslaan", "code", 5, 60},
        {"POST", "/aanmelden", "code", 5, 60},
        {"POST", "/login/microsoft", "mslogin", 5, 60},
        {"POST", "/login/microsoft/poll", "post", 60, 60},
        {"POST", "/meld", "meld", 5, 600},
        {"GET", "/login", "algemeen", 300, 60},
        {"HEAD", "/wachtrij", "algemeen", 300, 60},
        {"PATCH", "/api/v1/tickets/1", "post", 60, 60},
        {"DELETE", "/login", "post", 60, 60},
    };
    for (const auto& g : gevallen) {
        LimietRij r = limietRij(g.method, g.path);
        EXPECT_EQ(r.naam, g.rij) << g.method << " " << g.path;
        EXPECT_EQ(r.limiet, g.limiet) << g.method << " " << g.path;
        EXPECT_EQ(r.venster.count(), g.venster) << g.method << " " << g.path;
    }
}

// Compares `zetTokenInFormulieren` with a regular expression as the reference, page by page. The
// function must give the same bytes as the pattern, also for odd input, so a faster search in it
// can be changed freely as long as this test holds.
TEST(FormToken, GoesIntoEveryPostFormAsTheWholePagePatternWould) {
    // The reference: the pattern applied over the whole page.
    const RE2 patroon(R"re((?i)<form([^>]*method\s*=\s*"post"[^>]*)>)re");
    // `\1` puts back the attributes as they were written, but the tag name comes out in lower
    // case: "<FORM Method" becomes "<form Method". The function under test must do the same.
    const std::string veld = R"(<form\1><input type="hidden" name="_csrf" value="tok">)";
    // Several of these pages look wrong but follow from the pattern. "<formulier" begins with
    // "<form" and so gets a field, "<form <form" counts as one tag and gets one field, and a tag
    // that is never closed by ">" gets none.
    const std::string paginas[] = {
        "",
        "<p>geen formulier</p>",
        R"(<form method="post" action="/a"><input name="x"></form>)",
        R"(<FORM Method = "POST"><form method="get"></form><form action="/b" method="post" id="c">)",
        R"(<form method="get" action="/post">)",
        R"(<formulier method="post">)",
        R"(<form <form method="post">)",
        R"(<p><form method="post")",
        R"(a<form method='post'><form method="post">b<)",
        R"(<<form method="post"><form)",
    };
    std::vector<std::string> alle(std::begin(paginas), std::end(paginas));
    // Forms at every place within and across runs of sixteen bytes, among many other tags and
    // near-misses ("<font", "<f" at the end), also at the very end; the parts between forms move.
    for (size_t voor = 0; voor < 40; ++voor) {
        // The filling grows by one byte each round. Forty rounds move every form through more than
        // two runs of sixteen bytes, so each possible position within a run occurs, including tags
        // that straddle a border.
        const std::string vulsel = std::string(voor, 'x') + "<td><a><font>";
        alle.push_back(vulsel + R"(<Form method="post">)" + vulsel + "<i></i><FORM method=\"post\">" + vulsel);
        alle.push_back(vulsel + "<form method=\"post\">");
        alle.push_back(vulsel + R"(<form method="post"><form method="post"><form method="get">)" + vulsel +
                       R"(<fOrM method="post">)");
        alle.push_back(vulsel + "<for");
        alle.push_back(vulsel + "<f");
        alle.push_back(vulsel + "<");
    }
    // A long page without any form.
    std::string zonder;
    for (int i = 0; i < 500; ++i) zonder += "<tr><td><font>F<F</font></td></tr>";
    alle.push_back(zonder);
    // One form halfway down a long page: the text before it and after it must both come through
    // whole when the field is put in between.
    alle.push_back(zonder + R"(<form method="post">)" + zonder);
    for (const std::string& pagina : alle) {
        std::string verwacht = pagina;
        RE2::GlobalReplace(&verwacht, patroon, veld);
        std::string html = pagina;
        zetTokenInFormulieren(html, "tok");
        EXPECT_EQ(html, verwacht) << pagina;
    }
}

// Passes the time by hand, so a window of ten minutes is tested without waiting. The first request
// at `t0` fixes the end at `t0` + 600 s, and neither the later accepted requests nor the refusals
// move it.
TEST(Limiter, FixedWindowIsNotExtendedByRefusals) {
    Begrenzer b;
    auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.toestaan("meld|1.2.3.4", 5, 600s, t0 + i * 1s));
    EXPECT_FALSE(b.toestaan("meld|1.2.3.4", 5, 600s, t0 + 10s));
    // The end itself still belongs to the window: at exactly 600 seconds the request is refused,
    // and one second later a new window begins.
    EXPECT_FALSE(b.toestaan("meld|1.2.3.4", 5, 600s, t0 + 600s));
    EXPECT_TRUE(b.toestaan("meld|5.6.7.8", 5, 600s, t0 + 10s));   // another address
    EXPECT_TRUE(b.toestaan("meld|1.2.3.4", 5, 600s, t0 + 601s));  // a new window
    // The last window opened at 601 s and ends at 1201 s, the one of the other address at 610 s.
    // Both lie before 1202 s, so no counter may be left.
    b.opruimen(t0 + 1202s);
    EXPECT_EQ(b.aantalTellers(), 0u);
}

// The row for this path allows 5 posts per 60 seconds for one address. The five that pass also
// carry a valid form token, so the 429 that follows can only come from the limiter.
TEST_F(WebTest, SixthLoginPostWithinTheWindowIsRefused) {
    std::string veld = "_csrf=" + std::string(kToken);
    std::vector<std::string> koppen{formToken(), "Content-Type: application/x-www-form-urlencoded"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vraag("POST", "/login", koppen, veld).status, 200) << i;
    Antwoord a = vraag("POST", "/login", koppen, veld);
    EXPECT_EQ(a.status, 429);
    // The waiting time offered to the client equals the window of the row, 60 seconds.
    EXPECT_EQ(a.koptekst("retry-after"), "60");
    EXPECT_THAT(a.koptekst("content-type"), HasSubstr("text/plain"));
    EXPECT_EQ(a.body, std::string(i18n::foutmelding::TeVeel) + "\n");
    verwachtVeiligheidsKoppen(a);
    // A browser navigation gets a page of the desk (here no area registered its form for it).
    koppen.push_back("Accept: text/html");
    Antwoord pagina = vraag("POST", "/login", koppen, veld);
    EXPECT_EQ(pagina.status, 429);
    EXPECT_THAT(pagina.koptekst("content-type"), HasSubstr("text/html"));
    EXPECT_THAT(pagina.body, HasSubstr("<p class=\"fout-melding\">" + std::string(i18n::foutmelding::TeVeel) + "</p>"));
    // In the browser's language.
    koppen.push_back("Accept-Language: en-GB,en;q=0.8");
    EXPECT_THAT(vraag("POST", "/login", koppen, veld).body, HasSubstr("Too many requests. Try again in a minute."));
    // The GET row is separate.
    EXPECT_NE(vraag("GET", "/login").status, 429);
}

// Builds an upload form with the token part first and then a file of `bestand` bytes. The border
// "grens" must be the same as in the Content-Type header the callers send, or the form cannot be
// read.
std::string multipart(std::string_view token, uint64_t bestand) {
    std::string b = "--grens\r\nContent-Disposition: form-data; name=\"_csrf\"\r\n\r\n" + std::string(token) +
                    "\r\n--grens\r\nContent-Disposition: form-data; name=\"bestand\"; filename=\"export.zip\"\r\n"
                    "Content-Type: application/zip\r\n\r\n";
    b.append(bestand, 'x');
    b += "\r\n--grens--\r\n";
    return b;
}

TEST_F(WebTest, BodyCapsFollowPathAndSession) {
    // Just over 3 MiB: more than the general cap of 2 MiB and less than the 12 MiB of "/meld". The
    // same body therefore passes at one path and is refused at the other.
    std::string veld = "_csrf=" + std::string(kToken) + "&tekst=" + std::string(3u << 20, 'a');
    std::vector<std::string> form{formToken(), "Content-Type: application/x-www-form-urlencoded"};

    Antwoord meld = vraag("POST", "/meld", form, veld);
    EXPECT_EQ(meld.status, 200);
    EXPECT_EQ(meld.body, "gelezen " + std::to_string(kToken.size() + (3u << 20)));

    Antwoord login = vraag("POST", "/login", form, veld);
    // The body is cut off before any handler runs. The form-token check is the first to read the
    // form and answers 400, which is why the text is not the one of the test handler.
    EXPECT_EQ(login.status, 400);
    EXPECT_EQ(login.body, "ongeldig formulier\n");

    std::string agent = sessie("Anna de Vries", "anna@example.com", "agent");
    std::vector<std::string> mp{"Cookie: or_csrf=" + std::string(kToken) + "; " + agent,
                                "Content-Type: multipart/form-data; boundary=grens"};
    // A file of 100 MiB is far over the 40 MiB of a signed-in user but within the 600 MiB of the
    // import path, so its success shows that path and session together choose the cap.
    Antwoord import = vraag("POST", std::string(kImportPad), mp, multipart(kToken, 100u << 20));
    EXPECT_EQ(import.status, 200);
    EXPECT_EQ(import.body, "gelezen " + std::to_string(kToken.size() + (100u << 20)));

    // The file alone is exactly 40 MiB, so the parts around it push the body just over the cap.
    // Only its size is passed on, as the promised length: the refusal must come without the body.
    Antwoord elders = vraag("POST", "/elders", mp, {}, multipart(kToken, 40u << 20).size());
    EXPECT_EQ(elders.status, 400);
    EXPECT_EQ(elders.body, "ongeldig formulier\n");
    // The announced body was never read, so the connection cannot serve another request; the
    // server has to close it.
    EXPECT_EQ(elders.koptekst("connection"), "close");
}

// Asks `maxVerzoek` directly, without a server. Paths are matched exactly, so "/meld/" gets the
// general cap, and so does "/api" because it lacks the slash of "/api/". An unknown session counts
// as no session, and a valid one raises "/meld" from 12 to 40 MiB.
TEST_F(WebTest, CapTable) {
    std::string agent = sessie("Bram Jansen", "bram@example.com", "agent");
    std::string melder = sessie("Carla Melder", "carla@example.com", "melder");
    struct Geval {
        std::string method, doel, cookie;
        uint64_t cap;
    } gevallen[] = {
        {"GET", "/wachtrij", "", kCapAlgemeen},  // a GET body is capped too
        {"POST", "/login", "", kCapAlgemeen},
        {"POST", "/meld", "", kCapMeld},
        {"POST", "/meld/", "", kCapAlgemeen},
        {"POST", "/api/v1/tickets", "", kCapIngelogd},
        {"POST", "/api", "", kCapAlgemeen},
        {"POST", "/meld", agent, kCapIngelogd},
        {"POST", std::string(kImportPad), agent, kCapImport},
        {"POST", std::string(kImportPad), "", kCapAlgemeen},
        {"POST", std::string(kImportPad), "or_sessie=onbekend", kCapAlgemeen},
        {"POST", std::string(kImportPad), melder, kCapImport},  // any valid session; the handler decides
    };
    for (const auto& g : gevallen) {
        auto r = http::Request::Make(g.method, g.doel);
        ASSERT_TRUE(r.has_value());
        if (!g.cookie.empty()) r->headers.Set("Cookie", g.cookie);
        EXPECT_EQ(web_->maxVerzoek(*r), g.cap) << g.method << " " << g.doel << " " << g.cookie;
    }
}

TEST_F(WebTest, ClientAddressAndHTTPSBehindAProxy) {
    struct Geval {
        std::string proxy, xff, proto;
        std::string ip;
        bool https;
    } gevallen[] = {
        {"1", "203.0.113.5, 198.51.100.7 ", "HTTPS", "198.51.100.7", true},
        {"1", "203.0.113.5, onzin", "http", "192.0.2.1", false},
        {"1", "2001:db8::1", "", "2001:db8::1", false},
        {"1", "", "https", "192.0.2.1", true},
        {"0", "203.0.113.5", "https", "192.0.2.1", false},
        {"", "203.0.113.5", "https", "192.0.2.1", false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.proxy + " " + g.xff);
        ASSERT_TRUE(db_->ZetInstelling("achter_proxy", g.proxy));
        auto r = http::Request::Make("GET", "/");
        ASSERT_TRUE(r.has_value());
        r->clientAddress = "192.0.2.1";
        if (!g.xff.empty()) r->headers.Set("X-Forwarded-For", g.xff);
        if (!g.proto.empty()) r->headers.Set("X-Forwarded-Proto", g.proto);
        EXPECT_EQ(web_->clientIP(*r), g.ip);
        EXPECT_EQ(web_->isHTTPS(*r), g.https);
    }
    // With the proxy setting off, a forwarded request is remembered as a sign of a proxy.
    auto r = http::Request::Make("GET", "/");
    r->headers.Set("X-Forwarded-For", "203.0.113.5");
    web_->letOpProxy(*r);
    EXPECT_TRUE(web_->proxyRecentGezien());
}

TEST_F(WebTest, FormTokenCookieAndInjection) {
    Antwoord a = vraag("GET", "/pagina");
    ASSERT_EQ(a.status, 200);
    auto cookies = a.koppen("set-cookie");
    ASSERT_EQ(cookies.size(), 1u);
    std::string token;
    // The pattern must match the whole cookie, so an extra attribute such as Secure would fail;
    // this request comes over plain HTTP. The token caught here is then expected in the page
    // itself.
    ASSERT_TRUE(RE2::FullMatch(cookies[0], "or_csrf=([0-9a-f]{48}); Path=/; HttpOnly; SameSite=Lax", &token))
        << cookies[0];
    std::string veld = R"(<input type="hidden" name="_csrf" value=")" + token + "\">";
    // The field stands directly after the opening tag and the rest of the page is untouched,
    // including the odd case and spacing of the second form.
    EXPECT_EQ(a.body, R"(<form method="post" action="/a">)" + veld + R"(<input name="x"></form>)" +
                          R"(<form class="k" METHOD = "POST">)" + veld +
                          R"(</FORM><form method="get"></form><form method='post'></form>)");
    // The page grows when the fields are put in, so the length must be that of the changed body;
    // with the old length the client would cut the page off.
    EXPECT_EQ(a.koptekst("content-length"), std::to_string(a.body.size()));

    // A cookie of 32 characters or more is kept; a shorter one is replaced.
    EXPECT_TRUE(vraag("GET", "/pagina", {formToken()}).koppen("set-cookie").empty());
    auto nieuw = vraag("GET", "/pagina", {"Cookie: or_csrf=kort"});
    ASSERT_EQ(nieuw.koppen("set-cookie").size(), 1u);
    EXPECT_THAT(nieuw.body, Not(HasSubstr("value=\"kort\"")));
    // Static files get the cookie too.
    EXPECT_EQ(vraag("GET", "/static/").koppen("set-cookie").size(), 1u);
}

// The token must come in the cookie and in the form body, and the two must be equal. A missing or
// empty cookie gives the session message, and a wrong or missing field the expired-form message. A
// token in the query string does not count as a field.
TEST_F(WebTest, FormPostsNeedTheToken) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    const std::string goed = "_csrf=" + std::string(kToken);
    struct Geval {
        std::string doel;
        std::vector<std::string> koppen;
        std::string body;
        int status;
        std::string antwoord;
    } gevallen[] = {
        {"/login", {formToken(), form}, goed, 200, "aangemeld"},
        {"/login", {form}, goed, 403, std::string(i18n::foutmelding::Sessie) + "\n"},
        {"/login", {"Cookie: or_csrf=", form}, goed, 403, std::string(i18n::foutmelding::Sessie) + "\n"},
        {"/login", {formToken(), form}, "x=1", 403, std::string(i18n::foutmelding::FormulierVerlopen) + "\n"},
        {"/login?" + goed, {formToken(), form}, "x=1", 403, std::string(i18n::foutmelding::FormulierVerlopen) + "\n"},
        {"/login",
         {formToken(), form},
         goed.substr(0, goed.size() - 1) + "0",
         403,
         std::string(i18n::foutmelding::FormulierVerlopen) + "\n"},
        // A JSON body is never read, so it cannot carry the token.
        {"/login",
         {formToken(), "Content-Type: application/json"},
         "{\"_csrf\":\"" + std::string(kToken) + "\"}",
         403,
         std::string(i18n::foutmelding::FormulierVerlopen) + "\n"},
        {"/login",
         {formToken(), "Content-Type: multipart/form-data; boundary=grens"},
         multipart(kToken, 10),
         200,
         "aangemeld"},
        {"/login",
         {formToken(), form, "Accept: text/html"},
         "x=1",
         403,
         std::string(i18n::foutmelding::FormulierVerlopen) + "\n"},  // stays plain text
        // Exempt paths.
        {"/api/echo", {}, "", 200, "api"},
        {"/lokaal/bijwerken", {}, "", 200, "lokaal"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.doel + " " + g.body.substr(0, 60));
        // More than five rows post to "/login", which allows 5 a minute for one address. Without a
        // new address for each case, the later rows would get 429 instead of the answer under
        // test.
        nieuwAdres();
        Antwoord a = vraag("POST", g.doel, g.koppen, g.body);
        EXPECT_EQ(a.status, g.status);
        EXPECT_EQ(a.body, g.antwoord);
    }
}

TEST_F(WebTest, RefusedTokenLeavesAnAuditEntry) {
    // `audit` writes nothing while this setting is off, so it has to be on before the refused
    // request is made.
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    vraag("POST", "/login", {formToken(), "Content-Type: application/x-www-form-urlencoded"}, "x=1");
    auto regels = store::LijstAudit(*db_, "csrf", 10).value();
    ASSERT_EQ(regels.size(), 1u);
}

// A request counts as a navigation when it accepts HTML or says so in Sec-Fetch-Mode. An
// HX-Request header, another fetch mode or a path under "/api/" rules it out, even with "Accept:
// text/html". The rows below show each of these.
TEST_F(WebTest, ErrorPagesForNavigationsOnly) {
    Antwoord pagina = vraag("GET", "/nergens", {"Accept: text/html,application/xhtml+xml"});
    EXPECT_EQ(pagina.status, 404);
    EXPECT_EQ(pagina.koptekst("content-type"), "text/html; charset=utf-8");
    // The replaced answer is HTML while the original was plain text, and the header about the
    // content type goes along with the original.
    EXPECT_TRUE(pagina.koppen("x-content-type-options").empty());
    EXPECT_THAT(pagina.body, HasSubstr("<h1>Niet gevonden</h1>"));
    // The router's own English text reaches the page in the reader's language.
    EXPECT_THAT(pagina.body, HasSubstr("Deze pagina bestaat niet (meer), of je mag hem niet zien."));
    EXPECT_THAT(pagina.body, Not(HasSubstr("404 page not found")));
    EXPECT_THAT(pagina.body, HasSubstr(R"(<a class="knop" href="/">Terug</a>)"));
    EXPECT_EQ(pagina.koptekst("content-length"), std::to_string(pagina.body.size()));

    Antwoord engels = vraag("GET", "/nergens", {"Sec-Fetch-Mode: navigate", "Accept-Language: en"});
    EXPECT_THAT(engels.body, HasSubstr("<h1>Not found</h1>"));
    EXPECT_THAT(engels.body, HasSubstr("This page does not exist (any more), or you may not see it."));

    // A page part (htmx) keeps plain text, in the reader's language; a script gets the text as written.
    struct Geval {
        std::vector<std::string> koppen;
        std::string body;
    } plat[] = {
        {{"Accept: text/html", "HX-Request: true"}, "Deze pagina bestaat niet (meer), of je mag hem niet zien.\n"},
        {{"HX-Request: true", "Accept-Language: en"}, "This page does not exist (any more), or you may not see it.\n"},
        {{"Sec-Fetch-Mode: cors", "Accept: text/html"}, "404 page not found\n"},
        {{"Accept: */*"}, "404 page not found\n"},
    };
    for (const auto& g : plat) {
        Antwoord a = vraag("GET", "/nergens", g.koppen);
        EXPECT_EQ(a.status, 404);
        EXPECT_THAT(a.koptekst("content-type"), HasSubstr("text/plain"));
        EXPECT_EQ(a.body, g.body);
    }
    // Not a navigation by path.
    EXPECT_EQ(vraag("GET", "/api/nergens", {"Accept: text/html"}).body, "404 page not found\n");

    // A handler's own HTML error is left alone; the router's 405 becomes a page.
    Antwoord eigen = vraag("GET", "/verboden", {"Accept: text/html"});
    EXPECT_EQ(eigen.status, 403);
    EXPECT_EQ(eigen.body, "<p>eigen pagina</p>");
    // "/login" is registered for POST alone, so the router itself refuses this GET. The Allow
    // header it set must survive when its plain text is replaced by a page.
    Antwoord methode = vraag("GET", "/login", {"Accept: text/html"});
    EXPECT_EQ(methode.status, 405);
    EXPECT_EQ(methode.koptekst("allow"), "POST");
    EXPECT_THAT(methode.body, HasSubstr("<h1>Dat lukte niet</h1>"));
    EXPECT_THAT(methode.body, HasSubstr("Deze handeling kan op dit adres niet."));

    // The back link follows a same-host Referer.
    Antwoord terug = vraag("GET", "/nergens",
                           {"Accept: text/html", "Referer: http://127.0.0.1:" + std::to_string(poort_) + "/a?b=1"});
    EXPECT_THAT(terug.body, HasSubstr(R"(href="/a?b=1")"));
}

// Only the path and query of a Referer are kept, and only when its host equals the request's host
// with its port, in any letter case. The whole host part is compared, so "desk.example:8484.evil"
// does not pass for "desk.example:8484". Everything else falls back to "/".
TEST(ErrorPage, BackLinkFromReferer) {
    struct Geval {
        std::string_view referer, terug;
    } gevallen[] = {
        {"", "/"},
        {"/tickets/5?x=1", "/tickets/5?x=1"},
        {"http://DESK.Example:8484/wachtrij?status=open", "/wachtrij?status=open"},
        {"https://desk.example:8484/", "/"},
        {"http://ander.example/wachtrij", "/"},
        {"http://desk.example:8484", "/"},
        {"javascript:alert(1)", "/"},
        {"http://desk.example:8484.evil/x", "/"},
    };
    for (const auto& g : gevallen) {
        auto r = http::Request::Make("GET", "/x");
        ASSERT_TRUE(r.has_value());
        r->host = "desk.example:8484";
        if (!g.referer.empty()) r->headers.Set("Referer", g.referer);
        EXPECT_EQ(terugLink(*r), g.terug) << g.referer;
    }
}

// The detailed answer is for an administrator's session or a valid API token. An agent's session
// or an unknown token does not lead to an error but to the same short answer that anyone gets, so
// a monitor keeps working.
TEST_F(WebTest, HealthForAnyoneAndInDetailForTrustedCallers) {
    Antwoord open = vraag("GET", "/api/health");
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(open.koptekst("content-type"), "application/json");
    EXPECT_EQ(open.body, R"({"status":"ok"})");
    EXPECT_EQ(vraag("GET", "/api/health", {"Authorization: Bearer onzin"}).body, R"({"status":"ok"})");
    std::string agent = sessie("Dirk Agent", "dirk@example.com", "agent");
    EXPECT_EQ(vraag("GET", "/api/health", {"Cookie: " + agent}).body, R"({"status":"ok"})");

    // A control character in a stored value must still give valid JSON.
    ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::Backup, store::ToestandSoort::ok, "",
                                   store::SchrijfWaarden({{"moment", "2026-03-01 \"nacht\"\x01"}})));
    std::string beheerder = sessie("Eva Beheer", "eva@example.com", "beheerder");
    auto token = store::MaakAPIToken(*db_, "monitor", "agent", 0);
    ASSERT_TRUE(token.has_value());
    // The second header tests how the token is read: the scheme in capitals, two spaces before the
    // token and one after it must all be accepted.
    for (const std::string& kop : {"Cookie: " + beheerder, "authorization: BEARER  " + *token + " "}) {
        SCOPED_TRACE(kop);
        Antwoord a = vraag("GET", "/api/health", {kop});
        // The ordered type keeps the fields in the order they were sent, which the check below
        // compares; the plain type would sort them by name. The last argument turns off
        // exceptions, so invalid JSON gives a discarded value and the raw body can be printed.
        auto j = nlohmann::ordered_json::parse(a.body, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << a.body;
        std::vector<std::string> sleutels;
        for (auto& [k, v] : j.items()) sleutels.push_back(k);
        EXPECT_THAT(sleutels, ::testing::ElementsAre("status", "product", "versie", "tickets", "open", "database_bytes",
                                                     "wal_bytes", "laatste_backup", "laatste_sync"));
        EXPECT_EQ(j["product"], "Orvanta");
        EXPECT_EQ(j["versie"], "1.2.3");
        EXPECT_EQ(j["tickets"], 0);
        EXPECT_GT(j["database_bytes"].get<int64_t>(), 0);
        EXPECT_EQ(j["laatste_backup"], "2026-03-01 \"nacht\"\x01");
    }
}

// Two requests run, but only the one of 2.2 seconds may give a line. The expected text also shows
// that the query "?x=1" is left out of the log.
TEST_F(WebTest, SlowRequestsAreLogged) {
    auto vanger = std::make_shared<LogVanger>();
    log::SetSink(vanger);
    EXPECT_EQ(vraag("GET", "/precies?x=1").status, 200);
    EXPECT_EQ(vraag("GET", "/traag?x=1").status, 200);
    // Takes the catcher off before the checks, so that a failing ASSERT cannot leave it in place
    // for the tests that follow.
    log::SetSink(nullptr);
    auto regels = vanger->traag();
    ASSERT_EQ(regels.size(), 1u);
    EXPECT_THAT(regels[0], ::testing::EndsWith("traag: GET /traag duurde 2.2s\n"));
}

// Rounding to milliseconds comes before the split into units: 2 s and 999.6 ms becomes 3000 ms and
// so "3s", not "2.1000s". Trailing zeros of the fraction are dropped. Hours are not turned into
// days, and minutes are printed as 0 once there are hours, as in "25h0m0.001s".
TEST(SlowLog, DurationText) {
    struct Geval {
        std::chrono::nanoseconds d;
        std::string_view tekst;
    } gevallen[] = {
        {2200ms, "2.2s"},      {2s + 1ns, "2s"},           {2s + 999'600us, "3s"}, {63250ms, "1m3.25s"},
        {1h + 2min, "1h2m0s"}, {25h + 1ms, "25h0m0.001s"}, {2s + 10ms, "2.01s"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(duurTekst(g.d), g.tekst);
}

// Each kind of user is sent to its own place with a 303. "J. de Boer" has only an initial, so the
// guard first asks for a first name; a page part (HX-Request) is let through, since a redirect
// would put a whole page inside another.
TEST_F(WebTest, GuardsAtTheDoor) {
    std::string agent = sessie("Femke Agent", "femke@example.com", "agent");
    std::string melder = sessie("Gert Melder", "gert@example.com", "melder");
    std::string beheerder = sessie("Hanna Beheer", "hanna@example.com", "beheerder");
    std::string voorletters = sessie("J. de Boer", "jdb@example.com", "agent");
    struct Geval {
        std::string doel, cookie, extra;
        int status;
        std::string waar;
    } gevallen[] = {
        {"/agent", "", "", 303, "/login"},
        {"/agent", "or_sessie=verzonnen", "", 303, "/login"},
        {"/agent", melder, "", 303, "/meld"},
        {"/agent", beheerder, "", 303, "/instellingen?melding=geenagent"},
        {"/beheer", beheerder, "", 200, ""},
        {"/agent", agent, "", 200, ""},
        {"/agent?a=b c", voorletters, "", 303, "/voornaam?terug=%2Fagent%3Fa%3Db%2520c"},
        {"/agent", voorletters, "HX-Request: true", 200, ""},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.doel + " " + g.cookie);
        std::vector<std::string> koppen;
        if (!g.cookie.empty()) koppen.push_back("Cookie: " + g.cookie);
        if (!g.extra.empty()) koppen.push_back(g.extra);
        std::string doel = g.doel;
        // A space cannot stand in a request line, so it is sent as "%20". The guard escapes the
        // target as a whole, which turns this into "%2520"; decoding `terug` once gives back the
        // address as it was asked.
        RE2::GlobalReplace(&doel, " ", "%20");
        Antwoord a = vraag("GET", doel, koppen);
        EXPECT_EQ(a.status, g.status);
        EXPECT_EQ(a.koptekst("location"), g.waar);
    }
}

// Only a request that passed its route's door waits in a lane, and one user holds little of it: a
// user's drafts past the share are answered at once with the desk's "te druk" page, requests
// without a session or form token are refused on the request threads and never queue, and the
// pages of others are served meanwhile.
TEST_F(WebTest, ALaneQueuesOnlyWhatPassedTheDoorAndLittlePerUser) {
    std::mutex mu;
    std::condition_variable_any cv;
    bool los = false;
    std::atomic<int> begonnen{0};
    ASSERT_TRUE(
        web_->route("POST /concept", Bewaking::alsAgent, Baan::ai, [&](http::Request& r, http::ResponseWriter& w) {
            ++begonnen;
            std::unique_lock lock(mu);
            // Holds the lane's thread until the test sets `los`. The stop token ends the wait as
            // well, so a request that is stopped does not keep its thread for good.
            cv.wait(lock, r.StopToken(), [&] { return los; });
            w.Write("concept");
        }));
    const std::string agent = "Cookie: or_csrf=" + std::string(kToken) + "; " + sessie("An", "an@x.nl", "agent");
    const std::string veld = "_csrf=" + std::string(kToken);
    // Sends the request and returns without reading the answer, so the caller can keep several
    // requests open at once. The returned client must be kept as long as the request should run,
    // because leaving the connection ends it.
    auto post = [&](const std::string& cookie, std::string_view body) {
        auto c = std::make_unique<http::testing::RawClient>(poort_);
        c->Send("POST /concept HTTP/1.1\r\nHost: x\r\nX-Test-Client: " + adres_ + "\r\n" + cookie +
                "\r\nAccept: text/html\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
        return c;
    };
    auto eerste = post(agent, veld), tweede = post(agent, veld);
    // Waits until both handlers have really begun. Without this the third request could arrive
    // before the user's share is in use, and would then be let in.
    for (auto tot = std::chrono::steady_clock::now() + 5s; begonnen < 2 && std::chrono::steady_clock::now() < tot;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(begonnen.load(), 2);

    std::string derde = post(agent, veld)->ReadResponse();
    EXPECT_THAT(derde, HasSubstr("HTTP/1.1 503"));
    EXPECT_THAT(derde, HasSubstr("Retry-After: 30"));
    EXPECT_THAT(derde, HasSubstr("Te druk"));
    EXPECT_THAT(derde, HasSubstr(std::string(i18n::foutmelding::TeDruk)));

    struct Geval {
        std::string naam, cookie, body, status;
    } buitenDeDeur[] = {
        {"no session", "Cookie: or_csrf=" + std::string(kToken), veld, "HTTP/1.1 303"},
        {"no form token", agent, "x=1", "HTTP/1.1 403"},
        {"no cookie at all", "X-Geen: 1", veld, "HTTP/1.1 403"},
    };
    for (const auto& g : buitenDeDeur) {
        // The short time limit is part of the test: both drafts still hold their threads, so an
        // answer within two seconds shows that the refusal did not wait for the lane.
        std::string a = post(g.cookie, g.body)->ReadResponse(2s);
        EXPECT_THAT(a, HasSubstr(g.status)) << g.naam;
        EXPECT_EQ(server_->QueuedInLanes(), 0u) << g.naam;
    }
    EXPECT_EQ(vraag("GET", "/pagina").status, 200);

    {
        // `los` is changed under the same lock the handlers wait with; otherwise a handler could
        // test it just before the change and miss the signal.
        std::lock_guard lock(mu);
        los = true;
    }
    cv.notify_all();
    EXPECT_EQ(http::testing::BodyOf(eerste->ReadResponse()), "concept");
    EXPECT_EQ(http::testing::BodyOf(tweede->ReadResponse()), "concept");
    // The count is still two, so none of the refused requests ever reached the handler.
    EXPECT_EQ(begonnen.load(), 2);
}

// On a route open to all, the client's address holds the share of the lane, whatever cookie it
// sends: a new sign-in cookie on each request takes no more of the lane, and another address
// still gets in.
TEST_F(WebTest, AnOpenRouteIsSharedByAddressWhateverTheCookie) {
    std::mutex mu;
    std::condition_variable_any cv;
    bool los = false;
    std::atomic<int> begonnen{0};
    ASSERT_TRUE(
        web_->route("GET /open-wacht", Bewaking::open, Baan::aanmelden, [&](http::Request& r, http::ResponseWriter& w) {
            ++begonnen;
            std::unique_lock lock(mu);
            cv.wait(lock, r.StopToken(), [&] { return los; });
            w.Write("klaar");
        }));
    // The table of lanes has no row for `Baan::verzoek`, the first value, so a lane's row is its
    // number minus one: `aanmelden` is 5 and stands at index 4. Reading the share from the table
    // keeps the test valid when the size changes.
    const size_t aandeel = baanMaten()[static_cast<size_t>(Baan::aanmelden) - 1].perClient;
    // `van` is the address the connection is made from. The client needs a real second address,
    // because the lane's share is decided before the test handler looks at X-Test-Client.
    auto vraagOpen = [&](const char* van, const std::string& cookie) {
        auto c = std::make_unique<http::testing::RawClient>(poort_, van);
        c->Send("GET /open-wacht HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n\r\n");
        return c;
    };
    // Keeps the connections alive until the end. Were a client destroyed earlier, its request
    // could end and free a place, and the refusals below would no longer be certain.
    std::vector<std::unique_ptr<http::testing::RawClient>> binnen;
    for (size_t i = 0; i < aandeel; ++i)
        binnen.push_back(vraagOpen("127.0.0.1", "or_ms_login=" + std::to_string(i) + "; or_2fa=" + std::to_string(i)));
    for (auto tot = std::chrono::steady_clock::now() + 5s;
         begonnen < static_cast<int>(aandeel) && std::chrono::steady_clock::now() < tot;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(begonnen.load(), static_cast<int>(aandeel));
    for (std::string_view naam : {"or_ms_login", "or_mslogin", "or_2fa"})
        EXPECT_THAT(vraagOpen("127.0.0.1", std::string(naam) + "=nieuw")->ReadResponse(), HasSubstr("HTTP/1.1 503"))
            << naam;
    // The lane's threads are all taken: another address waits in its queue.
    binnen.push_back(vraagOpen("127.0.0.2", "or_ms_login=0"));
    for (auto tot = std::chrono::steady_clock::now() + 5s;
         server_->QueuedInLanes() == 0 && std::chrono::steady_clock::now() < tot;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server_->QueuedInLanes(), 1u) << "another address is let in";
    {
        std::lock_guard lock(mu);
        los = true;
    }
    cv.notify_all();
    for (auto& c : binnen) EXPECT_EQ(http::testing::BodyOf(c->ReadResponse()), "klaar");
}

// A route whose handler calls an outside service must say where it runs: on the request threads
// the call is refused (so such a route fails in its tests); the same handler in a lane gets through.
TEST_F(WebTest, AnOutsideCallNeedsALane) {
    // Calls a page of this same server, so the test needs no outside network. The page runs on the
    // request threads, which stay free while the caller waits in its lane. The three answers
    // separate a call that got through, one refused beforehand and one that failed for another
    // reason.
    auto roepUit = [this](http::Request&, http::ResponseWriter& w) {
        http::ClientRequest v;
        v.url = "http://127.0.0.1:" + std::to_string(poort_) + "/pagina";
        auto a = http::Send(v);
        w.Write(a                                    ? "bereikt " + std::to_string(a->status)
                : a.error().is(FoutSoort::geweigerd) ? "geweigerd"
                                                     : "mislukt");
    };
    ASSERT_TRUE(web_->route("GET /zonder-baan", Bewaking::open, Baan::verzoek, roepUit));
    ASSERT_TRUE(web_->route("GET /met-baan", Bewaking::open, Baan::koppeling, roepUit));
    EXPECT_EQ(vraag("GET", "/zonder-baan").body, "geweigerd");
    EXPECT_EQ(vraag("GET", "/met-baan").body, "bereikt 200");

    // The call of a route in a lane ends when its client leaves, not at its own time-out.
    http::testing::BusyPort stil;
    std::promise<bool> gestopt;
    ASSERT_TRUE(web_->route("GET /hangt", Bewaking::open, Baan::koppeling, [&](http::Request&, http::ResponseWriter&) {
        http::ClientRequest v;
        v.url = stil.Address();
        // Much longer than the 5 seconds the test waits below, so if the call ends in time, it was
        // ended by the client's leaving and not by its own limit.
        v.timeout = 60s;
        auto a = http::Send(v);
        gestopt.set_value(!a && a.error().is(FoutSoort::tijdslimiet));
    }));
    {
        http::testing::RawClient weg(poort_);
        weg.Send("GET /hangt HTTP/1.1\r\nHost: x\r\nX-Test-Client: " + adres_ + "\r\n\r\n");
        // Nothing may come back within 300 ms, which shows that the call is hanging. The end of
        // this block then destroys the client and closes the connection, and that is the event
        // under test.
        EXPECT_FALSE(weg.ClosedByPeer(300ms));
    }
    auto klaar = gestopt.get_future();
    // An ASSERT, so that the test ends here when no result came; `get` on the next line would
    // otherwise block until there is one.
    ASSERT_EQ(klaar.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(klaar.get());
}

// Everything else that waits is marked as a connection is: a program, a name look-up and a
// long disk job are refused on the request threads and run in a lane.
TEST_F(WebTest, ProgramsLookUpsAndDiskJobsNeedALane) {
    // Each entry does one kind of waiting work and returns its error unchanged, so the handler can
    // tell a refusal from any other failure. The work itself is small, since only the place where
    // it runs is tested.
    const std::map<std::string, std::function<Leeg()>> wachten = {
        {"programma",
         [] {
             auto r = platform::RunCommand({"true"});
             return r.ok() ? Leeg{} : Leeg(std::unexpected(*r.error));
         }},
        {"opzoeken",
         [] {
             addrinfo hints{};
             hints.ai_socktype = SOCK_STREAM;
             auto a = net::LookUp("localhost", "80", hints, std::chrono::steady_clock::now() + 10s);
             return a ? Leeg{} : Leeg(std::unexpected(a.error()));
         }},
        {"schijfwerk",
         [this] {
             auto a = store::LeegPrullenbakHelemaal(*db_);
             return a ? Leeg{} : Leeg(std::unexpected(a.error()));
         }},
    };
    for (const auto& [naam, wacht] : wachten) {
        // Captures its own copy of the work, because the route stays registered after this round
        // of the loop is over.
        auto roep = [wacht](http::Request&, http::ResponseWriter& w) {
            const Leeg uit = wacht();
            // An error other than a refusal is written out in full, so a failing comparison shows
            // what went wrong.
            w.Write(uit ? "gedaan" : uit.error().is(FoutSoort::geweigerd) ? "geweigerd" : uit.error().tekst());
        };
        ASSERT_TRUE(web_->route("GET /zonder-baan/" + naam, Bewaking::open, Baan::verzoek, roep));
        ASSERT_TRUE(web_->route("GET /met-baan/" + naam, Bewaking::open, Baan::onderhoud, roep));
        EXPECT_EQ(vraag("GET", "/zonder-baan/" + naam).body, "geweigerd") << naam;
        EXPECT_EQ(vraag("GET", "/met-baan/" + naam).body, "gedaan") << naam;
    }
}

TEST_F(WebTest, APITokenGuard) {
    auto token = store::MaakAPIToken(*db_, "koppeling", "agent", 0);
    ASSERT_TRUE(token.has_value());
    // Accepting HTML makes no difference here: a client of the API gets the error as JSON, with a
    // code that tells a missing token apart from one that is not valid.
    Antwoord geen = vraag("GET", "/api/v1/proef", {"Accept: text/html"});
    EXPECT_EQ(geen.status, 401);
    EXPECT_EQ(geen.body, R"({"error":{"code":"geen_token","message":"Geen Bearer-token meegestuurd."}})"
                         "\n");
    Antwoord fout = vraag("GET", "/api/v1/proef", {"Authorization: Bearer abc"});
    EXPECT_EQ(fout.status, 401);
    EXPECT_THAT(fout.body, HasSubstr(R"("code":"ongeldig_token")"));
    Antwoord goed = vraag("GET", "/api/v1/proef", {"Authorization: bearer " + *token});
    EXPECT_EQ(goed.status, 200);
    EXPECT_EQ(goed.body, R"({"token":"koppeling"})");
}

// The whole table: the fixed routes, then every area's own in the order of the areas, no pattern twice.
TEST(RouteTable, FixedRoutesThenTheAreas) {
    store::test::TijdelijkeMap map;
    auto db = store::Store::Open((map.pad() / store::kDatabaseBestand).string());
    ASSERT_TRUE(db.has_value()) << db.error().tekst();
    ASSERT_TRUE((*db)->Seed().has_value());
    auto web = Nieuw(**db, map.pad().string(), 0, {.gebieden = alleGebieden});
    test::RouteLijst verwacht = {{"/static/", Bewaking::open},
                                 {"GET /api/health", Bewaking::open},
                                 {"GET /.well-known/acme-challenge/{token}", Bewaking::open}};
    // The order of this list is part of the test, as both lists are compared element by element. A
    // new area has to be added at the place where `alleGebieden` registers it.
    for (auto area : {gebiedAccount, gebiedTickets, gebiedPortaal, gebiedKoppelingen, gebiedBeheer, gebiedAPI})
        std::ranges::copy(test::routesVan(area), std::back_inserter(verwacht));
    test::RouteLijst echt;
    std::set<std::string> gezien;
    for (const auto& r : web->Routes()) {
        echt.emplace_back(r.patroon, r.bewaking);
        EXPECT_TRUE(gezien.insert(r.patroon).second) << "twice: " << r.patroon;
    }
    EXPECT_EQ(echt, verwacht);
    // The routes that wait on an outside service or do long work, each in its lane; every other route
    // runs on the request threads.
    const std::map<std::string, Baan> banen = {
        {"POST /tickets/{nummer}/concept", Baan::ai},
        {"POST /tickets/{nummer}/concept/verstuur", Baan::ai},
        {"POST /koppelingen/ai", Baan::ai},
        {"POST /koppelingen/ai/modellen", Baan::ai},
        {"POST /koppelingen/ai/tickets", Baan::kennis},
        {"POST /koppelingen/bron", Baan::kennis},
        {"POST /koppelingen/bron/{id}/indexeren", Baan::kennis},
        {"POST /koppelingen/upload", Baan::kennis},
        {"GET /koppelingen", Baan::koppeling},
        {"GET /koppelingen/apparaten/zoek", Baan::koppeling},
        {"GET /koppelingen/import", Baan::koppeling},
        {"POST /instellingen/https/letsencrypt", Baan::koppeling},
        {"POST /instellingen/https/vernieuwen", Baan::koppeling},
        {"POST /koppelingen/gebruikers/fotos", Baan::koppeling},
        {"POST /koppelingen/gebruikers/sync", Baan::koppeling},
        {"POST /koppelingen/import/rechten", Baan::koppeling},
        {"POST /koppelingen/import/uitvoeren", Baan::koppeling},
        {"POST /koppelingen/intune/test", Baan::koppeling},
        {"POST /koppelingen/mail/gedeeld/poll", Baan::koppeling},
        {"POST /koppelingen/mail/gedeeld/start", Baan::koppeling},
        {"POST /koppelingen/mail/gedeeld/test", Baan::koppeling},
        {"POST /koppelingen/mailbox", Baan::koppeling},
        {"POST /koppelingen/mail", Baan::koppeling},
        {"POST /koppelingen/mail/nu", Baan::koppeling},
        {"POST /koppelingen/ms/account", Baan::koppeling},
        {"POST /koppelingen/ms/consent", Baan::koppeling},
        {"POST /koppelingen/ms/controle", Baan::koppeling},
        {"POST /koppelingen/ms/functies", Baan::koppeling},
        {"POST /koppelingen/ms/kanaal", Baan::koppeling},
        {"POST /koppelingen/ms/kanaal/nu", Baan::koppeling},
        {"POST /koppelingen/ms/kies", Baan::koppeling},
        {"POST /koppelingen/ms/klaar", Baan::koppeling},
        {"POST /koppelingen/ms/poll", Baan::koppeling},
        {"POST /koppelingen/ms/rechten", Baan::koppeling},
        {"POST /koppelingen/ms/start", Baan::koppeling},
        {"POST /koppelingen/ms/test", Baan::koppeling},
        {"POST /koppelingen/remote/aan", Baan::koppeling},
        {"POST /koppelingen/remote/groep", Baan::koppeling},
        {"POST /koppelingen/remote/key", Baan::koppeling},
        {"POST /koppelingen/remote/los", Baan::koppeling},
        {"POST /koppelingen/remote/supportkey", Baan::koppeling},
        {"POST /koppelingen/remote/token", Baan::koppeling},
        {"POST /koppelingen/remote/vernieuw", Baan::koppeling},
        {"POST /koppelingen/remote/verwijder", Baan::koppeling},
        {"POST /koppelingen/smtp/test", Baan::koppeling},
        {"POST /koppelingen/teams-chat", Baan::koppeling},
        {"POST /koppelingen/teams-chat/poll", Baan::koppeling},
        {"POST /koppelingen/updates", Baan::koppeling},
        {"POST /koppelingen/updates/installeren", Baan::koppeling},
        {"POST /koppelingen/csv/importeren", Baan::importeren},
        {"POST /koppelingen/csv/upload", Baan::importeren},
        {"POST /instellingen/soevereiniteit/importeren", Baan::importeren},
        {"POST /instellingen/soevereiniteit/maken", Baan::importeren},
        {"GET /login/microsoft/terug", Baan::aanmelden},
        {"POST /login/microsoft", Baan::aanmelden},
        {"POST /login/microsoft/poll", Baan::aanmelden},
        {"POST /instellingen", Baan::onderhoud},
        {"POST /instellingen/archief/uitvoeren", Baan::onderhoud},
        {"POST /instellingen/backup", Baan::onderhoud},
        {"POST /instellingen/backup/terugzetten", Baan::onderhoud},
        {"POST /instellingen/firewall", Baan::onderhoud},
        {"POST /instellingen/https/eigen", Baan::onderhoud},
        {"POST /instellingen/https/upload", Baan::onderhoud},
        {"POST /instellingen/netwerk", Baan::onderhoud},
        {"POST /prullenbak/legen", Baan::onderhoud},
        {"GET /login/2fa", Baan::mail},
        {"POST /login/2fa/opnieuw", Baan::mail},
        {"POST /agents/{id}/uitnodigen", Baan::mail},
        {"POST /instellingen/melder-sjabloon/test", Baan::mail},
        {"POST /problemen/{id}", Baan::mail},
        {"POST /tickets/{nummer}/reactie", Baan::mail},
        {"POST /tickets/{nummer}/wijzig", Baan::mail},
        {"POST /wachtrij/bulk", Baan::mail},
        {"POST /meld", Baan::mail},
        {"POST /agents", Baan::mail},
        {"POST /api/v1/tickets", Baan::mail},
        {"POST /api/bot/messages", Baan::mail},
    };
    // Collects every route that has a lane and compares both ways: a route that gains, loses or
    // changes its lane fails until the table above is changed with it.
    std::map<std::string, Baan> echteBanen;
    for (const auto& r : web->Routes())
        if (r.baan != Baan::verzoek) echteBanen.emplace(r.patroon, r.baan);
    EXPECT_EQ(echteBanen, banen);
    // The table as the router holds it, for whoever reads the test's output.
    const char* baanNamen[] = {"verzoek", "ai", "kennis", "koppeling", "importeren", "aanmelden", "onderhoud", "mail"};
    ASSERT_EQ(std::size(baanNamen), static_cast<size_t>(Baan::mail) + 1);
    std::string tabel = "| route | baan |\n|---|---|\n";
    for (const auto& r : web->Routes())
        tabel += "| `" + r.patroon + "` | " + baanNamen[static_cast<size_t>(r.baan)] + " |\n";
    std::printf("%s", tabel.c_str());
    EXPECT_EQ(baanMaten().size(), static_cast<size_t>(Baan::mail));
    // A second registration of a pattern is refused.
    EXPECT_FALSE(
        web->route("GET /api/health", Bewaking::open, Baan::verzoek, [](http::Request&, http::ResponseWriter&) {}));
    // The desk holds a reference to the store, so it must be gone before the store closes.
    web.reset();
    (void)(*db)->Close();
}

TEST_F(WebTest, StaticFilesAnyMethodAndFolderListing) {
    Antwoord map = vraag("GET", "/static/");
    EXPECT_EQ(map.status, 200);
    EXPECT_EQ(map.koptekst("content-type"), "text/html; charset=utf-8");
    EXPECT_THAT(map.body, HasSubstr(R"(<a href="app.css">app.css</a>)"));
    // Bytes 0 to 9 include both ends, so the answer holds 10 bytes and has status 206.
    Antwoord css = vraag("GET", "/static/app.css", {"Range: bytes=0-9"});
    EXPECT_EQ(css.status, 206);
    EXPECT_THAT(css.koptekst("content-type"), ::testing::StartsWith("text/css"));
    EXPECT_EQ(css.body.size(), 10u);
    EXPECT_EQ(vraag("GET", "/static").status, 301);
    // The route takes any method; the form-token check still comes first for a DELETE.
    EXPECT_EQ(vraag("DELETE", "/static/").status, 403);
    // A path with ".." is not served but redirected to its cleaned form, so it cannot reach
    // another route under the name of a static file.
    EXPECT_EQ(vraag("GET", "/static/../api/health").status, 301);
}

class DeskRoutes : public test::DeskTest {};

// Every lane's route asks its own right at the door: an agent without it is answered 403 on the
// request threads and never queues, and no route answers an agent 403 after its door let it in.
TEST_F(DeskRoutes, ALaneRoutesDoorAsksItsOwnRightBeforeTheQueue) {
    const std::string agent = sessie("Anna de Vries", "anna@example.nl", "agent");
    const std::string beheerder = sessie("Bert Beheer", "bert@example.nl", "beheerder");
    // Asks `plaats` where a request would run, without running it. The result is the lane's
    // number, equal to the value of `Baan`, with 0 for the request threads. The request carries a
    // valid form token, as the door would otherwise refuse it for that and the right would never
    // be tested.
    auto plek = [&](std::string_view methode, const std::string& pad, const std::string& cookie) {
        auto r = http::Request::Make(methode, pad, "_csrf=" + std::string(kFormToken));
        EXPECT_TRUE(r.has_value());
        r->headers.Set("Cookie", "or_csrf=" + std::string(kFormToken) + "; " + cookie);
        r->headers.Set("Content-Type", "application/x-www-form-urlencoded");
        return web_->plaats(*r).lane;
    };
    std::set<std::string> geweigerd;
    for (const Route& route : web_->Routes()) {
        // Leaves out the routes without a lane, and the open and API routes, which have no
        // signed-in user whose right could be asked.
        if (route.baan == Baan::verzoek || route.bewaking == Bewaking::open || route.bewaking == Bewaking::apiAuth)
            continue;
        SCOPED_TRACE(route.patroon);
        // Splits the pattern into method and path and fills the placeholders: "POST
        // /koppelingen/bron/{id}/indexeren" becomes a POST to "/koppelingen/bron/1/indexeren".
        // This needs a method in the pattern, which the routes with a lane have.
        const std::string methode = route.patroon.substr(0, route.patroon.find(' '));
        std::string pad = route.patroon.substr(methode.size() + 1);
        RE2::GlobalReplace(&pad, R"(\{[a-z]+\})", "1");
        // The walk posts to every lane route from one address: more than the post limit allows a minute.
        web_->begrenzer().opruimen(std::chrono::steady_clock::now() + std::chrono::hours(1));
        const auto status = (methode == "GET" ? get(pad, agent) : post(pad, {}, agent)).status;
        const size_t baanAgent = plek(methode, pad, agent);
        // Compares the door with the handler in both directions. A 403 from the handler must mean
        // that the door kept the request out of the lane, and further down a refusal at a door
        // with a right must end in a 403. If the two ask different rights, one of the checks
        // fails.
        if (status == 403) {
            EXPECT_EQ(baanAgent, 0u) << "refused after the lane";
            geweigerd.insert(route.patroon);
        }
        if (!route.recht.empty()) {
            if (baanAgent == 0) {
                EXPECT_EQ(status, 403) << "refused at the door, answered by the handler";
            }
            // An administrator holds every right (the agent's own role aside).
            if (route.bewaking == Bewaking::agent) {
                EXPECT_EQ(plek(methode, pad, beheerder), static_cast<size_t>(route.baan));
            }
        }
    }
    // Two routes that a plain agent must be refused. They keep the loop honest: if no request were
    // refused at all, the checks on 403 above would pass without testing anything.
    EXPECT_TRUE(geweigerd.contains("POST /koppelingen/ai/modellen"));
    EXPECT_TRUE(geweigerd.contains("POST /instellingen/https/letsencrypt"));
    EXPECT_EQ(server_->QueuedInLanes(), 0u);
}

// The guards of the signed-in routes, through the whole desk.
TEST_F(DeskRoutes, GuardsSendEachKindOfUserToItsPlace) {
    std::string agent = sessie("Anna de Vries", "anna@example.nl", "agent");
    std::string melder = sessie("Carla Melder", "carla@example.nl", "melder");
    std::string beheerder = sessie("Bert Beheer", "bert@example.nl", "beheerder");
    auto tellers = get("/menu/tellers", agent);
    EXPECT_EQ(tellers.status, 200);
    EXPECT_EQ(tellers.body, R"({"kennis":0,"problemen":0,"tickets":0})");
    EXPECT_EQ(get("/menu/tellers").headers.Get("Location"), "/login");
    EXPECT_EQ(get("/handleiding", melder).headers.Get("Location"), "/meld");
    EXPECT_EQ(get("/handleiding", beheerder).headers.Get("Location"), "/instellingen?melding=geenagent");
    // Signing out must end the session in the store and not just clear the cookie: the same cookie
    // is sent again afterwards and has to lead to the sign-in page.
    auto uit = post("/logout", {}, agent);
    EXPECT_EQ(uit.status, 303);
    EXPECT_EQ(get("/menu/tellers", agent).headers.Get("Location"), "/login");
}

// Links the store makes use the desk's own address while no public address is set.
TEST_F(DeskRoutes, OwnAddressReachesTheStore) {
    web_->ZetPoort(18484);
    std::string eigen = store::EigenAdres(*db_);
    // A machine without a network address has no own address to compare with, so this check is
    // skipped there.
    if (!store::LokaalIP().empty()) {
        EXPECT_EQ(eigen, "http://" + store::LokaalIP() + ":18484");
    }
    ASSERT_TRUE(db_->ZetInstelling("https_bron", "letsencrypt"));
    ASSERT_TRUE(db_->ZetInstelling("https_le_naam", "desk.example.nl"));
    EXPECT_EQ(store::EigenAdres(*db_), "https://desk.example.nl");
    ASSERT_TRUE(db_->ZetInstelling("publieke_url", "https://hulp.example.nl/"));
    EXPECT_EQ(store::EigenAdres(*db_), "https://hulp.example.nl");
}

}  // namespace
}  // namespace orvanta::web
