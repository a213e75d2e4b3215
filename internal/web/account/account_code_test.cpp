// Sign-in by mailed code, reset, first sign-up and the welcome page through the
// whole desk. Codes are made with the store, as the mail would carry them; the
// mail itself crossing a real SMTP server is shown by tests/accountpeers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "store/gebruikers.h"
#include "store/tijd.h"
#include "web/account/account.h"
#include "web/account/account_testhulp.h"
#include "web/nepsmtp_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using test::AccountTest;

// Sends requests to a complete desk and checks the answers against the store: the redirect, the
// cookies, the codes, the sessions and the password. The first test pins the route table, order
// and guards included; the others start from CodeTest, which adds an agent and a caller. A typical
// test makes a code or session in the store, posts it, reads the Location header and then looks at
// what the store holds. Code requests do their mail work behind the answer, so wachtOpMailwachtrij
// has to run between such a post and a check on the codes it made.
TEST(AccountRoutes, RegisteredInTableOrderWithTheirGuards) {
    using B = Bewaking;
    EXPECT_EQ(test::routesVan(routesAccount), (test::RouteLijst{
                                                  {"GET /login/code", B::open},
                                                  {"POST /login/code", B::open},
                                                  {"POST /login/code/verifieer", B::open},
                                                  {"GET /login/2fa", B::open},
                                                  {"POST /login/2fa", B::open},
                                                  {"POST /login/2fa/klaar", B::open},
                                                  {"POST /login/2fa/opnieuw", B::open},
                                                  {"POST /login/2fa/kies", B::open},
                                                  {"GET /aanmelden", B::open},
                                                  {"POST /aanmelden", B::open},
                                                  {"GET /wachtwoord", B::open},
                                                  {"POST /wachtwoord", B::open},
                                                  {"POST /wachtwoord/opslaan", B::open},
                                                  {"GET /welkom", B::agent},
                                                  {"POST /welkom", B::agent},
                                                  {"GET /profiel", B::agent},
                                                  {"POST /profiel", B::agent},
                                                  {"POST /profiel/wachtwoord", B::agent},
                                                  {"POST /profiel/taal", B::agent},
                                                  {"POST /profiel/foto", B::agent},
                                                  {"POST /profiel/foto/verwijderen", B::agent},
                                                  {"POST /profiel/tfa", B::agent},
                                                  {"POST /profiel/ai", B::agent},
                                                  {"GET /avatar/{id}", B::agent},
                                                  {"POST /agents/{id}/uitnodigen", B::agent},
                                                  {"POST /agents/{id}/2fa-reset", B::agent},
                                              }));
}

// Builds the form fields of one post. Keys and values come in as views, so the values are copied
// into strings of their own, and a call may pass temporaries or a dereferenced code.
http::Values velden(std::initializer_list<std::pair<std::string_view, std::string_view>> paren) {
    http::Values v;
    for (auto [k, w] : paren) v.Set(k, std::string(w));
    return v;
}

// Gives each test the same two users: an agent, who qualifies for codes, and a caller, who does
// not. Their ids are kept for direct calls to the store.
class CodeTest : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        // Called for the user it adds; the session it returns is dropped and the id lands in
        // kees_. The plus in the address is deliberate: in a query a bare "+" reads as a space, so
        // each redirect has to carry it as %2B.
        sessie("Kees Plus", "kees+desk@example.nl", "agent", {}, &kees_);
        sessie("Mia Melder", "mia@example.nl", "melder", {}, &melder_);
    }
    // Counts the codes of every user and kind together, so a stray code for the wrong user shows
    // up too. A query without a value gives -1, which cannot be mistaken for an empty table.
    int64_t telCodes() {
        return db_->Schrijf(
            [](sqlite::Database& d) { return d.queryInt("SELECT count(*) FROM login_codes").value_or(-1); });
    }
    int64_t kees_ = 0, melder_ = 0;
};

