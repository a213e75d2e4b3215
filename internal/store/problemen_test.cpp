/*
 * Checks the status texts, the reads and links of a problem, and the closing of its open tickets.
 * The fixture puts problems and links in with plain SQL, and the tests then call the store
 * functions and compare what these return with what the tables hold. Time comes from the fixture's
 * clock nu, which the tests move forward by hand, so expected times can be compared exactly. The
 * steps within a test build on each other: later counts depend on links and statuses left by
 * earlier calls.
 */
#include <gtest/gtest.h>

#include "store/event.h"
#include "store/kennis.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tickettest.h"

namespace orvanta::store {
namespace {

namespace chr = std::chrono;
using test::TicketTest;

TEST(ProbleemStatus, Tekst) {
    EXPECT_EQ(ProbleemStatusTekst("bekend"), "Bekend probleem");
    EXPECT_EQ(ProbleemStatusTekst("opgelost"), "Opgelost");
    EXPECT_EQ(ProbleemStatusTekst("open"), "Open");
    EXPECT_EQ(ProbleemStatusTekst(""), "Open");
}

class ProbleemTest : public TicketTest {
  protected:
    // Sets only the title and solution, so the other columns keep their table defaults; the checks
    // on "open" and the empty workaround lean on that. The new row has the highest id, which
    // max(id) picks up.
    int64_t probleem(const std::string& titel) {
        sql("INSERT INTO problems (titel, oplossing) VALUES ('" + titel + "', 'Herstart de router')");
        return tel("SELECT max(id) FROM problems");
    }
    // Writes the link directly and not through KoppelProbleem, so no "probleem" line enters the
    // history that SluitOpenTickets compares in full.
    void koppel(int64_t probleemID, int64_t ticketID) {
        sql("INSERT OR IGNORE INTO problem_tickets (problem_id, ticket_id) VALUES (" + std::to_string(probleemID) +
            ", " + std::to_string(ticketID) + ")");
    }
};

TEST_F(ProbleemTest, ImpactEnKoppelingen) {
    const int64_t p = probleem("Netwerk");
    EXPECT_EQ(store::ProbleemImpact(*store_, p).value().Tickets, 0);
    EXPECT_EQ(store::ProbleemImpact(*store_, p).value().Eerste, "");
    auto a = maak("a");
    // An hour between the tickets gives each its own creation time, so the first and last can be
    // told apart.
    nu += chr::hours{1};
    auto b = maak("b");
    nu += chr::hours{1};
    auto c = maak("c");
    zetKolom(a.ID, "status = 'opgelost'");
    zetKolom(b.ID, "status = 'wacht'");
    zetKolom(c.ID, "verwijderd_op = '2026-03-02T12:00:00.000Z'");  // the trash counts too
    for (auto& t : {a, b, c}) koppel(p, t.ID);
    auto impact = store::ProbleemImpact(*store_, p).value();
    EXPECT_EQ(impact.Tickets, 3);
    // b waits and c is still new, though in the trash; a is resolved and drops out.
    EXPECT_EQ(impact.Open, 2);
    EXPECT_EQ(impact.Eerste, a.CreatedAt);
    EXPECT_EQ(impact.Laatste, c.CreatedAt);

    auto pr = store::ProbleemVan(*store_, p).value();
    EXPECT_EQ(pr.Titel, "Netwerk");
    EXPECT_EQ(pr.Status, "open");
    EXPECT_EQ(pr.Workaround, "");
    EXPECT_EQ(pr.Bijgewerkt, "");
    EXPECT_TRUE(store::ProbleemVan(*store_, p + 9).error().is(FoutSoort::geenRijen));
    // No article 42 is made here: the number is simply stored and read back.
    ASSERT_TRUE(store::ZetProbleemKennis(*store_, p, 42));
    EXPECT_EQ(store::ProbleemVan(*store_, p).value().KennisID, 42);
    EXPECT_EQ(store::ProbleemVan(*store_, p).value().Bijgewerkt, TijdTekst(nu));

    // Of two problems the highest id; unlinking removes both links.
    const int64_t q = probleem("Tweede");
    koppel(q, a.ID);
    EXPECT_EQ(store::ProbleemVanTicket(*store_, a.ID).value()->ID, q);
    ASSERT_TRUE(store::OntkoppelProbleem(*store_, a.ID));
    EXPECT_EQ(store::ProbleemVanTicket(*store_, a.ID), std::nullopt);
    // Three links became two: unlinking a took away its link to p as well as the newer one to q.
    EXPECT_EQ(store::ProbleemImpact(*store_, p).value().Tickets, 2);
    // Removing the problem row must take its two remaining links along. The link to q went
    // earlier, so the table ends up empty.
    sql("DELETE FROM problems WHERE id = " + std::to_string(p));
    EXPECT_EQ(tel("SELECT count(*) FROM problem_tickets"), 0);
}

TEST_F(ProbleemTest, SluitOpenTickets) {
    zet("tijdzone", "UTC");
    const int64_t p = probleem("Netwerk");
    const int64_t agent = gebruiker("Agent", "a@x.nl");
    int64_t hookAanroepen = 0;
    // Counts calls of the assignment hook, which must stay at 0, as closing changes the status and
    // assigns nobody.
    store_->ZetBijToewijzing([&](int64_t, int64_t) { ++hookAanroepen; });
    auto wachtend = maak("wacht");
    auto nieuw = maak("nieuw");
    auto geweigerd = maak("geweigerd");
    auto klaar = maak("klaar");
    zetKolom(wachtend.ID,
             "status = 'wacht', gepauzeerd_op = '2026-03-02T08:00:00.000Z', "
             "oplossing_vervalt_op = '2026-03-03T10:00:00.000Z'");
    // Set by SQL, so the assignment itself does not set off the hook; mag refuses this ticket by
    // its assignee.
    zetKolom(geweigerd.ID, "toegewezen_id = " + std::to_string(agent));
    zetKolom(klaar.ID, "status = 'gesloten'");
    for (auto& t : {wachtend, nieuw, geweigerd, klaar}) koppel(p, t.ID);

    int64_t gevraagd = 0;
    auto mag = [&](const Ticket& t) {
        ++gevraagd;
        EXPECT_TRUE(t.Nummer.empty());  // only id, team and assignee are handed over
        return t.ToegewezenID != agent;
    };
    nu += chr::hours{1};
    EXPECT_EQ(store::SluitProbleemTickets(*store_, p, agent, "Agent", "  Herstart de router  ", mag), 2);
    // Four tickets are linked, but the closed one is never read, so mag is asked three times; it
    // refuses one, which leaves the two resolved above.
    EXPECT_EQ(gevraagd, 3);
    EXPECT_EQ(hookAanroepen, 0);

    auto w = lees(wachtend.ID);
    EXPECT_EQ(w.Status, TicketStatus::opgelost);
    EXPECT_EQ(w.OpgelostOp, TijdTekst(nu));
    // The wait is closed as in any other change: counted, and the deadline moved on.
    EXPECT_EQ(w.GepauzeerdOp, "");
    // Waiting since 08:00, the ticket gets 7200 seconds, or two hours, counted. The deadline moves
    // by the same two hours, from 10:00 to 12:00.
    EXPECT_EQ(tel("SELECT wacht_seconden FROM tickets WHERE id = " + std::to_string(wachtend.ID)), 7200);
    EXPECT_EQ(w.OplossingVervalt, "2026-03-03T12:00:00.000Z");
    EXPECT_EQ(regels(wachtend.ID),
              (std::vector<std::string>{CodeRegel({"aangemaakt", {{"kanaal", "portaal"}}}), CodeRegel({"antwoord", {}}),
                                        CodeRegel({"gewijzigd", {{"status", "opgelost"}}})}));
    // The reply went in with spaces around it and is stored without them.
    EXPECT_EQ(store::Comments(*store_, nieuw.ID).value().at(0).Tekst, "Herstart de router");
    EXPECT_EQ(store::Comments(*store_, nieuw.ID).value().at(0).Auteur, "Agent");
    EXPECT_EQ(lees(geweigerd.ID).Status, store::TicketStatus::nieuw);
    // Permission is asked before the reply is placed, so a refused ticket gets no comment either.
    EXPECT_TRUE(store::Comments(*store_, geweigerd.ID).value().empty());
    EXPECT_EQ(lees(klaar.ID).Status, store::TicketStatus::gesloten);

    // Without a reply: resolved, no comment; nothing open left gives 0.
    auto later = maak("later");
    koppel(p, later.ID);
    // The two are the new ticket and the one refused earlier: without mag nothing holds that one
    // back.
    EXPECT_EQ(store::SluitProbleemTickets(*store_, p, agent, "Agent", "", nullptr), 2);
    EXPECT_TRUE(store::Comments(*store_, later.ID).value().empty());
    EXPECT_EQ(store::SluitProbleemTickets(*store_, p, agent, "Agent", "x", nullptr), 0);
}

}  // namespace
}  // namespace orvanta::store
