/*
 * Runs the ticket import against a test store and checks both the counts it returns and the rows
 * it leaves behind. The fixture makes two agents and counts assignment announcements; its lookup
 * goes from an external id through extern_import to the ticket, so a ticket without its mapping
 * row is not found. SQL triggers play the part of a failing write or a competing run at an exact
 * point inside the import's transaction. Several tests import the same rows again, so the order of
 * the runs within a test matters.
 */
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "store/event.h"
#include "store/gebruikers.h"
#include "store/importeren.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::store {
namespace {

using namespace std::chrono;

// A moment in 2020 on a whole hour in UTC: op(1, 2) is stored as 2020-01-02T10:00:00.000Z.
Moment op(int maand, int dag, int uur = 10) {
    return sys_days{year{2020} / maand / dag} + hours{uur};
}

class TicketImport : public test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        bram = *MaakGebruiker(*store_, "Bram van Dorp", "bram@desk.nl", "agent", "");
        kees = *MaakGebruiker(*store_, "K. Jansen", "kjansen@desk.nl", "agent", "");
        // The name holds only an initial, so the first name is put in its own column; the row
        // assigned to "Kees Jansen" depends on it.
        sql("UPDATE users SET voornaam_entra = 'Kees' WHERE id = " + std::to_string(kees));
        // The hook captures this fixture and counts calls; the import writes toegewezen_id with
        // its own UPDATE, so the count has to stay 0.
        store_->ZetBijToewijzing([this](int64_t, int64_t) { ++toewijzingen; });
    }
    // The single value of a query as text. An error comes back in parentheses, so a failed query
    // shows its reason in the comparison that fails.
    std::string tekst(const std::string& sql) {
        auto r = store_->Schrijf([&](sqlite::Database& db) { return db.queryText(sql); });
        return r ? *r : "(" + r.error().tekst() + ")";
    }
    // `velden` is pasted into the select as it stands, so it may hold expressions and subqueries
    // on t. A column that both tables have, such as nummer, needs its prefix.
    std::string ticketVan(const std::string& externID, const std::string& velden) {
        return tekst("SELECT " + velden + " FROM tickets t JOIN extern_import e ON e.ticket_id = t.id " +
                     "WHERE e.bron = 'import' AND e.extern_id = '" + externID + "'");
    }
    int64_t bram = 0, kees = 0;
    int toewijzingen = 0;
};

