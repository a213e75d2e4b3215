#include <gtest/gtest.h>

#include <string>

#include "store/apparaten.h"
#include "store/store.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

class ApparaatTest : public GegevensTest {
  protected:
    int64_t asset(const std::string& naam, const std::string& serie, const std::string& bron,
                  const std::string& entraID = "") {
        return store_->Schrijf([&](sqlite::Database& db) -> int64_t {
            EXPECT_TRUE(db.run("INSERT INTO assets (naam, serienummer, bron, entra_id) VALUES (?, ?, ?, ?)", naam,
                               serie, bron, entraID.empty() ? std::optional<std::string>() : entraID));
            return db.lastInsertId();
        });
    }
    std::string kolom(int64_t id, const std::string& naam) {
        return tekst("SELECT coalesce(" + naam + ", 'NULL') FROM assets WHERE id = " + std::to_string(id));
    }
};

TEST_F(ApparaatTest, BewaarApparaat) {
    int64_t piet = gebruiker("Piet Jansen", "piet@x.nl");
    int64_t handmatig = asset("Eigen laptop", "SN-H", "handmatig", "dev-h");
    int64_t geimporteerd = asset("Oude pc", "sn-imp", "import");

    // New: inserted with its owner.
    auto nieuw = store::BewaarApparaat(
        *store_, {"dev-1", "Laptop 1", "SN1", "XPS", "Windows", true, "gisteren", "PIET@x.nl", ""});
    ASSERT_TRUE(nieuw.has_value());
    EXPECT_TRUE(*nieuw);
    int64_t dev1 = tel("SELECT id FROM assets WHERE entra_id = 'dev-1'");
    EXPECT_EQ(kolom(dev1, "eigenaar"), "Piet Jansen");
    EXPECT_EQ(kolom(dev1, "soort"), "apparaat");
    EXPECT_EQ(kolom(dev1, "bron"), "entra");

    // Known directory id, other serial: same asset updated; an owner who is no
    // user keeps the old owner id beside the new owner text.
    auto weer =
        store::BewaarApparaat(*store_, {"dev-1", "Laptop 1b", "SN9", "XPS", "Windows", false, "", "vreemd@x.nl", ""});
    ASSERT_TRUE(weer.has_value());
    EXPECT_FALSE(*weer);
    EXPECT_EQ(kolom(dev1, "naam"), "Laptop 1b");
    EXPECT_EQ(kolom(dev1, "serienummer"), "SN9");
    EXPECT_EQ(kolom(dev1, "eigenaar_id"), std::to_string(piet));
    EXPECT_EQ(kolom(dev1, "eigenaar"), "vreemd@x.nl");
    EXPECT_EQ(kolom(dev1, "actief"), "0");
    // No owner delivered: both kept.
    ASSERT_TRUE(store::BewaarApparaat(*store_, {"dev-1", "Laptop 1b", "SN9", "", "", true, "", "", "Naam"}));
    EXPECT_EQ(kolom(dev1, "eigenaar"), "vreemd@x.nl");
    EXPECT_EQ(kolom(dev1, "eigenaar_id"), std::to_string(piet));

    // An imported asset found by serial number (case aside) becomes a directory device.
    auto overgenomen = store::BewaarApparaat(*store_, {"", "PC", "SN-IMP", "", "", true, "", "x@y.nl", "Xander"});
    ASSERT_TRUE(overgenomen.has_value());
    EXPECT_FALSE(*overgenomen);
    EXPECT_EQ(kolom(geimporteerd, "bron"), "entra");
    EXPECT_EQ(kolom(geimporteerd, "eigenaar"), "Xander");
    ASSERT_TRUE(store::BewaarApparaat(*store_, {"dev-imp", "PC", "SN-IMP", "", "", true, "", "", ""}));
    EXPECT_EQ(kolom(geimporteerd, "entra_id"), "dev-imp");

    // A hand-made asset is never touched: not by directory id ...
    auto hand = store::BewaarApparaat(*store_, {"dev-h", "Overschreven", "SN-H", "", "", true, "", "", ""});
    ASSERT_TRUE(hand.has_value());
    EXPECT_FALSE(*hand);
    EXPECT_EQ(kolom(handmatig, "naam"), "Eigen laptop");
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE entra_id = 'dev-h'"), 1);
    // ... nor found by serial number: a second asset is made.
    EXPECT_TRUE(store::BewaarApparaat(*store_, {"dev-2", "Kopie", "sn-h", "", "", true, "", "", ""}).value());
    EXPECT_EQ(tel("SELECT count(*) FROM assets"), 4);
}

