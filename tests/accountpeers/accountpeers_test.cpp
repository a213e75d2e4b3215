// The sign-in mails through a real SMTP server: a mailed sign-in code, the
// interval between two codes, a password reset and an invitation, each read back
// from the receiving maildir and used on the desk's pages. run.sh of
// tests/mailpeers starts the servers and exports MAILPEERS_*.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "store/gebruikers.h"
#include "web/account/account_testhulp.h"

namespace orvanta::web {
namespace {

using peers::berichten;
using peers::code;
using peers::postvak;

class AccountPeers : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        peers::vertrouwCa();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
    }
    http::ClientResponse formulier(std::string_view pad,
                                   std::initializer_list<std::pair<std::string_view, std::string_view>> v,
                                   const std::string& cookie = {}, std::string_view proto = "http") {
        http::Values velden;
        for (auto [k, w] : v) velden.Set(k, std::string(w));
        return post(pad, velden, cookie, proto);
    }
};

TEST_F(AccountPeers, MailedCodeSignsInAndASecondRequestWithinTheIntervalSendsNothing) {
    int64_t id = 0;
    const std::string oud = sessie("Kim Kopie", "kopie@test.local", "agent", {}, &id);
    EXPECT_EQ(formulier("/login/code", {{"email", "Kopie@test.local"}}).headers.Get("Location"),
              "/login/code?melding=verstuurd&email=Kopie%40test.local");
    auto b = postvak("kopie", 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].onderwerp, "Inlogcode Orvanta") << b[0].tekst;
    const std::string tekst = b[0].tekst;
    const std::string c = code(tekst);
    ASSERT_FALSE(c.empty()) << tekst;
    EXPECT_EQ(tekst.substr(0, 24), "Je inlogcode is " + c + ".\n");

    // Again within ten minutes: the same answer, no new mail, the first code still good.
    formulier("/login/code", {{"email", "kopie@test.local"}});
    auto binnen = formulier("/login/code/verifieer", {{"email", "kopie@test.local"}, {"code", c}});
    EXPECT_EQ(binnen.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(binnen, "or_sessie").empty());

    // A password reset by mail; it is delivered after anything queued before it, so
    // the maildir then shows whether the second request sent a code.
    formulier("/wachtwoord", {{"email", "kopie@test.local"}});
    b = postvak("kopie", 2);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].onderwerp, "Nieuw wachtwoord Orvanta");
    const std::string reset = code(b[1].tekst);
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(formulier("/wachtwoord/opslaan",
                        {{"email", "kopie@test.local"}, {"code", reset}, {"wachtwoord", "via-de-mail-1"}})
                  .headers.Get("Location"),
              "/login");
    // Every session of the user ended: the old one and the one the code opened.
    EXPECT_EQ(get("/profiel", oud).headers.Get("Location"), "/login");
    EXPECT_EQ(get("/profiel", koekje(binnen, "or_sessie")).headers.Get("Location"), "/login");
    EXPECT_TRUE(store::ControleerWachtwoord(*db_, "kopie@test.local", "via-de-mail-1"));
    EXPECT_EQ(berichten("kopie").size(), 2u);
}

TEST_F(AccountPeers, InvitationLinkUsesTheDesksOwnAddressNotTheRequestsHost) {
    auto nieuw = store::MaakGebruiker(*db_, "Sam Stapel", "stapel@test.local", "agent", "");
    ASSERT_TRUE(nieuw);
    // The request's Host (127.0.0.1 here) could be anything a client sends; the link
    // follows the address the desk is known by.
    ASSERT_TRUE(db_->ZetInstelling("publieke_url", "https://desk.test.local/"));
    ASSERT_TRUE(db_->ZetInstelling("melding_taal", "nl"));  // invitations follow the messages' language
    auto a = formulier("/agents/" + std::to_string(*nieuw) + "/uitnodigen", {}, beheerder_, "https");
    EXPECT_EQ(a.headers.Get("Location"), "/agents?melding=uitgenodigd");
    auto b = postvak("stapel", 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].onderwerp, "Uitnodiging Orvanta");
    const std::string tekst = b[0].tekst;
    const std::string link = "https://desk.test.local/aanmelden";
    EXPECT_NE(tekst.find("Open " + link + " en vul je e-mailadres en deze code in:\n\n"), std::string::npos) << tekst;
    const std::string c = code(tekst);
    ASSERT_FALSE(c.empty());
    auto binnen = formulier("/aanmelden", {{"email", "stapel@test.local"}, {"code", c}});
    EXPECT_EQ(binnen.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(binnen, "or_sessie").empty());
}

}  // namespace
}  // namespace orvanta::web
