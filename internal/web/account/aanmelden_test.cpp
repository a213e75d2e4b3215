// Sign-in, first administrator, lockout, first-name prompt, page frame and
// manual, against a real store and the server's own template set.
#include "web/account/aanmelden.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/testhulp.h"
#include "store/toestand.h"
#include "web/gebieden.h"
#include "web/render.h"
#include "web/routes_testhulp.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Blokkade, TenFailuresInTheWindowLockForFifteenMinutes) {
    // The table reads the time through this variable, so moving t forward moves its clock without
    // waiting.
    AccountBlokkade::Tijd t{};
    AccountBlokkade b([&] { return t; });
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(b.fout("Piet@Example.org"));
    b.gelukt("piet@example.org");  // a success empties the count
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(b.fout("piet@example.org"));
    EXPECT_FALSE(b.geblokkeerd("piet@example.org"));
    // Capitals and surrounding spaces make no difference to the key, so this adds to the nine
    // failures before it.
    EXPECT_TRUE(b.fout("  PIET@example.org "));  // the tenth, same key
    EXPECT_TRUE(b.geblokkeerd("piet@example.org"));
    b.gelukt("piet@example.org");  // does not lift a lock
    // At exactly 900 seconds the lock still holds; it ends one second later.
    t += 900s;
    EXPECT_TRUE(b.geblokkeerd("piet@example.org"));
    t += 1s;
    EXPECT_FALSE(b.geblokkeerd("piet@example.org"));
    EXPECT_FALSE(b.fout(""));  // an empty address is not counted
}

TEST(Blokkade, FailuresOlderThanTheWindowDoNotCount) {
    AccountBlokkade::Tijd t{};
    AccountBlokkade b([&] { return t; });
    EXPECT_FALSE(b.fout("a@b.nl"));
    t += 100s;
    // Nine failures are now counted: one at 0 seconds and eight at 100.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(b.fout("a@b.nl"));
    t += 801s;  // the first failure is now 901 s old
    // At 901 seconds the first one drops out. The eight from second 100 are 801 seconds old and
    // stay, so this failure is the ninth and the next one the tenth.
    EXPECT_FALSE(b.fout("a@b.nl"));
    EXPECT_TRUE(b.fout("a@b.nl"));
}

TEST(Blokkade, TablesStayBoundedAndLocksHold) {
    AccountBlokkade::Tijd t{};
    AccountBlokkade b([&] { return t; });
    for (int i = 0; i < AccountBlokkade::kDrempel; ++i) (void)b.fout("slachtoffer@example.org");
    ASSERT_TRUE(b.geblokkeerd("slachtoffer@example.org"));

    // 100,000 distinct failed sign-ins, each with a long typed address.
    const std::string staart(1000, 'x');
    for (int i = 0; i < 100000; ++i) {
        (void)b.fout(std::to_string(i) + staart);
        // Moves the clock 100 seconds over the whole loop, well within the window of 900. Nothing
        // expires meanwhile, so it is the limit on the number of keys that keeps the table small.
        if (i % 1000 == 0) t += 1s;
    }
    EXPECT_LE(b.geteld(), AccountBlokkade::kMaxSleutels);
    // Each address in the loop fails once, so the lock from the start is the one that remains.
    EXPECT_EQ(b.dicht(), 1u);
    EXPECT_TRUE(b.geblokkeerd("slachtoffer@example.org"));  // never unlocked early
    // After trimming, 305 bytes are left, and they are cut to 254.
    EXPECT_EQ(blokkadeSleutel("  " + std::string(300, 'A') + "@x.nl").size(), 254u);

    // Once their window has passed, entries go as soon as another failure comes.
    t += AccountBlokkade::kVenster + 1s;
    (void)b.fout("nieuw@example.org");
    // The clock is at 1001 seconds and the last failures of the loop were at 100, so they are 901
    // seconds old and only the new address is left.
    EXPECT_EQ(b.geteld(), 1u);
    // Asked before geblokkeerd, which would itself remove the expired lock and hide whether the
    // clean-up had done so.
    EXPECT_EQ(b.dicht(), 0u);
    EXPECT_FALSE(b.geblokkeerd("slachtoffer@example.org"));
}

