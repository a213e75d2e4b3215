// The mailbox and outgoing-mail forms of "/koppelingen" through the whole
// request chain. No mail server is involved: the SMTP test here goes to a
// closed port on 127.0.0.1 and fails.
#include "web/koppelingen.h"

#include <gtest/gtest.h>

#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/postvakken.h"
#include "store/teams.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

// Fixture for the mailbox and SMTP forms: each test gets its own SetUp with an administrator
// already signed in, and posts through the whole request chain. The helpers below read the
// database past the pages, so a test can compare what a form answered with what was stored.
class Koppelingen : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // An ASSERT that fails in the base SetUp only leaves that function, so the failure is
        // checked again here before a session is made on a desk that never came up.
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@desk.nl", "beheerder");
    }
    http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
        http::Values v;
        for (const auto& [k, w] : paren) v.Add(k, w);
        return v;
    }
    // Adds the mailbox straight through the store with password "oud", so a test does not lean on
    // the form it is about to check. A failed insert is reported and gives id 0.
    int64_t imapPostbus(std::string adres = "in@desk.nl") {
        auto id = store::VoegPostbusToe(*db_, {adres, "imap", "mail.desk.nl", 993, true, false, "in"}, "oud");
        EXPECT_TRUE(id) << id.error().tekst();
        return id.value_or(0);
    }
    // Reads the password through the store, in the form the mail code would use it; geheimKolom
    // shows the same password as it lies in the table.
    std::string wachtwoordVan(int64_t id) {
        auto w = store::MailWachtwoord(*db_, id);
        EXPECT_TRUE(w);
        return w.value_or("");
    }
    // Reads the raw column. A NULL becomes an empty string, so "no password" looks the same
    // whichever way it was stored.
    std::string geheimKolom(int64_t id) {
        auto g = db_->Schrijf([&](sqlite::Database& db) {
            return db.queryText("SELECT coalesce(geheim, '') FROM mail_accounts WHERE id = ?", id);
        });
        EXPECT_TRUE(g);
        return g.value_or("");
    }
    std::string beheer_;
};

// The cases run in order against one database, so their order matters: the changes to the mailbox
// come before it is disconnected, and its deletion comes after both. A new case that needs the
// mailbox belongs above those.
TEST_F(Koppelingen, EveryFormAnswersWithItsRedirectCode) {
    const int64_t id = imapPostbus();
    const std::string pad = "/koppelingen/mailbox/" + std::to_string(id);
    // A Microsoft 365 mailbox, used below to show that the change form for IMAP and POP3 mailboxes
    // refuses it with "mailboxfout".
    const int64_t graph = store::VoegGraphPostbusToe(*db_, "gedeeld@desk.nl", 0).value_or(0);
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
    // Refused input also answers 303, so the status alone proves little: the code in Location
    // tells success from failure. The encoded fields in the message tell apart cases that share a
    // path.
    for (const auto& g : gevallen) {
        auto a = post(g.pad, g.velden, beheer_);
        EXPECT_EQ(a.status, 303) << g.pad;
        EXPECT_EQ(a.headers.Get("Location"), g.naar) << g.pad << " " << g.velden.Encode();
    }
    EXPECT_EQ(db_->Instelling("postbus_keuze"), "") << "emptied by the mailbox added after the choice";
    EXPECT_FALSE(store::HaalMailAccount(*db_, id)) << "deleted";
    // The test mail to port 1 of this machine failed, and its reason must be kept for the page to
    // show.
    EXPECT_NE(db_->Instelling("smtp_test_fout"), "");
}

