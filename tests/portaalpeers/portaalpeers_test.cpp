// A report through the public form, without a session, against the whole desk
// and the real postfix and dovecot that tests/mailpeers/run.sh starts: the confirmation page
// offers the follow page, and the caller's mailbox receives the "nieuw"
// message in the notification language, with the follow link that opens it.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "store/adressen.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

class PortaalPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        DeskTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
        for (auto [sleutel, waarde] : {std::pair{"organisatie_naam", std::string("Servicedesk Zuid")},
                                       {"melder_volglink", std::string("1")},
                                       {"publieke_url", basisAdres() + "/"}})
            ASSERT_TRUE(db_->ZetInstelling(sleutel, waarde));
    }
};

TEST_F(PortaalPeers, AReportWithoutSessionIsConfirmedOnThePageAndByMailWithTheFollowLink) {
    http::Values v;
    v.Add("onderwerp", "Koffieautomaat lekt");
    v.Add("beschrijving", "Plas water bij de automaat op de tweede verdieping.");
    v.Add("naam", "Mila Melder");
    v.Add("email", "melder@test.local");
    auto a = upload("/meld", {}, v);
    ASSERT_EQ(a.status, 303) << a.body;
    const std::string klaarPad(a.headers.Get("Location"));
    ASSERT_TRUE(klaarPad.starts_with("/meld/klaar/")) << klaarPad;
    const std::string nummer = klaarPad.substr(12, klaarPad.find('?') - 12);
    const std::string volgPad = store::VolgPad(*db_, nummer).value();
    ASSERT_FALSE(volgPad.empty());

    auto klaar = get(klaarPad);
    EXPECT_EQ(klaar.status, 200);
    EXPECT_NE(klaar.body.find(nummer), std::string::npos);
    EXPECT_NE(klaar.body.find("href=\"" + volgPad + "\""), std::string::npos) << klaar.body;

    // The notification language is unset, so English: the seeded English external template,
    // with the follow line added because the template does not hold the link itself.
    peers::Gelezen m = peers::bezorgd("melder");
    EXPECT_EQ(m.onderwerp, "[" + nummer + "] We have received your report");
    EXPECT_NE(m.tekst.find("Hello Mila Melder,"), std::string::npos) << m.tekst;
    EXPECT_NE(m.tekst.find("number " + nummer + ": Koffieautomaat lekt."), std::string::npos) << m.tekst;
    const std::string link = basisAdres() + volgPad;
    EXPECT_NE(m.tekst.find("Follow your report or reply: " + link), std::string::npos) << m.tekst;
    EXPECT_EQ(verzendfout(), "");

    // The link in the mail opens the caller's page.
    auto volg = get(volgPad);
    EXPECT_EQ(volg.status, 200);
    EXPECT_NE(volg.body.find("Koffieautomaat lekt"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::web
