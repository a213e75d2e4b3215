// Signing in with a Microsoft work account, end to end: the whole desk on
// 127.0.0.1 with the fake identity platform and Graph, driven as a browser
// with a cookie jar drives it.
#include <map>

#include "fake_microsoft/fakehulp.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using nlohmann::json;

using fake::kTenant;
// Differs from kTenant, which SetUp stores as the desk's own directory, so an account carrying it
// comes from elsewhere.
constexpr std::string_view kAnderTenant = "9188040d-6c67-4c5b-b112-36a304b66dad";
constexpr std::string_view kClient = "0d6f1a2b-desk-app";
// Must agree with two other places: the Host header that vraag sends through the proxy, and the
// origin that naarMicrosoftEnTerug strips from the return address.
constexpr std::string_view kTerug = "https://desk.example/login/microsoft/terug";

// The cookies a browser keeps for the desk: set and cleared by Set-Cookie, each with its attributes.
struct Koekjes {
    // A cleared cookie leaves waarde but keeps its entry in attributen, overwritten with the
    // attributes of the clearing header. A test that checks attributes must therefore look before
    // the cookie is cleared.
    std::map<std::string, std::string> waarde, attributen;

    void neem(const http::ClientResponse& a) {
        for (auto kop : a.headers.GetAll("Set-Cookie")) {
            std::string k(kop);
            // For "a=bc; Path=/" the positions are 1 and 4, which gives name "a", value "bc" and
            // attributes "; Path=/". Without a semicolon the length becomes huge and substr stops
            // at the end of the string.
            auto is = k.find('='), puntkomma = k.find(';');
            std::string naam = k.substr(0, is), w = k.substr(is + 1, puntkomma - is - 1);
            attributen[naam] = puntkomma == std::string::npos ? "" : k.substr(puntkomma);
            // Max-Age=900 and Max-Age=600 do not match, since the digit right after the equals
            // sign has to be 0. Other lifetimes are not tracked: the jar keeps such a cookie
            // however far the test clock moves.
            if (k.find("Max-Age=0") != std::string::npos)
                waarde.erase(naam);
            else
                waarde[naam] = w;
        }
    }
    // Joins the cookies in name order and yields an empty string for an empty jar. Path and Secure
    // are ignored, so unlike a real browser the jar sends each cookie with every request.
    std::string kop() const {
        std::string c;
        for (const auto& [n, w] : waarde) c += (c.empty() ? "" : "; ") + n + "=" + w;
        return c;
    }
};