TEST_F(TicketImport, NewTicketsKeepTheOtherDesksTimesStatusAndAssignee) {
    // E1 has no status but a known agent, E2 an unknown one, E3 an AgentID of -1 that rules out
    // any agent despite the known name, and E4 a name found through the first name. The last row
    // repeats E1 and must be skipped, keeping the first subject.
    const std::vector<ExternTicket> rijen = {
        {.ExternID = "E1",
         .Onderwerp = "Printer",
         .Beschrijving = "Lade 2",
         .Categorie = "Drukwerk",
         .MelderNaam = "Klant",
         .MelderEmail = "Klant@X.nl",
         .Toegewezen = "Bram Dorp",
         .ZonderMeldingen = true,
         .Aangemaakt = op(1, 2),
         .Bijgewerkt = op(1, 3)},
        {.ExternID = "E2",
         .Onderwerp = "Scherm",
         .Beschrijving = "Flikkert\n\n",
         .Status = "gesloten",
         .MelderEmail = "klant@x.nl",
         .Toegewezen = "Onbekende Collega",
         .Bijgewerkt = op(2, 1)},
        {.ExternID = "E3", .Onderwerp = "Muis", .Status = "opgelost", .Toegewezen = "Bram van Dorp", .AgentID = -1},
        {.ExternID = "E4",
         .Onderwerp = "Stoel",
         .Status = "wacht",
         .MelderEmail = "klant@x.nl",
         .Toegewezen = "Kees Jansen"},
        {.ExternID = "E1", .Onderwerp = "Printer, nog een keer"},
    };

    // The dry run has to come first: after the writing run the four ids would be found in
    // extern_import and counted as unchanged.
    auto proef = ImporteerTickets(*store_, "import", "import", rijen, false);
    EXPECT_EQ(tekst("SELECT count(*) FROM tickets"), "0") << "a dry run makes nothing";
    auto u = ImporteerTickets(*store_, "import", "import", rijen, true);
    // One set of expectations serves both runs, so a dry run has to predict what a writing run
    // reports.
    for (const auto* run : {&proef, &u}) {
        EXPECT_EQ(run->Soort, "tickets");
        EXPECT_EQ(run->Nieuw, 4);
        EXPECT_EQ(run->Dubbel, 1);
        EXPECT_EQ(run->Toegewezen, 2);
        // Open are E1, raised from nieuw to in_behandeling by its agent, and E4; finished are E2
        // and E3.
        EXPECT_EQ(run->Open, 2);
        EXPECT_EQ(run->Dicht, 2);
        EXPECT_EQ(run->NieuweMelders, 1) << "one new address, however often it occurs";
        // This is E3, the one row without an address. E1, E2 and E4 share one address once its
        // case is evened out.
        EXPECT_EQ(run->ZonderMelder, 1);
        EXPECT_EQ(run->NieuweCategorieen, std::vector<std::string>{"Drukwerk"});
        // E3's name is not listed, because a nonzero AgentID that matches no agent ends the search
        // before names are looked at.
        EXPECT_EQ(run->OnbekendeAgenten, std::vector<std::string>{"Onbekende Collega"});
    }
    EXPECT_EQ(u.Mislukt, 0) << (u.Fouten.empty() ? "" : u.Fouten[0].Detail);

    EXPECT_EQ(ticketVan("E1",
                        "status || '|' || toegewezen_id || '|' || t.created_at || '|' || updated_at || '|' || "
                        "meldingen_uit || '|' || kanaal || '|' || melder_email || '|' || "
                        "(SELECT naam FROM categories WHERE id = t.categorie_id)"),
              "in_behandeling|" + std::to_string(bram) +
                  "|2020-01-02T10:00:00.000Z|2020-01-03T10:00:00.000Z|1|import|klant@x.nl|Drukwerk");
    EXPECT_EQ(ticketVan("E1", "(SELECT created_at FROM events WHERE ticket_id = t.id AND soort = 'aangemaakt')"),
              "2020-01-02T10:00:00.000Z")
        << "the creation event carries the other desk's time";
    EXPECT_EQ(ticketVan("E1", "(SELECT tekst FROM events WHERE ticket_id = t.id AND soort = 'import')"),
              CodeRegel({"overgenomen", {{"bron", "import"}, {"extern", "E1"}}}));
    // Without a closing time, both times fall back to the last change, 1 February. The newlines at
    // the end of the description are dropped before the assignee line is added, so one blank line
    // separates them.
    EXPECT_EQ(ticketVan("E2",
                        "status || '|' || coalesce(toegewezen_id, '-') || '|' || opgelost_op || '|' || "
                        "gesloten_op || '|' || beschrijving"),
              "gesloten|-|2020-02-01T10:00:00.000Z|2020-02-01T10:00:00.000Z|"
              "Flikkert\n\nBehandelaar in een CSV-import: Onbekende Collega");
    // The row has no times at all, so the resolution time is the run's own moment. Status opgelost
    // leaves gesloten_op NULL, and the empty description still gets the two newlines before the
    // assignee line.
    EXPECT_EQ(ticketVan("E3",
                        "coalesce(toegewezen_id, '-') || '|' || opgelost_op || '|' || "
                        "coalesce(gesloten_op, '-') || '|' || beschrijving"),
              "-|" + TijdTekst(nu) + "|-|\n\nBehandelaar in een CSV-import: Bram van Dorp")
        << "explicitly nobody: the name stays readable, without an import time the import's moment";
    EXPECT_EQ(ticketVan("E4", "status || '|' || toegewezen_id"), "wacht|" + std::to_string(kees))
        << "the directory's first name of an agent named with initials";
    EXPECT_EQ(toewijzingen, 0) << "an imported assignment announces nothing";

    // The same file again makes nothing new.
    auto opnieuw = ImporteerTickets(*store_, "import", "import", rijen, true);
    EXPECT_EQ(opnieuw.Nieuw, 0);
    // E1, E2 and E4 differ 0 seconds from the stored time and E3 has no source time, so none
    // passes the test for a later change. The repeated E1 counts under Dubbel, not here.
    EXPECT_EQ(opnieuw.Ongewijzigd, 4);
    EXPECT_EQ(tekst("SELECT count(*) FROM tickets"), "4");
}

