/*
 * Runs the index against a test database and mostly reads the rows back with SQL, so that the
 * stored text itself is checked. ticket() makes a ticket with one public reply and one internal
 * note, which lets a test see that the first is kept and the second left out. Outdated and
 * orphaned rows are planted with plain SQL, since the indexing functions would not write them. The
 * rebuild tests count on a new store not yet carrying the current index version.
 */
#include "ai/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::ai {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Index : public store::test::StoreTest {
  protected:
    // Makes the ticket, adds its comments and changes the status last. It does not call the index,
    // so a test indexes or plants rows itself.
    store::Ticket ticket(const std::string& onderwerp, const std::string& status,
                         const std::string& melder = "Piet Klant", const std::string& email = "piet@klant.nl") {
        store::NieuwTicket n;
        n.Soort = "vraag";
        n.Onderwerp = onderwerp;
        // The caller's name is put in the description so that the anonymising has something to
        // replace.
        n.Beschrijving = "De printer van " + melder + " geeft storing.";
        n.MelderNaam = melder;
        n.MelderEmail = email;
        auto t = store::Maak(*store_, n);
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        // EXPECT does not end the function, so this return keeps a failed creation from being
        // dereferenced below.
        if (!t) return {};
        EXPECT_TRUE(store::VoegComment(*store_, t->ID, 0, "Agent Anja", "Heb je hem herstart?", false));
        EXPECT_TRUE(store::VoegComment(*store_, t->ID, 0, "Collega Kees", "geheime notitie over Piet", true));
        if (status != "nieuw") {
            EXPECT_TRUE(store::Wijzig(*store_, t->ID, 0, store::Wijziging{.Status = status}));
        }
        // Read again because IndexeerTicket goes by the status in the object, and `t` still holds
        // the one from before the change.
        return store::HaalID(*store_, t->ID).value_or(store::Ticket{});
    }
    // Gives "(geen)" when there is no row, which keeps a missing row apart from an empty text. The
    // table name is joined into the statement because SQL cannot bind one as a parameter.
    std::string tekst(int64_t id, std::string_view tabel = "ticket_tekst") {
        auto r = store_->Schrijf([&](sqlite::Database& db) {
            return db.queryText("SELECT tekst FROM " + std::string(tabel) + " WHERE ticket_id = ?", id);
        });
        return r.value_or("(geen)");
    }
    // A failed query gives -1, which no real count can equal.
    int64_t rijen() {
        return store_->Schrijf([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM ticket_tekst"); })
            .value_or(-1);
    }
};

TEST_F(Index, SolvedTicketsAreIndexedWithoutNotesOrNames) {
    for (const char* status : {"opgelost", "gesloten", "wacht", "in_behandeling"}) {
        const store::Ticket t = ticket(std::string("Printer ") + status, status);
        ASSERT_TRUE(IndexeerTicket(*store_, t).has_value());
        const bool opgelost = std::string_view(status) == "opgelost" || std::string_view(status) == "gesloten";
        if (!opgelost) {
            // Indexing an unsolved ticket succeeds but writes nothing.
            EXPECT_EQ(tekst(t.ID), "(geen)") << status;
            continue;
        }
        // The whole text is compared: the caller has become "[naam]", the public reply comes last,
        // and neither the note nor an author's name appears.
        EXPECT_EQ(tekst(t.ID), std::string("Printer ") + status +
                                   "\n\nDe printer van [naam] geeft storing.\n\nHeb je hem herstart?");
    }
}

// The re-index covers every solved ticket, also beyond the first 300 of a status.
TEST_F(Index, ReindexCoversEverySolvedTicket) {
    // Makes 310 tickets in one statement, numbered X-1 to X-310, enough to pass the limit of 300.
    sql("INSERT INTO tickets (nummer, soort, onderwerp, beschrijving, status) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 310) "
        "SELECT 'X-' || i, 'vraag', 'Onderwerp ' || i, 'tekst', 'opgelost' FROM n");
    ticket("Gesloten", "gesloten");
    ticket("Loopt nog", "in_behandeling");
    auto n = HerindexeerTickets(*store_);
    ASSERT_TRUE(n.has_value()) << n.error().tekst();
    // 310 resolved plus 1 closed; the ticket still in progress is not counted.
    EXPECT_EQ(*n, 311);
    EXPECT_EQ(rijen(), 311);
}

TEST_F(Index, StartupRebuildRunsOnceAndDropsStaleRows) {
    const store::Ticket goed = ticket("Oud formaat", "opgelost");
    const store::Ticket heropend = ticket("Heropend", "opgelost");
    // Rows of the old format: with the internal note in them, and a row of a ticket reopened since.
    sql("INSERT INTO ticket_tekst (ticket_id, tekst, categorie, opgelost_op) VALUES (" + std::to_string(goed.ID) +
        ", 'oud met geheime notitie', 'IT', '2025-01-01T00:00:00.000Z'), (" + std::to_string(heropend.ID) +
        ", 'oud', NULL, NULL), (99999, 'weg', NULL, NULL)");
    // Reopened after its row was planted, so the rebuild finds a row whose ticket exists but is no
    // longer solved.
    ASSERT_TRUE(store::Wijzig(*store_, heropend.ID, 0, store::Wijziging{.Status = "in_behandeling"}));
    // Row 500 gets an archived ticket below; row 501 gets none and must disappear.
    sql("INSERT INTO ticket_tekst_archief (ticket_id, tekst, categorie, opgelost_op) VALUES "
        "(500, 'oud archief', 'Facilitair', '2024-05-01T00:00:00.000Z'), (501, 'zonder ticket', NULL, NULL)");
    sql("INSERT INTO tickets_archief (id, nummer, soort, onderwerp, beschrijving, melder_naam, status, "
        "gearchiveerd_op) "
        "VALUES (500, 'A-1', 'vraag', 'Archief', 'Van Ria Rood', 'Ria Rood', 'gesloten', '2025-01-01')");
    // The second comment is an internal note, so "notitie" must be missing from the rebuilt text.
    sql("INSERT INTO comments_archief (id, ticket_id, auteur, tekst, intern) VALUES "
        "(1, 500, 'Agent Anja', 'Opgelost', 0), (2, 500, 'Kees', 'notitie', 1)");

    // Only the ticket still solved and archived ticket 500 count; the rows of the reopened ticket,
    // 99999 and 501 are dropped.
    EXPECT_EQ(WerkIndexBij(*store_), 2);
    EXPECT_EQ(store_->Instelling("ticket_index_versie"), "2");
    EXPECT_THAT(tekst(goed.ID), Not(HasSubstr("notitie")));
    EXPECT_EQ(tekst(heropend.ID), "(geen)");
    EXPECT_EQ(tekst(99999), "(geen)");
    EXPECT_EQ(tekst(500, "ticket_tekst_archief"), "Archief\n\nVan [naam]\n\nOpgelost");
    EXPECT_EQ(tekst(501, "ticket_tekst_archief"), "(geen)");
    // The archived row keeps its category and date: the rebuild replaces its text alone.
    auto categorie = store_->Schrijf([](sqlite::Database& db) {
        return db.queryText("SELECT categorie || ' ' || opgelost_op FROM ticket_tekst_archief WHERE ticket_id = 500");
    });
    EXPECT_EQ(categorie.value_or(""), "Facilitair 2024-05-01T00:00:00.000Z");

    // A second start rebuilds nothing.
    sql("UPDATE ticket_tekst SET tekst = 'ongemoeid'");
    EXPECT_EQ(WerkIndexBij(*store_), 0);
    // Any rewriting would have replaced this marker with the ticket's real text.
    EXPECT_EQ(tekst(goed.ID), "ongemoeid");
}

// The rebuild runs after ready and a stop ends it: the version stays unset, so the next start tries again.
TEST_F(Index, AStoppedRebuildIsDoneAgainAtTheNextStart) {
    const store::Ticket t = ticket("Oud formaat", "opgelost");
    sql("INSERT INTO ticket_tekst (ticket_id, tekst, categorie, opgelost_op) VALUES (" + std::to_string(t.ID) +
        ", 'oud met geheime notitie', 'IT', '2025-01-01T00:00:00.000Z')");
    ASSERT_TRUE(IndexMoetBij(*store_));
    std::stop_source stop;
    // Requested before the rebuild begins, so its first check ends it before any row is touched.
    stop.request_stop();
    EXPECT_EQ(WerkIndexBij(*store_, stop.get_token()), 0);
    EXPECT_TRUE(IndexMoetBij(*store_));
    EXPECT_EQ(tekst(t.ID), "oud met geheime notitie");
    // The default token can never signal a stop, so this run completes and records the version.
    EXPECT_EQ(WerkIndexBij(*store_), 1);
    EXPECT_FALSE(IndexMoetBij(*store_));
}

TEST_F(Index, SearchLeavesOutSystemAddresses) {
    const store::Ticket klant = ticket("Printer kapot", "opgelost");
    const store::Ticket systeem = ticket("Printer melding", "opgelost", "Monitor", "monitor@desk.nl");
    // Both tickets are indexed before the address becomes a system address, so it is the search
    // that must leave one out, not the indexing.
    for (const auto& t : {klant, systeem}) ASSERT_TRUE(IndexeerTicket(*store_, t).has_value());
    // The user has the same address as the second ticket's caller; that is what links the mark to
    // the ticket.
    auto id = store::MaakGebruiker(*store_, "Monitor", "monitor@desk.nl", "melder", "");
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(store::ZetSysteemadres(*store_, *id, true));
    // Room for three results, so a single one is due to the filter and not to the limit.
    const auto bronnen = ZoekTickets(*store_, "printer", 3);
    ASSERT_EQ(bronnen.size(), 1u);
    EXPECT_THAT(bronnen[0].Tekst, HasSubstr("Printer kapot"));
    EXPECT_EQ(bronnen[0].Herkomst, "eerder opgelost ticket");
    EXPECT_TRUE(ZoekTickets(*store_, "onvindbaarwoord", 3).empty());
}

}  // namespace
}  // namespace orvanta::ai