// Adding, changing and deleting are for administrators; linking and fetching for the right
// koppelingen.beheren; nobody else gets anywhere.
TEST_F(Koppelingen, ThreeGuards) {
    const int64_t id = imapPostbus();
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "koppelingen.beheren", true));
    int64_t mia = 0;
    // The session starts as a plain agent and the manager role follows after sign-in, so the test
    // also relies on rights being looked up for the request and not fixed when the session began.
    const std::string manager = sessie("Mia Manager", "mia@desk.nl", "agent", {}, &mia);
    ASSERT_TRUE(store::ZetRollen(*db_, mia, {"manager"}));
    const std::string agent = sessie("Arie Agent", "arie@desk.nl", "agent");
    const std::string p = "/koppelingen/mailbox/" + std::to_string(id);
    // The flag holds the expected answer for the manager only; the plain agent must be refused on
    // every path in the list.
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
    // One set of fields serves all the routes, because only the guard is tested here. A 303 for
    // the manager means that the guard let the request through, not that the form was accepted.
    for (const auto& g : gevallen) {
        auto a = post(g.pad, velden({{"id", std::to_string(id)}, {"adres", "m@desk.nl"}}), agent);
        EXPECT_EQ(a.status, 403) << g.pad;
        EXPECT_NE(a.body.find("Alleen een beheerder kan dit."), std::string::npos) << g.pad;
        auto m = post(g.pad, velden({{"id", std::to_string(id)}, {"adres", "m@desk.nl"}}), manager);
        EXPECT_EQ(m.status, g.manager ? 303 : 403) << g.pad;
    }
    EXPECT_EQ(get("/koppelingen", agent).status, 403);
    EXPECT_EQ(get("/koppelingen", manager).status, 200);
    // The manager's post to "/verwijderen" was among the refused ones, so the row must have
    // survived the loop.
    EXPECT_TRUE(store::HaalMailAccount(*db_, id)) << "still there";

    // A mailbox's kind list offers the ticket kinds.
    const std::string pagina = get("/koppelingen", manager).body;
    for (std::string_view soort : store::TicketSoorten)
        EXPECT_NE(pagina.find("<option value=\"" + std::string(soort) + "\""), std::string::npos) << soort;
    // "dienst" must not be among the kinds offered for a mailbox.
    EXPECT_EQ(pagina.find("<option value=\"dienst\""), std::string::npos);
}

TEST_F(Koppelingen, PasswordsAreKeptAsTypedAndSealed) {
    // The address and the password both carry outer spaces: the address must lose them, the
    // password must keep them, since a space can be part of a password.
    auto a =
        post("/koppelingen/mail",
             velden({{"adres", " in@desk.nl "}, {"protocol", "pop3"}, {"poort", "995"}, {"wachtwoord", " ge heim "}}),
             beheer_);
    ASSERT_EQ(a.headers.Get("Location"), "/koppelingen?melding=mail");
    auto lijst = store::LijstMailAccounts(*db_);
    ASSERT_TRUE(lijst);
    // This must be an ASSERT: the next line takes the first element, which an empty list does not
    // have.
    ASSERT_EQ(lijst->size(), 1u);
    const int64_t id = (*lijst)[0].ID;
    EXPECT_EQ((*lijst)[0].Adres, "in@desk.nl");
    EXPECT_EQ(wachtwoordVan(id), " ge heim ");
    // The typed text may not occur anywhere in the column, while the line above proves that it can
    // still be read back.
    EXPECT_EQ(geheimKolom(id).find("ge heim"), std::string::npos) << "stored sealed";

    // An empty password field keeps the stored one; a new one replaces it, untrimmed.
    const std::string pad = "/koppelingen/mailbox/" + std::to_string(id) + "/wijzigen";
    // The change form gets an empty password whenever the administrator leaves that field alone,
    // so empty has to mean "keep" and not "clear".
    ASSERT_EQ(post(pad, velden({{"adres", "in@desk.nl"}, {"wachtwoord", ""}}), beheer_).status, 303);
    EXPECT_EQ(wachtwoordVan(id), " ge heim ");
    ASSERT_EQ(post(pad, velden({{"adres", "in@desk.nl"}, {"wachtwoord", "\tnieuw "}}), beheer_).status, 303);
    EXPECT_EQ(wachtwoordVan(id), "\tnieuw ");

    // A mailbox added without password has none.
    ASSERT_EQ(post("/koppelingen/mail", velden({{"adres", "leeg@desk.nl"}, {"protocol", "imap"}}), beheer_).status,
              303);
    // Only one mailbox existed before this one, so the new row has the next id.
    EXPECT_EQ(geheimKolom(id + 1), "");

    // The port is deliberately not a number: the form stores "vijf" as typed and does not refuse
    // it.
    ASSERT_EQ(
        post("/koppelingen/smtp", velden({{"host", "smtp.desk.nl"}, {"poort", "vijf"}, {"geheim", " s p "}}), beheer_)
            .status,
        303);
    EXPECT_EQ(db_->Geheim("smtp_geheim"), " s p ");
    EXPECT_EQ(db_->Instelling("smtp_poort"), "vijf");
    // The SMTP form follows the same rule as the mailbox form: an empty password leaves the stored
    // one in place.
    ASSERT_EQ(post("/koppelingen/smtp", velden({{"host", "smtp.desk.nl"}, {"geheim", ""}}), beheer_).status, 303);
    EXPECT_EQ(db_->Geheim("smtp_geheim"), " s p ");
}