TEST(EersteBeheerder, FromThisMachine) {
    // A local peer is not enough: a proxy header or a Host that is not this
    // machine means the request began elsewhere.
    struct Geval {
        // The address is the peer of the connection and host the Host header. An empty kop sends
        // no extra header.
        const char* adres;
        const char* host;
        const char* kop;
        const char* waarde;
        bool lokaal;
    } gevallen[] = {
        {"127.0.0.1", "127.0.0.1:8484", "", "", true},
        {"127.8.9.10", "localhost:8484", "", "", true},
        {"::1", "[::1]:8484", "", "", true},
        {"::ffff:127.0.0.1", "localhost", "", "", true},
        {"127.0.0.1", "localhost", "X-Forwarded-For", "10.0.0.1", false},
        {"127.0.0.1", "localhost", "Forwarded", "for=10.0.0.1", false},
        {"127.0.0.1", "localhost", "X-Real-IP", "10.0.0.1", false},
        {"127.0.0.1", "localhost", "Via", "1.1 proxy", false},
        {"127.0.0.1", "desk.example", "", "", false},
        {"127.0.0.1", "127.attacker.example", "", "", false},
        {"127.0.0.1", "", "", "", false},
        {"10.1.2.3", "localhost", "", "", false},
        {"::ffff:10.0.0.1", "localhost", "", "", false},
        {"", "localhost", "", "", false},
        {"localhost", "localhost", "", "", false},
    };
    for (const auto& g : gevallen) {
        auto r = http::Request::Make("POST", "/login");
        ASSERT_TRUE(r.has_value());
        r->clientAddress = g.adres;
        r->host = g.host;
        if (*g.kop) r->headers.Set(g.kop, g.waarde);
        EXPECT_EQ(vanafDezeServer(*r), g.lokaal) << g.adres << " " << g.host << " " << g.kop;
    }
}

TEST(EersteBeheerder, SafeReturnPaths) {
    struct Geval {
        // A path has to begin with one slash and may hold no backslash or control character.
        // Browsers read a backslash as a slash and drop tabs and line breaks, so
        // "/\t/elders.example" would turn into "//elders.example", an address on another host.
        // Escaped slashes in a query are left alone.
        std::string_view terug, uit;
    } gevallen[] = {
        {"/tickets/12?x=1", "/tickets/12?x=1"},
        {"/", "/"},
        {"/zoek?q=a%2F%2Fb", "/zoek?q=a%2F%2Fb"},
        {"//elders.example/", "/"},
        {"/\\elders", "/"},
        {"/t\\x", "/"},
        {"/\t/elders.example", "/"},
        {"/\n/elders.example", "/"},
        {"/\r\n/elders.example", "/"},
        {std::string_view("/\0/elders.example", 17), "/"},
        {"/\x7f/elders.example", "/"},
        {"\t//elders.example", "/"},
        {"https://elders.example/", "/"},
        {"", "/"},
        {"tickets", "/"},
    };
    // The row with the zero byte gives its length, 17, because a plain literal would end at that
    // byte.
    for (const auto& g : gevallen) EXPECT_EQ(veiligTerug(g.terug), g.uit) << g.terug;
}

