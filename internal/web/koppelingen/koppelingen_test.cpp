// The mailbox and outgoing-mail forms of "/koppelingen" through the whole
// request chain. No mail server is involved: IMAP and POP3 mailboxes are read
// and tested by a stand-in, and the SMTP test goes to a closed port on
// 127.0.0.1 and fails.
#include "web/koppelingen/koppelingen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "http/test_support.h"
#include "mail/intake.h"
#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/postvakken.h"
#include "store/teams.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every mail server as the intake and the add form see it: `fout` refuses both the
// sign-in test and the pass; the mailboxes it was asked to test are kept.
class Postserver : public mail::Lezer {
  public:
    // Stands in for a pass. With `fout` set it fails with that text and `soort`; otherwise it
    // succeeds with nothing to deliver, since the first argument is empty and the callbacks do
    // nothing. It records nothing, so a fetch leaves `getest` as it was.
    Uitkomst<mail::Ophaling> Haal(store::Store&, const store::MailAccount&, const std::string&,
                                  store::Moment) const override {
        if (!fout.empty()) return std::unexpected(Fout(fout, soort));
        return mail::Ophaling(
            {}, [](auto, auto) -> Leeg { return {}; }, [] {});
    }
    // Records the call before deciding its outcome, so a refused sign-in counts as well. A refusal
    // followed by a success leaves two entries, with the accepted one at index 1.
    Leeg Test(const store::MailAccount& p, const std::string& wachtwoord) const override {
        getest.push_back(p);
        wachtwoorden.push_back(wachtwoord);
        if (!fout.empty()) return std::unexpected(Fout(fout, soort));
        return {};
    }
    // Empty means that the server accepts. A non-empty text is the error that `Haal` and `Test`
    // both return, and it doubles as a marker: tests search the page for it to show that the
    // server's own words stay out.
    std::string fout;
    FoutSoort soort = FoutSoort::extern_;  // of a failed pass or test
    // Mutable because `Test` is const in the interface. This list and `wachtwoorden` grow
    // together, so the same index in both belongs to the same call.
    mutable std::vector<store::MailAccount> getest;
    mutable std::vector<std::string> wachtwoorden;
};

// Fixture for the tests of this page. Each test starts with an administrator's session in
// `beheer_` and with one shared `Postserver` answering for the protocols in `kProtocollen`. A test
// steers that server through `postserver_`, and the next request notices the change.
class Koppelingen : public test::DeskTest {
  protected:
    // SetUp and TearDown walk this same list, so a protocol added here is both registered and
    // released.
    static constexpr const char* kProtocollen[] = {"imap", "pop3", "graph"};
    void SetUp() override {
        DeskTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone. Without this check
        // the lines below would go on with a desk that is only half set up.
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@desk.nl", "beheerder");
        // The registration is made through a free function and not on this desk, so it has to be
        // undone in TearDown. The protocols share one object, so setting `fout` once affects each
        // of them.
        for (const char* protocol : kProtocollen) mail::ZetLezer(protocol, postserver_);
    }
    void TearDown() override {
        for (const char* protocol : kProtocollen) mail::ZetLezer(protocol, nullptr);
        DeskTest::TearDown();
    }
    // Microsoft 365 linked by an application registration.
    void microsoftGekoppeld() {
        // The link consists of two plain settings and one secret, which is stored through its own
        // call. A failing assertion here leaves just this helper; the calling test goes on and
        // fails at its own expectations.
        ASSERT_TRUE(db_->ZetInstelling("graph_tenant", "t"));
        ASSERT_TRUE(db_->ZetInstelling("graph_client", "c"));
        ASSERT_TRUE(db_->ZetGeheim("graph_geheim", "g"));
    }
    // Builds the body of a form post from name and value pairs. A field left out is not posted at
    // all, which is how a browser treats an unticked box; a pair with an empty value posts the
    // field empty.
    http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
        http::Values v;
        for (const auto& [k, w] : paren) v.Add(k, w);
        return v;
    }
    // Puts the mailbox straight into the store, past the add form, so no sign-in test takes place
    // and `getest` stays empty. It starts on port 993 with the password "oud". A failure is
    // reported and gives id 0; `id.error()` is evaluated only then, because a passing expectation
    // skips its message.
    int64_t imapPostbus(std::string adres = "in@desk.nl") {
        auto id = store::VoegPostbusToe(*db_, {adres, "imap", "mail.desk.nl", 993, true, false, "in"}, "oud");
        EXPECT_TRUE(id) << id.error().tekst();
        return id.value_or(0);
    }
    // A session of a second administrator who reads the desk in English.
    std::string engelseBeheerder() {
        // `sessie` returns the new user's id through its last argument. The language belongs to
        // the user and not to the cookie, so it can be set after the session was opened.
        int64_t id = 0;
        const std::string cookie = sessie("Admin", "admin@desk.nl", "beheerder", {}, &id);
        EXPECT_TRUE(store::ZetTaal(*db_, id, "en"));
        return cookie;
    }
    // Reads the password back through the store's own function, so in readable form. `geheimKolom`
    // reads the same mailbox's raw column; a test needs both to show that a password is kept
    // exactly and yet not stored as plain text.
    std::string wachtwoordVan(int64_t id) {
        auto w = store::MailWachtwoord(*db_, id);
        EXPECT_TRUE(w);
        return w.value_or("");
    }
    // The raw column as it stands in the table. A NULL becomes an empty string, so a mailbox
    // without a password compares equal to "".
    std::string geheimKolom(int64_t id) {
        auto g = db_->Schrijf([&](sqlite::Database& db) {
            return db.queryText("SELECT coalesce(geheim, '') FROM mail_accounts WHERE id = ?", id);
        });
        EXPECT_TRUE(g);
        return g.value_or("");
    }
    std::string beheer_;
    // Held by the fixture and handed to each registration. The tests change this same object
    // between requests, so it must not be replaced after SetUp without registering it again.
    std::shared_ptr<Postserver> postserver_ = std::make_shared<Postserver>();
};