// Each test gets a desk whose sign-in and Graph addresses both point at the fake, one
// administrator, one agent, and a Microsoft account that matches the agent. The tests then vary
// the account, the settings, the clock or the cookies and follow the Location headers.
class MicrosoftAanmelden : public test::DeskTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        DeskTest::SetUp();
        // Comes before the registrations below, and lets the tests index the fake's request log
        // from its first entry.
        fake::stuur("reset");
        fake::stuur("app", {{"client_id", kClient}, {"redirect_uris", {kTerug}}});
        // The first element spells out std::pair because the element type cannot be deduced from
        // the bare braces that follow it.
        for (auto [k, w] : {std::pair{"ms_client", std::string(kClient)},
                            {"graph_login", fake::adres()},
                            {"graph_basis", fake::adres() + "/v1.0"},
                            {"graph_tenant", std::string(kTenant)},
                            {"achter_proxy", "1"}})
            ASSERT_TRUE(db_->ZetInstelling(k, w).has_value());
        // The desk reads its time from nu_ on every call, so a test moves time by changing that
        // member.
        db_->ZetKlok([this] { return nu_; });
        gebruiker("beheer@contoso.nl", "beheerder");  // the sign-in page past its first-administrator form
        // Stored with capitals while the Microsoft account below is in lower case, so each
        // successful sign-in also needs a match that ignores case.
        agent_ = gebruiker("Agent@Contoso.nl", "agent");
        account("agent@contoso.nl", {"pwd", "mfa"});
    }

    // A failed creation marks the test as failed and returns 0, but does not stop the test.
    int64_t gebruiker(std::string_view email, std::string_view rol) {
        auto id = store::MaakGebruiker(*db_, "Naam", email, rol, "wachtwoord123");
        EXPECT_TRUE(id.has_value()) << id.error().tekst();
        return id.value_or(0);
    }

    // A failed assertion here leaves only this helper; the calling test goes on.
    void sql(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& db) { return db.exec(tekst); });
        ASSERT_TRUE(r.has_value()) << r.error().tekst();
    }

    // The account that signs in at Microsoft.
    void account(std::string_view email, std::vector<std::string> amr, std::string_view tid = kTenant) {
        // The oid and upn stay the same for every account, so the outcome of a case turns on the
        // address, the directory or the amr values.
        fake::stuur("account", {{"tid", tid},
                                {"oid", "oid-agent"},
                                {"email", email},
                                {"preferred_username", email},
                                {"upn", "agent@contoso.onmicrosoft.com"},
                                {"mail", email},
                                {"amr", amr}});
    }

    // A request from a browser elsewhere, through the desk's HTTPS proxy when `https`.
    http::ClientResponse vraag(std::string_view methode, std::string_view pad, bool https = true) {
        // The header is built before the request and the answer's cookies are taken in afterwards,
        // so a cookie set by one answer goes out with the next request.
        std::string c = jar_.kop();
        // Both lists are named variables because an initializer_list does not own its elements:
        // these arrays live until the function returns, well past the call that reads them.
        std::initializer_list<std::pair<std::string_view, std::string_view>> proxy = {
            {"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-Proto", "https"}, {"Host", "desk.example"}};
        // Without X-Forwarded-Proto the desk treats the request as plain HTTP, which is the case
        // where it offers the device-code way.
        std::initializer_list<std::pair<std::string_view, std::string_view>> direct = {
            {"X-Forwarded-For", "203.0.113.9"}};
        auto a = methode == "GET" ? get(pad, c, https ? proxy : direct) : post(pad, {}, c, https ? proxy : direct);
        jar_.neem(a);
        return a;
    }

    // The redirect way up to Microsoft's answer: the return address the browser is sent to.
    std::string naarMicrosoftEnTerug() {
        // Goes through the proxy, because the desk starts this way only over HTTPS. The cookie it
        // sets lands in the jar and has to be there when the return address is requested.
        auto start = vraag("GET", "/login/microsoft/start");
        EXPECT_EQ(start.status, 303);
        std::string authorize(start.headers.Get("Location"));
        // The tenant is read from the settings at this moment, since WhoIsRefused changes it
        // between cases.
        EXPECT_TRUE(
            authorize.starts_with(fake::adres() + "/" + db_->Instelling("graph_tenant") + "/oauth2/v2.0/authorize?"))
            << authorize;
        http::ClientRequest v;
        v.url = authorize;
        // The Location of the 302 is the result wanted here. Following it would send the request
        // to desk.example instead of the desk on 127.0.0.1.
        v.followRedirects = false;
        auto ms = http::Send(v);
        EXPECT_TRUE(ms.has_value());
        EXPECT_EQ(ms->status, 302) << ms->body;
        std::string terug(ms->headers.Get("Location"));
        EXPECT_TRUE(terug.starts_with(std::string(kTerug) + "?code=")) << terug;
        // Leaves path and query, "/login/microsoft/terug?code=...", which vraag can send to the
        // local desk.
        return terug.substr(std::string_view("https://desk.example").size());
    }

    // The user code shown on the device sign-in page.
    std::string userCode() {
        auto pagina = vraag("GET", "/login/microsoft", false);
        EXPECT_EQ(pagina.status, 200);
        auto begin = pagina.body.find("id=\"ms-code\">");
        if (begin == std::string::npos) return {};
        // 13 is the length of the marker id="ms-code">, so begin now stands on the first character
        // of the code.
        begin += 13;
        return pagina.body.substr(begin, pagina.body.find('<', begin) - begin);
    }

    Koekjes jar_;
    int64_t agent_ = 0;
    // Stands still at the start time until a test moves it, which allows exact comparison of
    // stored times.
    store::Moment nu_ = std::chrono::system_clock::now();
};