// Runs through three addresses that differ only in who is behind them, then asks again for the one
// that got a code.
TEST_F(CodeTest, CodeRequestAnswersEveryAddressAlikeAndMakesOneCodePerInterval) {
    // Known agent, caller, unknown address: the same redirect shape, so the page tells nothing.
    for (auto [email, verwacht] : {std::pair{"Kees+Desk@example.nl ", "Kees%2BDesk%40example.nl"},
                                   {"mia@example.nl", "mia%40example.nl"},
                                   {"niemand@example.nl", "niemand%40example.nl"}}) {
        auto a = post("/login/code", velden({{"email", email}}));
        // Waiting in every round means that the checks after the loop see the outcome of all three
        // requests, not of those that happened to be finished.
        wachtOpMailwachtrij();
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.headers.Get("Location"), std::string("/login/code?melding=verstuurd&email=") + verwacht);
    }
    // Only the qualifying agent got a code; the caller got none.
    const std::string eerste = store::LaatsteCodeTijd(*db_, kees_, "login").value();
    EXPECT_FALSE(eerste.empty());
    // LaatsteCodeTijd gives an empty string for a user without a code of that kind; value() would
    // throw on a failed read, so an error does not pass for "no code".
    EXPECT_TRUE(store::LaatsteCodeTijd(*db_, melder_, "login").value().empty());
    // A second request within ten minutes makes (and mails) nothing new.
    ASSERT_EQ(telCodes(), 1);
    // This time the address is in lower case. The count stays at 1, so the interval belongs to the
    // user and not to the spelling of the address.
    post("/login/code", velden({{"email", "kees+desk@example.nl"}}));
    wachtOpMailwachtrij();
    EXPECT_EQ(telCodes(), 1);

    // The code page carries the "+" back in its hidden field.
    auto pagina = get("/login/code?melding=verstuurd&email=Kees%2BDesk%40example.nl");
    EXPECT_NE(pagina.body.find("value=\"Kees+Desk@example.nl\""), std::string::npos) << pagina.body;
}

// Measures how long a request takes while the mail server is slow, for known and unknown addresses
// and for both sign-in and reset codes, and checks afterwards that the mails were delivered all
// the same.
TEST_F(CodeTest, CodeRequestsAnswerAtOnceWhileTheMailWaits) {
    test::NepSmtp smtp(test::NepSmtp::Gedrag::traag);
    ASSERT_GT(smtp.poort, 0);
    // From here on the desk has a mail server, so requests for known addresses lead to real
    // deliveries, in contrast with the tests that leave these settings alone.
    for (auto [sleutel, waarde] : {std::pair{"smtp_host", std::string("127.0.0.1")},
                                   {"smtp_poort", std::to_string(smtp.poort)},
                                   {"smtp_van", std::string("desk@example.nl")}})
        ASSERT_TRUE(db_->ZetInstelling(sleutel, waarde));
    const std::vector<std::string> bekend = {"kees+desk@example.nl", "lot@example.nl", "jip@example.nl"};
    // Starts at 1 because the first address is that of the agent SetUp has already added; the
    // other two become "Agent 1" and "Agent 2".
    for (size_t i = 1; i < bekend.size(); ++i) sessie("Agent " + std::to_string(i), bekend[i], "agent");
    const std::vector<std::string> onbekend = {"niemand@example.nl", "nergens@example.nl", "geen@example.nl"};
    // The median of each group: only the first request of a known address would
    // have to wait for the mail server, so every one of them counts.
    auto mediaan = [&](std::string_view pad, const std::vector<std::string>& adressen) {
        std::vector<std::chrono::steady_clock::duration> tijden;
        for (const auto& email : adressen) {
            // The clock runs around the post alone. The status check comes after the time is
            // stored, so it adds nothing to the measurement.
            auto begin = std::chrono::steady_clock::now();
            auto a = post(pad, velden({{"email", email}}));
            tijden.push_back(std::chrono::steady_clock::now() - begin);
            EXPECT_EQ(a.status, 303) << pad << " " << email;
        }
        std::sort(tijden.begin(), tijden.end());
        // With three addresses this is index 3 / 2 = 1, the middle one after sorting. One slow
        // outlier cannot fail the test, while two slow answers do.
        return tijden[tijden.size() / 2];
    };
    post("/login/code", velden({{"email", "warm@example.nl"}}));  // the first request of a fresh desk
    // The mail server keeps every conversation waiting two seconds: an answer within
    // one second has not waited for it, however busy the machine running the test.
    constexpr auto snel = 1s;
    EXPECT_LT(mediaan("/login/code", bekend), snel);
    EXPECT_LT(mediaan("/login/code", onbekend), snel);
    EXPECT_LT(mediaan("/wachtwoord", bekend), snel);
    EXPECT_LT(mediaan("/wachtwoord", onbekend), snel);
    // The mails of the known addresses still go out, after the answers, through the mail queue.
    wachtOpMailwachtrij();
    // The slow server needs time for each conversation, so the test polls for the recipients: at
    // most 1500 rounds of 20 ms, which is 30 seconds, and it stops as soon as six are in.
    for (int i = 0; i < 1500 && smtp.ontvangers().size() < 6; ++i) std::this_thread::sleep_for(20ms);
    // Three known addresses times two kinds of code makes six. The unknown addresses add nothing
    // to the number expected.
    EXPECT_EQ(smtp.ontvangers().size(), 6u);
    EXPECT_FALSE(store::LaatsteCodeTijd(*db_, kees_, "login").value().empty());
    // The same agent holds a login code and a reset code asked for shortly after each other, so a
    // fresh code of one kind does not hold back the other.
    EXPECT_FALSE(store::LaatsteCodeTijd(*db_, kees_, "reset").value().empty());
}

