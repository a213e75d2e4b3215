/*
 * Exercises the seen markers through the store's own functions: the counters per section, the set
 * of tickets marked as new, and the way moments travel from memory to the database. The tests move
 * the fixture's clock `nu` by hand, because the rules compare moments and two events at one
 * instant would not count as before and after. The last two tests look at the tables themselves,
 * once after closing and reopening the store and once while its background thread runs in real
 * time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "store/databasebestand.h"
#include "store/gezienbuffer.h"
#include "store/kennis.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/tickettest.h"

namespace orvanta::store {
namespace {

namespace chr = std::chrono;
using test::TicketTest;
using Tellingen = std::map<std::string, int64_t>;

TEST_F(TicketTest, NieuwSindsBekeken) {
    const int64_t ik = gebruiker("Ik", "ik@x.nl");
    const int64_t ander = gebruiker("Ander", "ander@x.nl");
    const int64_t t1 = store::StandaardTeam(*store_).value();
    const int64_t t2 = store::MaakTeam(*store_, "Facilitair", "").value();
    // Everything old is made before the first question, which records the moment that later counts
    // start from.
    maak("oud");
    ASSERT_TRUE(store::BewaarKennis(*store_, 0, "oud", "", 0, true));
    sql("INSERT INTO problems (titel, created_at) VALUES ('oud', '2026-03-02T08:00:00.000Z')");
    // The first question starts counting now.
    EXPECT_EQ(store::NieuwSindsBekeken(*store_, ik, {}).value(),
              (Tellingen{{"tickets", 0}, {"kennis", 0}, {"problemen", 0}}));

    // The counters ask for created_at strictly later than the recorded moment, so without this
    // step the new rows would not count.
    nu += chr::minutes{5};
    auto vrij1 = maak("vrij in team 1");
    auto vrij2 = store::Maak(*store_, test::nieuwTicket("vrij in team 2", 0, "", t2)).value();
    auto eigen = maak("van mij");
    auto vanAnder = maak("van een ander");
    auto klaar = maak("klaar");
    zetKolom(eigen.ID, "toegewezen_id = " + std::to_string(ik) + ", team_id = " + std::to_string(t2));
    zetKolom(vanAnder.ID, "toegewezen_id = " + std::to_string(ander));
    zetKolom(klaar.ID, "status = 'opgelost'");
    ASSERT_TRUE(store::BewaarKennis(*store_, 0, "nieuw", "", 0, false));
    sql("INSERT INTO problems (titel, created_at) VALUES ('nieuw', '" + TijdTekst(nu) + "')");
    // The three are both unassigned tickets and the user's own. The ticket of the other user and
    // the resolved one drop out.
    EXPECT_EQ(store::NieuwSindsBekeken(*store_, ik, {}).value(),
              (Tellingen{{"tickets", 3}, {"kennis", 1}, {"problemen", 1}}));
    // With teams: own tickets, or unassigned ones of those teams.
    EXPECT_EQ(store::NieuwSindsBekeken(*store_, ik, {t1}).value()["tickets"], 2);
    // No ticket has team -1, so only the user's own ticket is left; own tickets count whatever
    // their team, here t2 while the line above asks for t1.
    EXPECT_EQ(store::NieuwSindsBekeken(*store_, ik, {-1}).value()["tickets"], 1);
    (void)vrij1;
    (void)vrij2;

    // Each section has its own moment: the ticket counter drops to 0 and the knowledge counter
    // stays at 1.
    store::ZetBekeken(*store_, ik, "tickets");
    EXPECT_EQ(store::NieuwSindsBekeken(*store_, ik, {}).value()["tickets"], 0);
    EXPECT_EQ(store::NieuwSindsBekeken(*store_, ik, {}).value()["kennis"], 1);
}

TEST_F(TicketTest, LichtrodeTickets) {
    const int64_t ik = gebruiker("Ik", "ik@x.nl");
    const int64_t ander = gebruiker("Ander", "ander@x.nl");
    // Made a minute before the marking starts, so it stays out of every set below although nobody
    // opened it.
    auto voor = maak("van voor de markering");
    nu += chr::minutes{1};
    EXPECT_TRUE(store::NieuweTickets(*store_, ik).value().empty());  // records the start of the marking
    EXPECT_TRUE(store::NieuweTickets(*store_, 0).value().empty());

    nu += chr::minutes{1};
    auto vrij = maak("vrij");
    auto vanAnder = maak("van een ander");
    Wijziging naarAnder;
    naarAnder.Toegewezen = ander;
    ASSERT_TRUE(store::Wijzig(*store_, vanAnder.ID, 0, naarAnder));
    EXPECT_EQ(store::NieuweTickets(*store_, ik).value(), (std::set<int64_t>{vrij.ID}));

    nu += chr::minutes{1};
    // This moment is still in the buffer when the next line asks; NieuweTickets lays the unwritten
    // moments over what the database answers.
    store::ZetTicketGezien(*store_, ik, vrij.ID);
    EXPECT_TRUE(store::NieuweTickets(*store_, ik).value().empty());

    // Assigned to me by someone else after I opened it: red again.
    nu += chr::minutes{1};
    Wijziging naarMij;
    naarMij.Toegewezen = ik;
    ASSERT_TRUE(store::Wijzig(*store_, vrij.ID, ander, naarMij));
    EXPECT_EQ(store::NieuweTickets(*store_, ik).value(), (std::set<int64_t>{vrij.ID}));

    // Taking a ticket myself marks it seen.
    nu += chr::minutes{1};
    auto zelf = maak("zelf");
    ASSERT_TRUE(store::Wijzig(*store_, zelf.ID, ik, naarMij));
    EXPECT_EQ(store::NieuweTickets(*store_, ik).value(), (std::set<int64_t>{vrij.ID}));

    // The marking start is recorded once and never moved.
    store::ZetBekeken(*store_, ik, "tickets");
    // The clock moved four times by one minute since the first NieuweTickets call, hence minus
    // four. Setting the "tickets" section leaves "ticket_rood" alone, as they are separate keys.
    EXPECT_EQ(store::bekekenOp(*store_, ik, "ticket_rood").value(), TijdTekst(nu - chr::minutes{4}));
    (void)voor;

    store::ZetTicketGezien(*store_, 0, vrij.ID);
    store::ZetTicketGezien(*store_, ik, 0);
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_gezien WHERE user_id = 0 OR ticket_id = 0"), 0);
}

// The moments live in memory first: a normal stop writes them, so that a start finds
// the counters and the marks as they were; a user removed meanwhile holds up nobody.
TEST_F(TicketTest, GezienOverleeftStopEnStart) {
    const int64_t ik = gebruiker("Ik", "ik@x.nl");
    const int64_t weg = gebruiker("Weg", "weg@x.nl");
    EXPECT_TRUE(store::NieuweTickets(*store_, ik).value().empty());  // the marking starts
    nu += chr::minutes{1};
    auto gezien = maak("gezien");
    auto ongezien = maak("ongezien");
    nu += chr::minutes{1};
    store::ZetBekeken(*store_, ik, "tickets");
    // The moments of this user wait in the same round as those of `ik`. The user is deleted below,
    // and the write must skip those rows instead of failing the whole transaction.
    store::ZetBekeken(*store_, weg, "tickets");
    store::ZetTicketGezien(*store_, ik, gezien.ID);
    store::ZetTicketGezien(*store_, weg, gezien.ID);
    // Taken before the clock moves on, so that the check after the restart can tell the stored
    // moment from one newly recorded.
    const std::string bekeken = TijdTekst(nu);
    sql("DELETE FROM users WHERE id = " + std::to_string(weg));
    EXPECT_EQ(store::NieuweTickets(*store_, ik).value(), (std::set<int64_t>{ongezien.ID}));

    ASSERT_TRUE(store_->Close().has_value());
    nu += chr::minutes{1};
    // The new store starts with an empty buffer, so the answers below come from the database.
    auto weer = Store::Open((map_.pad() / store::kDatabaseBestand).string());
    ASSERT_TRUE(weer.has_value()) << weer.error().tekst();
    store_ = std::move(*weer);
    store_->ZetKlok([this] { return nu; });
    EXPECT_EQ(store::bekekenOp(*store_, ik, "tickets").value(), bekeken);
    EXPECT_EQ(store::NieuweTickets(*store_, ik).value(), (std::set<int64_t>{ongezien.ID}));
    EXPECT_EQ(store::NieuwSindsBekeken(*store_, ik, {}).value()["tickets"], 0);
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_gezien"), 1);
}

// Without a stop the moments reach the database within seconds, so a crash loses no more.
TEST_F(TicketTest, GezienWordtBinnenSecondenGeschreven) {
    const int64_t ik = gebruiker("Ik", "ik@x.nl");
    const int64_t t = maak().ID;
    store::ZetBekeken(*store_, ik, "kennis");
    store::ZetTicketGezien(*store_, ik, t);
    // Real time, not `nu`: the writing thread waits on a real clock. Five times the delay of two
    // seconds gives it ten seconds, and the loop ends as soon as both rows are there.
    const auto tot = chr::steady_clock::now() + GezienBuffer::Vertraging * 5;
    while (tel("SELECT count(*) FROM user_bekeken WHERE onderdeel = 'kennis'") +
                   tel("SELECT count(*) FROM ticket_gezien") <
               2 &&
           chr::steady_clock::now() < tot)
        std::this_thread::sleep_for(chr::milliseconds{50});
    // The stored moment is that of the view, not of the later write.
    EXPECT_EQ(tekst("SELECT moment FROM user_bekeken WHERE onderdeel = 'kennis'"), TijdTekst(nu));
    EXPECT_EQ(tekst("SELECT moment FROM ticket_gezien WHERE user_id = " + std::to_string(ik)), TijdTekst(nu));
}

}  // namespace
}  // namespace orvanta::store