// Gives each test its own directory, database and server. Most tests call a handler directly and
// so skip routing and the limit on posts; those that need the limit go through ServeHTTP. cookie_
// plays the browser's part: aanmelden fills it and verzoek sends it along.
class PaginaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(map_.pad().empty());
        // The database lies in the directory that the server gets as its data directory, where
        // setupcode.txt will appear as well.
        auto s = store::Store::Open((map_.pad() / store::kDatabaseBestand).string());
        ASSERT_TRUE(s.has_value()) << s.error().tekst();
        db_ = std::move(*s);
        ASSERT_TRUE(db_->Seed().has_value());
        web_ = Nieuw(*db_, map_.pad().string(), 0, {.gebieden = alleGebieden});
        ASSERT_TRUE(web_);
    }
    void TearDown() override {
        // The server works on the store it was given, so it goes before the store is closed.
        web_.reset();
        // The store is missing when SetUp stopped early, and TearDown runs even then.
        if (db_) (void)db_->Close();
    }

    http::Request verzoek(std::string_view methode, std::string_view doel, std::string body = {},
                          std::string_view adres = "127.0.0.1") {
        // With the default client address a request counts as coming from this machine, so tests
        // about other machines pass an address of their own.
        auto r = http::Request::Make(methode, doel, std::move(body));
        EXPECT_TRUE(r.has_value());
        r->clientAddress = std::string(adres);
        if (methode == "POST") r->headers.Set("Content-Type", "application/x-www-form-urlencoded");
        if (!cookie_.empty()) r->headers.Set("Cookie", "or_sessie=" + cookie_);
        return std::move(*r);
    }

    // Posts a sign-in and keeps the session cookie it gets.
    // The error a refused sign-in comes back with (status 422, the form again); empty otherwise.
    static std::string weigering(const http::RecordingWriter& w) {
        const std::string_view begin = "role=\"alert\">";
        const auto b = w.body.find(begin);
        // Another status or a page without an alert gives an empty string, so comparing with a
        // message checks the status as well.
        if (w.status != 422 || b == std::string::npos) return "";
        const auto van = b + begin.size();
        // The text is taken from the page as it stands, with its HTML escapes.
        return w.body.substr(van, w.body.find("</div>", van) - van);
    }

    http::RecordingWriter aanmelden(std::string body, std::string_view adres = "127.0.0.1") {
        auto r = verzoek("POST", "/login", std::move(body), adres);
        http::RecordingWriter w;
        // Without a NaFactor there is no second step: an accepted password gives a session at
        // once.
        login(*web_, r, w);
        for (auto c : w.headers.GetAll("Set-Cookie")) {
            std::string_view v = c;
            // "or_sessie=" is 10 characters long, and the token runs from there to the first
            // semicolon. A refused sign-in sets no cookie and leaves the earlier value in place.
            if (v.starts_with("or_sessie=")) cookie_ = std::string(v.substr(10, v.find(';') - 10));
        }
        return w;
    }

    // Each account gets the password geheim123. When it cannot be made the test is marked as
    // failed and goes on with id 0.
    int64_t maak(std::string_view naam, std::string_view email, std::string_view rol) {
        auto id = store::MaakGebruiker(*db_, naam, email, rol, "geheim123");
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    // Declared first and so destroyed last, after the server and the store that work in this
    // directory.
    store::test::TijdelijkeMap map_;
    std::unique_ptr<store::Store> db_;
    std::shared_ptr<Server> web_;
    std::string cookie_;
};

TEST_F(PaginaTest, FirstAdministratorFromThisMachine) {
    // A refused form keeps the name and address, never the password.
    auto kort = aanmelden("naam=Beheer+%3CEen%3E&email=b%40x.nl&wachtwoord=1234567");
    // Seven characters is one too few; the next post, with eight, is accepted.
    EXPECT_EQ(weigering(kort), "Vul alle velden in; het wachtwoord heeft minstens 8 tekens.");
    // The typed name holds angle brackets, which have to be escaped when they are put back into
    // the form.
    EXPECT_THAT(kort.body, HasSubstr("name=\"naam\" required autocomplete=\"name\" value=\"Beheer &lt;Een&gt;\""));
    EXPECT_THAT(kort.body, HasSubstr("value=\"b@x.nl\""));
    EXPECT_THAT(kort.body, Not(HasSubstr("1234567")));

    auto w = aanmelden("naam=Beheer+Een&email=+B%40x.nl+&wachtwoord=12345678");
    EXPECT_EQ(w.status, 303);
    EXPECT_EQ(w.headers.Get("Location"), "/");
    EXPECT_EQ(cookie_.size(), 43u);
    std::string cookie(w.headers.Get("Set-Cookie"));
    EXPECT_THAT(cookie, HasSubstr("Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax"));
    // The request came over plain HTTP, where Secure would make the cookie useless.
    EXPECT_THAT(cookie, Not(HasSubstr("Secure")));
    auto g = store::GebruikerVoorEmail(*db_, "b@x.nl");
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(g->IsBeheerder());
    // The first administrator is an agent too, or nobody could do the daily work in a new
    // installation.
    EXPECT_TRUE(g->IsAgent());
    EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "startlijst"), "1");
    auto sessie = store::Sessie(*db_, cookie_);
    ASSERT_TRUE(sessie.has_value());
    EXPECT_EQ(sessie->ID, g->ID);

    // The sign-in page now sends the signed-in user on.
    auto r = verzoek("GET", "/login");
    http::RecordingWriter scherm;
    loginScherm(*web_, r, scherm);
    EXPECT_EQ(scherm.headers.Get("Location"), "/");
}