// Follows one code through a wrong attempt, a good one and a repeat. The order matters: the good
// attempt comes after a failed one, which shows that a single mistake does not use up the code.
TEST_F(CodeTest, MailedCodeSignsInWithoutASecondStep) {
    auto code = store::MaakCode(*db_, kees_, "login", 15);
    ASSERT_TRUE(code);
    std::string fout = *code;
    // Changes the last digit into another digit, so the code keeps its form but cannot match:
    // 123456 becomes 123457, and 123459 becomes 123450 because 9 wraps to 0.
    fout.back() = fout.back() == '9' ? '0' : static_cast<char>(fout.back() + 1);

    // A wrong code and an unknown address are answered alike.
    auto mis = post("/login/code/verifieer", velden({{"email", "kees+desk@example.nl"}, {"code", fout}}));
    EXPECT_EQ(mis.headers.Get("Location"), "/login/code?email=kees%2Bdesk%40example.nl&fout=1");
    // The two answers differ only in the address that was typed; fout=1 is the same, so the answer
    // does not tell whether an account exists.
    auto onbekend = post("/login/code/verifieer", velden({{"email", "x@example.nl"}, {"code", "123456"}}));
    EXPECT_EQ(onbekend.headers.Get("Location"), "/login/code?email=x%40example.nl&fout=1");

    // From another machine, with the second step switched on: still no second step.
    auto goed = post("/login/code/verifieer", velden({{"email", " KEES+desk@example.nl"}, {"code", *code}}));
    EXPECT_EQ(goed.status, 303);
    EXPECT_EQ(goed.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(goed, "or_sessie").empty());
    // A pending second step would show as an or_2fa cookie. Its absence beside a filled or_sessie
    // means that the sign-in is complete.
    EXPECT_TRUE(koekje(goed, "or_2fa").empty());
    // Used once.
    auto weer = post("/login/code/verifieer", velden({{"email", "kees+desk@example.nl"}, {"code", *code}}));
    EXPECT_EQ(weer.headers.Get("Location"), "/login/code?email=kees%2Bdesk%40example.nl&fout=1");
}

