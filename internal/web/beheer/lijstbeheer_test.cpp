/*
 * Tests the list parser as a plain function and the handlers through posted requests, after which
 * the lists are read back from the store. The fixture posts as beheerder_ and checks the redirect
 * of each category action, which leaves the tests to compare names and their order. The import
 * tests follow the redirect and read the counts from the page. Steps within a test build on the
 * rows that earlier steps left, so their order matters.
 */
#include "web/beheer/lijstbeheer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/categorieen.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Compares the area's whole route table, so a new route or a changed guard fails here until the
// expected list is changed too.
TEST(RouteTable, ReferenceListsArea) {
    using enum Bewaking;
    test::RouteLijst verwacht = {
        {"POST /instellingen/categorie", agent},
        {"POST /instellingen/locatie", agent},
        {"POST /instellingen/locaties/import", agent},
    };
    EXPECT_EQ(test::routesVan(routesLijstbeheer), verwacht);
}

// The input is printed on failure, as the cases have no names of their own. In "Utrecht;3" the
// second column must not end up in the name.
TEST(LocatieNamen, LinesOfAListFile) {
    struct Geval {
        std::string tekst;
        std::vector<std::string> namen;
    } gevallen[] = {
        {"Utrecht;3\n\"Den Haag\"\n", {"Utrecht", "Den Haag"}},
        {"\xEF\xBB\xBFUtrecht;3\r\n\r\n  \"Den Haag\"\r\n", {"Utrecht", "Den Haag"}},  // BOM, CRLF, blank line
        {";;,Zwolle,Kampen\n", {"Zwolle"}},  // the first field with text counts
        {"'Assen'\n\"'Emmen'\"", {"Assen", "Emmen"}},
        {";,;\n  \n", {}},  // separators only: no name
        {"\"\";x\n", {}},   // a field of quotes alone is empty once they are gone
    };
    for (const auto& g : gevallen) EXPECT_EQ(locatieNamen(g.tekst), g.namen) << g.tekst;
}

class LijstbeheerTest : public test::BeheerTest {
  protected:
    // Keeps the store's order, which is what the tests of moving and adding compare.
    std::vector<std::string> categorieen() {
        std::vector<std::string> namen;
        const auto lijst = store::LijstAlleCategorieen(*db_).value();
        for (const auto& c : lijst) namen.push_back(c.Naam);
        return namen;
    }
    std::vector<std::string> locaties() {
        std::vector<std::string> namen;
        const auto lijst = store::LijstAlleLocaties(*db_).value();
        for (const auto& l : lijst) namen.push_back(l.Naam);
        return namen;
    }
    // Gives the first match when a name occurs twice and 0 when it is absent, so look up a name
    // while it is still unique.
    int64_t categorieID(std::string_view naam) {
        const auto lijst = store::LijstAlleCategorieen(*db_).value();
        for (const auto& c : lijst)
            if (c.Naam == naam) return c.ID;
        return 0;
    }
    // The answer is the same for an action that changes nothing, such as a blank name. Whether
    // something changed must therefore be checked on the list afterwards.
    void categorie(std::vector<std::pair<std::string, std::string>> velden) {
        auto a = formulier("/instellingen/categorie", std::move(velden), beheerder_);
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=opgeslagen#categorieen");
    }
};

TEST_F(LijstbeheerTest, CategoriesAddRenameMoveDelete) {
    // Starts from an empty table, so that the exact lists below hold whatever rows the fixture
    // begins with.
    sql("DELETE FROM categories");
    categorie({{"actie", "nieuw"}, {"naam", "  Hardware "}});
    categorie({{"actie", "nieuw"}, {"naam", "Software"}});
    categorie({{"actie", "nieuw"}, {"naam", "   "}});  // adds nothing
    categorie({{"actie", "nieuw"}, {"naam", "Netwerk"}});
    EXPECT_THAT(categorieen(), ElementsAre("Hardware", "Netwerk", "Software"));  // all at position 0: by name

    // Kept as a number, because the entry is renamed further on and could then no longer be found
    // by this name.
    const std::string software = std::to_string(categorieID("Software"));
    categorie({{"actie", "omhoog"}, {"id", software}});
    EXPECT_THAT(categorieen(), ElementsAre("Hardware", "Software", "Netwerk"));
    // All three entries began at position 0, where swapping two equal numbers would move nothing.
    // The move must therefore have given each entry a position of its own.
    EXPECT_EQ(tel("SELECT count(DISTINCT volgorde) FROM categories"), 3);
    categorie({{"actie", "omlaag"}, {"id", std::to_string(categorieID("Netwerk"))}});  // already last
    categorie({{"actie", "omhoog"}, {"id", "x"}});                                     // no such entry
    EXPECT_THAT(categorieen(), ElementsAre("Hardware", "Software", "Netwerk"));
    categorie({{"actie", "nieuw"}, {"naam", "Hardware"}});  // a name twice is allowed, added last
    EXPECT_THAT(categorieen(), ElementsAre("Hardware", "Software", "Netwerk", "Hardware"));

    // The spaces around the name are trimmed, and the apostrophe must come through the store
    // unharmed.
    categorie({{"actie", "hernoem"}, {"id", software}, {"naam", " Programma's "}});
    categorie({{"actie", "hernoem"}, {"id", software}, {"naam", ""}});  // changes nothing
    // Ties a ticket to the category before it is deleted, to show that deletion goes through and
    // the ticket loses its category. The coalesce below turns the resulting NULL into 0.
    auto t = ticket({.CategorieID = categorieID("Programma's")});
    categorie({{"actie", "verwijder"}, {"id", software}});
    EXPECT_THAT(categorieen(), ElementsAre("Hardware", "Netwerk", "Hardware"));
    EXPECT_EQ(tel("SELECT coalesce(categorie_id, 0) FROM tickets WHERE id = " + std::to_string(t.ID)), 0);
}