TEST_F(Koppelingen, EveryFormAnswersWithItsRedirectCode) {
    // The row that adds a Microsoft 365 mailbox needs this link. Without it that form answers
    // "m365nietklaar" instead of "mailbox".
    microsoftGekoppeld();
    const int64_t id = imapPostbus();
    const std::string pad = "/koppelingen/mailbox/" + std::to_string(id);
    // Used to show that the change form refuses a Microsoft 365 mailbox: its row posts a valid
    // address and still expects "mailboxfout".
    const int64_t graph = store::VoegGraphPostbusToe(*db_, "gedeeld@desk.nl", 0).value_or(0);
    // The rows run in order on one database, and some depend on earlier ones: the choice made in
    // the first is emptied by the second, and the mailbox `id` is changed and linked before it is
    // switched off and deleted at the end. Insert a new row that needs `id` before its deletion.
    // `naar` is compared whole, anchor included.
    struct Geval {
        std::string pad;
        http::Values velden;
        std::string naar;
    } gevallen[] = {
        {"/koppelingen/mail/keuze", velden({{"soort", " imap "}}), "/koppelingen#postbus"},
        {"/koppelingen/mail", velden({{"adres", "nieuw@desk.nl"}, {"protocol", "imap"}}), "/koppelingen?melding=mail"},
        {"/koppelingen/mail", velden({{"adres", "x@desk.nl"}, {"protocol", "smtp"}}), "/koppelingen?melding=fout"},
        {pad + "/wijzigen", velden({{"adres", "in@desk.nl"}, {"protocol", "pop3"}}),
         "/koppelingen?melding=mailbox#mailbox"},
        {pad + "/wijzigen", velden({{"adres", " "}}), "/koppelingen?melding=mailboxfout#mailbox"},
        {"/koppelingen/mailbox/" + std::to_string(graph) + "/wijzigen", velden({{"adres", "a@desk.nl"}}),
         "/koppelingen?melding=mailboxfout#mailbox"},
        {"/koppelingen/mailbox/0/wijzigen", velden({{"adres", "a@desk.nl"}}),
         "/koppelingen?melding=mailboxfout#mailbox"},
        {"/koppelingen/mailbox/team", velden({{"id", std::to_string(id)}, {"team", "0"}}),
         "/koppelingen?melding=mailbox#mailbox"},
        {"/koppelingen/mailbox/soort", velden({{"id", std::to_string(id)}, {"soort", "vraag"}}),
         "/koppelingen?melding=mailbox#mailbox"},
        {"/koppelingen/mailbox/nieuw", velden({{"adres", "Extra@Desk.nl"}, {"team", "0"}}),
         "/koppelingen?melding=mailbox#mailbox"},
        {"/koppelingen/mailbox/nieuw", velden({{"adres", "geen-adres"}}), "/koppelingen?melding=mailfout#mailbox"},
        {"/koppelingen/smtp", velden({{"host", "smtp.desk.nl"}, {"van", "desk@desk.nl"}}),
         "/koppelingen?melding=smtp#smtp"},
        {"/koppelingen/smtp", velden({{"van", "desk@desk.nl\r\nBcc: x@y.nl"}}), "/koppelingen?melding=smtpvan#smtp"},
        {"/koppelingen/smtp/test", velden({{"host", "127.0.0.1"}, {"poort", "1"}, {"van", "desk@desk.nl"}}),
         "/koppelingen?melding=smtpfout#smtp"},
        {"/koppelingen/mail/nu", {}, "/koppelingen?melding=opgehaald#mailbox"},
        {pad + "/verbreken", {}, "/koppelingen?melding=mailboxlos"},
        {"/koppelingen/mailbox/x/verbreken", {}, "/koppelingen?melding=mailboxfout"},
        {pad + "/verwijderen", {}, "/koppelingen?melding=mailbox#mailbox"},
        {"/koppelingen/mailbox/-1/verwijderen", {}, "/koppelingen?melding=mailboxfout#mailbox"},
    };
    for (const auto& g : gevallen) {
        // The redirect is not followed, so the code is read from the Location header itself. The
        // status alone says little here, as a refused form answers 303 too.
        auto a = post(g.pad, g.velden, beheer_);
        EXPECT_EQ(a.status, 303) << g.pad;
        EXPECT_EQ(a.headers.Get("Location"), g.naar) << g.pad << " " << g.velden.Encode();
    }
    EXPECT_EQ(db_->Instelling("postbus_keuze"), "") << "emptied by the mailbox added after the choice";
    EXPECT_FALSE(store::HaalMailAccount(*db_, id)) << "deleted";
    // The SMTP test row went to a closed port on this computer. Besides its redirect it must leave
    // an error code in the stored state, from which the page later shows the outcome.
    EXPECT_NE(store::ToestandFoutCode(*db_, store::toestand::SmtpTest), "");
}

// Adding, changing and deleting are for administrators; linking and fetching for the right
// koppelingen.beheren; nobody else gets anywhere.
TEST_F(Koppelingen, ThreeGuards) {
    const int64_t id = imapPostbus();
    // The right is given to the role manager, not to a person. Mia gets it by holding that role,
    // which is added below.
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "koppelingen.beheren", true));
    int64_t mia = 0;
    const std::string manager = sessie("Mia Manager", "mia@desk.nl", "agent", {}, &mia);
    // The session was opened with the role agent and the extra role comes afterwards. The 303
    // answers expected below therefore need the roles to be looked up after sign-in.
    ASSERT_TRUE(store::ZetRollen(*db_, mia, {"manager"}));
    const std::string agent = sessie("Arie Agent", "arie@desk.nl", "agent");
    const std::string p = "/koppelingen/mailbox/" + std::to_string(id);
    // One row for each guarded address. With false, a manager holding koppelingen.beheren is
    // refused just like the agent; with true, that right is enough.
    struct Geval {
        std::string pad;
        bool manager;  // allowed with the right alone
    } gevallen[] = {
        {"/koppelingen/mail/keuze", false},
        {"/koppelingen/mail", false},
        {p + "/wijzigen", false},
        {p + "/verbreken", false},
        {p + "/verwijderen", false},
        {"/koppelingen/smtp", false},
        {"/koppelingen/smtp/test", false},
        {"/koppelingen/mailbox/team", true},
        {"/koppelingen/mailbox/soort", true},
        {"/koppelingen/mailbox/nieuw", true},
        {"/koppelingen/mail/nu", true},
    };
    for (const auto& g : gevallen) {
        // Each form gets the same two fields, whether it uses them or not, because the guard is
        // what counts. A 303 for the manager means that the request got past the guard, not that
        // the form succeeded: Microsoft 365 is not linked in this test, yet adding such a mailbox
        // is still expected to redirect.
        auto a = post(g.pad, velden({{"id", std::to_string(id)}, {"adres", "m@desk.nl"}}), agent);
        EXPECT_EQ(a.status, 403) << g.pad;
        EXPECT_NE(a.body.find("Alleen een beheerder kan dit."), std::string::npos) << g.pad;
        auto m = post(g.pad, velden({{"id", std::to_string(id)}, {"adres", "m@desk.nl"}}), manager);
        EXPECT_EQ(m.status, g.manager ? 303 : 403) << g.pad;
    }
    EXPECT_EQ(get("/koppelingen", agent).status, 403);
    EXPECT_EQ(get("/koppelingen", manager).status, 200);
    EXPECT_TRUE(store::HaalMailAccount(*db_, id)) << "still there";

    // A mailbox's kind list offers the ticket kinds.
    const std::string pagina = get("/koppelingen", manager).body;
    // Walks the store's own list of kinds, so a kind added there is checked here without changing
    // the test.
    for (store::TicketSoort soort : store::TicketSoorten) {
        const std::string tekst(store::SoortTekst(soort));
        EXPECT_NE(pagina.find("<option value=\"" + tekst + "\""), std::string::npos) << tekst;
    }
    // The loop above proves that the ticket kinds are present, not that others are absent. This
    // line checks that a value outside them stays out of the list.
    EXPECT_EQ(pagina.find("<option value=\"dienst\""), std::string::npos);
}