TEST_F(MicrosoftAanmelden, DeviceCodeWayFromPendingToSignedIn) {
    // Over plain HTTP the sign-in page holds a form that posts, not the link of the redirect way.
    auto login = vraag("GET", "/login", false);
    EXPECT_NE(login.body.find("<form method=\"post\" action=\"/login/microsoft\">"), std::string::npos);
    auto start = vraag("POST", "/login/microsoft", false);
    EXPECT_EQ(start.status, 303);
    EXPECT_EQ(start.headers.Get("Location"), "/login/microsoft");
    // No Secure here, as the request came over plain HTTP; the cookie of the redirect way does
    // carry it.
    EXPECT_EQ(jar_.attributen["or_mslogin"], "; Path=/login/microsoft; Max-Age=900; HttpOnly; SameSite=Lax");
    EXPECT_EQ(fake::formulier(fake::verzoeken("/devicecode")[0]).Get("scope"),
              "https://graph.microsoft.com/User.Read openid profile email offline_access");

    // The code has to come from the page, because the fake finds the pending sign-in to approve by
    // its user code.
    std::string code = userCode();
    ASSERT_FALSE(code.empty());
    auto pagina = vraag("GET", "/login/microsoft", false);
    EXPECT_NE(pagina.body.find("href=\"https://microsoft.com/devicelogin\""), std::string::npos);
    EXPECT_EQ(pagina.body.find("Nog niet klaar"), std::string::npos);

    // Nobody has approved the code yet, so the poll leads back to the page and the pending sign-in
    // survives for the poll further down.
    auto wacht = vraag("POST", "/login/microsoft/poll", false);
    EXPECT_EQ(wacht.headers.Get("Location"), "/login/microsoft?fout=wacht");
    pagina = vraag("GET", "/login/microsoft?fout=wacht", false);
    EXPECT_NE(pagina.body.find("Nog niet klaar: rond de aanmelding bij Microsoft af en probeer het opnieuw."),
              std::string::npos);

    fake::stuur("devicecode", {{"user_code", code}, {"actie", "goedkeuren"}});
    auto klaar = vraag("POST", "/login/microsoft/poll", false);
    EXPECT_EQ(klaar.status, 303);
    EXPECT_EQ(klaar.headers.Get("Location"), "/welkom") << "mfa in amr: no second step of the desk's own";
    EXPECT_TRUE(jar_.waarde.count("or_sessie"));
    EXPECT_FALSE(jar_.waarde.count("or_mslogin"));
    EXPECT_EQ(fake::verzoeken("/v1.0/me")[0]["query"], "$select=id,displayName,mail,userPrincipalName");
    // The pending sign-in is used up, so its page has nothing left to show.
    EXPECT_EQ(vraag("GET", "/login/microsoft", false).headers.Get("Location"), "/login");
}

TEST_F(MicrosoftAanmelden, DeviceCodeWayAfterFifteenMinutesAndWithoutMfa) {
    vraag("POST", "/login/microsoft", false);
    std::string code = userCode();
    // One second past the cookie's 900. The jar still sends the cookie, so the desk itself has to
    // notice the expiry.
    nu_ += std::chrono::seconds(901);
    EXPECT_EQ(vraag("POST", "/login/microsoft/poll", false).headers.Get("Location"), "/login");
    EXPECT_EQ(vraag("GET", "/login/microsoft", false).headers.Get("Location"), "/login");

    // Switched off while pending: the pending sign-in still finishes; without mfa the desk's own step follows.
    account("agent@contoso.nl", {"pwd"});
    vraag("POST", "/login/microsoft", false);
    code = userCode();
    // A list without the sign-in function switches it off; the empty value set further down
    // switches it on again.
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "mail").has_value());
    fake::stuur("devicecode", {{"user_code", code}, {"actie", "goedkeuren"}});
    EXPECT_EQ(vraag("POST", "/login/microsoft/poll", false).headers.Get("Location"), "/login/2fa");
    EXPECT_FALSE(jar_.waarde.count("or_sessie"));
    // A new sign-in is turned away while the function is off, unlike the pending one above.
    EXPECT_EQ(vraag("POST", "/login/microsoft", false).headers.Get("Location"), "/login");

    // A declined code ends the pending sign-in with the refusal.
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "").has_value());
    vraag("POST", "/login/microsoft", false);
    // userCode() runs while the arguments are built, so the page is fetched before the refusal
    // reaches the fake.
    fake::stuur("devicecode", {{"user_code", userCode()}, {"actie", "weigeren"}});
    EXPECT_EQ(vraag("POST", "/login/microsoft/poll", false).headers.Get("Location"), "/login?fout=ms");
    EXPECT_FALSE(jar_.waarde.count("or_mslogin"));
}