TEST_F(ApparaatTest, VerdwenenApparatenEnEigenaars) {
    int64_t piet = gebruiker("Piet", "piet@x.nl");
    int64_t hand = asset("Hand", "1", "handmatig");
    int64_t imp = asset("Import", "2", "import");
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_TRUE(
            store::BewaarApparaat(*store_, {id, std::string("Dev ") + id, "", "", "", true, "", "piet@x.nl", ""}));
    }
    sql("INSERT INTO assets (naam, bron) VALUES ('Zonder id', 'entra')");
    EXPECT_EQ(store::VerwijderVerdwenenApparaten(*store_, {}).value(), 0);
    EXPECT_EQ(store::VerwijderVerdwenenApparaten(*store_, {"b", "onbekend"}).value(), 3);
    EXPECT_EQ(tel("SELECT count(*) FROM assets"), 3);  // hand, import and b
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE id IN (" + std::to_string(hand) + "," + std::to_string(imp) + ")"),
              2);

    // A large fleet is no problem for the statement.
    std::vector<std::string> veel(40000, "x");
    veel.push_back("b");
    EXPECT_EQ(store::VerwijderVerdwenenApparaten(*store_, veel).value(), 0);

    int64_t b = tel("SELECT id FROM assets WHERE entra_id = 'b'");
    sql("UPDATE assets SET actief = 0 WHERE id = " + std::to_string(b));
    ASSERT_TRUE(store::KoppelApparaat(*store_, hand, piet));
    EXPECT_EQ(kolom(hand, "eigenaar"), "Piet");
    auto eigen = store::ApparatenVanGebruiker(*store_, piet).value();
    ASSERT_EQ(eigen.size(), 1u);  // the inactive one is left out
    EXPECT_EQ(eigen[0].Naam, "Hand");
    auto perGebruiker = store::ApparatenPerGebruiker(*store_).value();
    ASSERT_EQ(perGebruiker[piet].size(), 2u);
    EXPECT_EQ(perGebruiker[piet][0].Naam, "Dev b");
    EXPECT_FALSE(perGebruiker[piet][0].Actief);

    auto onbekend = store::KoppelApparaat(*store_, hand, 999);
    ASSERT_FALSE(onbekend.has_value());
    EXPECT_TRUE(onbekend.error().is(FoutSoort::geenRijen));
    EXPECT_EQ(kolom(hand, "eigenaar_id"), std::to_string(piet));
    ASSERT_TRUE(store::KoppelApparaat(*store_, hand, 0));
    EXPECT_EQ(kolom(hand, "eigenaar_id"), "NULL");
    EXPECT_EQ(kolom(hand, "eigenaar"), "NULL");
}

TEST_F(ApparaatTest, InventarisBronnen) {
    ASSERT_TRUE(store::ZetInventarisBron(*store_, "g-1", "Laptops"));
    sql("UPDATE inventaris_bronnen SET actief = 0");
    ASSERT_TRUE(store::ZetInventarisBron(*store_, "g-1", "Alle laptops"));
    ASSERT_TRUE(store::ZetInventarisBron(*store_, "g-2", "Desktops"));
    auto bronnen = store::InventarisBronnen(*store_).value();
    ASSERT_EQ(bronnen.size(), 2u);
    EXPECT_EQ(bronnen[0].Naam, "Alle laptops");
    EXPECT_TRUE(bronnen[0].Actief);
    ASSERT_TRUE(store::VerwijderInventarisBron(*store_, bronnen[1].ID));
    EXPECT_EQ(store::InventarisBronnen(*store_).value().size(), 1u);
}

}  // namespace
}  // namespace orvanta::store