TEST_F(Koppelingen, InvalidSenderAddressIsRefusedAndNothingStored) {
    ASSERT_TRUE(db_->ZetInstelling("smtp_host", "oud.desk.nl"));
    // Four ways to be no single bare address: a line break that would start a header of its own,
    // two addresses in one field, no address at all, and an address in angle brackets.
    for (const char* van : {"desk@desk.nl\r\nBcc: a@b.nl", "twee@a.nl, drie@b.nl", "geen-adres", "<x@y.nl>"}) {
        auto a = post("/koppelingen/smtp", velden({{"host", "nieuw.desk.nl"}, {"van", van}}), beheer_);
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=smtpvan#smtp") << van;
        a = post("/koppelingen/smtp/test", velden({{"host", "nieuw.desk.nl"}, {"van", van}}), beheer_);
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?melding=smtpvan#smtp") << van;
    }
    // The old host is still there after eight refused posts, so both routes check the sender
    // before they write any of the settings.
    EXPECT_EQ(db_->Instelling("smtp_host"), "oud.desk.nl");
    EXPECT_EQ(db_->Instelling("smtp_van"), "");
}

// Disconnecting the mailbox that the Microsoft 365 settings point at must also clear those
// settings, or the desk would keep naming a mailbox that is switched off.
TEST_F(Koppelingen, SwitchingOffTheMainMicrosoftMailboxClearsIt) {
    const int64_t id = store::VoegGraphPostbusToe(*db_, "Hoofd@desk.nl", 0).value_or(0);
    ASSERT_TRUE(db_->ZetInstelling("graph_mailbox", "hoofd@desk.nl"));
    ASSERT_TRUE(db_->ZetInstelling("ms_mail_aan", "1"));
    ASSERT_EQ(post("/koppelingen/mailbox/" + std::to_string(id) + "/verbreken", {}, beheer_).status, 303);
    EXPECT_EQ(db_->Instelling("graph_mailbox"), "");
    EXPECT_EQ(db_->Instelling("ms_mail_aan"), "0");
    auto p = store::HaalMailAccount(*db_, id);
    ASSERT_TRUE(p);
    // Disconnecting keeps the row and only makes it inactive; deleting is a separate route.
    EXPECT_FALSE(p->Actief);

    // An address that exists only relinks its team.
    const int64_t team = this->team("Facilitair");
    ASSERT_EQ(post("/koppelingen/mailbox/nieuw", velden({{"adres", " HOOFD@desk.nl "}, {"team", std::to_string(team)}}),
                   beheer_)
                  .status,
              303);
    auto lijst = store::LijstMailAccounts(*db_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 1u);
    EXPECT_EQ((*lijst)[0].TeamID, team);
}

TEST_F(Koppelingen, PageShowsMailboxesAndTheSmtpOutcome) {
    imapPostbus("zichtbaar@desk.nl");
    // The angle brackets are there to show that a mail server's own words reach the page escaped
    // and not as markup.
    ASSERT_TRUE(db_->ZetInstelling("smtp_test_fout", "mailserver niet bereikbaar: <weigering>"));
    auto a = get("/koppelingen?melding=smtpfout", beheer_);
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("zichtbaar@desk.nl"), std::string::npos);
    EXPECT_NE(a.body.find("mailserver niet bereikbaar: &lt;weigering&gt;"), std::string::npos);
    EXPECT_NE(a.body.find("action=\"/koppelingen/mail/nu\""), std::string::npos);
    // The address is that of the signed-in administrator, as SetUp made the account.
    EXPECT_NE(a.body.find("value=\"beheer@desk.nl\""), std::string::npos) << "test address prefilled";
}

}  // namespace
}  // namespace orvanta::web
