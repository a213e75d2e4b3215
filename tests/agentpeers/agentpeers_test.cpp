// A staff member added without a password is invited by mail: the mail is read back
// from the receiving maildir and its code signs him in. The link in it is the desk's
// own address, whatever Host header the administrator's request carried.
// run.sh of tests/mailpeers starts the servers and exports MAILPEERS_*.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/tijd.h"
#include "web/account/account_testhulp.h"

namespace orvanta::web {
namespace {

using peers::code;
using peers::postvak;

class AgentPeers : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        peers::vertrouwCa();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
    }
    // A post whose Host header is not the desk's.
    http::ClientResponse vervalst(std::string_view pad, const http::Values& velden) {
        return DeskTest::post(
            pad, velden, beheerder_,
            {{"Host", "kwaad.example"}, {"X-Forwarded-For", nieuwAdres()}, {"X-Forwarded-Proto", "https"}});
    }
    http::Values nieuweAgent(std::string_view naam, std::string_view email) {
        http::Values v;
        v.Set("naam", std::string(naam));
        v.Set("email", std::string(email));
        v.Set("rollen", "agent");
        v.Set("tfa", "on");
        return v;
    }
};

TEST_F(AgentPeers, InvitedAgentSignsInWithTheMailedCode) {
    const std::string eigen = "https://hulp.example.nl";
    ASSERT_TRUE(db_->ZetInstelling("publieke_url", eigen + "/"));
    // The invitation is in the language chosen for messages, whatever the inviter reads.
    ASSERT_TRUE(db_->ZetInstelling("melding_taal", "nl"));
    ASSERT_TRUE(store::ZetTaal(*db_, beheerderID_, "en"));
    auto a = vervalst("/agents", nieuweAgent("Nora Nieuw", "stapel@test.local"));
    EXPECT_EQ(a.headers.Get("Location"), "/agents?melding=uitgenodigd");
    auto b = postvak("stapel", 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].onderwerp, "Uitnodiging Orvanta");
    const std::string tekst = b[0].tekst;
    EXPECT_NE(tekst.find("Open " + eigen + "/aanmelden en vul je e-mailadres en deze code in:"), std::string::npos)
        << tekst;
    EXPECT_EQ(tekst.find("kwaad.example"), std::string::npos) << tekst;
    EXPECT_NE(tekst.find("De code is 7 dagen geldig."), std::string::npos) << tekst;
    const std::string c = code(tekst);
    ASSERT_FALSE(c.empty()) << tekst;
    auto nieuw = store::GebruikerVoorEmail(*db_, "stapel@test.local");
    ASSERT_TRUE(nieuw.has_value());
    // Valid for seven days.
    const std::string verloopt = db_->Schrijf([&](sqlite::Database& db) {
        return db.queryText("SELECT verloopt_op FROM login_codes WHERE user_id = ? AND doel = 'onboarding'", nieuw->ID)
            .value_or("");
    });
    EXPECT_EQ(store::LeesTijd(verloopt).value() - store::LeesTijd(db_->Nu()).value() > std::chrono::hours(24 * 7 - 1),
              true)
        << verloopt;
    http::Values aanmelden;
    aanmelden.Set("email", "stapel@test.local");
    aanmelden.Set("code", c);
    auto binnen = post("/aanmelden", aanmelden);
    EXPECT_EQ(binnen.headers.Get("Location"), "/welkom");
    EXPECT_FALSE(koekje(binnen, "or_sessie").empty());
}

// Without a public address the link is the desk's own address as the server knows it.
TEST_F(AgentPeers, WithoutPublicAddressTheLinkIsTheDesksOwn) {
    const std::string eigen = store::EigenAdres(*db_);
    if (eigen.empty()) GTEST_SKIP() << "this machine has no address of its own";
    vervalst("/agents", nieuweAgent("Olle Ander", "kopie@test.local"));
    auto b = postvak("kopie", 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].onderwerp, "Invitation to Orvanta");  // no language chosen yet: English, as the messages
    EXPECT_NE(b[0].tekst.find("Open " + eigen + "/aanmelden"), std::string::npos) << b[0].tekst;
    EXPECT_EQ(b[0].tekst.find("kwaad.example"), std::string::npos) << b[0].tekst;
}

}  // namespace
}  // namespace orvanta::web
