/*
 * Exercises the store's canned answers, intake filters, system addresses, mailboxes and knowledge
 * sources against the fixture's store. Rows go in through the store functions or through raw sql()
 * and come back through the listing and lookup functions, so the checks cover both the stored
 * value and its ordering. Timestamps are compared as fixed strings, which works because the test
 * clock nu stands at 2026-03-02T09:00 until a test moves it. Order matters within a test: later
 * expectations count the rows that earlier steps left behind.
 */
#include <gtest/gtest.h>

#include "store/adressen.h"
#include "store/postvakken.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/testgegevens.h"
#include "text/text.h"

namespace orvanta::store {
namespace {

// Gives these tests their own suite name on top of the shared fixture. Googletest constructs a new
// fixture object for each test, so members set in one test do not carry over to the next.
class IntakeTest : public test::GegevensTest {};

TEST_F(IntakeTest, StandaardAntwoorden) {
    // 79 letters and a two-byte one, then more: cut to 80 characters, never inside a letter.
    const std::string titel = std::string(79, 'a') + "é" + "bbb";
    // Id 0 asks for a new answer; a later call with the returned id overwrites that row. The
    // expected text shows that CRLF becomes LF and that the trailing line break and spaces are
    // dropped, while the break between the two lines stays.
    auto id = store::BewaarStandaardAntwoord(*store_, 0, "  " + titel, "regel 1\r\nregel 2\r\n  ");
    ASSERT_TRUE(id) << id.error().tekst();
    auto lijst = store::StandaardAntwoorden(*store_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 1u);
    EXPECT_EQ((*lijst)[0].Titel, std::string(79, 'a') + "é");
    EXPECT_EQ((*lijst)[0].Tekst, "regel 1\nregel 2");

    // The cut is not trimmed again.
    const std::string tekst = std::string(4999, 'x') + " " + "y";
    // The text has 5001 characters: 4999 letters, a space and "y". Cutting at 5000 drops the "y"
    // and leaves the space at the end, which shows that trimming happens before the cut.
    ASSERT_TRUE(store::BewaarStandaardAntwoord(*store_, *id, "Titel", tekst));
    EXPECT_EQ(store::StandaardAntwoorden(*store_)->at(0).Tekst, std::string(4999, 'x') + " ");

    // The second pair has a text of nothing but spaces and line breaks. It must be refused like an
    // empty one, so the required check has to look at the trimmed value.
    for (auto [t, x] : {std::pair{"", "tekst"}, std::pair{"titel", " \r\n \n"}}) {
        auto fout = store::BewaarStandaardAntwoord(*store_, 0, t, x);
        ASSERT_FALSE(fout);
        EXPECT_EQ(fout.error().tekst(), "een naam en een tekst zijn verplicht");
    }
    // Saving under an id that does not exist must fail with geenRijen; it may not quietly create a
    // row or report success.
    auto weg = store::BewaarStandaardAntwoord(*store_, 99999, "Titel", "tekst");
    ASSERT_FALSE(weg);
    EXPECT_TRUE(weg.error().is(FoutSoort::geenRijen));

    // Titles that differ only in case stay in id order.
    const int64_t b = store::BewaarStandaardAntwoord(*store_, 0, "beta", "1").value();
    // "Beta" is saved after "beta". Plain byte order would put the capital first, so finding
    // "beta" at index 0 shows that case is ignored and the id breaks the tie. "Titel" from the
    // start of the test is the third row.
    const int64_t a = store::BewaarStandaardAntwoord(*store_, 0, "Beta", "2").value();
    lijst = store::StandaardAntwoorden(*store_);
    ASSERT_EQ(lijst->size(), 3u);
    EXPECT_EQ((*lijst)[0].ID, b);
    EXPECT_EQ((*lijst)[1].ID, a);
    ASSERT_TRUE(store::WisStandaardAntwoord(*store_, b));
    EXPECT_EQ(store::StandaardAntwoorden(*store_)->size(), 2u);
}

TEST_F(IntakeTest, MailFilters) {
    auto eerste = store::MaakMailFilter(*store_, "  *@spam.nl ", " Winactie? ", "Bart", "T-7");
    ASSERT_TRUE(eerste);
    // A filter with two empty patterns is accepted and stored; refusing it is not the job of this
    // call.
    auto leeg = store::MaakMailFilter(*store_, "", "", "", "");
    ASSERT_TRUE(leeg);
    // Moving the clock between creation and the hits keeps the two timestamps apart: GemaaktOp
    // must stay at 09:00 and LaatsteTreffer must become 09:05.
    nu += std::chrono::minutes{5};
    store::TelTreffer(*store_, *eerste);
    store::TelTreffer(*store_, *eerste);
    store::TelTreffer(*store_, 424242);  // ignored

    auto lijst = store::LijstMailFilters(*store_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 2u);
    // The filter made last is listed first, although the clock did not move between the two
    // creations.
    EXPECT_EQ((*lijst)[0].ID, *leeg);
    const MailFilter& f = (*lijst)[1];
    EXPECT_EQ(f.Afzender, "*@spam.nl");
    EXPECT_EQ(f.Onderwerp, "Winactie?");
    EXPECT_EQ(f.GemaaktDoor, "Bart");
    EXPECT_EQ(f.UitTicket, "T-7");
    EXPECT_EQ(f.GemaaktOp, "2026-03-02T09:00:00.000Z");
    EXPECT_EQ(f.Treffers, 2);
    EXPECT_EQ(f.LaatsteTreffer, "2026-03-02T09:05:00.000Z");
    EXPECT_EQ((*lijst)[0].LaatsteTreffer, "");
    ASSERT_TRUE(store::WisMailFilter(*store_, *leeg));
    EXPECT_EQ(store::LijstMailFilters(*store_)->size(), 1u);
}

TEST_F(IntakeTest, SysteemadressenEnMailvloed) {
    const int64_t scanner = gebruiker("Scanner", "scanner@x.nl", "melder");
    const int64_t alarm = gebruiker("alarm", "Alarm@x.nl", "melder");
    gebruiker("Piet", "piet@x.nl", "melder");
    ASSERT_TRUE(store::ZetSysteemadres(*store_, scanner, true));
    ASSERT_TRUE(store::ZetSysteemadres(*store_, alarm, true));
    // The lookup ignores surrounding spaces and letter case, as sender addresses can arrive in
    // either form. A blank address gives a plain false and not an error.
    EXPECT_EQ(store::IsSysteemadres(*store_, " SCANNER@x.nl ").value(), true);
    EXPECT_EQ(store::IsSysteemadres(*store_, "piet@x.nl").value(), false);
    EXPECT_EQ(store::IsSysteemadres(*store_, "  ").value(), false);
    EXPECT_EQ(store::SysteemadresIDs(*store_).value(), (std::set<int64_t>{scanner, alarm}));
    auto lijst = store::LijstSysteemaccounts(*store_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 2u);
    // "alarm" was created second and byte order would place "S" before "a", so its first place
    // shows a listing that disregards both creation order and letter case.
    EXPECT_EQ((*lijst)[0].ID, alarm);
    ASSERT_TRUE(store::ZetSysteemadres(*store_, scanner, false));
    EXPECT_EQ(store::IsSysteemadres(*store_, "scanner@x.nl").value(), false);

    // Inserts a ticket directly, so that number, channel and creation time can be chosen freely.
    // The deletion time is either a quoted timestamp or a bare NULL, which is why the quotes sit
    // inside the conditional and not around it.
    const auto mailTicket = [&](const std::string& nummer, const std::string& email, const std::string& kanaal,
                                const std::string& wanneer, bool verwijderd = false) {
        sql("INSERT INTO tickets (nummer, onderwerp, melder_email, kanaal, created_at, verwijderd_op) VALUES ('" +
            nummer + "', 'x', '" + email + "', '" + kanaal + "', '" + wanneer + "', " +
            (verwijderd ? "'2026-03-02T08:59:00.000Z'" : "NULL") + ")");
    };
    mailTicket("T-0009", "Vloed@x.nl", "mail", "2026-03-02T08:50:00.000Z");
    mailTicket("T-0010", "vloed@x.nl", "mail", "2026-03-02T08:45:00.000Z", true);
    mailTicket("T-0011", "vloed@x.nl", "portaal", "2026-03-02T08:55:00.000Z");
    mailTicket("T-0008", "vloed@x.nl", "mail", "2026-03-02T08:44:59.999Z");
    mailTicket("T-0012", "portaal@x.nl", "portaal", "2026-03-02T08:55:00.000Z");
    // With the clock at 09:00 the window opens at 08:45. T-0009 counts despite its capital letter,
    // and T-0010 counts although it is deleted and lies exactly on the boundary. T-0008 is one
    // millisecond too early and T-0011 came through the portal, which leaves 2. The number
    // returned is T-0010, even though T-0009 has the later creation time.
    const Moment sinds = nu - std::chrono::minutes{15};
    EXPECT_EQ(store::RecenteMailTickets(*store_, " VLOED@x.nl ", sinds).value(),
              (std::pair<int64_t, std::string>{2, "T-0010"}));
    EXPECT_EQ(store::RecenteMailTickets(*store_, "portaal@x.nl", sinds).value(),
              (std::pair<int64_t, std::string>{0, ""}));
}

TEST_F(IntakeTest, MailboxenEnBronnen) {
    const int64_t team = store::MaakTeam(*store_, "Weg", "").value();
    // Leaves most columns out on purpose: the checks below then see the schema's defaults, such as
    // SSL on, active and kind "storing", and see absent text read back as an empty string.
    sql("INSERT INTO mail_accounts (adres, protocol, team_id) VALUES ('m365@x.nl', 'graph', NULL)");
    sql("INSERT INTO mail_accounts (adres, protocol, host, poort, ssl, cert_overslaan, gebruiker, geheim, actief, "
        "laatste_fout, team_id, soort) VALUES ('imap@x.nl', 'imap', 'mail.x.nl', 993, 1, 1, 'imap', 'v1.x', 0, "
        "'kapot', " +
        std::to_string(team) + ", 'vraag')");
    // Deleting the team before the mailboxes are read is what makes the team checks below
    // meaningful: the imap mailbox was inserted with this team's id.
    ASSERT_TRUE(store::VerwijderTeam(*store_, team));
    auto lijst = store::LijstMailAccounts(*store_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 2u);
    const MailAccount& graph = (*lijst)[0];
    EXPECT_EQ(graph.Protocol, "graph");
    EXPECT_EQ(graph.Host, "");
    EXPECT_EQ(graph.Gebruiker, "");
    EXPECT_EQ(graph.Poort, 0);
    EXPECT_TRUE(graph.SSL);
    EXPECT_TRUE(graph.Actief);
    EXPECT_EQ(graph.Soort, "storing");
    auto imap = store::HaalMailAccount(*store_, (*lijst)[1].ID);
    ASSERT_TRUE(imap);
    EXPECT_EQ(imap->Poort, 993);
    EXPECT_TRUE(imap->CertOverslaan);
    EXPECT_FALSE(imap->Actief);
    EXPECT_EQ(imap->LaatsteFout, "kapot");
    EXPECT_EQ(imap->Soort, "vraag");
    // The team was deleted: the mailbox moved to the default team.
    EXPECT_EQ(imap->TeamID, store::StandaardTeam(*store_).value());
    EXPECT_EQ(imap->Team, store::TeamNaam(*store_, store::StandaardTeam(*store_).value()).value());
    EXPECT_TRUE(store::HaalMailAccount(*store_, 99999).error().is(FoutSoort::geenRijen));

    sql("INSERT INTO sources (type, pad_of_url) VALUES ('map', '/data/kennis'), ('url', 'https://x.nl')");
    // Relies on the two sources above getting ids 1 and 2 in an empty table. Source 1 stays
    // without chunks, index time or error, so it shows that such a source is still listed, with 0
    // and empty strings.
    sql("UPDATE sources SET laatste_index_op = '2026-03-01T10:00:00.000Z', foutmelding = 'time-out' WHERE id = 2");
    sql("INSERT INTO chunks (source_id, tekst) VALUES (2, 'a'), (2, 'b')");
    auto bronnen = store::LijstBronnen(*store_);
    ASSERT_TRUE(bronnen);
    ASSERT_EQ(bronnen->size(), 2u);
    EXPECT_EQ((*bronnen)[0].Brokken, 0);
    EXPECT_EQ((*bronnen)[0].LaatsteIndex, "");
    EXPECT_EQ((*bronnen)[0].Fout, "");
    EXPECT_EQ((*bronnen)[0].Status, "nieuw");
    EXPECT_EQ((*bronnen)[1].Brokken, 2);
    EXPECT_EQ((*bronnen)[1].Fout, "time-out");
    EXPECT_EQ((*bronnen)[1].Pad, "https://x.nl");
}

// A removed mailbox's id is never given again, not even when it was the highest, and its
// intake cut-off goes with it: a new mailbox must not inherit either.
TEST_F(IntakeTest, MailboxIdsNooitOpnieuwEnHunGrensVerdwijnt) {
    const PostbusVelden v{"a@x.nl", "imap", "mail.x.nl", 993, true, false, "a"};
    const int64_t eerste = store::VoegPostbusToe(*store_, v, "").value();
    const int64_t tweede = store::VoegGraphPostbusToe(*store_, "b@x.nl", 0).value();
    EXPECT_GT(tweede, eerste);
    // Both settings carry the mailbox id in their name. If an id were reused, a new mailbox would
    // pick up the values of the removed one.
    const std::string grens = "mail_vanaf_" + std::to_string(tweede);
    const std::string ontvanger = "mail_authserv_" + std::to_string(tweede);
    ASSERT_TRUE(store_->ZetInstelling(grens, "2026-03-01T09:00:00.000Z"));
    ASSERT_TRUE(store_->ZetInstelling(ontvanger, "mx.x.nl"));
    ASSERT_TRUE(store::VerwijderPostbus(*store_, tweede));
    EXPECT_EQ(store_->Instelling(grens), "");
    EXPECT_EQ(store_->Instelling(ontvanger), "");
    EXPECT_EQ(store_->Instelling("mail_vanaf_" + std::to_string(eerste)), "");
    // At this point the highest id has just been removed, the case in which a plain "highest plus
    // one" would hand it out again.
    const int64_t derde = store::VoegPostbusToe(*store_, v, "").value();
    EXPECT_GT(derde, tweede);
    ASSERT_TRUE(store::VerwijderPostbus(*store_, derde));
    ASSERT_TRUE(store::VerwijderPostbus(*store_, eerste));
    // Now the table is empty, so the next id cannot be derived from remaining rows; it must still
    // come out above the last one given.
    EXPECT_GT(store::VoegGraphPostbusToe(*store_, "c@x.nl", 0).value(), derde);
}

}  // namespace
}  // namespace orvanta::store