TEST_F(Koppelingen, PasswordsAreKeptAsTypedAndSealed) {
    auto a =
        post("/koppelingen/mail",
             velden({{"adres", " in@desk.nl "}, {"protocol", "pop3"}, {"poort", "995"}, {"wachtwoord", " ge heim "}}),
             beheer_);
    // Must hold before going on: the steps below need the id of the mailbox that this post
    // created.
    ASSERT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mail");
    auto lijst = store::LijstMailAccounts(*db_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 1u);
    const int64_t id = (*lijst)[0].ID;
    EXPECT_EQ((*lijst)[0].Adres, "in@desk.nl");
    EXPECT_EQ(wachtwoordVan(id), " ge heim ");
    // Searches for the password without its outer spaces, so a readable copy would be found
    // whether or not it had been trimmed.
    EXPECT_EQ(geheimKolom(id).find("ge heim"), std::string::npos) << "stored sealed";

    // An empty password field keeps the stored one; a new one replaces it, untrimmed.
    const std::string pad = "/koppelingen/mailbox/" + std::to_string(id) + "/wijzigen";
    // The change form answers 303 for a refusal too, so the status does not prove that anything
    // was saved. The password read back after each post does.
    ASSERT_EQ(post(pad, velden({{"adres", "in@desk.nl"}, {"wachtwoord", ""}}), beheer_).status, 303);
    EXPECT_EQ(wachtwoordVan(id), " ge heim ");
    ASSERT_EQ(post(pad, velden({{"adres", "in@desk.nl"}, {"wachtwoord", "\tnieuw "}}), beheer_).status, 303);
    EXPECT_EQ(wachtwoordVan(id), "\tnieuw ");

    // The checking server goes with the mailbox and shows on its form; only a host name is
    // taken, and a refused one changes nothing; an empty field names none.
    const std::string controleur = "mail_authserv_" + std::to_string(id);
    // The setting's key carries the mailbox id, so each mailbox has its own checking server.
    // Unlike the password, this value is trimmed.
    ASSERT_EQ(post(pad, velden({{"adres", "in@desk.nl"}, {"controleur", " mx.desk.nl "}}), beheer_).status, 303);
    EXPECT_EQ(db_->Instelling(controleur), "mx.desk.nl");
    EXPECT_NE(get("/koppelingen", beheer_).body.find("name=\"controleur\" value=\"mx.desk.nl\""), std::string::npos);
    // The post also carries a new address. Reading back the old one shows that a bad host name
    // refuses the whole form and not just its own field.
    EXPECT_EQ(post(pad, velden({{"adres", "ander@desk.nl"}, {"controleur", "mx.desk.nl; dmarc=pass"}}), beheer_)
                  .headers.Get("Location"),
              "/koppelingen?melding=mailboxfout#mailbox");
    EXPECT_EQ(store::HaalMailAccount(*db_, id)->Adres, "in@desk.nl");
    EXPECT_EQ(db_->Instelling(controleur), "mx.desk.nl");
    // Empty means something different here than for the password: it clears the checking server,
    // where an empty password field keeps what was stored.
    ASSERT_EQ(post(pad, velden({{"adres", "in@desk.nl"}, {"controleur", ""}}), beheer_).status, 303);
    EXPECT_EQ(db_->Instelling(controleur), "");

    // A mailbox added without password has none.
    ASSERT_EQ(post("/koppelingen/mail", velden({{"adres", "leeg@desk.nl"}, {"protocol", "imap"}}), beheer_).status,
              303);
    // `id + 1` is the mailbox just added: the database held one mailbox before it, and none was
    // deleted in between.
    EXPECT_EQ(geheimKolom(id + 1), "");

    // The SMTP port is stored as typed, even when it is a word such as "vijf". The mailbox forms
    // differ: they refuse a port that is not a number from 1 to 65535.
    ASSERT_EQ(
        post("/koppelingen/smtp", velden({{"host", "smtp.desk.nl"}, {"poort", "vijf"}, {"geheim", " s p "}}), beheer_)
            .status,
        303);
    EXPECT_EQ(db_->Geheim("smtp_geheim"), " s p ");
    EXPECT_EQ(db_->Instelling("smtp_poort"), "vijf");
    // The same rule as for mailboxes: an empty password field leaves the stored secret in place,
    // with its spaces.
    ASSERT_EQ(post("/koppelingen/smtp", velden({{"host", "smtp.desk.nl"}, {"geheim", ""}}), beheer_).status, 303);
    EXPECT_EQ(db_->Geheim("smtp_geheim"), " s p ");
}