TEST_F(PaginaTest, FirstAdministratorFromElsewhereNeedsTheSetupCode) {
    const std::string adres = "10.20.30.40";
    auto scherm = verzoek("GET", "/login", {}, adres);
    http::RecordingWriter s;
    loginScherm(*web_, scherm, s);
    EXPECT_EQ(s.status, 200);
    // The page asks for the code and names the directory that holds it, because the visitor is not
    // on this machine.
    EXPECT_THAT(s.body, HasSubstr("name=\"setupcode\""));
    EXPECT_THAT(s.body, HasSubstr(map_.pad().string()));
    EXPECT_THAT(s.body, HasSubstr("data-tonen=\"Tonen\""));

    auto w = aanmelden("naam=B&email=b%40x.nl&wachtwoord=12345678&setupcode=AAAA", adres);
    EXPECT_EQ(weigering(w), "De installatiecode klopt niet.");
    EXPECT_THAT(w.body, Not(HasSubstr("AAAA")));
    // A refused setup code must not leave an account behind.
    EXPECT_FALSE(store::BestaatBeheerder(*db_).value());
    auto pad = map_.pad() / "setupcode.txt";
    // The refused post is what made the file; nothing wrote it before that.
    ASSERT_TRUE(std::filesystem::exists(pad));
    struct stat st {};
    ASSERT_EQ(::stat(pad.c_str(), &st), 0);
    // The mask leaves just the permission bits: readable and writable for the owner, nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Returns the code already in the file. A new one on each call would make the sign-in at the
    // end of this test fail.
    std::string code = setupCode(map_.pad().string());
    ASSERT_EQ(code.size(), 16u);
    {
        std::ifstream in(pad, std::ios::binary);
        // The buffer is larger than the expected 18 bytes, so anything extra in the file would
        // show up in the comparison.
        std::string inhoud(64, '\0');
        in.read(inhoud.data(), static_cast<std::streamsize>(inhoud.size()));
        inhoud.resize(static_cast<std::size_t>(in.gcount()));
        EXPECT_EQ(inhoud, code + "\r\n");
    }
    // Behind a local proxy the request is not "from this machine" either.
    auto viaProxy = verzoek("POST", "/login", "naam=B&email=b%40x.nl&wachtwoord=12345678");
    viaProxy.headers.Set("X-Forwarded-For", "192.0.2.9");
    http::RecordingWriter p;
    login(*web_, viaProxy, p);
    EXPECT_EQ(weigering(p), "De installatiecode klopt niet.");

    // Typed in lower case with spaces between its groups.
    std::string getypt;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Puts a space, written as a plus in a form, after each fourth character, but not before
        // the first.
        if (i && i % 4 == 0) getypt += "+";
        // tolower is undefined for negative values, which a plain char may hold, hence the cast.
        getypt.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(code[i]))));
    }
    auto goed = aanmelden("naam=B&email=b%40x.nl&wachtwoord=12345678&setupcode=" + getypt, adres);
    EXPECT_EQ(goed.headers.Get("Location"), "/");
    EXPECT_TRUE(store::BestaatBeheerder(*db_).value());
    // Once the administrator exists the code has no further use, and the file is gone.
    EXPECT_FALSE(std::filesystem::exists(pad));
}

TEST_F(PaginaTest, ShortSetupCodeFileIsReplaced) {
    // Long enough to look real but one character short of the 16 that setupCode accepts; the line
    // end is trimmed before counting.
    std::ofstream(map_.pad() / "setupcode.txt") << "ABCDEFGHIJKLMNO\r\n";  // 15 characters
    std::string code = setupCode(map_.pad().string());
    EXPECT_EQ(code.size(), 16u);
    EXPECT_NE(code, "ABCDEFGHIJKLMNO");
    // The second call reads the replacement back, which shows that it reached the disk.
    EXPECT_EQ(setupCode(map_.pad().string()), code);
}

