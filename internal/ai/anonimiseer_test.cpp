/*
 * Checks that personal data in a text is replaced by placeholders and that ordinary look-alikes
 * stay as they are. Most tests use a fixture with a store, because user names, the ticket number
 * format and the existing tickets are read from there. They first fill the store and then compare
 * whole output strings, so a character lost or added around a placeholder also fails. Only the
 * eleven test runs without a store.
 */
#include "ai/anonimiseer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::ai {
namespace {

class Anonimiseren : public store::test::StoreTest {
  protected:
    void gebruiker(const std::string& naam, const std::string& email) {
        auto id = store::MaakGebruiker(*store_, naam, email, "melder", "");
        // A failed ASSERT leaves only this helper; the test itself carries on and is marked as
        // failed.
        ASSERT_TRUE(id.has_value()) << id.error().tekst();
    }
    // The number of a new ticket in the current format.
    std::string ticketNummer() {
        store::NieuwTicket n;
        n.Onderwerp = "Printer";
        auto t = store::Maak(*store_, n);
        // EXPECT instead of ASSERT, which cannot be used in a function that returns a value; on
        // failure the number is empty.
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        return t ? t->Nummer : "";
    }
};

TEST(GeldigBSN, ElevenTest) {
    EXPECT_TRUE(geldigBSN("111222333"));   // 9+8+7+12+10+8+9+6-3 = 66
    EXPECT_FALSE(geldigBSN("123456789"));  // 147
    // Zero is a multiple of 11 too, so this needs its own refusal. The next case fails on its
    // length of eight.
    EXPECT_FALSE(geldigBSN("000000000"));  // 0
    EXPECT_FALSE(geldigBSN("11122233"));
}

TEST_F(Anonimiseren, PersonalDataBecomesPlaceholders) {
    gebruiker("Jan", "jan@x.nl");
    gebruiker("Jan Jansen", "jj@x.nl");
    // Two characters is below the minimum of three, so "Ed" has to stay in the text.
    gebruiker("Ed", "ed@x.nl");
    // Full of characters with a meaning in patterns; the "AxB." case below shows that the dot
    // matches only a dot.
    gebruiker("A.B. (Bert) de Vries", "bert@x.nl");
    gebruiker("José", "jose@x.nl");
    gebruiker("Zoë", "zoe@x.nl");
    gebruiker("Çelik", "celik@x.nl");
    struct Geval {
        std::string in, uit;
    } gevallen[] = {
        {"Mail piet.p@voorbeeld.nl of bel 06-12345678.", "Mail [email] of bel [telefoon]."},
        {"Vast: +31 20 1234567, 0031 6 12345678", "Vast: [telefoon], [telefoon]"},
        {"Rekening NL91ABNA0417164300 graag", "Rekening [rekening] graag"},
        {"BSN 111222333, niet 123456789", "BSN [bsn], niet 123456789"},
        {"Zie ABC-2025-000123.", "Zie [ticket]."},
        {"Jan Jansen en Jan belden; Ed niet.", "[naam] en [naam] belden; Ed niet."},
        {"JAN JANSEN belde", "[naam] belde"},
        {"Janneke en Jansen", "Janneke en Jansen"},
        {"Groet, A.B. (Bert) de Vries!", "Groet, [naam]!"},
        {"AxB. (Bert) de Vries", "AxB. (Bert) de Vries"},
        {"José, JOSÉ en josé_x en Josée", "[naam], [naam] en josé_x en Josée"},
        {"Zoë belde; Zoëlla niet; (zoë)", "[naam] belde; Zoëlla niet; ([naam])"},
        {"Çelik en Çeliker", "[naam] en Çeliker"},
        {"Klant Mélanie Dubois meldde", "Klant [naam] meldde"},
        {"[verwijderd] en Bo", "[verwijderd] en Bo"},
    };
    // Of these extra names only the first takes effect, after trimming: "[verwijderd]" is no name
    // and "Bo" is too short.
    for (const auto& g : gevallen)
        EXPECT_EQ(Anonimiseer(*store_, g.in, {" Mélanie Dubois ", "[verwijderd]", "Bo"}), g.uit) << g.in;
}

// Ticket numbers follow the desk's own format, whatever it is.
TEST_F(Anonimiseren, TicketNumbersInTheConfiguredFormat) {
    // "#T" begins with a character that is not part of a word, so its pattern may not ask for a
    // word boundary in front: between a space and "#" there is none.
    struct Geval {
        std::string prefix, datum, lengte, scheiding, nummer;
    } gevallen[] = {
        {"SD", "jaar", "6", "-", "SD-2026-000123"},
        {"HD", "dag", "4", "geen", "HD202603020042"},
        {"#T", "geen", "5", "-", "#T-00042"},
        {"", "geen", "8", "-", "00000001"},  // the desk's first ticket in that format
    };
    for (const auto& g : gevallen) {
        ASSERT_TRUE(store_->ZetInstelling("nummer_prefix", g.prefix));
        ASSERT_TRUE(store_->ZetInstelling("nummer_datum", g.datum));
        ASSERT_TRUE(store_->ZetInstelling("nummer_lengte", g.lengte));
        ASSERT_TRUE(store_->ZetInstelling("nummer_scheiding", g.scheiding));
        // With a prefix the format alone is enough and no ticket is needed. Without one the number
        // must belong to a ticket, so one is made first.
        if (g.prefix.empty()) {
            ASSERT_EQ(ticketNummer(), g.nummer);
        }
        EXPECT_EQ(Anonimiseer(*store_, "Over " + g.nummer + ": klaar", {}), "Over [ticket]: klaar") << g.nummer;
    }
}

// Without a prefix the desk's format ("2026-000001") fits order and invoice numbers as
// well: only a number that a ticket of this desk has is hidden or stops a draft.
TEST_F(Anonimiseren, WithoutAPrefixOnlyExistingTicketNumbersCount) {
    const std::string echt = ticketNummer();  // the default format: year, six digits
    // Keeps the year and the hyphen, so "2026-000001" becomes "2026-999999": right in form, but no
    // ticket has it.
    const std::string ander = echt.substr(0, 5) + "999999";
    struct Geval {
        std::string in, uit;
        bool ticket;
    } gevallen[] = {
        {"Bestelling 2025-123456 is verzonden.", "Bestelling 2025-123456 is verzonden.", false},
        {"Factuur " + ander + " volgt.", "Factuur " + ander + " volgt.", false},
        {"Zie " + echt + " en order 2025-123456.", "Zie [ticket] en order 2025-123456.", true},
        {"Order 2025-123456, " + echt + ".", "Order 2025-123456, [ticket].", true},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(Anonimiseer(*store_, g.in, {}), g.uit) << g.in;
        // Detection has to agree with replacement, also when a real number follows a look-alike in
        // the same text.
        EXPECT_EQ(ZoekPersoonsgegevens(*store_, g.in).ticket, g.ticket) << g.in;
    }
}

TEST_F(Anonimiseren, UserNamesLongestFirst) {
    gebruiker("Jo", "jo@x.nl");
    gebruiker("Anna", "anna@x.nl");
    gebruiker("  Anna de Boer ", "adb@x.nl");
    // "Jo" is too short and drops out, the spaces around "Anna de Boer" are trimmed, and its 12
    // bytes go before the 4 of "Anna".
    EXPECT_THAT(gebruikerNamen(*store_), ::testing::ElementsAre("Anna de Boer", "Anna"));
}

}  // namespace
}  // namespace orvanta::ai