// Six tests of a mail server that takes the connection and never greets: four wait in the lane of
// the administrator's tests, the two past the administrator's share are answered at once as too
// busy, and the return of a Microsoft sign-in, which has a place of its own, is answered meanwhile.
TEST_F(Koppelingen, TheSignInReturnIsAnsweredWhileSmtpTestsHang) {
    // Declared before the futures. A future from std::async waits for its thread when destroyed,
    // so returning before `smtp.Close()` would block on the requests that still hang. For that
    // reason the test uses EXPECT throughout and no ASSERT.
    http::testing::BusyPort smtp;
    const http::Values server =
        velden({{"host", "127.0.0.1"}, {"poort", std::to_string(smtp.Port())}, {"van", "desk@desk.nl"}});
    std::vector<std::future<http::ClientResponse>> testen;
    // std::launch::async gives each post its own thread, so that they overlap. A deferred call
    // would not start before `get()`, and `wait_for` would then report deferred instead of
    // timeout.
    for (int i = 0; i < 6; ++i)
        testen.push_back(
            std::async(std::launch::async, [&] { return post("/koppelingen/smtp/test", server, beheer_); }));
    // Gives the six requests time to reach the server and be divided into waiting and refused. The
    // counts below rely on the refusals having arrived by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::future<http::ClientResponse>> hangend;
    int teDruk = 0;
    // A wait of zero seconds only polls: timeout means that the request is still open. `get()` is
    // called just on the finished ones, because on an open one it would block. A finished answer
    // other than 503 lands in neither group, so the counts of 4 and 2 would no longer both hold.
    for (auto& t : testen) {
        if (t.wait_for(std::chrono::seconds(0)) == std::future_status::timeout)
            hangend.push_back(std::move(t));
        else if (t.get().status == 503)
            ++teDruk;
    }
    EXPECT_EQ(hangend.size(), 4u);
    EXPECT_EQ(teDruk, 2);

    // The code and state are made up and no cookie is sent, so this is no successful sign-in. What
    // matters is that an answer comes at all while the other lane is full.
    EXPECT_EQ(get("/login/microsoft/terug?code=c&state=s").status, 303);
    // Polls the same four again. Only if they are still open was the sign-in return answered
    // during the hang and not after it.
    for (auto& t : hangend) EXPECT_EQ(t.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    smtp.Close();  // the server goes: every test ends, as a failure
    // `get()` waits for the request to end. A failed SMTP test answers with a redirect as well,
    // hence 303 and not an error status.
    for (auto& t : hangend) EXPECT_EQ(t.get().status, 303);
}

TEST_F(Koppelingen, InvalidSenderAddressIsRefusedAndNothingStored) {
    // An earlier host to compare with. Each post below offers a new host beside the bad sender, so
    // a host that is still the old one proves that no part of the form was saved.
    ASSERT_TRUE(db_->ZetInstelling("smtp_host", "oud.desk.nl"));
    // Four ways not to be one plain address: a line break that would start an extra mail header,
    // two addresses, a text without a domain, and an address in angle brackets. Saving and testing
    // must both refuse each of them with the same code.
    for (const char* van : {"desk@desk.nl\r\nBcc: a@b.nl", "twee@a.nl, drie@b.nl", "geen-adres", "<x@y.nl>"}) {
        auto a = post("/koppelingen/smtp", velden({{"host", "nieuw.desk.nl"}, {"van", van}}), beheer_);
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=smtpvan#smtp") << van;
        a = post("/koppelingen/smtp/test", velden({{"host", "nieuw.desk.nl"}, {"van", van}}), beheer_);
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=smtpvan#smtp") << van;
    }
    EXPECT_EQ(db_->Instelling("smtp_host"), "oud.desk.nl");
    EXPECT_EQ(db_->Instelling("smtp_van"), "");
}

TEST_F(Koppelingen, SwitchingOffTheMainMicrosoftMailboxClearsIt) {
    const int64_t id = store::VoegGraphPostbusToe(*db_, "Hoofd@desk.nl", 0).value_or(0);
    ASSERT_TRUE(db_->ZetInstelling("graph_mailbox", "hoofd@desk.nl"));
    ASSERT_TRUE(db_->ZetInstelling("ms_mail_aan", "1"));
    ASSERT_EQ(post("/koppelingen/mailbox/" + std::to_string(id) + "/verbreken", {}, beheer_).status, 303);
    EXPECT_EQ(db_->Instelling("graph_mailbox"), "");
    // The switch becomes "0" and is not emptied, unlike the mailbox setting above it.
    EXPECT_EQ(db_->Instelling("ms_mail_aan"), "0");
    // Switching off keeps the row and only makes it inactive. That is why the same address can be
    // posted again below and still be found.
    auto p = store::HaalMailAccount(*db_, id);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->Actief);

    // An address that exists only relinks its team.
    const int64_t team = this->team("Facilitair");
    // The address differs from the stored one in case and outer spaces and must still match it. As
    // 303 is also the answer to a refusal, the proof is in the list: still one mailbox, now with
    // the new team.
    ASSERT_EQ(post("/koppelingen/mailbox/nieuw", velden({{"adres", " HOOFD@desk.nl "}, {"team", std::to_string(team)}}),
                   beheer_)
                  .status,
              303);
    auto lijst = store::LijstMailAccounts(*db_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 1u);
    EXPECT_EQ((*lijst)[0].TeamID, team);
}

// The three writes of a disconnect stand or fall together, and the page says which.
TEST_F(Koppelingen, DisconnectThatCannotBeWrittenSaysSoAndChangesNothing) {
    const int64_t id = store::VoegGraphPostbusToe(*db_, "hoofd@desk.nl", 0).value_or(0);
    ASSERT_TRUE(db_->ZetInstelling("graph_mailbox", "hoofd@desk.nl"));
    ASSERT_TRUE(db_->ZetInstelling("ms_mail_aan", "1"));
    // Makes exactly one of the writes fail: any update of the graph_mailbox setting. It is created
    // after the settings above, which must still be stored normally. RAISE(ABORT) undoes the
    // statement that hit it but leaves an open transaction standing, so the other writes are
    // undone only if the disconnect itself rolls back.
    ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) {
        return d.exec(
            "CREATE TRIGGER houd_vast BEFORE UPDATE ON settings WHEN NEW.key = 'graph_mailbox' "
            "BEGIN SELECT RAISE(ABORT, 'vast'); END");
    }));
    auto a = post("/koppelingen/mailbox/" + std::to_string(id) + "/verbreken", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mailboxfout#mailbox");
    // Makes the reads below come from the database again. A value remembered from before the
    // failed write could otherwise hide a change that did get through.
    db_->VergeetInstellingen();
    EXPECT_EQ(db_->Instelling("ms_mail_aan"), "1");
    EXPECT_EQ(db_->Instelling("graph_mailbox"), "hoofd@desk.nl");
    auto p = store::HaalMailAccount(*db_, id);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->Actief);
    // A mailbox that is not there is no success either.
    a = post("/koppelingen/mailbox/999/verbreken", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mailboxfout#mailbox");
}

TEST_F(Koppelingen, PageShowsMailboxesAndTheSmtpOutcome) {
    imapPostbus("zichtbaar@desk.nl");
    // Stores the outcome directly, without running an SMTP test. The text in angle brackets plays
    // the server's own words.
    ASSERT_TRUE(store::ZetToestandFout(*db_, store::toestand::SmtpTest,
                                       Fout("mailserver niet bereikbaar: <weigering>", FoutSoort::extern_)));
    auto a = get("/koppelingen?melding=smtpfout", beheer_);
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("zichtbaar@desk.nl"), std::string::npos);
    // The page names the kind of failure; the server's own words stay in the log.
    EXPECT_NE(a.body.find("<span class=\"smtp-fout\">de externe dienst gaf een fout (de details staan in het logboek)"),
              std::string::npos);
    // Searched without the angle brackets, so the word would be found in escaped form too.
    EXPECT_EQ(a.body.find("weigering"), std::string::npos);
    EXPECT_NE(a.body.find("action=\"/koppelingen/mail/nu\""), std::string::npos);
    // The address is that of the signed-in administrator, as given to `sessie` in SetUp.
    EXPECT_NE(a.body.find("value=\"beheer@desk.nl\""), std::string::npos) << "test address prefilled";
}

