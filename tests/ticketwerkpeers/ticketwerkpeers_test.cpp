// Replies and caller messages through the running desk (real HTTP server on
// 127.0.0.1) to the real SMTP server: postfix delivers into dovecot's maildirs,
// which the tests read back from disk. tests/mailpeers/run.sh starts the servers
// and exports their ports as MAILPEERS_* variables.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "store/adressen.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "web/desk_testhulp.h"
#include "web/tickets/ticketwerk.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using peers::bytes;
using peers::postvak;
using test::V;

// Runs each test with an agent's session and a desk whose mail settings point at the real server.
// No two tests mail the same test.local user, so the message count a test expects in a mailbox
// doesn't depend on which tests ran before it.
class TicketWerkPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        // One second of the follow-up delay lasts 50 ms here.
        opties_.vertraging.seconde = 50ms;
        // The delay goes into opties_ before the base set-up, while the mail settings follow it
        // because they are written through db_.
        DeskTest::SetUp();
        // A fatal failure inside a helper only returns from that helper; this wrapper ends SetUp
        // as well, so no test goes on without a mail server.
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
        ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Servicedesk Zuid"));
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {store::StandaardTeam(*db_).value()}, &agentID_);
    }
    void TearDown() override {
        DeskTest::TearDown();
        peers::vertrouwCa(false);
    }

    // The caller's address is built from the mailbox user, so the name given here is also the one
    // to pass to postvak.
    store::Ticket nieuw(const std::string& gebruiker) {
        store::NieuwTicket n;
        n.Onderwerp = "Printer kapot";
        n.MelderNaam = "Mia Melder";
        n.MelderEmail = gebruiker + "@test.local";
        return ticket(n);
    }
    std::string pad(const store::Ticket& t, std::string_view rest) {
        return "/tickets/" + t.Nummer + std::string(rest);
    }

    std::string agent_;
    int64_t agentID_ = 0;
};

TEST_F(TicketWerkPeers, ReplyWithCcAndTwoFilesArrivesAsOneMail) {
    auto t = nieuw("melder");
    const std::string a = bytes(1000, 1), b = bytes(40000, 2);
    // The CC field holds one address three times, in different case and split by a semicolon, a
    // comma and a tab. They must fold into the single lower-case address checked below, on the
    // ticket and in the mail's header.
    auto antwoord = upload(pad(t, "/reactie"), {{"bijlage", "verslag.txt", a}, {"bijlage", "meting.bin", b}},
                           V({{"tekst", "Zie de bijlagen."},
                              {"bestemming", "mail"},
                              {"cc", "kopie@test.local; KOPIE@TEST.LOCAL,\tKopie@test.local"}}),
                           agent_);
    ASSERT_EQ(antwoord.status, 303);
    EXPECT_EQ(antwoord.headers.Get("Location"), pad(t, "?verzonden=1"));
    EXPECT_EQ(store::HaalID(*db_, t.ID)->CC, "kopie@test.local");
    // A reply that arrived moves a new ticket on to wait for its caller.
    EXPECT_EQ(store::HaalID(*db_, t.ID)->Status, store::TicketStatus::wacht);

    auto post = postvak("melder", 1);
    // Stops the test here on a wrong count, since the lines below index post[0].
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].onderwerp, "[" + t.Nummer + "] Printer kapot");
    EXPECT_EQ(post[0].cc, "kopie@test.local");
    EXPECT_EQ(post[0].bijlagen,
              (std::vector<std::pair<std::string, std::string>>{{"verslag.txt", a}, {"meting.bin", b}}));
    EXPECT_TRUE(post[0].tekst.starts_with("Zie de bijlagen.")) << post[0].tekst;
    postvak("kopie", 1);
}

// Two files of 2 MiB each, 4 MiB together, are too much for the mail. The reply must still go out,
// with neither file attached and with their names and the caller's follow link in the text.
TEST_F(TicketWerkPeers, FilesOverTheMailLimitGetTheFollowLinkNote) {
    ASSERT_TRUE(db_->ZetInstelling("publieke_url", "https://desk.test.local"));
    ASSERT_TRUE(db_->ZetInstelling("melder_volglink", "1"));
    auto t = nieuw("stapel");
    const std::string link = store::VolgLink(*db_, t.Nummer).value();
    ASSERT_FALSE(link.empty());
    auto antwoord = upload(pad(t, "/reactie"),
                           {{"bijlage", "een.bin", bytes(2 << 20, 3)}, {"bijlage", "twee.bin", bytes(2 << 20, 4)}},
                           V({{"tekst", "Te groot voor mail."}, {"bestemming", "mail"}}), agent_);
    EXPECT_EQ(antwoord.headers.Get("Location"), pad(t, "?verzonden=1"));
    auto post = postvak("stapel", 1);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_TRUE(post[0].bijlagen.empty());
    // The expected note comes from the desk's own English text, so rewording it doesn't break the
    // test. What is fixed is its place: after the reply, with one blank line between.
    const std::string noot =
        web_->talen().T("en", "ticket.bijlagen_via_link", {{"namen", "een.bin, twee.bin"}, {"link", link}});
    EXPECT_NE(post[0].tekst.find("Te groot voor mail.\n\n" + noot), std::string::npos) << post[0].tekst;
}

