/*
 * Checks Wijzig (waits, deadlines, history, assignment), the background tasks of the store and the
 * comments of a ticket, using the TicketTest fixture. The tests create a ticket with maak, apply a
 * change and read back the row, its history lines or a count. Stamps follow the fixture's clock
 * nu, so a test moves it forward to tell a new stamp from an old one. Several expected times rest
 * on the calendar of March 2026, in which the 2nd and the 9th are Mondays.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "store/event.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/tickettest.h"

namespace orvanta::store {
namespace {

namespace chr = std::chrono;
using test::TicketTest;

// A moment in March 2026 in UTC: opDag(6, 16, 30) is Friday 6 March, 16:30. Tests that expect
// fixed working hours therefore set the time zone to UTC first.
Moment opDag(int dag, int uur, int minuut = 0) {
    return chr::sys_days{chr::year{2026} / 3 / dag} + chr::hours{uur} + chr::minutes{minuut};
}

// A change that gives only a status; Wijzig leaves the other parts of the ticket as they are,
// apart from the stamps and deadlines a status brings along.
Wijziging status(std::string s) {
    Wijziging w;
    w.Status = std::move(s);
    return w;
}

TEST_F(TicketTest, WachtSchuiftDeTermijnenOpDeKalender) {
    zet("tijdzone", "UTC");  // working days Monday to Friday, 08:00 to 17:30
    const auto kal = store::Kalender(*store_);
    nu = opDag(6, 10);  // Friday
    auto t = maak();
    // The starting value of 100 seconds shows later that a wait is added to the earlier total and
    // does not replace it.
    zetKolom(t.ID,
             "status = 'in_behandeling', reactie_vervalt_op = '2026-03-06T17:00:00.000Z', "
             "oplossing_vervalt_op = '2026-03-09T10:00:00.000Z', wacht_seconden = 100");

    nu = opDag(6, 16, 30);
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, status("wacht")));
    EXPECT_EQ(lees(t.ID).GepauzeerdOp, TijdTekst(opDag(6, 16, 30)));
    EXPECT_EQ(laatsteRegel(t.ID), CodeRegel({"gewijzigd", {{"status", "wacht"}}}));
    // Waiting again keeps the first pause moment.
    nu = opDag(6, 17);
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, status("wacht")));
    EXPECT_EQ(lees(t.ID).GepauzeerdOp, TijdTekst(opDag(6, 16, 30)));

    // Resumed on Monday 09:00: 60 working minutes on Friday, 60 on Monday.
    nu = opDag(9, 9);
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, status("opgelost")));
    auto na = lees(t.ID);
    EXPECT_EQ(na.ReactieVervalt, TijdTekst(kal.Plus(opDag(6, 17), 120)));
    // From Friday 17:00, 30 of the 120 minutes fit before 17:30; the other 90 run from Monday
    // 08:00 to 09:30.
    EXPECT_EQ(na.ReactieVervalt, TijdTekst(opDag(9, 9, 30)));
    // Monday 10:00 plus the same 120 minutes, all within one working day.
    EXPECT_EQ(na.OplossingVervalt, TijdTekst(opDag(9, 12)));
    EXPECT_EQ(na.GepauzeerdOp, "");
    EXPECT_EQ(na.OpgelostOp, TijdTekst(nu));
    EXPECT_EQ(na.Status, store::TicketStatus::opgelost);
    // The waiting time counts clock time, not working time: Friday 16:30 to Monday 09:00 is 64.5
    // hours, or 232200 seconds.
    EXPECT_EQ(tel("SELECT wacht_seconden FROM tickets WHERE id = " + std::to_string(t.ID)), 100 + 232200);
}

TEST_F(TicketTest, HervattenMetDeadlineEnOnleesbarePauze) {
    zet("tijdzone", "UTC");
    nu = opDag(6, 10);
    auto t = maak();
    // Puts the ticket straight into a wait, so the pause moment does not depend on an earlier
    // Wijzig call.
    zetKolom(t.ID,
             "status = 'wacht', gepauzeerd_op = '2026-03-06T16:30:00.000Z', "
             "reactie_vervalt_op = '2026-03-06T17:00:00.000Z', oplossing_vervalt_op = '2026-03-09T10:00:00.000Z'");
    nu = opDag(9, 9);
    Wijziging w = status("in_behandeling");
    // The shift of the wait and this value both set oplossing_vervalt_op in one UPDATE; SQLite
    // uses the rightmost assignment, so the order of the clauses in Wijzig matters.
    w.Deadline = "2026-04-01T10:00:00.000Z";
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, w));
    auto na = lees(t.ID);
    EXPECT_EQ(na.OplossingVervalt, "2026-04-01T10:00:00.000Z");  // the given one wins over the shift
    // A given resolution deadline does not stop the reaction deadline from moving by its 120
    // minutes.
    EXPECT_EQ(na.ReactieVervalt, TijdTekst(opDag(9, 9, 30)));

    // A pause moment that cannot be read moves nothing, and the pause still ends.
    zetKolom(t.ID, "status = 'wacht', gepauzeerd_op = 'gisteren', wacht_seconden = 5");
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, status("in_behandeling")));
    na = lees(t.ID);
    EXPECT_EQ(na.ReactieVervalt, TijdTekst(opDag(9, 9, 30)));
    EXPECT_EQ(na.GepauzeerdOp, "");
    // Without a readable pause there is no length to add, so the total stays at 5.
    EXPECT_EQ(tel("SELECT wacht_seconden FROM tickets WHERE id = " + std::to_string(t.ID)), 5);
}

// Runs each case on a fresh ticket and checks two things apart from each other: whether a history
// line appears and whether the row was written. They differ when a status or priority is given
// that the ticket already has, because Wijzig writes it but reports nothing.
TEST_F(TicketTest, GeschiedenisVanEenWijziging) {
    struct Geval {
        const char* naam;
        Wijziging w;
        std::string regel;  // empty: no history line
        bool geschreven;    // whether the row was updated at all
    };
    Wijziging prio1;
    prio1.Prioriteit = 1;
    Wijziging prio2;
    prio2.Prioriteit = 2;
    Wijziging soort;
    soort.Soort = "vraag";
    Wijziging zelfdeSoort;
    // The kind a new ticket already has. Unlike an equal status or priority it adds no SET clause,
    // so the row is not written at all.
    zelfdeSoort.Soort = "storing";
    Wijziging onbekendeSoort;
    // An unknown kind is skipped without an error, so Wijzig still succeeds.
    onbekendeSoort.Soort = "incident";
    Wijziging gepland;
    // Empty text still counts as given: it clears the column and is reported, even when nothing
    // was planned.
    gepland.GeplandOp = "";
    Wijziging uitstel;
    uitstel.Deadline = "2026-04-01T10:00:00.000Z";
    uitstel.Reden = "wacht op leverancier";
    Wijziging deadline;
    // Without Reden the deadline is stored but the history stays silent.
    deadline.Deadline = "2026-04-01T10:00:00.000Z";
    Wijziging samen = status("opgelost");
    samen.Prioriteit = 3;
    samen.Soort = "wijziging";
    const Geval gevallen[] = {
        {"status", status("in_behandeling"), CodeRegel({"gewijzigd", {{"status", "in_behandeling"}}}), true},
        {"zelfde status", status("nieuw"), "", true},
        {"prioriteit", prio1, CodeRegel({"gewijzigd", {{"prioriteit", "1"}}}), true},
        {"zelfde prioriteit", prio2, "", true},
        {"soort", soort, CodeRegel({"gewijzigd", {{"soort", "vraag"}}}), true},
        {"zelfde soort", zelfdeSoort, "", false},
        {"onbekende soort", onbekendeSoort, "", false},
        {"gepland ongewijzigd", gepland, CodeRegel({"gewijzigd", {{"gepland", ""}}}), true},
        {"deadline met reden", uitstel, CodeRegel({"gewijzigd", {{"uitgesteld", "wacht op leverancier"}}}), true},
        {"deadline zonder reden", deadline, "", true},
        {"leeg", Wijziging{}, "", false},
        {"samen", samen,
         CodeRegel({"gewijzigd", {{"status", "opgelost"}, {"prioriteit", "3"}, {"soort", "wijziging"}}}), true},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto t = maak();  // nieuw, priority 2, storing
        // One minute past creation, so UpdatedAt equals nu only if this change wrote the row.
        nu += chr::minutes{1};
        ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, g.w));
        auto r = regels(t.ID);
        // Creating the ticket already left one line, hence 1 without a report and 2 with one.
        ASSERT_EQ(r.size(), g.regel.empty() ? 1u : 2u);
        if (!g.regel.empty()) {
            EXPECT_EQ(r.back(), g.regel);
        }
        EXPECT_EQ(lees(t.ID).UpdatedAt == TijdTekst(nu), g.geschreven);
    }
}

TEST_F(TicketTest, FoutenSchrijvenNiets) {
    auto t = maak();
    Wijziging w = status("opgelost");
    // Refused before the transaction starts, so the valid status beside it is not stored either.
    w.Prioriteit = 7;
    auto r = store::Wijzig(*store_, t.ID, 0, w);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(FoutSoort::ongeldig));
    EXPECT_EQ(lees(t.ID).Status, store::TicketStatus::nieuw);

    // Wijzig does not check the status text itself; the UPDATE fails and the transaction takes
    // everything back.
    EXPECT_FALSE(store::Wijzig(*store_, t.ID, 0, status("alle")).has_value());  // refused by the column check
    EXPECT_EQ(lees(t.ID).Status, store::TicketStatus::nieuw);
    EXPECT_TRUE(store::Wijzig(*store_, t.ID + 50, 0, status("opgelost")).error().is(FoutSoort::geenRijen));
    // Only the line of the creation is there: none of the three failures left history.
    EXPECT_EQ(store::Events(*store_, t.ID).value().size(), 1u);
}

// Follows one ticket through taking it, passing it on and assigning it again, then covers
// unassigning, a failed change and a removed hook.
TEST_F(TicketTest, ToewijzingEnDeHook) {
    std::mutex mu;
    std::vector<std::pair<int64_t, int64_t>> aanroepen;
    store_->ZetBijToewijzing([&](int64_t ticket, int64_t user) {
        std::lock_guard slot(mu);
        aanroepen.emplace_back(ticket, user);
    });
    const int64_t ik = gebruiker("Ik", "ik@x.nl");
    const int64_t ander = gebruiker("Ander", "ander@x.nl");
    auto toe = [](int64_t id) {
        Wijziging w;
        w.Toegewezen = id;
        return w;
    };

    auto t = maak();
    nu += chr::minutes{1};
    // Actor and new assignee are the same, so the ticket is marked seen and the hook stays silent.
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, ik, toe(ik)));
    auto na = lees(t.ID);
    EXPECT_EQ(na.ToegewezenID, ik);
    EXPECT_EQ(na.Toegewezen, "Ik");
    EXPECT_EQ(tekst("SELECT toegewezen_sinds FROM tickets WHERE id = " + std::to_string(t.ID)), TijdTekst(nu));
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_gezien WHERE user_id = " + std::to_string(ik)), 1);
    EXPECT_TRUE(aanroepen.empty());

    nu += chr::minutes{1};
    // Wijzig calls the hook itself before it returns, so the result can be checked at once.
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, ik, toe(ander)));
    ASSERT_EQ(aanroepen.size(), 1u);
    EXPECT_EQ(aanroepen[0], std::make_pair(t.ID, ander));

    // The current assignee again: no stamp, no history part, no call.
    const std::string sinds = tekst("SELECT toegewezen_sinds FROM tickets WHERE id = " + std::to_string(t.ID));
    nu += chr::minutes{1};
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, toe(ander)));
    EXPECT_EQ(tekst("SELECT toegewezen_sinds FROM tickets WHERE id = " + std::to_string(t.ID)), sinds);
    // One line for the creation and one for each of the two real reassignments.
    EXPECT_EQ(store::Events(*store_, t.ID).value().size(), 3u);
    EXPECT_EQ(aanroepen.size(), 1u);

    // Unassigning an unassigned ticket: 0 is no change, -1 is (the raw value differs).
    auto u = maak();
    ASSERT_TRUE(store::Wijzig(*store_, u.ID, 0, toe(0)));
    EXPECT_EQ(store::Events(*store_, u.ID).value().size(), 1u);
    // The history compares the raw -1 with the stored 0 and sees a change, while the column gets
    // NULL, which reads back as 0.
    ASSERT_TRUE(store::Wijzig(*store_, u.ID, 0, toe(-1)));
    EXPECT_EQ(laatsteRegel(u.ID), CodeRegel({"gewijzigd", {{"toegewezen", ""}}}));
    EXPECT_EQ(lees(u.ID).ToegewezenID, 0);

    // A change that fails still marks the ticket seen by whoever took it, and tells nobody.
    auto v = maak();
    Wijziging fout = toe(ander);
    fout.Status = "onzin";
    // The seen mark is written after the transaction and outside it, so undoing the change does
    // not remove it.
    EXPECT_FALSE(store::Wijzig(*store_, v.ID, ander, fout).has_value());
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_gezien WHERE ticket_id = " + std::to_string(v.ID)), 1);
    EXPECT_EQ(aanroepen.size(), 1u);

    // Without a hook nothing is called.
    store_->ZetBijToewijzing(nullptr);
    // The failed change left this ticket unassigned, so with a hook in place this assignment by
    // actor 0 would have been a call.
    ASSERT_TRUE(store::Wijzig(*store_, v.ID, 0, toe(ik)));
    EXPECT_EQ(aanroepen.size(), 1u);
}

TEST_F(TicketTest, AchtergrondTakenEindigenVoorHetSluiten) {
    // The hook hands its work to a background task that uses the store after
    // Wijzig has returned; Close waits for it.
    std::atomic<bool> klaar{false};
    Store* s = store_.get();
    store_->ZetBijToewijzing([&, s](int64_t ticket, int64_t user) {
        s->Achtergrond([&, s, ticket, user] {
            // Keeps the task running after Wijzig returns, so klaar can be relied on only if Close
            // waited for it.
            std::this_thread::sleep_for(chr::milliseconds(50));
            klaar = store::HaalID(*s, ticket).value_or(Ticket{}).ToegewezenID == user;
        });
    });
    auto t = maak();
    Wijziging w;
    w.Toegewezen = gebruiker("Agent", "a@x.nl");
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, w));
    ASSERT_TRUE(store_->Close());
    EXPECT_TRUE(klaar.load());
    // Had this task run, klaar would have turned false.
    store_->Achtergrond([&] { klaar = false; });  // dropped after Close
    EXPECT_TRUE(klaar.load());
    // The hook refers to locals of this test, so the store that holds it is destroyed before they
    // are.
    store_.reset();
}

TEST_F(TicketTest, PrioriteitHerberekentAutomatischeTermijnen) {
    zet("termijn_automatisch", "1");
    zet("tijdzone", "UTC");
    nu = opDag(2, 9);
    const auto kal = store::Kalender(*store_);
    Wijziging hoog;
    hoog.Prioriteit = 1;

    auto t = maak("a", 2);
    // Ten minutes after creation, to show that the new deadlines count from the creation at 09:00
    // and not from the moment of the change.
    nu += chr::minutes{10};
    ASSERT_TRUE(store::Wijzig(*store_, t.ID, 0, hoog));
    auto na = lees(t.ID);
    EXPECT_EQ(na.ReactieVervalt, TijdTekst(kal.Plus(opDag(2, 9), 60)));
    EXPECT_EQ(na.OplossingVervalt, TijdTekst(kal.Plus(opDag(2, 9), 240)));

    // A resolution deadline moved by hand stays; with Deadline only the reaction moves.
    auto u = maak("b", 2);
    // Further than 60 seconds from the computed deadline, which is how Wijzig recognises one that
    // was set by hand.
    zetKolom(u.ID, "oplossing_vervalt_op = '2026-03-20T10:00:00.000Z'");
    ASSERT_TRUE(store::Wijzig(*store_, u.ID, 0, hoog));
    EXPECT_EQ(lees(u.ID).OplossingVervalt, "2026-03-20T10:00:00.000Z");
    // The clock has not moved since this ticket was made, so nu is its creation time.
    EXPECT_EQ(lees(u.ID).ReactieVervalt, TijdTekst(kal.Plus(nu, 60)));

    auto v = maak("c", 2);
    Wijziging metDeadline = hoog;
    // A given deadline makes Wijzig skip the recomputation for the resolution, but not the one for
    // the reaction.
    metDeadline.Deadline = "2026-05-01T10:00:00.000Z";
    ASSERT_TRUE(store::Wijzig(*store_, v.ID, 0, metDeadline));
    EXPECT_EQ(lees(v.ID).OplossingVervalt, "2026-05-01T10:00:00.000Z");
    EXPECT_EQ(lees(v.ID).ReactieVervalt, TijdTekst(kal.Plus(nu, 60)));

    // Automatic deadlines off: nothing is recomputed.
    zet("termijn_automatisch", "0");
    auto x = maak("d", 3);
    zetKolom(x.ID, "reactie_vervalt_op = '" + TijdTekst(kal.Plus(nu, 960)) + "'");
    ASSERT_TRUE(store::Wijzig(*store_, x.ID, 0, hoog));
    EXPECT_EQ(lees(x.ID).ReactieVervalt, TijdTekst(kal.Plus(nu, 960)));
}

// Covers trimming, the author's name, the caller's last contact, history, an unknown ticket and
// the removal of comments along with their ticket.
TEST_F(TicketTest, Reacties) {
    auto t = maak();
    const int64_t agent = gebruiker("Agent Een", "a@x.nl");
    const int64_t melder = store::ZoekOfMaakMelder(*store_, "Mel", "mel@x.nl").value();
    ASSERT_TRUE(store::VoegComment(*store_, t.ID, agent, "", "  eerste  ", false));
    nu += chr::minutes{1};
    ASSERT_TRUE(store::VoegComment(*store_, t.ID, melder, "Mel via mail", "tweede", false));
    nu += chr::minutes{1};
    ASSERT_TRUE(store::VoegComment(*store_, t.ID, 0, "", "notitie", true));
    // One minute back is the moment of the caller's own comment; the later note without a user did
    // not move it.
    EXPECT_EQ(tekst("SELECT laatst_contact FROM users WHERE id = " + std::to_string(melder)),
              TijdTekst(nu - chr::minutes{1}));

    auto c = store::Comments(*store_, t.ID).value();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].Tekst, "eerste");
    EXPECT_EQ(c[0].Auteur, "Agent Een");  // the account's name when none was written
    EXPECT_EQ(c[1].Auteur, "Mel via mail");
    EXPECT_EQ(c[2].UserID, 0);
    EXPECT_EQ(c[2].Auteur, "");
    EXPECT_TRUE(c[2].Intern);
    EXPECT_EQ(regels(t.ID),
              (std::vector<std::string>{CodeRegel({"aangemaakt", {{"kanaal", "portaal"}}}), CodeRegel({"antwoord", {}}),
                                        CodeRegel({"antwoord", {}}), CodeRegel({"notitie", {}})}));
    // All three comments are stored under this one kind, the internal note included; the
    // difference is in the text of the line.
    EXPECT_EQ(tel("SELECT count(*) FROM events WHERE soort = 'reactie'"), 3);
    // Adding a comment does not stamp the ticket; RaakTicketAan does that as a separate call.
    EXPECT_EQ(lees(t.ID).UpdatedAt, t.UpdatedAt);  // the ticket row is not touched

    EXPECT_FALSE(store::VoegComment(*store_, t.ID + 99, 0, "", "x", false).has_value());
    sql("DELETE FROM tickets WHERE id = " + std::to_string(t.ID));
    // Only the ticket row was deleted, so the database itself removes the comments that belong to
    // it.
    EXPECT_EQ(tel("SELECT count(*) FROM comments"), 0);
}

}  // namespace
}  // namespace orvanta::store