TEST_F(Koppelingen, NewMailboxIsSavedOnlyOnceItsServerTakesTheSignIn) {
    postserver_->fout = "aanmelden bij IMAP mislukt: [AUTHENTICATIONFAILED] <ongeldig>";
    // There is no ssl field, so the box counts as unticked. The empty port must then become 143
    // and not 993.
    auto formulier = velden({{"adres", "nieuw@desk.nl"},
                             {"protocol", "imap"},
                             {"host", "imap.desk.nl"},
                             {"poort", ""},
                             {"gebruiker", "nieuw"},
                             {"wachtwoord", " geheim-wachtwoord "}});
    auto a = post("/koppelingen/mail", formulier, beheer_);
    // A failed test answers with the form itself and not with a redirect, so that what was typed
    // is still there to correct.
    EXPECT_EQ(a.status, 422);
    // The piece `name="ssl">` ends right after the name, so it matches only a box without a
    // checked attribute: the form must return the box unticked, as it was posted.
    for (const char* getypt : {"value=\"nieuw@desk.nl\"", "value=\"imap.desk.nl\"", "value=\"nieuw\"",
                               "De mailbox is niet bewaard: de externe dienst gaf een fout", "name=\"ssl\">"})
        EXPECT_NE(a.body.find(getypt), std::string::npos) << getypt;
    // The server's answer is for the log: the page speaks the reader's language.
    EXPECT_EQ(a.body.find("AUTHENTICATIONFAILED"), std::string::npos);
    EXPECT_EQ(a.body.find("geheim-wachtwoord"), std::string::npos) << "a password is never sent back";
    EXPECT_EQ(store::LijstMailAccounts(*db_).value().size(), 0u);

    postserver_->fout.clear();
    a = post("/koppelingen/mail", formulier, beheer_);
    ASSERT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mail");
    // One test for the refused attempt and one for this one. Index 1 below is therefore the
    // attempt that was saved.
    ASSERT_EQ(postserver_->getest.size(), 2u);
    EXPECT_EQ(postserver_->getest[1].Host, "imap.desk.nl");
    EXPECT_EQ(postserver_->wachtwoorden[1], " geheim-wachtwoord ");
    auto lijst = store::LijstMailAccounts(*db_).value();
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_EQ(lijst[0].Poort, 143) << "the usual port of IMAP without SSL";
}

// The add form says the class of its failure as the mailbox's row does after a pass, in the
// reader's language: from the stand-in server for each class, from the real readers for a
// closed port, for a password that would go unencrypted to another computer, and for the
// certificate box ticked for another computer (refused before anything is sent).
TEST_F(Koppelingen, NewMailboxSaysTheClassOfItsFailureInTheReadersLanguage) {
    const std::string engels = engelseBeheerder();
    const std::string onbereikbaar[] = {
        "de server is niet bereikbaar: er luistert niets op dat adres en die poort, of de naam is onbekend",
        "the server cannot be reached: nothing listens at that address and port, or the name is unknown"};
    // An empty `ssl` or `cert` counts as an unticked box even though the field is posted. `nl` and
    // `en` hold just the reason; the sentence before it is added in the loop.
    struct Geval {
        std::string naam;
        std::optional<FoutSoort> standIn;  // none: the desk's own reader
        std::string host, poort, ssl, cert;
        std::string nl, en;
    } gevallen[] = {
        {"nothing listening", FoutSoort::verbinding, "imap.desk.nl", "", "on", "", onbereikbaar[0], onbereikbaar[1]},
        {"refused sign-in", FoutSoort::aanmelding, "imap.desk.nl", "", "on", "",
         "de server weigerde de aanmelding: controleer de gebruikersnaam en het wachtwoord",
         "the server refused the sign-in: check the user name and password"},
        {"no answer", FoutSoort::tijdslimiet, "imap.desk.nl", "", "on", "",
         "het duurde te lang (de details staan in het logboek)", "it took too long (the details are in the log)"},
        {"untrusted certificate", FoutSoort::certificaat, "imap.desk.nl", "", "on", "",
         "het certificaat van de server werd niet geaccepteerd", "the certificate of the server was not accepted"},
        {"closed port, real reader", std::nullopt, "127.0.0.1", "1", "", "", onbereikbaar[0], onbereikbaar[1]},
        {"unencrypted to another computer", std::nullopt, "imap.desk.nl", "143", "", "",
         "de aanmelding is geweigerd: de verbinding is niet versleuteld en de server staat op een andere computer",
         "the sign-in was refused: the connection is not encrypted and the server is on another computer"},
        {"certificate box for another computer", std::nullopt, "imap.desk.nl", "", "on", "on",
         "„Certificaat niet controleren” geldt alleen voor een server op deze computer",
         "“Do not check the certificate” applies only to a server on this computer"},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        if (g.standIn) {
            mail::ZetLezer("imap", postserver_);
            postserver_->fout = "the server's own words";
            postserver_->soort = *g.standIn;
        } else {
            mail::ZetLezer("imap", nullptr);
        }
        // Each row is posted twice with the same fields, once per administrator; only the reader's
        // language differs. Nothing is saved by the first post, so the second meets the same
        // situation.
        for (auto [cookie, zin] : {std::pair{beheer_, "De mailbox is niet bewaard: " + g.nl},
                                   std::pair{engels, "The mailbox was not saved: " + g.en}}) {
            auto a = post("/koppelingen/mail",
                          velden({{"adres", "nieuw@desk.nl"},
                                  {"protocol", "imap"},
                                  {"host", g.host},
                                  {"poort", g.poort},
                                  {"ssl", g.ssl},
                                  {"cert_overslaan", g.cert},
                                  {"gebruiker", "nieuw"},
                                  {"wachtwoord", "geheim"}}),
                          cookie);
            EXPECT_EQ(a.status, 422);
            EXPECT_THAT(a.body, HasSubstr(zin));
            // Looks for a part of the text without its apostrophe, which could appear escaped in
            // the page and so escape the search.
            EXPECT_THAT(a.body, Not(HasSubstr("own words")));
        }
        EXPECT_TRUE(store::LijstMailAccounts(*db_).value().empty());
    }
}

// The same rules hold where a mailbox is changed and where the SMTP server is saved; loopback
// keeps both.
TEST_F(Koppelingen, ChangeAndSmtpFormsRefuseWhatOnlyThisComputerMayDo) {
    const int64_t id = imapPostbus();
    const std::string pad = "/koppelingen/mailbox/" + std::to_string(id) + "/wijzigen";
    // `naar` is the redirect that the refusal gives and `zin` the sentence on the page it leads
    // to, so both the code and its translation are checked.
    struct Geval {
        std::string pad;
        http::Values velden;
        std::string naar, zin;
    } gevallen[] = {
        {pad, velden({{"adres", "in@desk.nl"}, {"host", "imap.desk.nl"}, {"poort", "143"}}),
         "/koppelingen?melding=onversleuteld#mailbox", "Er is niets bewaard: de aanmelding is geweigerd"},
        {pad, velden({{"adres", "in@desk.nl"}, {"host", "imap.desk.nl"}, {"ssl", "on"}, {"cert_overslaan", "on"}}),
         "/koppelingen?melding=certelders#mailbox", "Er is niets bewaard: „Certificaat niet controleren”"},
        {"/koppelingen/smtp", velden({{"host", "smtp.desk.nl"}, {"cert_overslaan", "on"}}),
         "/koppelingen?melding=smtpcert#smtp", "Er is niets bewaard: „Certificaat niet controleren”"},
    };
    for (const Geval& g : gevallen) {
        auto a = post(g.pad, g.velden, beheer_);
        EXPECT_EQ(a.headers.Get("Location"), g.naar);
        // Follows the redirect with the same cookie. A code that the page did not know would still
        // pass the check above, but would show no sentence here.
        EXPECT_THAT(volg(a, beheer_), HasSubstr(g.zin)) << g.naar;
    }
    // The refused posts named imap.desk.nl and smtp.desk.nl. The mailbox still has its first host
    // and the SMTP host was not set, so nothing was written.
    EXPECT_EQ(store::HaalMailAccount(*db_, id)->Host, "mail.desk.nl");
    EXPECT_EQ(db_->Instelling("smtp_host"), "");
    EXPECT_EQ(post(pad, velden({{"adres", "in@desk.nl"}, {"host", "127.0.0.1"}, {"cert_overslaan", "on"}}), beheer_)
                  .headers.Get("Location"),
              "/koppelingen?melding=mailbox#mailbox");
    EXPECT_EQ(post("/koppelingen/smtp", velden({{"host", "localhost"}, {"cert_overslaan", "on"}}), beheer_)
                  .headers.Get("Location"),
              "/koppelingen?melding=smtp#smtp");
}