// Walks the reset from request to new password, with a session open elsewhere that has to be gone
// at the end.
TEST_F(CodeTest, ResetEndsEverySessionAndRefusesAlike) {
    // Stands for a session on another device: it is made straight in the store and takes no part
    // in the reset itself.
    auto tweede = store::MaakSessie(*db_, kees_, 30);
    ASSERT_TRUE(tweede);
    auto r = post("/wachtwoord", velden({{"email", "kees+desk@example.nl"}}));
    wachtOpMailwachtrij();
    EXPECT_EQ(r.headers.Get("Location"), "/wachtwoord?melding=verstuurd&email=kees%2Bdesk%40example.nl");
    auto code = store::MaakCode(*db_, kees_, "reset", 15);  // the mailed code stands in for this one
    ASSERT_TRUE(code);

    // Seven characters is one too few and gives fout=2 although the code is right. The same code
    // succeeds below, so a refusal for length must leave it usable.
    auto kort = post("/wachtwoord/opslaan",
                     velden({{"email", "kees+desk@example.nl"}, {"code", *code}, {"wachtwoord", "1234567"}}));
    EXPECT_EQ(kort.headers.Get("Location"), "/wachtwoord?email=kees%2Bdesk%40example.nl&fout=2");
    auto onbekend = post("/wachtwoord/opslaan",
                         velden({{"email", "x@example.nl"}, {"code", "123456"}, {"wachtwoord", "nieuw-wachtwoord"}}));
    EXPECT_EQ(onbekend.headers.Get("Location"), "/wachtwoord?email=x%40example.nl&fout=1");

    // A successful reset leads to the sign-in page and not into the desk: the user still has to
    // sign in with the new password.
    auto goed = post("/wachtwoord/opslaan",
                     velden({{"email", "kees+desk@example.nl"}, {"code", *code}, {"wachtwoord", "nieuw-wachtwoord"}}));
    EXPECT_EQ(goed.headers.Get("Location"), "/login");
    // Checked twice: the session is gone from the store, and a request with its old cookie is sent
    // to the sign-in page.
    EXPECT_FALSE(store::Sessie(*db_, *tweede));
    EXPECT_EQ(get("/profiel", "or_sessie=" + *tweede).headers.Get("Location"), "/login");
    EXPECT_TRUE(store::ControleerWachtwoord(*db_, "kees+desk@example.nl", "nieuw-wachtwoord"));
}

// Separates two rules: an inactive agent may set a new password, but neither that password nor a
// mailed code lets the agent in.
TEST_F(CodeTest, ResetWorksForAnInactiveAgentButSignInStaysShut) {
    ASSERT_TRUE(store::ZetActief(*db_, kees_, false));
    post("/wachtwoord", velden({{"email", "kees+desk@example.nl"}}));
    wachtOpMailwachtrij();
    EXPECT_FALSE(store::LaatsteCodeTijd(*db_, kees_, "reset").value().empty());
    auto code = store::MaakCode(*db_, kees_, "reset", 15);
    ASSERT_TRUE(code);
    auto goed = post("/wachtwoord/opslaan",
                     velden({{"email", "kees+desk@example.nl"}, {"code", *code}, {"wachtwoord", "nieuw-wachtwoord"}}));
    EXPECT_EQ(goed.headers.Get("Location"), "/login");
    // The password is the one just stored, so the 422 comes from the account being inactive and
    // not from a wrong password.
    EXPECT_EQ(aanmelden("kees+desk@example.nl", "nieuw-wachtwoord").status, 422);
    // Nor does an inactive agent get a sign-in code.
    post("/login/code", velden({{"email", "kees+desk@example.nl"}}));
    wachtOpMailwachtrij();
    EXPECT_TRUE(store::LaatsteCodeTijd(*db_, kees_, "login").value().empty());
}

// Goes through the answers of the first sign-up form: an address alone, nothing at all, a code
// with the wrong address, and a good pair.
TEST_F(CodeTest, OnboardingCodeLandsOnTheWelcomePage) {
    // An address without a code is no error: the redirect carries the address on without a fout,
    // so the form can go on to ask for the code.
    EXPECT_EQ(post("/aanmelden", velden({{"email", "kees+desk@example.nl"}})).headers.Get("Location"),
              "/aanmelden?email=kees%2Bdesk%40example.nl");
    EXPECT_EQ(post("/aanmelden", velden({})).headers.Get("Location"), "/aanmelden?fout=1");
    auto code = store::MaakCode(*db_, kees_, "onboarding", 10080);
    ASSERT_TRUE(code);
    // The code is real but belongs to another user, so it must be refused. It is accepted right
    // after with its own address, so this attempt does not spend it.
    EXPECT_EQ(post("/aanmelden", velden({{"email", "mia@example.nl"}, {"code", *code}})).headers.Get("Location"),
              "/aanmelden?email=mia%40example.nl&fout=1");
    auto goed = post("/aanmelden", velden({{"email", "kees+desk@example.nl"}, {"code", *code}}));
    EXPECT_EQ(goed.headers.Get("Location"), "/welkom");
    const std::string cookie = koekje(goed, "or_sessie");
    ASSERT_FALSE(cookie.empty());
    // Uses the cookie from the answer itself, which proves that the session the sign-up hands out
    // is accepted by the next request.
    auto welkom = get("/welkom", cookie);
    EXPECT_EQ(welkom.status, 200);
    EXPECT_NE(welkom.body.find("name=\"wijze\""), std::string::npos);
}

