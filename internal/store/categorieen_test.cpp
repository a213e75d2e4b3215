/*
 * Exercises the category and location functions on the fixture's store, which already holds the
 * default categories when a test starts. Changes go through the public functions, while `sql`,
 * `tel` and `tekst` reach the tables directly to set up a state or check what was stored. Steps
 * within a test build on each other, so the expected positions and counts depend on every earlier
 * call in it.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/categorieen.h"
#include "store/store.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

std::vector<std::string> namen(const Uitkomst<std::vector<Categorie>>& lijst) {
    std::vector<std::string> uit;
    for (const auto& c : lijst.value()) uit.push_back(c.Naam);
    return uit;
}

std::vector<std::string> namen(const Uitkomst<std::vector<Locatie>>& lijst) {
    std::vector<std::string> uit;
    for (const auto& l : lijst.value()) uit.push_back(l.Naam);
    return uit;
}

TEST_F(GegevensTest, StandaardCategorieen) {
    // Alphabetical, unlike the order in which the defaults are inserted, because all of them have
    // position 0.
    EXPECT_EQ(namen(store::LijstCategorieen(*store_)),
              (std::vector<std::string>{"Account & toegang", "Beveiliging", "E-mail", "Hardware", "Netwerk & internet",
                                        "Overig", "Software", "Telefoon & printen", "Werkplek & faciliteiten"}));
    // Seeding inserts only a name, so this value is filled in by the table.
    EXPECT_EQ(store::LijstCategorieen(*store_).value()[0].Soort, "it");
    // Not inserted again while one category exists; all again once none is left.
    sql("DELETE FROM categories WHERE naam <> 'Overig'");
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tel("SELECT count(*) FROM categories"), 1);
    sql("DELETE FROM categories");
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tel("SELECT count(*) FROM categories"), 9);
}

TEST_F(GegevensTest, VolgordeVanCategorieen) {
    int64_t software = tel("SELECT id FROM categories WHERE naam = 'Software'");
    int64_t email = tel("SELECT id FROM categories WHERE naam = 'E-mail'");
    ASSERT_TRUE(store::ZetCategorieActief(*store_, software, false));
    // Nine defaults less the inactive Software.
    EXPECT_EQ(store::LijstCategorieen(*store_).value().size(), 8u);
    // A new entry in a never-reordered list takes its alphabetical place.
    ASSERT_TRUE(store::MaakCategorie(*store_, "  Audio  "));
    // Succeeds without adding a row; the highest position of 10 further down confirms it.
    ASSERT_TRUE(store::MaakCategorie(*store_, "   "));
    // Index 1 lies between "Account & toegang" and "Beveiliging", with the spaces around the name
    // trimmed.
    EXPECT_EQ(namen(store::LijstAlleCategorieen(*store_))[1], "Audio");

    // Moving the third entry down numbers the whole list, inactive entries too.
    int64_t beveiliging = tel("SELECT id FROM categories WHERE naam = 'Beveiliging'");
    // Beveiliging stands at index 2 and E-mail at 3, so the move swaps those two.
    ASSERT_TRUE(store::Verplaats(*store_, "categories", beveiliging, false));
    auto alle = store::LijstAlleCategorieen(*store_).value();
    EXPECT_EQ(alle[2].ID, email);
    EXPECT_EQ(alle[3].ID, beveiliging);
    EXPECT_EQ(tel("SELECT count(*) FROM categories WHERE volgorde = 0"), 0);
    // Nine defaults plus Audio, numbered from 1.
    EXPECT_EQ(tel("SELECT max(volgorde) FROM categories"), 10);
    EXPECT_EQ(alle[7].ID, software);  // inactive, numbered in its place
    EXPECT_FALSE(alle[7].Actief);

    // After a move a new entry goes last.
    ASSERT_TRUE(store::MaakCategorie(*store_, "Aaa"));
    // By name it would come first; it is last because it took position 11.
    EXPECT_EQ(namen(store::LijstAlleCategorieen(*store_)).back(), "Aaa");

    // Edges and unknowns change nothing.
    std::string voor = tekst("SELECT group_concat(id || ':' || volgorde) FROM categories");
    int64_t eerste = alle.front().ID;
    // In turn: the first entry up, the last one down, an unknown id and an unknown table name.
    // Each reports success, so only the comparison of ids and positions afterwards shows that
    // nothing moved.
    ASSERT_TRUE(store::Verplaats(*store_, "categories", eerste, true));
    ASSERT_TRUE(store::Verplaats(*store_, "categories", tel("SELECT id FROM categories WHERE naam = 'Aaa'"), false));
    ASSERT_TRUE(store::Verplaats(*store_, "categories", 9999, true));
    ASSERT_TRUE(store::Verplaats(*store_, "users; DROP TABLE users", eerste, false));
    EXPECT_EQ(tekst("SELECT group_concat(id || ':' || volgorde) FROM categories"), voor);

    ASSERT_TRUE(store::HernoemCategorie(*store_, email, "  Mail "));
    // The blank name is ignored, so "Mail" from the call before must remain.
    ASSERT_TRUE(store::HernoemCategorie(*store_, email, " "));
    EXPECT_EQ(tekst("SELECT naam FROM categories WHERE id = " + std::to_string(email)), "Mail");

    // Deleting a category leaves its tickets without one.
    int64_t t = ticket("T-1");
    sql("UPDATE tickets SET categorie_id = " + std::to_string(email));
    ASSERT_TRUE(store::VerwijderCategorie(*store_, email));
    // The ticket itself must survive, with only its category cleared.
    EXPECT_EQ(tel("SELECT count(*) FROM tickets WHERE categorie_id IS NULL AND id = " + std::to_string(t)), 1);
}

TEST_F(GegevensTest, Locaties) {
    // The fallback of -1 separates a failure from the 0 that a blank name gives.
    EXPECT_EQ(store::MaakLocatie(*store_, "  ").value_or(-1), 0);
    int64_t b = store::MaakLocatie(*store_, "KANTOOR B").value();
    EXPECT_GT(b, 0);
    // "Kantoor A" is new, "kantoor a" matches it within the same import, the empty name is
    // skipped, and "Kantoor B" matches the existing "KANTOOR B": one added, two present.
    auto [toegevoegd, bestond] = store::ImporteerLocaties(*store_, {"Kantoor A", "kantoor a", "", "Kantoor B"}).value();
    EXPECT_EQ(toegevoegd, 1);
    EXPECT_EQ(bestond, 2);

    EXPECT_EQ(store::LocatieOpNaam(*store_, " kantoor b ").value(), std::optional<int64_t>{b});
    EXPECT_EQ(store::LocatieOpNaam(*store_, " "), std::nullopt);
    EXPECT_EQ(store::LocatieOpNaam(*store_, "Elders"), std::nullopt);

    // Numbered after a move; an imported one comes before the numbered ones.
    ASSERT_TRUE(store::Verplaats(*store_, "locations", b, true));
    ASSERT_TRUE(store::ImporteerLocaties(*store_, {"Zolder"}));
    EXPECT_EQ(namen(store::LijstLocaties(*store_)), (std::vector<std::string>{"Zolder", "KANTOOR B", "Kantoor A"}));
    ASSERT_TRUE(store::ZetLocatieActief(*store_, b, false));
    EXPECT_EQ(namen(store::LijstLocaties(*store_)), (std::vector<std::string>{"Zolder", "Kantoor A"}));
    // The inactive location is still in the full list.
    EXPECT_EQ(store::LijstAlleLocaties(*store_).value().size(), 3u);
    ASSERT_TRUE(store::HernoemLocatie(*store_, b, "Kantoor B"));
    ASSERT_TRUE(store::VerwijderLocatie(*store_, b));
    EXPECT_EQ(store::LijstAlleLocaties(*store_).value().size(), 2u);
}

}  // namespace
}  // namespace orvanta::store