// A mailbox's row names the mail a pass set aside, counted per reason, in the reader's language.
TEST_F(Koppelingen, MailSetAsideIsNamedOnTheRowInTheReadersLanguage) {
    const int64_t id = imapPostbus();
    // The status is stored as codes and counts, not as a sentence, which lets each reader get it
    // in their own language. Here n is the total, 1 + 2 = 3. The page is expected to name the two
    // unreadable mails first, although they are given last here.
    ASSERT_TRUE(store::ZetPostbusStatus(*db_, id,
                                        store::SchrijfWaarden({{"code", "mail.opzij_melding"},
                                                               {"n", "3"},
                                                               {"mail.opzij.regel_te_lang", "1"},
                                                               {"mail.opzij.onleesbaar", "2"}})));
    const std::string engels = engelseBeheerder();
    EXPECT_THAT(get("/koppelingen", beheer_).body,
                HasSubstr("3 mails konden niet worden gelezen en zijn opzijgezet: 2 × onleesbare mail; 1 × een regel "
                          "langer dan 1 MB"));
    // The same stored status as above, read with the other cookie; nothing is written between the
    // two requests.
    EXPECT_THAT(get("/koppelingen", engels).body,
                HasSubstr("3 mails could not be read and were set aside: 2 × unreadable mail; 1 × a line longer "
                          "than 1 MB"));
}