// Follows the password choice on the welcome page for a user who already has a password, first
// without and then with the current one.
TEST_F(CodeTest, WelcomePasswordNeedsTheCurrentOneAndEndsOtherSessions) {
    const std::string eigen = sessie("Wim Welkom", "wim@example.nl", "agent");
    // A second session of the same user, next to the one in eigen. The change of password must end
    // this one and leave the other alone.
    auto ander = store::MaakSessie(*db_, store::GebruikerVoorEmail(*db_, "wim@example.nl")->ID, 30);
    ASSERT_TRUE(ander);
    // A session alone cannot replace the password.
    auto zonder = post("/welkom", velden({{"wijze", "wachtwoord"}, {"wachtwoord", "overname-123"}}), eigen);
    EXPECT_EQ(zonder.headers.Get("Location"), "/welkom?fout=huidig");
    EXPECT_TRUE(store::ControleerWachtwoord(*db_, "wim@example.nl", "wachtwoord123"));
    // The refusal is complete: besides the password, the chosen method also stays empty, so
    // nothing is stored before the current password has been checked.
    EXPECT_TRUE(store::GebruikerVoorEmail(*db_, "wim@example.nl")->LoginWijze.empty());

    auto met =
        post("/welkom", velden({{"wijze", "wachtwoord"}, {"huidig", "wachtwoord123"}, {"wachtwoord", "nieuw-123456"}}),
             eigen);
    EXPECT_EQ(met.headers.Get("Location"), "/");
    EXPECT_TRUE(store::ControleerWachtwoord(*db_, "wim@example.nl", "nieuw-123456"));
    EXPECT_FALSE(store::Sessie(*db_, *ander));
    // The session that made the change goes on working, so the user is not signed out by their own
    // choice.
    EXPECT_EQ(get("/welkom", eigen).status, 200);
    EXPECT_EQ(store::GebruikerVoorEmail(*db_, "wim@example.nl")->LoginWijze, "wachtwoord");

    // An empty field keeps the password; an unknown method changes nothing.
    EXPECT_EQ(post("/welkom", velden({{"wijze", "email"}, {"wachtwoord", ""}}), eigen).headers.Get("Location"), "/");
    EXPECT_EQ(post("/welkom", velden({{"wijze", "fax"}}), eigen).headers.Get("Location"), "/welkom");
    // One check for both posts: "email" was stored by the first, and "fax" did not overwrite it.
    EXPECT_EQ(store::GebruikerVoorEmail(*db_, "wim@example.nl")->LoginWijze, "email");
}

TEST_F(CodeTest, WelcomeOffersMicrosoftOnlyWhenTheDeskHasIt) {
    const std::string eigen = sessie("Mo Microsoft", "mo@example.nl", "agent");
    // Posts the choice for Microsoft and returns where the answer leads. The Location is copied
    // into a string because the response is gone once the statement ends.
    const auto kies = [&] {
        return std::string(post("/welkom", velden({{"wijze", "microsoft"}}), eigen).headers.Get("Location"));
    };
    // No Microsoft sign-in on this desk: not offered, and a forged choice keeps the password.
    EXPECT_EQ(get("/welkom", eigen).body.find("value=\"microsoft\""), std::string::npos);
    EXPECT_EQ(kies(), "/welkom?fout=microsoft");
    EXPECT_TRUE(store::GebruikerVoorEmail(*db_, "mo@example.nl")->LoginWijze.empty());
    EXPECT_NE(get("/welkom?fout=microsoft", eigen).body.find("role=\"alert\""), std::string::npos);

    // Both settings are written while the desk runs, and the next request already offers the
    // choice, so the page has to look at the settings anew and not at a value from the start.
    ASSERT_TRUE(db_->ZetInstelling("ms_client", "11111111-2222-3333-4444-555555555555"));
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "mail,inloggen"));
    EXPECT_NE(get("/welkom", eigen).body.find("value=\"microsoft\""), std::string::npos);
    EXPECT_EQ(kies(), "/");
    EXPECT_EQ(store::GebruikerVoorEmail(*db_, "mo@example.nl")->LoginWijze, "microsoft");
}