TEST_F(PaginaTest, TenWrongPasswordsLockEvenAgainstTheRightOne) {
    // Without an administrator the post would be taken for a first sign-in and never reach the
    // password check.
    maak("Beheer", "beheer@x.nl", "beheerder");
    maak("Anna Agent", "slot@x.nl", "agent");
    // The tenth attempt sets the lock but still gets the ordinary message.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(weigering(aanmelden("email=slot%40x.nl&wachtwoord=fout" + std::to_string(i))),
                  "E-mailadres of wachtwoord klopt niet.")
            << i;
    // The eleventh attempt has the right password and writes the address differently, and meets
    // the lock all the same.
    EXPECT_EQ(weigering(aanmelden("email=+SLOT%40x.nl&wachtwoord=geheim123")),
              "Te veel mislukte pogingen voor dit account. Probeer het over een kwartier opnieuw.");
    EXPECT_TRUE(cookie_.empty());
}

// A browser's sign-in past the limit of posts per address gets the sign-in page again, the
// address still typed in and the reason beside it, not bare text.
TEST_F(PaginaTest, TooManySignInsShowTheFormWithTheTypedAddress) {
    maak("Beheer", "beheer@x.nl", "beheerder");
    http::RecordingWriter w;
    // w is replaced on each round, so the checks below look at the answer to the sixth post.
    for (int i = 0; i < 6; ++i) {
        auto r = verzoek("POST", "/login", "email=piet%40x.nl&wachtwoord=kruimeltaart9", "192.0.2.77");
        r.headers.Set("Accept", "text/html");
        w = http::RecordingWriter{};
        // Goes through the whole server, because the limit on posts per client address applies
        // before login is called.
        web_->ServeHTTP(r, w);
    }
    EXPECT_EQ(w.status, 429);
    // Tells the browser to wait a minute before the next try.
    EXPECT_EQ(w.headers.Get("Retry-After"), "60");
    EXPECT_THAT(w.body, HasSubstr("Te veel pogingen vanaf dit adres."));
    EXPECT_THAT(w.body, HasSubstr("value=\"piet@x.nl\""));
    EXPECT_THAT(w.body, HasSubstr("name=\"_csrf\""));      // the form can be sent again
    EXPECT_THAT(w.body, Not(HasSubstr("kruimeltaart9")));  // no password, ever
}

// The other sign-in forms past the limit: each its own page again at the step that was
// posted, the typed address in it and the reason beside it; no code or password.
TEST_F(PaginaTest, TooManyPostsShowEachSignInFormAtItsStep) {
    maak("Beheer", "beheer@x.nl", "beheerder");
    // At the first step the address stands in a visible field; at the step that asks for the code
    // it is carried along in a hidden one.
    const std::string getypt = "autocomplete=\"username\" value=\"piet@x.nl\">";
    const std::string verborgen = "<input type=\"hidden\" name=\"email\" value=\"piet@x.nl\">";
    // The path /aanmelden occurs twice: the same form shows its first or its second step depending
    // on whether a code was posted. The Microsoft row posts no address, so for that one just the
    // empty field is looked for.
    const struct {
        std::string pad, body, formulier, adres;
    } gevallen[] = {
        {"/login/code", "email=piet%40x.nl", "action=\"/login/code\">", getypt},
        {"/login/code/verifieer", "email=piet%40x.nl&code=918273", "action=\"/login/code/verifieer\">", verborgen},
        {"/wachtwoord", "email=piet%40x.nl", "action=\"/wachtwoord\">", getypt},
        {"/wachtwoord/opslaan", "email=piet%40x.nl&code=918273&wachtwoord=kruimeltaart9",
         "action=\"/wachtwoord/opslaan\">", verborgen},
        {"/aanmelden", "email=piet%40x.nl", "action=\"/aanmelden\">", getypt},
        {"/aanmelden", "email=piet%40x.nl&code=918273", "action=\"/aanmelden\">", verborgen},
        {"/login/microsoft", "", "action=\"/login\">", "autocomplete=\"username\""},
    };
    int adres = 0;
    for (const auto& g : gevallen) {
        // A client address of its own: the code pages share one limit.
        const std::string ip = "192.0.2." + std::to_string(100 + ++adres);
        http::RecordingWriter w;
        // Six posts from one client address pass the limit, as in the test above.
        for (int i = 0; i < 6; ++i) {
            auto r = verzoek("POST", g.pad, g.body, ip);
            r.headers.Set("Accept", "text/html");
            w = http::RecordingWriter{};
            web_->ServeHTTP(r, w);
        }
        EXPECT_EQ(w.status, 429) << g.pad;
        EXPECT_THAT(w.body, HasSubstr("Te veel pogingen vanaf dit adres.")) << g.pad;
        // The form's action tells which step came back, so a page that fell back to its first step
        // would fail here.
        EXPECT_THAT(w.body, HasSubstr(g.formulier)) << g.pad;
        EXPECT_THAT(w.body, HasSubstr(g.adres)) << g.pad;
        EXPECT_THAT(w.body, HasSubstr("name=\"_csrf\"")) << g.pad;
        // The typed code must not come back in the page, just like the password.
        EXPECT_THAT(w.body, Not(HasSubstr("918273"))) << g.pad;
        EXPECT_THAT(w.body, Not(HasSubstr("kruimeltaart9"))) << g.pad;
    }
}