TEST_F(TicketImport, AnEarlierImportTakesOnlyALaterChange) {
    ExternTicket rij{
        .ExternID = "E1", .Onderwerp = "Printer", .Prioriteit = 2, .Aangemaakt = op(1, 2), .Bijgewerkt = op(1, 3)};
    ASSERT_EQ(ImporteerTickets(*store_, "import", "import", {rij}, true).Nieuw, 1);
    const std::string velden =
        "status || '|' || prioriteit || '|' || coalesce(toegewezen_id, '-') || '|' || "
        "updated_at || '|' || coalesce(gesloten_op, '-')";

    // The cases run in order on one ticket, and each starts from what the one before left. The
    // first is 0.9 seconds later, within the one second allowed, so its new status and priority
    // are ignored. In the third the status stays the same, so gesloten_op keeps 5 January while
    // updated_at moves to the 6th. In the last nothing differs but the time, and a time alone is
    // not written.
    struct Geval {
        std::string naam;
        Moment bijgewerkt;
        std::string status, toegewezen;
        int64_t prioriteit;
        std::string uitkomst, opgeslagen;
    } gevallen[] = {
        {"within a second of the stored change", op(1, 3) + milliseconds{900}, "gesloten", "", 3, "ongewijzigd",
         "nieuw|2|-|2020-01-03T10:00:00.000Z|-"},
        {"a later change", op(1, 5), "gesloten", "", 3, "bijgewerkt prioriteit status",
         "gesloten|3|-|2020-01-05T10:00:00.000Z|2020-01-05T10:00:00.000Z"},
        {"an assignee found, and a new one kept", op(1, 6), "gesloten", "bram@desk.nl", 3, "bijgewerkt behandelaar",
         "gesloten|3|" + std::to_string(bram) +
             "|2020-01-06T10:00:00.000Z|"
             "2020-01-05T10:00:00.000Z"},
        {"no assignee never clears one", op(1, 7), "gesloten", "", 3, "ongewijzigd",
         "gesloten|3|" + std::to_string(bram) + "|2020-01-06T10:00:00.000Z|2020-01-05T10:00:00.000Z"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        rij.Bijgewerkt = g.bijgewerkt;
        rij.Status = g.status;
        rij.ToegewezenEmail = g.toegewezen;
        rij.Prioriteit = g.prioriteit;
        auto u = ImporteerTickets(*store_, "import", "import", {rij}, true);
        // A failed row gives "?", which matches none of the expected outcomes.
        std::string uitkomst = u.Ongewijzigd == 1 ? "ongewijzigd" : u.Bijgewerkt == 1 ? "bijgewerkt" : "?";
        // Fields set with an empty label, such as gesloten_op and updated_at, are absent from the
        // expected lists.
        for (const auto& v : u.WijzigingLijst()) uitkomst += " " + v.Veld;
        EXPECT_EQ(uitkomst, g.uitkomst);
        EXPECT_EQ(ticketVan("E1", velden), g.opgeslagen);
    }
    // One event for each of the two cases that changed something; the unchanged ones log nothing.
    EXPECT_EQ(ticketVan("E1", "(SELECT count(*) FROM events WHERE ticket_id = t.id AND tekst = '" +
                                  CodeRegel({"bijgewerkt_uit", {{"bron", "import"}}}) + "')"),
              "2");

    // A ticket gone from the desk (archived or deleted) is left alone and not made again.
    sql("DELETE FROM tickets");
    // The mapping row outlives the ticket, so the import finds the id but no ticket for it. The
    // later time rules out that the row is skipped for being too old.
    rij.Bijgewerkt = op(3, 1);
    auto u = ImporteerTickets(*store_, "import", "import", {rij}, true);
    EXPECT_EQ(u.Ongewijzigd, 1);
    EXPECT_EQ(tekst("SELECT count(*) FROM tickets"), "0");
}

TEST_F(TicketImport, ATicketAndItsWritesAreOneWholeSoALaterRunMakesItOnce) {
    // The mapping row is the last write of the transaction, so at this point the ticket, its
    // events and the new caller already exist and all have to be undone.
    sql("CREATE TRIGGER weiger BEFORE INSERT ON extern_import WHEN new.extern_id = 'E2' "
        "BEGIN SELECT RAISE(ABORT, 'extern_import geweigerd'); END");
    const std::vector<ExternTicket> rijen = {{.ExternID = "E1", .Onderwerp = "Goed"},
                                             {.ExternID = "E2", .Onderwerp = "Half", .MelderEmail = "half@x.nl"},
                                             {.ExternID = "E3", .Onderwerp = "Status onbekend", .Status = "onzin"}};
    // The failure of E2 must not end the run: E3 is still tried, and gets its own entry among the
    // errors.
    auto u = ImporteerTickets(*store_, "import", "import", rijen, true);
    EXPECT_EQ(u.Nieuw, 1);
    EXPECT_EQ(u.Mislukt, 2);
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(u.Fouten.size(), 2u);
    EXPECT_EQ(u.Fouten[0].Sleutel, "E2");
    EXPECT_TRUE(u.Fouten[0].Detail.starts_with("extern_import geweigerd")) << u.Fouten[0].Detail;
    EXPECT_EQ(u.Fouten[1].Sleutel, "E3");
    EXPECT_EQ(tekst("SELECT group_concat(onderwerp) FROM tickets"), "Goed");
    EXPECT_EQ(tekst("SELECT count(*) FROM users WHERE email = 'half@x.nl'"), "0") << "its caller went with it";

    sql("DROP TRIGGER weiger");
    auto opnieuw = ImporteerTickets(*store_, "import", "import", rijen, true);
    // E2 left no mapping row, so it is made now; E1 is known and unchanged, and E3 fails as
    // before.
    EXPECT_EQ(opnieuw.Nieuw, 1);
    EXPECT_EQ(opnieuw.Ongewijzigd, 1);
    // The inner select puts the rows in id order before they are joined into one text.
    EXPECT_EQ(tekst("SELECT group_concat(onderwerp, ', ') FROM (SELECT onderwerp FROM tickets ORDER BY id)"),
              "Goed, Half");
}

TEST_F(TicketImport, TwoWritingRunsOfOneFileAtOnceMakeEveryTicketOnce) {
    // A double click: the same small file twice, started together, in many rounds.
    int64_t nieuw = 0, ongewijzigd = 0, mislukt = 0;
    for (int ronde = 0; ronde < 20; ++ronde) {
        // The round is part of the id, as in "4-2", so each round starts with three tickets that
        // neither run has seen.
        std::vector<ExternTicket> rijen;
        for (int i = 0; i < 3; ++i)
            rijen.push_back({.ExternID = std::to_string(ronde) + "-" + std::to_string(i), .Onderwerp = "Ticket"});
        // Neither thread passes the latch before both have reached it, which makes their imports
        // overlap as much as possible.
        std::latch start(2);
        ImportUitkomst a, b;
        // Each thread fills its own result, read only after both joins, so the results need no
        // lock.
        const auto run = [&](ImportUitkomst& u) {
            start.arrive_and_wait();
            u = ImporteerTickets(*store_, "import", "import", rijen, true);
        };
        std::thread eerste(run, std::ref(a)), tweede(run, std::ref(b));
        eerste.join();
        tweede.join();
        nieuw += a.Nieuw + b.Nieuw;
        ongewijzigd += a.Ongewijzigd + b.Ongewijzigd;
        mislukt += a.Mislukt + b.Mislukt;
    }
    EXPECT_EQ(tekst("SELECT count(*) FROM tickets"), "60");
    EXPECT_EQ(tekst("SELECT count(*) FROM extern_import"), "60");
    // Twenty rounds of three tickets, offered twice, make 120 rows: one run makes a ticket and the
    // other counts it as unchanged. A run that loses between its first check and its transaction
    // finds the other's id inside and goes on to bijwerken.
    EXPECT_EQ(nieuw, 60);
    EXPECT_EQ(ongewijzigd, 60);
    EXPECT_EQ(mislukt, 0);
}

TEST_F(TicketImport, AMappingTakenDuringTheWriteRollsTheTicketBack) {
    // As if another run recorded the same ticket between the check and the write.
    sql("CREATE TRIGGER tussendoor AFTER INSERT ON tickets WHEN new.onderwerp = 'Dubbel' "
        "BEGIN INSERT INTO extern_import (bron, extern_id, ticket_id, nummer) VALUES ('import', 'E1', 999, 'X'); END");
    // The trigger fires on the ticket insert, after the check inside the transaction found
    // nothing, so the import's own mapping insert meets a taken key. The trigger's row belongs to
    // the same transaction and disappears with it.
    auto u = ImporteerTickets(*store_, "import", "import", {{.ExternID = "E1", .Onderwerp = "Dubbel"}}, true);
    EXPECT_EQ(u.Nieuw, 0);
    EXPECT_EQ(u.Mislukt, 1);
    EXPECT_EQ(tekst("SELECT count(*) FROM tickets"), "0");
    EXPECT_EQ(tekst("SELECT count(*) FROM extern_import"), "0") << "nothing of the row stays";
}

TEST_F(TicketImport, AnEarlierImportIsKnownByItsNumberSoAReusedIdIsLeftAlone) {
    ExternTicket rij{.ExternID = "E1", .Onderwerp = "Oud", .Aangemaakt = op(1, 2), .Bijgewerkt = op(1, 3)};
    ASSERT_EQ(ImporteerTickets(*store_, "import", "import", {rij}, true).Nieuw, 1);
    const std::string oudID = ticketVan("E1", "t.id");
    // The imported ticket is purged; a new ticket of the desk takes its id again.
    sql("DELETE FROM tickets");
    auto ander = Maak(*store_, NieuwTicket{.Onderwerp = "Iets anders", .Prioriteit = 2, .Kanaal = "portaal"});
    ASSERT_TRUE(ander.has_value()) << ander.error().tekst();
    // The precondition of this test: without the same id, the comparison of numbers would not be
    // exercised.
    ASSERT_EQ(std::to_string(ander->ID), oudID);
    // The old time makes the source's change count as later, so only the number can keep the
    // import away from this ticket.
    sql("UPDATE tickets SET updated_at = '2019-01-01T00:00:00.000Z'");

    // Status, priority and assignee all differ from the stored ticket, so a mistaken update would
    // show in the last check.
    rij.Status = "gesloten";
    rij.Prioriteit = 1;
    rij.ToegewezenEmail = "bram@desk.nl";
    rij.Bijgewerkt = op(3, 1);
    auto u = ImporteerTickets(*store_, "import", "import", {rij}, true);
    EXPECT_EQ(u.Ongewijzigd, 1);
    EXPECT_EQ(u.Bijgewerkt, 0);
    EXPECT_EQ(tekst("SELECT status || '|' || prioriteit || '|' || coalesce(toegewezen_id, '-') FROM tickets"),
              "nieuw|2|-");
}

}  // namespace
}  // namespace orvanta::store