// Covers a user who has no password yet, for whom there is no current one to ask for; the length
// is then the remaining demand.
TEST_F(CodeTest, WelcomeWithoutPasswordNeedsEightCharacters) {
    // The empty last argument creates the user without a password. The helper sessie is not used
    // here because its users do have one, so the session and its cookie are made by hand.
    auto id = store::MaakGebruiker(*db_, "Nel Nieuw", "nel@example.nl", "agent", "");
    ASSERT_TRUE(id);
    auto token = store::MaakSessie(*db_, *id, 30);
    ASSERT_TRUE(token);
    const std::string cookie = "or_sessie=" + *token;
    EXPECT_EQ(
        post("/welkom", velden({{"wijze", "wachtwoord"}, {"wachtwoord", "1234567"}}), cookie).headers.Get("Location"),
        "/welkom?fout=wachtwoord");
    // Seven characters were refused just before and eight are accepted, which fixes the limit at
    // exactly eight. No field "huidig" is sent, yet the password is stored.
    EXPECT_EQ(
        post("/welkom", velden({{"wijze", "wachtwoord"}, {"wachtwoord", "12345678"}}), cookie).headers.Get("Location"),
        "/");
    EXPECT_TRUE(store::ControleerWachtwoord(*db_, "nel@example.nl", "12345678"));
}

// Tests both ends of an invitation: who may send one and who may receive one.
TEST_F(CodeTest, InvitationIsForAdministratorsAndAgentsOnly) {
    const std::string agent = sessie("Ad Agent", "ad@example.nl", "agent");
    // The route table lets agents through to this route, so the 403 has to come from a further
    // check on the role.
    EXPECT_EQ(post("/agents/" + std::to_string(kees_) + "/uitnodigen", {}, agent).status, 403);
    // The caller exists, but is answered like an id that is not a number: 404 in both cases.
    EXPECT_EQ(post("/agents/" + std::to_string(melder_) + "/uitnodigen", {}, beheerder_).status, 404);
    EXPECT_EQ(post("/agents/x1/uitnodigen", {}, beheerder_).status, 404);
    // No mail set up: the administrator hears of it.
    EXPECT_EQ(post("/agents/" + std::to_string(kees_) + "/uitnodigen", {}, beheerder_).headers.Get("Location"),
              "/agents?fout=mail");
}

// The mail worker of these tests tries a failed mail again at once.
class UitnodigingMail : public CodeTest {
  protected:
    void SetUp() override {
        // Has to be set before CodeTest::SetUp, which starts the desk with these options; a later
        // change would come after the mail worker was set up.
        opties_.mailOpnieuw = std::chrono::seconds(0);
        CodeTest::SetUp();
    }
};

// An invitation answers while the mail server hangs: its mail waits in the desk's queue, and
// the worker delivers it once a server takes mail.
TEST_F(UitnodigingMail, AnInvitationAnswersAtOnceAndIsDeliveredLater) {
    // Held by a pointer so that the test can end this server halfway, while the desk still has a
    // conversation open with it.
    auto hangt = std::make_unique<test::NepSmtp>(test::NepSmtp::Gedrag::hangen);
    for (auto [sleutel, waarde] : {std::pair{"smtp_host", std::string("127.0.0.1")},
                                   {"smtp_poort", std::to_string(hangt->poort)},
                                   {"smtp_van", std::string("desk@example.nl")}})
        ASSERT_TRUE(db_->ZetInstelling(sleutel, waarde));
    auto a = post("/agents/" + std::to_string(kees_) + "/uitnodigen", {}, beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/agents?melding=uitgenodigd");
    // Read without waiting for the mail queue: the invitation has recorded its code by the time
    // the answer is there, although the mail is still stuck.
    EXPECT_FALSE(store::LaatsteCodeTijd(*db_, kees_, "onboarding").value().empty());

    test::NepSmtp smtp;
    // The setting points to the working server before the hanging one is taken away. When the
    // stuck attempt breaks off, the next attempt can then find a server that takes mail.
    ASSERT_TRUE(db_->ZetInstelling("smtp_poort", std::to_string(smtp.poort)));
    hangt.reset();
    // Waits at most 4000 times 5 ms, which is 20 seconds, and stops at the first recipient.
    for (int i = 0; i < 4000 && smtp.ontvangers().empty(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(smtp.ontvangers(), std::vector<std::string>{"kees+desk@example.nl"});
}

}  // namespace
}  // namespace orvanta::web