TEST_F(MicrosoftAanmelden, RedirectWayWithStateCheckedAndUsedOnce) {
    auto login = vraag("GET", "/login");
    EXPECT_NE(login.body.find("href=\"/login/microsoft/start\""), std::string::npos);
    std::string terug = naarMicrosoftEnTerug();
    EXPECT_EQ(jar_.attributen["or_ms_login"], "; Path=/login/microsoft; Max-Age=600; HttpOnly; SameSite=Lax; Secure");
    const std::string cookie = jar_.waarde["or_ms_login"];
    // State, a dot and the code verifier: 43 + 1 + 43 = 87 characters. The verifier therefore
    // starts at position 44, which the substr calls below rely on.
    ASSERT_EQ(cookie.size(), 43u + 1 + 43u);

    auto binnen = vraag("GET", terug);
    EXPECT_EQ(binnen.headers.Get("Location"), "/welkom");
    EXPECT_TRUE(jar_.waarde.count("or_sessie"));
    EXPECT_FALSE(jar_.waarde.count("or_ms_login")) << "cleared on return";
    auto form = fake::formulier(fake::verzoeken("/token").back());
    // OAuth wants the same redirect_uri in the exchange as in the authorize request.
    EXPECT_EQ(form.Get("redirect_uri"), kTerug);
    EXPECT_EQ(form.Get("code_verifier"), cookie.substr(44));

    // The same return address again: the cookie is gone.
    jar_.waarde.erase("or_sessie");
    EXPECT_EQ(vraag("GET", terug).headers.Get("Location"), "/login?fout=ms");
    // Restoring the old cookie does not help either: its state was used up. Nor does a cookie
    // the client made to match a state of its own: the desk never calls Microsoft for either.
    const size_t tokenVragen = fake::verzoeken("/token").size();
    jar_.waarde["or_ms_login"] = cookie;
    EXPECT_EQ(vraag("GET", terug).headers.Get("Location"), "/login?fout=ms");
    const std::string eigen(43, 's');
    // Cookie and query now carry the same state, so comparing the two cannot refuse this request;
    // only the desk's own record of issued states can.
    jar_.waarde["or_ms_login"] = eigen + "." + cookie.substr(44);
    EXPECT_EQ(vraag("GET", "/login/microsoft/terug?code=aanvaller&state=" + eigen).headers.Get("Location"),
              "/login?fout=ms");
    EXPECT_EQ(fake::verzoeken("/token").size(), tokenVragen);

    // A state that is not the cookie's.
    terug = naarMicrosoftEnTerug();
    // 7 is the length of "&state=", so plek is the first character of the state.
    auto plek = terug.find("&state=") + 7;
    // Swaps in a character that is sure to differ: an 'A' becomes 'B', anything else becomes 'A'.
    terug[plek] = terug[plek] == 'A' ? 'B' : 'A';
    EXPECT_EQ(vraag("GET", terug).headers.Get("Location"), "/login?fout=ms");
    EXPECT_FALSE(jar_.waarde.count("or_ms_login"));
    EXPECT_FALSE(jar_.waarde.count("or_sessie"));
}