TEST_F(PaginaTest, CallersGetNoSessionAndStaffDo) {
    maak("Beheer", "beheer@x.nl", "beheerder");
    maak("Carla Melder", "carla@x.nl", "melder");
    maak("Arie Agent", "arie@x.nl", "agent");
    // The password is right, but a caller gets the same answer as the unknown address below, so
    // the page does not reveal that the account exists.
    auto melder = aanmelden("email=carla%40x.nl&wachtwoord=geheim123");
    EXPECT_EQ(weigering(melder), "E-mailadres of wachtwoord klopt niet.");
    EXPECT_THAT(melder.body, HasSubstr("autocomplete=\"username\" value=\"carla@x.nl\""));
    EXPECT_TRUE(cookie_.empty());
    EXPECT_EQ(weigering(aanmelden("email=nobody%40x.nl&wachtwoord=geheim123")),
              "E-mailadres of wachtwoord klopt niet.");
    auto w = aanmelden("email=ARIE%40x.nl&wachtwoord=geheim123");
    EXPECT_EQ(w.headers.Get("Location"), "/welkom");  // no sign-in method chosen yet
    EXPECT_FALSE(cookie_.empty());

    auto uit = verzoek("POST", "/logout");
    http::RecordingWriter u;
    logout(*web_, uit, u);
    EXPECT_EQ(u.headers.Get("Location"), "/login");
    EXPECT_EQ(u.headers.Get("Set-Cookie"), "or_sessie=; Path=/; Max-Age=0");
    // cookie_ still holds the old token, so this asks whether the session itself is gone and not
    // just the cookie.
    EXPECT_FALSE(store::Sessie(*db_, cookie_).has_value());
}

// A failing database neither opens the first-administrator form nor pretends a sign-out.
TEST_F(PaginaTest, AFailedReadNeverOpensSetupOrFakesASignOut) {
    maak("Beheer", "beheer@x.nl", "beheerder");
    maak("Arie Agent", "arie@x.nl", "agent");
    ASSERT_FALSE(aanmelden("email=arie%40x.nl&wachtwoord=geheim123").headers.Get("Location").empty());
    ASSERT_FALSE(cookie_.empty());
    // A failed assertion inside leaves this lambda and not the test.
    const auto sql = [&](std::string_view tekst) {
        auto z = db_->Schrijf([&](sqlite::Database& db) { return db.exec(tekst); });
        ASSERT_TRUE(z) << z.error().tekst();
    };

    // Makes each delete from sessions fail, so the sign-out cannot remove the session while
    // reading still works.
    sql("CREATE TRIGGER blijft BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'kapot'); END");
    auto uit = verzoek("POST", "/logout");
    http::RecordingWriter u;
    logout(*web_, uit, u);
    EXPECT_EQ(u.status, 500);
    // The session is still valid, which is why the answer had to be an error and not the sign-in
    // page.
    EXPECT_TRUE(store::Sessie(*db_, cookie_).has_value());
    sql("DROP TRIGGER blijft");

    // Without a cookie both requests come from a visitor who is not signed in, so it is the check
    // for an administrator that meets the failing database.
    cookie_.clear();
    // With the table under another name, queries on users fail. That must not be taken for a desk
    // without an administrator.
    sql("ALTER TABLE users RENAME TO users_weg");
    for (const char* methode : {"GET", "POST"}) {
        auto r = verzoek(methode, "/login");
        http::RecordingWriter w;
        if (std::string_view(methode) == "GET")
            loginScherm(*web_, r, w);
        else
            login(*web_, r, w);
        EXPECT_EQ(w.status, 500) << methode;
        EXPECT_EQ(w.body.find("EersteKeer"), std::string::npos);
    }
    sql("ALTER TABLE users_weg RENAME TO users");
}