TEST_F(TicketWerkPeers, NotesAndRefusedCcListsSendNothing) {
    auto t = nieuw("pop");
    std::string elf;
    // Makes a0 to a10, eleven addresses and so one more than the ten allowed.
    for (int i = 0; i < 11; ++i) elf += "a" + std::to_string(i) + "@test.local,";
    auto teVeel = post(pad(t, "/reactie"), V({{"tekst", "hallo"}, {"bestemming", "mail"}, {"cc", elf}}), agent_);
    EXPECT_NE(
        volg(teVeel, agent_).find("<div class=\"melding ernstig\" role=\"alert\">Maximaal tien CC-adressen.</div>"),
        std::string::npos);
    // The note asks for mail as well, but intern wins. It redirects with verzonden=1 just like a
    // mailed reply, so only the mailbox can show that nothing was sent.
    auto notitie = upload(pad(t, "/reactie"), {{"bijlage", "log.txt", "regel"}},
                          V({{"tekst", "alleen voor ons"}, {"intern", "on"}, {"bestemming", "mail"}}), agent_);
    EXPECT_EQ(notitie.headers.Get("Location"), pad(t, "?verzonden=1"));
    // A reply afterwards arrives as the only message: the two before sent nothing.
    post(pad(t, "/reactie"), V({{"tekst", "Het echte antwoord."}, {"bestemming", "mail"}, {"na", "houden"}}), agent_);
    auto post = postvak("pop", 1);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_TRUE(post[0].tekst.starts_with("Het echte antwoord.")) << post[0].tekst;
}

TEST_F(TicketWerkPeers, ResolvingThenClosingWithinTheDelaySendsOnlyTheClosingMessage) {
    ASSERT_TRUE(db_->ZetInstelling("actie_vertraging", "4"));  // 200 ms here
    // Gives the resolved message a known subject, so that the first half can tell it from the
    // closing message by its exact text.
    ASSERT_TRUE(store::ZetBericht(*db_, "mail", "mail_opgelost", 0, "[{{nummer}}] Opgelost: {{onderwerp}}",
                                  "Uw melding {{nummer}} is opgelost.", true));
    // Resolving alone sends the resolved message after the delay.
    auto alleen = nieuw("ticket");
    EXPECT_EQ(post(pad(alleen, "/wijzig"), V({{"actie", "status"}, {"status", "opgelost"}}), agent_).status, 303);
    auto opgelost = postvak("ticket", 1);
    ASSERT_EQ(opgelost.size(), 1u);
    EXPECT_EQ(opgelost[0].onderwerp, "[" + alleen.Nummer + "] Opgelost: Printer kapot");

    auto t = nieuw("tls");
    // Both changes must reach the desk within the 200 ms delay: the closing has to find the
    // resolved message still waiting in order to take its place.
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "opgelost"}}), agent_).status, 303);
    EXPECT_EQ(post(pad(t, "/wijzig"), V({{"actie", "status"}, {"status", "gesloten"}}), agent_).status, 303);
    auto eerst = postvak("tls", 1);
    ASSERT_EQ(eerst.size(), 1u);
    // An empty queue shows that the resolved message was dropped and isn't merely late.
    EXPECT_EQ(web_->vertrager().wachtend(), 0u);
    // A later reply arrives second: nothing else was on its way.
    post(pad(t, "/reactie"), V({{"tekst", "Nog een laatste woord."}, {"bestemming", "mail"}, {"na", "houden"}}),
         agent_);
    auto post = postvak("tls", 2);
    ASSERT_EQ(post.size(), 2u);
    // Accepts the Dutch or the English word, so the check doesn't hang on the language of the
    // closing message.
    EXPECT_TRUE(post[0].onderwerp.find("gesloten") != std::string::npos ||
                post[0].onderwerp.find("closed") != std::string::npos)
        << post[0].onderwerp;
    EXPECT_TRUE(post[1].tekst.starts_with("Nog een laatste woord.")) << post[1].tekst;
}

}  // namespace
}  // namespace orvanta::web