TEST_F(MicrosoftAanmelden, FailedCodeExchangeIsRecorded) {
    std::string terug = naarMicrosoftEnTerug();
    std::string& cookie = jar_.waarde["or_ms_login"];
    // The first 44 characters, state and dot, stay as they were, so the desk accepts the state and
    // the refusal comes from the token exchange.
    cookie = cookie.substr(0, 44) + std::string(43, 'x');  // another verifier
    // Clears the record first, so that what is read back below can only come from this failed
    // exchange.
    ASSERT_TRUE(store::WisToestand(*db_, store::toestand::MsLogin));
    EXPECT_EQ(vraag("GET", terug).headers.Get("Location"), "/login?fout=ms");
    const auto vastgelegd = store::HaalToestand(*db_, store::toestand::MsLogin);
    ASSERT_TRUE(vastgelegd);
    EXPECT_EQ(vastgelegd->Soort, store::ToestandSoort::fout);
    // Exact equality holds because the test clock does not run.
    EXPECT_EQ(vastgelegd->Op, db_->Nu());
    EXPECT_TRUE(vastgelegd->Detail.starts_with("aanmelden mislukt: AADSTS501481: ")) << vastgelegd->Detail;
}

TEST_F(MicrosoftAanmelden, WhoIsRefused) {
    gebruiker("melder@contoso.nl", "melder");
    // The user is created while the statement is being built, so its id exists before the update
    // runs.
    sql("UPDATE users SET actief = 0 WHERE id = " + std::to_string(gebruiker("inactief@contoso.nl", "agent")));
    sql("UPDATE users SET vervalt_op = '2020-01-01T00:00:00.000Z' WHERE id = " +
        std::to_string(gebruiker("verlopen@contoso.nl", "agent")));
    struct Geval {
        std::string email, tid, tenantInstelling, verwacht;
    } gevallen[] = {
        {"melder@contoso.nl", std::string(kTenant), std::string(kTenant), "/login?fout=ms"},
        {"inactief@contoso.nl", std::string(kTenant), std::string(kTenant), "/login?fout=ms"},
        {"verlopen@contoso.nl", std::string(kTenant), std::string(kTenant), "/login?fout=ms"},
        // Another directory whose administrator gave an account the agent's address.
        {"agent@contoso.nl", std::string(kAnderTenant), "organizations", "/login?fout=ms"},
        {"agent@contoso.nl", std::string(kTenant), "organizations", "/login?fout=ms"},
        {"AGENT@contoso.nl", std::string(kTenant), std::string(kTenant), "/welkom"},
    };
    // Settings and jar are replaced for each case, so no session or state carries over. With mfa
    // in amr an accepted account goes straight to /welkom. Under "organizations" even the account
    // from kTenant is refused, so it takes a named directory to let the agent in.
    for (const auto& g : gevallen) {
        account(g.email, {"mfa"}, g.tid);
        ASSERT_TRUE(db_->ZetInstelling("graph_tenant", g.tenantInstelling).has_value());
        jar_ = {};
        EXPECT_EQ(vraag("GET", naarMicrosoftEnTerug()).headers.Get("Location"), g.verwacht) << g.email << " " << g.tid;
    }
}

TEST_F(MicrosoftAanmelden, RedirectWayOnlyOverHttpsAndWhileSwitchedOn) {
    EXPECT_EQ(vraag("GET", "/login/microsoft/start", false).headers.Get("Location"), "/login");
    EXPECT_FALSE(jar_.waarde.count("or_ms_login"));
    // Begun while the function is on and finished after it is switched off. This way is then
    // refused on return, whereas a pending device code still finishes.
    std::string terug = naarMicrosoftEnTerug();
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "mail,teams").has_value());
    EXPECT_EQ(vraag("GET", terug).headers.Get("Location"), "/login?fout=ms");
    EXPECT_EQ(vraag("GET", "/login/microsoft/start").headers.Get("Location"), "/login");
    // The shorter path covers both the form of the device-code way and the start link of the
    // redirect way.
    EXPECT_EQ(vraag("GET", "/login").body.find("/login/microsoft"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::web