TEST_F(PaginaTest, FirstNameIsCheckedAndStored) {
    maak("Beheer", "beheer@x.nl", "beheerder");
    // The name starts with initials, the kind that the first-name check refuses.
    int64_t id = maak("J. Jansen", "jj@x.nl", "agent");
    // Leaves the session in cookie_, which the requests below send along.
    ASSERT_EQ(aanmelden("email=jj%40x.nl&wachtwoord=geheim123").headers.Get("Location"), "/welkom");

    auto scherm = verzoek("GET", "/voornaam?terug=%2Fkennis");
    http::RecordingWriter s;
    voornaamScherm(*web_, scherm, s);
    EXPECT_EQ(s.status, 200);
    EXPECT_THAT(s.body, HasSubstr("<strong>J. Jansen</strong>"));
    EXPECT_THAT(s.body, HasSubstr("value=\"/kennis\""));

    // "J." and "K" are initials without a name, "J. Piet" begins with one, and 61 characters is
    // one over the limit.
    struct Geval {
        std::string voornaam;
        bool goed;
    } gevallen[] = {
        {"J.", false}, {"K", false}, {"", false}, {std::string(61, 'a'), false}, {"J. Piet", false},
    };
    for (const auto& g : gevallen) {
        // The return address //elders points to another host, so the redirect after a refusal has
        // to carry "/" in its place.
        auto r = verzoek("POST", "/voornaam", "terug=%2F%2Felders&voornaam=" + http::QueryEscape(g.voornaam));
        http::RecordingWriter w;
        voornaamOpslaan(*web_, r, w);
        EXPECT_EQ(w.headers.Get("Location"), "/voornaam?fout=1&terug=%2F") << g.voornaam;
    }
    // Exactly 60 characters but 120 bytes in UTF-8: a limit that counted bytes would refuse this
    // name.
    std::string accenten;
    for (int i = 0; i < 60; ++i) accenten += "é";
    auto r = verzoek("POST", "/voornaam", "terug=%2Fkennis&voornaam=" + http::QueryEscape(accenten));
    http::RecordingWriter w;
    voornaamOpslaan(*web_, r, w);
    // A good name leads on to the page that was asked for.
    EXPECT_EQ(w.headers.Get("Location"), "/kennis");
    EXPECT_EQ(store::Voornaam(*db_, id).value(), accenten);
}