// An empty port is the protocol's usual one, never 0; anything but 1 to 65535 is refused
// before the server is tried, on adding and on changing.
TEST_F(Koppelingen, MailboxPortIsTheUsualOneOrARealPort) {
    // The usual port follows from protocol and box together: imap with SSL gives 993, pop3 with
    // SSL 995 and pop3 without it 110. A single space counts as empty, and " 1143 " is trimmed to
    // 1143. The refused rows cover zero, a word, one past the highest port (65536) and a negative
    // number.
    struct Geval {
        std::string protocol, ssl, poort;
        int64_t verwacht;  // 0: refused
    } gevallen[] = {
        {"imap", "on", "", 993}, {"pop3", "on", "", 995},  {"pop3", "", " ", 110},     {"imap", "on", " 1143 ", 1143},
        {"imap", "on", "0", 0},  {"imap", "on", "abc", 0}, {"pop3", "on", "65536", 0}, {"imap", "on", "-993", 0},
    };
    for (const auto& g : gevallen) {
        // The number of sign-in tests before this row. If it is unchanged after a refusal, the
        // port was checked before the server was contacted.
        const std::size_t getest = postserver_->getest.size();
        auto a = post("/koppelingen/mail",
                      velden({{"adres", "p@desk.nl"}, {"protocol", g.protocol}, {"ssl", g.ssl}, {"poort", g.poort}}),
                      beheer_);
        auto lijst = store::LijstMailAccounts(*db_).value();
        if (g.verwacht == 0) {
            EXPECT_EQ(a.status, 422) << g.poort;
            // The refused port comes back in the form as typed, so the user can see what to
            // correct.
            EXPECT_NE(a.body.find("value=\"" + g.poort + "\""), std::string::npos) << g.poort;
            EXPECT_EQ(postserver_->getest.size(), getest) << g.poort;
            EXPECT_TRUE(lijst.empty()) << g.poort;
            continue;
        }
        EXPECT_EQ(a.status, 303) << g.poort;
        ASSERT_EQ(lijst.size(), 1u) << g.poort;
        EXPECT_EQ(lijst[0].Poort, g.verwacht) << g.poort;
        // Leaves the list empty for the next row, which expects either exactly one mailbox or
        // none.
        ASSERT_TRUE(store::VerwijderPostbus(*db_, lijst[0].ID));
    }

    const int64_t id = imapPostbus();
    const std::string pad = "/koppelingen/mailbox/" + std::to_string(id) + "/wijzigen";
    // A refused port refuses the change as a whole: the mailbox keeps 993.
    auto a = post(pad, velden({{"adres", "in@desk.nl"}, {"protocol", "imap"}, {"poort", "0"}, {"ssl", "on"}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mailboxfout#mailbox");
    EXPECT_EQ(store::HaalMailAccount(*db_, id)->Poort, 993);
    // The empty port follows the newly posted protocol and does not keep the old value: pop3
    // without the SSL box turns 993 into 110.
    a = post(pad, velden({{"adres", "in@desk.nl"}, {"protocol", "pop3"}, {"poort", ""}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mailbox#mailbox");
    EXPECT_EQ(store::HaalMailAccount(*db_, id)->Poort, 110);
}

// "Nu ophalen" says the mail was fetched only when every active mailbox was read; otherwise
// it says so, and the mailbox row shows the error and its last check in local time.
TEST_F(Koppelingen, FetchNowTellsWhetherEveryMailboxWasRead) {
    const int64_t id = imapPostbus();
    postserver_->fout = "IMAP-server niet bereikbaar: connect mail.desk.nl:993: Connection refused";
    postserver_->soort = FoutSoort::verbinding;
    auto a = post("/koppelingen/mail/nu", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=ophaalfout#mailbox");
    const std::string pagina = get("/koppelingen?melding=ophaalfout", beheer_).body;
    EXPECT_NE(pagina.find(web_->talen().T("nl", "koppelingen.ophalen_mislukt")), std::string::npos);
    EXPECT_EQ(pagina.find(web_->talen().T("nl", "koppelingen.mail_opgehaald")), std::string::npos);
    // The row says the kind of failure in the reader's language; the library's words are in the log only.
    EXPECT_NE(pagina.find(web_->talen().T("nl", "toestand.fout_verbinding")), std::string::npos);
    EXPECT_EQ(pagina.find("Connection refused"), std::string::npos);
    // The time of the check is recorded after a failed pass too. It must be non-empty here,
    // because an empty string would be found in any page and make the next search meaningless.
    const std::string controle = store::HaalMailAccount(*db_, id)->LaatsteControle;
    ASSERT_FALSE(controle.empty());
    EXPECT_EQ(pagina.find(controle), std::string::npos) << "no stored time on the page";
    // The same moment in the form the reader sees, with the date and time pattern and the time
    // zone set for the desk.
    EXPECT_NE(pagina.find(store::Formatteer(controle, store::Patroon::datumTijd, store::Tijdzone(*db_))),
              std::string::npos);

    // A full disk is said as such: nothing can be stored, so nothing was fetched.
    postserver_->soort = FoutSoort::schijfVol;
    a = post("/koppelingen/mail/nu", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=ophaalvol#mailbox");
    EXPECT_NE(get("/koppelingen?melding=ophaalvol", beheer_)
                  .body.find(web_->talen().T("nl", "koppelingen.ophalen_schijf_vol")),
              std::string::npos);
    // Back to the ordinary class, because the later failure with "kapot" is expected to give
    // "ophaalfout" and not the answer for a full disk.
    postserver_->soort = FoutSoort::extern_;

    postserver_->fout.clear();
    a = post("/koppelingen/mail/nu", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=opgehaald#mailbox");

    // A mailbox switched off with an old error does not make a good pass a failure.
    const int64_t uit = imapPostbus("uit@desk.nl");
    postserver_->fout = "kapot";
    // Gives both mailboxes a stored error, which the steps below then leave behind on switched-off
    // rows.
    ASSERT_EQ(post("/koppelingen/mail/nu", {}, beheer_).headers.Get("Location"),
              "/koppelingen?melding=ophaalfout#mailbox");
    ASSERT_TRUE(store::ZetPostbusActief(*db_, uit, false));
    // Now no mailbox is active. The pass has nothing to read and must count as good, even though
    // both rows still carry their old error.
    ASSERT_TRUE(store::ZetPostbusActief(*db_, id, false));
    postserver_->fout.clear();
    EXPECT_EQ(post("/koppelingen/mail/nu", {}, beheer_).headers.Get("Location"),
              "/koppelingen?melding=opgehaald#mailbox");
}

TEST_F(Koppelingen, MicrosoftMailboxWaitsForTheLink) {
    // Selects the Microsoft 365 choice on the page without having linked it. The page must then
    // explain what is missing instead of offering the form.
    ASSERT_TRUE(db_->ZetInstelling("postbus_keuze", "m365"));
    std::string pagina = get("/koppelingen", beheer_).body;
    EXPECT_NE(pagina.find(web_->talen().T("nl", "koppelingen.m365_niet_gekoppeld")), std::string::npos);
    EXPECT_EQ(pagina.find("action=\"/koppelingen/mailbox/nieuw\""), std::string::npos);
    // Posts the form that the page does not offer. The check therefore has to be made in the
    // handler as well, and no mailbox may be added.
    auto a = post("/koppelingen/mailbox/nieuw", velden({{"adres", "gedeeld@desk.nl"}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=m365nietklaar#mailbox");
    EXPECT_TRUE(store::LijstMailAccounts(*db_).value().empty());

    microsoftGekoppeld();
    EXPECT_NE(get("/koppelingen", beheer_).body.find("action=\"/koppelingen/mailbox/nieuw\""), std::string::npos);
    a = post("/koppelingen/mailbox/nieuw", velden({{"adres", "gedeeld@desk.nl"}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mailbox#mailbox");
    pagina = get("/koppelingen", beheer_).body;
    // The table shows the name of the service; the protocol's internal name, "graph", must not
    // appear as a cell.
    EXPECT_NE(pagina.find("<td>Microsoft 365</td>"), std::string::npos);
    EXPECT_EQ(pagina.find("<td>graph</td>"), std::string::npos);
}

TEST_F(Koppelingen, KnowledgeSourcesAreAddedReadAndShown) {
    // A folder on the server with one document.
    store::test::TijdelijkeMap map;
    {
        // The stream lives in its own block, so the file is closed and its text written out before
        // the desk reads the folder.
        std::ofstream uit(map.pad() / "vpn.txt");
        uit << "Start de VPN-app en meld je aan met je werkaccount.";
    }
    const std::string agent = sessie("Anna", "anna@desk.nl", "agent");
    // Refused before anything is stored: further down the list holds exactly one source, the
    // administrator's.
    EXPECT_EQ(post("/koppelingen/bron", velden({{"soort", "map"}, {"pad", map.pad().string()}}), agent).status, 403);

    // The path is posted with spaces around it. They have to be trimmed off, or the folder would
    // not be found.
    auto a = post("/koppelingen/bron", velden({{"soort", "map"}, {"pad", " " + map.pad().string() + " "}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=bron#kennisbron");
    auto bronnen = store::LijstBronnen(*db_);
    ASSERT_TRUE(bronnen && bronnen->size() == 1);
    const std::string id = std::to_string(bronnen->front().ID);
    // Adding a source does not read it. It stays "nieuw" until the separate indexing post below.
    EXPECT_EQ(bronnen->front().Status, "nieuw");

    a = post("/koppelingen/bron/" + id + "/indexeren", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=geindexeerd#kennisbron");
    auto tekst = get("/koppelingen/bron/" + id + "/tekst", beheer_);
    EXPECT_EQ(tekst.status, 200);
    // no-store tells the browser and anything in between not to keep a copy of the document's
    // text.
    EXPECT_EQ(tekst.headers.Get("Cache-Control"), "no-store");
    EXPECT_THAT(tekst.body, HasSubstr("Start de VPN-app"));
    EXPECT_EQ(get("/koppelingen/bron/" + id + "/tekst", agent).status, 403);

    // A type the table does not know adds nothing; a bad id reads nothing.
    a = post("/koppelingen/bron", velden({{"soort", "ftp"}, {"pad", "ftp://x"}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=bronfout#kennisbron");
    // An id that is not a number gets the ordinary redirect with an error code, where the delete
    // form answers 404 for the same mistake.
    EXPECT_EQ(post("/koppelingen/bron/x/indexeren", {}, beheer_).headers.Get("Location"),
              "/koppelingen?melding=bronfout#kennisbron");

    // An uploaded document is read at once under its own name.
    a = upload("/koppelingen/upload", {{"bestand", "docs/printer.txt", "Zet de printer uit en weer aan."}}, {},
               beheer_);
    // An upload needs no second step: its redirect already says that it was indexed, unlike a
    // folder, which is added first and read afterwards.
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=geindexeerd#kennisbron");
    auto pagina = get("/koppelingen?melding=geindexeerd", beheer_);
    // The file was posted as "docs/printer.txt". Only the last part of that name is kept.
    EXPECT_THAT(pagina.body, HasSubstr("upload: printer.txt"));
    EXPECT_THAT(pagina.body, HasSubstr("Tekst bekijken"));
}

// A folder that does not exist is not added, and a source can be removed with its text.
TEST_F(Koppelingen, KnowledgeSourcesAreCheckedAndRemoved) {
    store::test::TijdelijkeMap map;
    {
        std::ofstream uit(map.pad() / "vpn.txt");
        uit << "Start de VPN-app en meld je aan met je werkaccount.";
    }
    // A path inside the temporary folder that is not created, so it is certain not to exist.
    const std::string nergens = (map.pad() / "nergens").string();
    auto a = post("/koppelingen/bron", velden({{"soort", "map"}, {"pad", nergens}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=bronfout#kennisbron");
    EXPECT_THAT(store::LijstBronnen(*db_).value_or(std::vector<store::Bron>{}), ::testing::IsEmpty());
    EXPECT_THAT(get("/koppelingen?melding=bronfout", beheer_).body, HasSubstr("niet gevonden"));

    a = post("/koppelingen/bron", velden({{"soort", "map"}, {"pad", map.pad().string()}}), beheer_);
    auto bronnen = store::LijstBronnen(*db_);
    ASSERT_TRUE(bronnen && bronnen->size() == 1);
    const std::string pad = "/koppelingen/bron/" + std::to_string(bronnen->front().ID);
    // The source is indexed first, so that there is stored text to remove. Otherwise the count of
    // chunks at the end would be zero whatever the deletion did.
    ASSERT_EQ(post(pad + "/indexeren", {}, beheer_).headers.Get("Location"),
              "/koppelingen?melding=geindexeerd#kennisbron");
    EXPECT_THAT(get("/koppelingen", beheer_).body, HasSubstr("action=\"" + pad + "/verwijderen\""));

    const std::string agent = sessie("Anna", "anna@desk.nl", "agent");
    EXPECT_EQ(post(pad + "/verwijderen", {}, agent).status, 403);
    a = post(pad + "/verwijderen", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=bronweg#kennisbron");
    // If the list cannot be read, the fallback holds one blank source, so a failed read cannot
    // pass for an empty list.
    EXPECT_THAT(store::LijstBronnen(*db_).value_or(std::vector<store::Bron>{{}}), ::testing::IsEmpty());
    // Deleting a source must take its pieces of text along. Rows left behind in chunks would
    // belong to a source that is gone.
    EXPECT_EQ(db_->Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM chunks"); }).value(), 0);
    // The second deletion finds nothing and answers 404, unlike the mailbox forms, which redirect
    // with "mailboxfout" in that case.
    EXPECT_EQ(post(pad + "/verwijderen", {}, beheer_).status, 404);
    EXPECT_EQ(post("/koppelingen/bron/x/verwijderen", {}, beheer_).status, 404);
}

// The links to CSV import and updates are for administrators; someone with the right
// alone sees the rest of the page.
TEST_F(Koppelingen, OnlyAdministratorsSeeTheCsvAndUpdatesLinks) {
    // The manager has the right through an extra role and is not an administrator, so this session
    // opens the page without the administrators' part.
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "koppelingen.beheren", true));
    int64_t mia = 0;
    const std::string manager = sessie("Mia Manager", "mia@desk.nl", "agent", {}, &mia);
    ASSERT_TRUE(store::ZetRollen(*db_, mia, {"manager"}));
    auto m = get("/koppelingen", manager);
    ASSERT_EQ(m.status, 200);
    auto b = get("/koppelingen", beheer_);
    ASSERT_EQ(b.status, 200);
    for (std::string_view link : {R"(href="/koppelingen/csv")", R"(href="/koppelingen/updates")"}) {
        EXPECT_THAT(m.body, Not(HasSubstr(std::string(link))));
        EXPECT_THAT(b.body, HasSubstr(std::string(link)));
    }
    // Shows that the manager got the real page, so the missing links are not due to an empty or
    // cut-off one.
    EXPECT_THAT(m.body, HasSubstr(R"(id="apparaten")"));
}

TEST_F(Koppelingen, MailLineComesFromTheFirstActiveMicrosoftMailbox) {
    // Fills just the fields these cases use. The error text differs per mailbox within a case, so
    // it tells which one was chosen.
    auto postbus = [](int64_t id, std::string protocol, bool actief, std::string fout) {
        store::MailAccount p;
        p.ID = id;
        p.Protocol = std::move(protocol);
        p.Actief = actief;
        p.LaatsteFout = std::move(fout);
        return p;
    };
    struct Geval {
        std::string naam;
        std::vector<store::MailAccount> lijst;
        std::string fout;  // of the chosen one; "-" for none
    } gevallen[] = {
        {"lower id of two active ones",
         {postbus(1, "imap", true, "imap"), postbus(2, "graph", true, "twee"), postbus(3, "graph", true, "drie")},
         "twee"},
        {"inactive one passed over", {postbus(1, "graph", false, "uit"), postbus(4, "graph", true, "vier")}, "vier"},
        {"none active", {postbus(1, "graph", false, "uit"), postbus(2, "pop3", true, "pop")}, "-"},
        {"no mailboxes", {}, "-"},
    };
    for (const Geval& g : gevallen) {
        // The result points into `g.lijst` and is not a copy, so it may be used no longer than
        // that list exists unchanged.
        const store::MailAccount* p = eersteGraphPostbus(g.lijst);
        EXPECT_EQ(p ? p->LaatsteFout : "-", g.fout) << g.naam;
    }
}

TEST_F(Koppelingen, WaitingTimeOfTheAICardIsClamped) {
    // Stored value and value shown. Below the minimum, 5 becomes 10, and above the maximum, 4000
    // becomes 1800. Zero, a negative number and text are not clamped to 10 but give the default
    // 120; 300 lies within the range and stays.
    const std::pair<std::string, std::string> gevallen[] = {{"5", "10"},           {"0", "120"},     {"-3", "120"},
                                                            {"geen getal", "120"}, {"4000", "1800"}, {"300", "300"}};
    for (const auto& [opgeslagen, getoond] : gevallen) {
        // Writes the row directly, so values reach the page that did not pass through its form.
        // The key exists from the second round on, hence the update on conflict.
        ASSERT_TRUE(db_->Schrijf([&](sqlite::Database& d) {
            return d.run(
                "INSERT INTO settings (key, value) VALUES ('ai_timeout', ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                opgeslagen);
        }));
        // The row was changed behind the settings' back. Without this the page could still show
        // the value of the round before.
        db_->VergeetInstellingen();
        EXPECT_THAT(get("/koppelingen", beheer_).body,
                    HasSubstr(R"(name="wachttijd" min="10" max="1800" step="10" value=")" + getoond + "\""))
            << opgeslagen;
    }
}

// A list that cannot be read shows as empty; the rest of the page is whole.
TEST_F(Koppelingen, AFailingListLeavesThePageWhole) {
    imapPostbus();
    // Without these tables the queries on them fail, which is a real read error and not just an
    // empty list. The cards that use other tables must not suffer from it.
    ASSERT_TRUE(db_->Schrijf(
        [](sqlite::Database& d) { return d.exec("DROP TABLE inventaris_bronnen; DROP TABLE entra_bronnen"); }));
    auto a = get("/koppelingen", beheer_);
    ASSERT_EQ(a.status, 200);
    // The last entry is no card but the address of the mailbox added above: it shows that the
    // lists that can be read are still filled.
    for (std::string_view kaart : {R"(id="mailbox")", R"(id="gebruikers")", R"(id="apparaten")", R"(id="ai")",
                                   R"(id="remote")", R"(id="kennisbron")", "in@desk.nl"})
        EXPECT_THAT(a.body, HasSubstr(std::string(kaart)));
}

}  // namespace
}  // namespace orvanta::web
