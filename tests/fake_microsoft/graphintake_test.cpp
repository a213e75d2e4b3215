// A Microsoft 365 mailbox through the whole desk against the fake: added on
// "/koppelingen", its unread mail made into tickets by "Nu ophalen", marked
// read, and the caller's confirmation sent from that same mailbox.
#include <gtest/gtest.h>

#include "fake_microsoft/fakehulp.h"
#include "mail/intake.h"
#include "store/adressen.h"
#include "store/bijlagen.h"
#include "store/reacties.h"
#include "store/tickets.h"
#include "store/tijd.h"
#include "web/desk_testhulp.h"
#include "web/koppelingen/koppelingen.h"

namespace orvanta::web {
namespace {

using nlohmann::json;

// Runs the desk's own routes with an app-only link to the fake: a client id and a secret, with no
// signed-in user. A test fills the fake's mailbox, presses fetch through nuOphalen, and then looks
// at both sides, the tickets in the store and the read marks and sent mail at the fake.
class GraphIntake : public test::DeskTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        fake::stuur("reset");
        DeskTest::SetUp();
        ASSERT_FALSE(HasFailure());
        // The client id and secret must match the settings below, or no token is given.
        // Mail.ReadWrite covers reading and marking as read, and Mail.Send the confirmation.
        fake::stuur("app",
                    {{"client_id", "app-1"}, {"secret", "geheim-1"}, {"roles", {"Mail.ReadWrite", "Mail.Send"}}});
        for (auto [k, v] : {std::pair<std::string, std::string>{"graph_login", fake::adres()},
                            {"graph_basis", fake::adres() + "/v1.0"},
                            {"graph_tenant", "72f988bf-86f1-41af-91ab-2d7cd011db47"},
                            {"graph_client", "app-1"}})
            ASSERT_TRUE(db_->ZetInstelling(k, v));
        ASSERT_TRUE(db_->ZetGeheim("graph_geheim", "geheim-1"));
        beheer_ = sessie("Beheer", "beheer@contoso.nl", "beheerder");
    }
    // The tests look at the store and the fake right after this call, so they rely on the fetch
    // being finished when the route answers.
    void nuOphalen() {
        EXPECT_EQ(post("/koppelingen/mail/nu", {}, beheer_).headers.Get("Location"),
                  "/koppelingen?melding=opgehaald#mailbox");
    }
    static json bericht(std::string id, std::string van, std::string onderwerp, std::string tekst) {
        return {{"id", id},
                {"internetMessageId", "<" + id + "@klant.nl>"},
                {"subject", onderwerp},
                {"from", {{"emailAddress", {{"address", van}, {"name", ""}}}}},
                {"body", {{"contentType", "text"}, {"content", tekst}}},
                {"receivedDateTime", store::TijdTekst(std::chrono::system_clock::now())}};
    }
    std::string beheer_;
};

TEST_F(GraphIntake, MailOfAMicrosoft365MailboxBecomesTicketsAndIsAnsweredFromIt) {
    ASSERT_EQ(post(
                  "/koppelingen/mailbox/nieuw",
                  [] {
                      http::Values v;
                      v.Add("adres", "Desk@Contoso.nl");
                      v.Add("team", "0");
                      return v;
                  }(),
                  beheer_)
                  .headers.Get("Location"),
              "/koppelingen?melding=mailbox#mailbox");

    json eerste = bericht("m1", "piet@klant.nl", "Printer kapot", "Hij print niets.");
    eerste["attachments"] = {{{"@odata.type", "#microsoft.graph.fileAttachment"},
                              {"name", "scan.pdf"},
                              {"contentType", "application/pdf"},
                              {"contentBytes", "JVBERi0xLjQ="}}};
    // Placed before the new mail in the mailbox, so index 0 is the old one and index 1 the new one
    // when the mailbox is read back.
    json oud = bericht("m0", "oud@klant.nl", "Van lang geleden", "x");
    oud["receivedDateTime"] = "2020-01-01T00:00:00Z";
    fake::stuur("postvak", {{"adres", "desk@contoso.nl"}, {"berichten", {oud, eerste}}});
    nuOphalen();

    auto l = store::Lijst(*db_, store::Filter{});
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 1u) << "mail from before the first read is not fetched";
    const store::Ticket t = (*l)[0];
    EXPECT_EQ(t.Onderwerp, "Printer kapot");
    auto bijlagen = store::Bijlagen(*db_, t.ID);
    ASSERT_TRUE(bijlagen);
    ASSERT_EQ(bijlagen->size(), 1u);
    EXPECT_EQ((*bijlagen)[0].Bestandsnaam, "scan.pdf");
    auto postvak = fake::lees("postvak?adres=desk@contoso.nl");
    // Marking follows the intake: the mail that became a ticket is read, and the skipped one keeps
    // its unread state.
    EXPECT_EQ(postvak[1]["isRead"], true);
    EXPECT_EQ(postvak[0]["isRead"], false);
    auto verzonden = fake::lees("verzonden");
    // Exactly one, so the sender of the skipped old mail gets no confirmation.
    ASSERT_EQ(verzonden.size(), 1u) << verzonden.dump();
    EXPECT_EQ(verzonden[0]["postbus"], "desk@contoso.nl");
    const json& m = verzonden[0]["body"]["message"];
    EXPECT_EQ(m["toRecipients"][0]["emailAddress"]["address"], "piet@klant.nl");
    // The number in square brackets is what the replies below carry in their subject to find this
    // ticket again.
    EXPECT_NE(m["subject"].get<std::string>().find("[" + t.Nummer + "]"), std::string::npos) << m["subject"];

    // His reply is a public comment; a stranger's the warning note.
    fake::stuur("postvak", {{"adres", "desk@contoso.nl"},
                            {"berichten",
                             {bericht("m2", "piet@klant.nl", "RE: [" + t.Nummer + "] Printer kapot", "Nog steeds."),
                              bericht("m3", "vreemd@elders.nl", "RE: [" + t.Nummer + "]", "Klik hier.")}}});
    // Both replies name the ticket, so the sender decides: the caller's text is shown as his
    // comment, and mail from another address becomes an internal note.
    nuOphalen();
    auto reacties = store::Comments(*db_, t.ID);
    ASSERT_TRUE(reacties);
    // Two comments and no more: the first mail became the ticket itself and must not come in again
    // on the second fetch.
    ASSERT_EQ(reacties->size(), 2u);
    EXPECT_FALSE((*reacties)[0].Intern);
    EXPECT_EQ((*reacties)[0].Tekst, "Nog steeds.");
    EXPECT_TRUE((*reacties)[1].Intern);
    auto p = store::LijstMailAccounts(*db_);
    ASSERT_TRUE(p);
    // Neither fetch may leave an error on the mailbox, even though one of the replies came from a
    // stranger.
    EXPECT_EQ((*p)[0].LaatsteFout, "");
}

}  // namespace
}  // namespace orvanta::web