// An agent session passes the route guard and is refused by the handler itself, hence the
// handler's own text in the body. The import path answers 403 to a plain form post as well, since
// the right is checked before the content type.
TEST_F(LijstbeheerTest, RefusalsAndUnreadableBodies) {
    std::string agent = sessie("Ab Agent", "ab@example.nl", "agent");
    for (std::string_view pad : {"/instellingen/categorie", "/instellingen/locatie", "/instellingen/locaties/import"}) {
        auto a = formulier(std::string(pad), {{"actie", "nieuw"}, {"naam", "X"}}, agent);
        EXPECT_EQ(a.status, 403) << pad;
        EXPECT_EQ(a.body, "Je mag dit niet beheren.\n") << pad;
    }
    // A form post is no list upload.
    auto a = formulier("/instellingen/locaties/import", {{"plak", "Utrecht"}}, beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?fout=import#locaties");
    // Empty, so the pasted "Utrecht" of the refused post was not stored.
    EXPECT_THAT(locaties(), ElementsAre());
}

// The settings page's notice of an import's outcome, which comes once after the post.
std::string klaar(std::string_view uitslag) {
    return "<div class=\"melding goed\" role=\"status\">Import klaar: " + std::string(uitslag) + ".</div>";
}

TEST_F(LijstbeheerTest, LocationImportTwice) {
    sql("DELETE FROM locations");
    const Bestanden lijst = {{"lijst", "locaties.csv", "\xEF\xBB\xBFUtrecht;3\r\n\r\n\"Den Haag\"\r\n"}};
    auto a = upload("/instellingen/locaties/import", lijst, {}, beheerder_);
    EXPECT_EQ(a.status, 303);
    // Only the start is compared, since the value of bericht is not fixed.
    EXPECT_TRUE(std::string(a.headers.Get("Location")).starts_with("/instellingen?melding=locaties&bericht="));
    EXPECT_THAT(volg(a, beheerder_), HasSubstr(klaar("2 toegevoegd, 0 bestonden al")));
    a = upload("/instellingen/locaties/import", lijst, {}, beheerder_);
    // The same file again adds nothing: both names are found and counted as present.
    EXPECT_THAT(volg(a, beheerder_), HasSubstr(klaar("0 toegevoegd, 2 bestonden al")));
    // The file has Utrecht first, but entries at the same position are listed by name.
    EXPECT_THAT(locaties(), ElementsAre("Den Haag", "Utrecht"));

    // A moved list keeps its numbers; imports come first at position 0. Names match
    // case-insensitively, also within one import.
    sql("UPDATE locations SET volgorde = 1");
    // The file holds only white space, so the pasted text counts. "Zwolle" is new, "UTRECHT"
    // matches the stored Utrecht and "zwolle" the name just added: 1 added, 2 present.
    a = upload("/instellingen/locaties/import", {{"lijst", "leeg.txt", " \r\n"}},
               test::V({{"plak", "Zwolle\nUTRECHT\nzwolle"}}), beheerder_);
    EXPECT_THAT(volg(a, beheerder_), HasSubstr(klaar("1 toegevoegd, 2 bestonden al")));
    // Zwolle would be last by name, but its position 0 comes before the 1 of the other two.
    EXPECT_THAT(locaties(), ElementsAre("Zwolle", "Den Haag", "Utrecht"));
    // No file and no text is an import of nothing, not an error.
    a = upload("/instellingen/locaties/import", {}, test::V({{"plak", ""}}), beheerder_);
    EXPECT_THAT(volg(a, beheerder_), HasSubstr(klaar("0 toegevoegd, 0 bestonden al")));
}

TEST_F(LijstbeheerTest, ListOverTheCapIsRefusedWhole) {
    sql("DELETE FROM locations");
    // A few long lines: exactly at the cap is read whole, one byte more is refused whole.
    std::string lijst;
    // Each line is 9 characters, 1,048,576 times "x" and a line break, 1,048,586 bytes in all;
    // three of them make 3,145,758.
    for (int i = 0; i < 3; ++i) lijst += "Locatie " + std::to_string(i) + std::string(1 << 20, 'x') + "\n";
    // Fills up to the cap exactly: 4,194,304 - 3,145,758 leaves 1,048,546 bytes, 7 of them for
    // "Laatste". There is no line break at the end, so a cut would show in this name.
    lijst += "Laatste" + std::string(kMaxLocatieLijst - lijst.size() - 7, 'x');
    ASSERT_EQ(lijst.size(), kMaxLocatieLijst);

    auto a = upload("/instellingen/locaties/import", {{"lijst", "groot.txt", lijst + "y"}}, {}, beheerder_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?fout=lijstgroot#locaties");
    // Not even the complete lines before the cap may have been stored.
    EXPECT_EQ(tel("SELECT count(*) FROM locations"), 0);

    a = upload("/instellingen/locaties/import", {{"lijst", "precies.txt", lijst}}, {}, beheerder_);
    EXPECT_THAT(volg(a, beheerder_), HasSubstr(klaar("4 toegevoegd, 0 bestonden al")));
    // The last name must have its full length of 1,048,546; the 10 stands for the 9 characters and
    // the line break of each earlier line.
    EXPECT_EQ(tel("SELECT length(naam) FROM locations WHERE naam LIKE 'Laatste%'"),
              static_cast<int64_t>(kMaxLocatieLijst - 3 * ((1 << 20) + 10)));
}

}  // namespace
}  // namespace orvanta::web
