/*
 * Checks how free text is cut into search words and how the three lookups select, rank and limit
 * their hits. The word cutting runs as a table of texts without a store. The lookups run against
 * the fixture's store, where each test first writes rows that differ in one respect, such as
 * status, deletion, publication or the place of the word, and then checks the order of the ids.
 * Ticket columns and problems are written directly, so that a test can set just the state it
 * needs.
 */
#include <gtest/gtest.h>

#include "store/kennis.h"
#include "store/store.h"
#include "store/tickettest.h"

namespace orvanta::store {
namespace {

using test::TicketTest;
using Woorden = std::vector<std::string>;

TEST(Zoekwoorden, UitEenVrijeTekst) {
    struct Geval {
        const char* tekst;
        Woorden verwacht;
    };
    // The last case reaches the limit: "een" is a stop word and takes no place, "twee" to
    // "dertien" are the twelve, and "veertien" is never read.
    const Geval gevallen[] = {
        {"De printer werkt niet en de printer is KAPOT", {"printer", "kapot"}},
        {"het is op de", {}},                             // only stop words and short words
        {"doesn't work", {"doesn", "work"}},              // an apostrophe splits, "t" drops
        {"Café déjà-vu ÉLAN", {"café", "déjà", "élan"}},  // Unicode letters, full lower case
        {"T-2026-000041", {"2026", "000041"}},            // a ticket number cut at its separators
        {"één twee", {"één", "twee"}},                    // length in characters, not bytes
        {"a1 b22 c333", {"b22", "c333"}},
        {"wij hebben een doesnt cant probleem", {"probleem"}},
        {"een twee drie vier vijf zes zeven acht negen tien elf twaalf dertien veertien",
         {"twee", "drie", "vier", "vijf", "zes", "zeven", "acht", "negen", "tien", "elf", "twaalf", "dertien"}},
    };
    for (const auto& g : gevallen) {
        // All cases fail on the same line below; the trace tells which text it was.
        SCOPED_TRACE(g.tekst);
        EXPECT_EQ(zoekwoorden(g.tekst), g.verwacht);
    }
    // The quote inside the second word is dropped, so the term stays one quoted string.
    EXPECT_EQ(ftsOf({"printer", "ka\"pot"}), "\"printer\"* OR \"kapot\"*");
}

TEST_F(TicketTest, VergelijkbareTickets) {
    auto open = maak("Printer op de tweede verdieping geeft storing");
    auto opgelost = maak("Printer printer printer storing");
    // Solved only after creation, so that it differs from the first ticket in status as well as in
    // its repeated "printer".
    zetKolom(opgelost.ID, "status = 'opgelost'");
    auto ander = maak("Wachtwoord vergeten");
    auto weg = maak("Printer storing in de prullenbak");
    zetKolom(weg.ID, "verwijderd_op = '2026-03-01T00:00:00.000Z'");
    // The subject holds neither search word, so this ticket can be found only through its
    // description.
    zetKolom(ander.ID, "beschrijving = 'de printerdriver ontbreekt', melder_naam = 'Mel'");

    auto t = store::VergelijkbareTickets(*store_, "printer storing", 8).value();
    // The fourth ticket has both words in its subject and is left out only because verwijderd_op
    // is set.
    ASSERT_EQ(t.size(), 3u);
    // The resolved ticket matches better, but the added 2.0 puts it after the open one.
    EXPECT_EQ(t[0].ID, open.ID);
    EXPECT_EQ(t[2].ID, opgelost.ID);
    EXPECT_EQ(t[1].ID, ander.ID);  // "printer" as the beginning of "printerdriver"
    EXPECT_EQ(t[1].Melder, "Mel");
    EXPECT_EQ(t[1].Fragment, "de printerdriver ontbreekt");
    EXPECT_EQ(t[0].Nummer, open.Nummer);
    EXPECT_EQ(t[0].Status, "nieuw");
    EXPECT_EQ(t[0].Datum, open.CreatedAt);

    EXPECT_EQ(store::VergelijkbareTickets(*store_, "printer storing", 1).value().size(), 1u);
    EXPECT_TRUE(store::VergelijkbareTickets(*store_, "printer storing", 0).value().empty());
    // A negative maximum lifts the limit: the same three as with 8.
    EXPECT_EQ(store::VergelijkbareTickets(*store_, "printer storing", -1).value().size(), 3u);
    // Only stop words remain, which is an empty success and not an error.
    EXPECT_TRUE(store::VergelijkbareTickets(*store_, "de en het", 8).value().empty());
    // A number typed in the text finds the ticket through its number column.
    auto opNummer = store::VergelijkbareTickets(*store_, "zie ticket " + ander.Nummer.substr(5), 8).value();
    // Of a number like T-2026-000041, substr(5) leaves "6-000041": the "6" is too short and only
    // "000041" is searched. With the whole year in the text, other tickets of that year would
    // match as well.
    ASSERT_EQ(opNummer.size(), 1u);
    EXPECT_EQ(opNummer[0].ID, ander.ID);
}

TEST_F(TicketTest, VergelijkbareKennisEnProblemen) {
    const int64_t vpn =
        store::BewaarKennis(*store_, 0, "VPN verbinding herstellen", "Start de client opnieuw", 0, true).value();
    // Has the search word in its title, so only the publication flag keeps it out.
    store::BewaarKennis(*store_, 0, "VPN intern", "concept", 0, false).value();
    // Puts "vpn" after the 200 x's, beyond the 160 characters of the fragment: the article is
    // still found, and its fragment is the start of the text, not the part around the hit.
    const int64_t lang = store::BewaarKennis(*store_, 0, "Printer", std::string(200, 'x') + " vpn", 0, true).value();
    auto k = store::VergelijkbareKennis(*store_, "vpn", 5).value();
    ASSERT_EQ(k.size(), 2u);  // the unpublished one never
    EXPECT_EQ(k[0].ID, vpn);  // the title weighs three times
    EXPECT_EQ(k[1].ID, lang);
    EXPECT_EQ(k[1].Fragment.size(), 160u);
    EXPECT_EQ(k[0].Nummer, "");

    auto probleem = [&](const std::string& titel, const std::string& status, const std::string& beschrijving,
                        const std::string& workaround) {
        // Every problem gets "netwerkkaart" as its solution and nowhere else, so a search for that
        // word shows whether the solution is read.
        return store_->Schrijf([&](sqlite::Database& db) {
            (void)db.run(
                "INSERT INTO problems (titel, status, beschrijving, workaround, oorzaak, oplossing) "
                "VALUES (?, ?, ?, ?, 'oorzaak', 'netwerkkaart')",
                titel, status, beschrijving, workaround);
            return db.lastInsertId();
        });
    };
    // Both title words count 2, while "netwerkkaart" is not found in "netwerk". Its status alone
    // puts it behind the problem that scores 1.
    const int64_t opgelost = probleem("Netwerk printer VPN", "opgelost", "", "");
    // Matches only in its description; the long workaround is there to test the cut of the
    // fragment.
    const int64_t open = probleem("Traag", "open", "printer hapert", std::string(200, 'w'));
    const int64_t bekend = probleem("Printer VPN", "bekend", "", "herstart");
    // Contains none of the words, scores 0 and is dropped, which leaves three hits.
    probleem("Los", "open", "niets", "");
    auto p = store::VergelijkbareProblemen(*store_, "printer vpn netwerkkaart", 5).value();
    ASSERT_EQ(p.size(), 3u);
    // Unsolved first (bekend scores 4, open 1), the solved one with 5 last; the solution never counts.
    EXPECT_EQ(p[0].ID, bekend);
    EXPECT_EQ(p[1].ID, open);
    EXPECT_EQ(p[2].ID, opgelost);
    EXPECT_EQ(p[0].Fragment, "herstart");
    EXPECT_EQ(p[1].Fragment, std::string(160, 'w'));
    EXPECT_EQ(p[0].Status, "bekend");
    EXPECT_EQ(store::VergelijkbareProblemen(*store_, "printer vpn", 1).value().size(), 1u);
    EXPECT_TRUE(store::VergelijkbareProblemen(*store_, "printer", 0).value().empty());
}

}  // namespace
}  // namespace orvanta::store
