// The staff notice of a problem through the running desk (real HTTP server on 127.0.0.1) to
// the real SMTP server (the agent uses a mailbox the peer scripts make): postfix delivers into dovecot's maildirs,
// which the test reads back from disk. tests/mailpeers/run.sh starts the servers and exports their ports.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "store/kennis.h"
#include "store/meldingen.h"
#include "store/teams.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using peers::postvak;

using test::V;

class ProbleemPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        DeskTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
    }
    void TearDown() override {
        DeskTest::TearDown();
        peers::vertrouwCa(false);
    }
};

// Each change to "bekend" or "opgelost" mails the staff of the open tickets once; a save
// that keeps the status mails no one.
TEST_F(ProbleemPeers, EachNewStatusMailsTheStaffOnce) {
    const int64_t team = store::StandaardTeam(*db_).value();
    int64_t agentID = 0;
    const std::string agent = sessie("Piet Probleem", "melder@test.local", "agent", {team}, &agentID);
    const auto regel = store::Regel(*db_, "probleem_bekend").value();
    ASSERT_TRUE(store::ZetMeldingsregel(*db_, regel.ID, true, 0, false, true, false, {"agent"}));
    ASSERT_TRUE(store::ZetMeldingsregelsGebruiker(*db_, agentID, {regel.ID}));

    store::NieuwTicket n;
    n.Onderwerp = "Geen netwerk";
    n.TeamID = team;
    n.MelderEmail = "mia@klant.nl";
    const store::Ticket t = ticket(n);
    const int64_t p = store::MaakProbleem(*db_, "Switch kapot", "", "", "").value();
    ASSERT_TRUE(store::KoppelProbleem(*db_, p, t.ID, 0).value());

    // Each mail speaks the language of messages of the moment it is sent.
    const std::string pad = "/problemen/" + std::to_string(p);
    for (const char* status : {"bekend", "bekend", "opgelost"}) {
        if (std::string_view(status) == "opgelost") {
            ASSERT_TRUE(db_->ZetInstelling("melding_taal", "nl"));
        }
        auto a = post(pad, V({{"titel", "Switch kapot"}, {"workaround", "Kabel"}, {"status", status}}), agent);
        ASSERT_EQ(a.status, 303) << status;
    }
    auto post = postvak("melder", 2);
    ASSERT_EQ(post.size(), 2u);
    EXPECT_EQ(post[0].onderwerp, "Orvanta: known problem");
    EXPECT_TRUE(
        post[0].tekst.starts_with("Problem Switch kapot is a known problem: " + t.Nummer + " — workaround: Kabel"))
        << post[0].tekst;
    EXPECT_EQ(post[1].onderwerp, "Orvanta: bekend probleem");
    EXPECT_TRUE(post[1].tekst.starts_with("Probleem Switch kapot is opgelost: " + t.Nummer + " — tijdelijk: Kabel"))
        << post[1].tekst;
}

}  // namespace
}  // namespace orvanta::web
