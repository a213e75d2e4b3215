// A logo uploaded on the settings page travels inline in the next mail: postfix
// takes the mail over SMTP, dovecot delivers it, and the test reads the delivered
// message back from disk. tests/mailpeers/run.sh starts the servers.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "store/teksten.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using peers::bezorgd;
using peers::Gelezen;

class LogoPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        DeskTest::SetUp();
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
    }
};

TEST_F(LogoPeers, UploadedLogoIsInTheNextTestMail) {
    const std::string beheer = sessie("Beheer", "beheer@voorbeeld.nl", "beheerder");
    const std::string png = "\x89PNG\r\n\x1a\n" + peers::bytes(3000, 7);
    auto a = upload("/instellingen/logo", {{"logo", "Huisstijl.PNG", png}}, {}, beheer);
    ASSERT_EQ(a.headers.Get("Location"), "/instellingen?melding=logo#organisatie");

    auto id = store::ZetMelderSjabloon(*db_, 0, "antwoord", "extern", 0, "Proef", "Logo", "Met logo", false);
    ASSERT_TRUE(id);
    a = post("/instellingen/melder-sjabloon/test",
             test::V({{"id", std::to_string(*id)}, {"naar", "ticket@test.local"}}), beheer);
    ASSERT_EQ(a.headers.Get("Location"), "/instellingen?melding=testmail#berichten")
        << verzendfout();
    Gelezen g = bezorgd("ticket");
    EXPECT_EQ(g.logoId, "logo@brennick");
    EXPECT_EQ(g.logo, png);
    EXPECT_NE(std::find(g.soorten.begin(), g.soorten.end(), "image/png"), g.soorten.end());
}

}  // namespace
}  // namespace orvanta::web