TEST_F(PaginaTest, ManualInTheReadersLanguageInsideTheFrame) {
    maak("Beheer", "beheer@x.nl", "beheerder");
    maak("Arie Agent", "arie@x.nl", "agent");
    ASSERT_EQ(aanmelden("email=arie%40x.nl&wachtwoord=geheim123").headers.Get("Location"), "/welkom");
    struct Geval {
        const char* taal;
        const char* kop;
    } gevallen[] = {{"nl", "<h2 id=\"1-aan-de-slag\">"}, {"en", "<h2 id=\"1-getting-started\">"}};
    for (const auto& g : gevallen) {
        auto r = verzoek("GET", "/handleiding");
        // The test stores no language for this agent, so the header of the request decides.
        r.headers.Set("Accept-Language", g.taal);
        http::RecordingWriter w;
        handleiding(*web_, r, w);
        EXPECT_EQ(w.status, 200) << g.taal;
        EXPECT_EQ(w.headers.Get("Cache-Control"), "no-store");
        // Prints just true or false when a check fails, where a matcher would print the entire
        // page.
        auto bevat = [&](std::string_view x) { return w.body.find(x) != std::string::npos; };
        EXPECT_TRUE(bevat(g.kop)) << g.taal;
        EXPECT_TRUE(bevat("lang=\"" + std::string(g.taal) + "\"")) << g.taal;
        EXPECT_TRUE(bevat("class=\"niveau-2\"")) << g.taal;
        // The heading ids are what the list of headings links to.
        EXPECT_TRUE(bevat("<h2 id=")) << g.taal;
        EXPECT_TRUE(bevat("href=\"/handleiding\"")) << g.taal;  // the agent's menu entry
        EXPECT_TRUE(bevat("data-teller=\"tickets\"")) << g.taal;
        EXPECT_FALSE(bevat("href=\"/instellingen\"")) << "href=\"/instellingen\"";  // no right to settings
        EXPECT_TRUE(bevat("</html>")) << g.taal;
    }
}

TEST_F(PaginaTest, MenuCountersAsJson) {
    maak("Beheer", "beheer@x.nl", "beheerder");
    maak("Arie Agent", "arie@x.nl", "agent");
    ASSERT_EQ(aanmelden("email=arie%40x.nl&wachtwoord=geheim123").headers.Get("Location"), "/welkom");
    auto r = verzoek("GET", "/menu/tellers");
    http::RecordingWriter w;
    menuTellers(*web_, r, w);
    EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.headers.Get("Cache-Control"), "no-store");
    auto j = nlohmann::json::parse(w.body);
    // Compared as parsed JSON, so the order of the keys does not matter. A new desk has nothing to
    // count, but each counter must be present.
    EXPECT_EQ(j, nlohmann::json({{"kennis", 0}, {"problemen", 0}, {"tickets", 0}}));
}

TEST_F(PaginaTest, TeamVisibility) {
    int64_t beheer = maak("Beheer", "beheer@x.nl", "beheerder");
    int64_t agent = maak("Arie Agent", "arie@x.nl", "agent");
    auto b = store::HaalGebruiker(*db_, beheer);
    auto a = store::HaalGebruiker(*db_, agent);
    ASSERT_TRUE(b && a);
    // No value means no restriction: the administrator sees every team.
    EXPECT_FALSE(teamScope(*db_, *b).value().has_value());
    // An agent without teams gets a list with an id that fits no team. An empty list would not do,
    // since the event stream reads that as every team.
    EXPECT_EQ(teamScope(*db_, *a).value(), std::vector<int64_t>{-1});
    // There is no team 12345: an unrestricted user is let through without looking whether it
    // exists.
    EXPECT_TRUE(magTeam(*db_, 12345, *b).value());
    EXPECT_FALSE(magTeam(*db_, 12345, *a).value());
    EXPECT_TRUE(zichtbareTeams(*db_, *a).value().empty());
    EXPECT_EQ(zichtbareTeams(*db_, *b).value().size(), store::LijstTeams(*db_).value().size());
    store::Gebruiker manager = *a;
    // Changed in memory and not stored, so the roles are read from the value passed in. The list
    // has loose spaces and an unknown role, and manager must still be found in it.
    manager.Rollen = "agent , manager,x";
    EXPECT_FALSE(teamScope(*db_, manager).value().has_value());
}

TEST(RouteTable, SignInArea) {
    using enum Bewaking;
    // Each route is listed with its guard, so a route that is added, dropped or guarded
    // differently fails here until this list is changed as well.
    test::RouteLijst verwacht = {
        {"GET /login", open},
        {"POST /login", open},
        {"POST /logout", open},
        {"GET /voornaam", agent},
        {"POST /voornaam", agent},
        {"POST /instellingen/startlijst/weg", agent},
        {"GET /events", alsAgent},
        {"GET /handleiding", alsAgent},
        {"GET /menu/tellers", alsAgent},
        {"GET /kiezer/{soort}", alsAgent},
    };
    EXPECT_EQ(test::routesVan(routesAanmelden), verwacht);
}

}  // namespace
}  // namespace orvanta::web
