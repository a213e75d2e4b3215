// Bulk actions through the running desk (real HTTP server on 127.0.0.1) to the real
// SMTP server: postfix delivers into dovecot's maildirs, which the tests read back from
// disk. tests/mailpeers/run.sh starts the servers and exports their ports.
#include <gtest/gtest.h>

#include <thread>

#include "mailpeers/peerhulp.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "web/desk_testhulp.h"
#include "web/tickets/bulk.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using peers::postvak;

class BulkPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        // One second of the follow-up delay lasts 50 ms here.
        opties_.vertraging.seconde = 50ms;
        DeskTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
        ASSERT_TRUE(db_->ZetInstelling("actie_vertraging", "2"));
        ASSERT_TRUE(store::ZetBericht(*db_, "mail", "mail_opgelost", 0, "[{{nummer}}] Opgelost: {{onderwerp}}",
                                      "Uw melding {{nummer}} is opgelost.", true));
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {store::StandaardTeam(*db_).value()}, &agentID_);
    }
    void TearDown() override {
        DeskTest::TearDown();
        peers::vertrouwCa(false);
    }

    store::Ticket nieuw(const std::string& gebruiker) {
        store::NieuwTicket n;
        n.Onderwerp = "Printer kapot";
        n.MelderNaam = "Mia Melder";
        n.MelderEmail = gebruiker + "@test.local";
        auto t = ticket(n);
        store::Wijziging wz;
        wz.Status = "in_behandeling";
        EXPECT_TRUE(store::Wijzig(*db_, t.ID, agentID_, wz));
        return t;
    }
    http::ClientResponse bulk(std::string_view actie, const std::vector<store::Ticket>& tickets, bool melders) {
        http::Values v;
        v.Add("actie", std::string(actie));
        if (melders) v.Add("melders_bericht", "on");
        for (const auto& t : tickets) v.Add("ids", std::to_string(t.ID));
        return post("/wachtrij/bulk", v, agent_);
    }

    std::string agent_;
    int64_t agentID_ = 0;
};

TEST_F(BulkPeers, ResolvedMessageGoesAtOnceOnlyWhenAsked) {
    auto stil = nieuw("ticket");
    EXPECT_EQ(bulk("opgelost", {stil}, false).status, 303);

    auto een = nieuw("tls"), twee = nieuw("pop");
    EXPECT_EQ(bulk("opgelost", {een, twee}, true).status, 303);
    // Nothing waits for the delay: the messages are on their way at once.
    EXPECT_EQ(web_->vertrager().wachtend(), 0u);
    auto eerste = postvak("tls", 1);
    ASSERT_EQ(eerste.size(), 1u);
    EXPECT_EQ(eerste[0].onderwerp, "[" + een.Nummer + "] Opgelost: Printer kapot");
    auto tweede = postvak("pop", 1);
    ASSERT_EQ(tweede.size(), 1u);
    EXPECT_EQ(tweede[0].onderwerp, "[" + twee.Nummer + "] Opgelost: Printer kapot");

    // Well past the delay, and past the delivery of the others, the first caller still has nothing.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(peers::bestanden("ticket").empty());
}

TEST_F(BulkPeers, ClosingTellsTheCallerOnce) {
    auto t = nieuw("melder");
    EXPECT_EQ(bulk("sluiten", {t, t}, true).status, 303);
    auto post = postvak("melder", 1);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_NE(post[0].onderwerp.find(t.Nummer), std::string::npos) << post[0].onderwerp;
}

}  // namespace
}  // namespace orvanta::web
