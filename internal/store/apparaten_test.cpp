#include <gtest/gtest.h>

#include <chrono>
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
    // Registered again under a new directory id: found by serial number, it takes the new id.
    ASSERT_TRUE(store::BewaarApparaat(*store_, {"dev-imp-2", "PC", "sn-imp", "", "", true, "", "", ""}));
    EXPECT_EQ(kolom(geimporteerd, "entra_id"), "dev-imp-2");
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE bron = 'entra'"), 2);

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
    // With no grace at all, every device not delivered goes at once.
    auto meteen = [&](const std::vector<std::string>& ids) {
        return store::VerwijderVerdwenenApparaten(*store_, ids, 1, std::chrono::hours(0)).value().Verwijderd;
    };
    EXPECT_EQ(meteen({}), 0);
    EXPECT_EQ(meteen({"b", "onbekend"}), 3);
    EXPECT_EQ(tel("SELECT count(*) FROM assets"), 3);  // hand, import and b
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE id IN (" + std::to_string(hand) + "," + std::to_string(imp) + ")"),
              2);

    // A large fleet is no problem for the statement.
    std::vector<std::string> veel(40000, "x");
    veel.push_back("b");
    EXPECT_EQ(meteen(veel), 0);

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

// A device that drops out of the directory's answer is switched off first and deleted, with
// its ticket links, only after three runs in a row spanning three days; meeting it again in
// between starts the count afresh.
TEST_F(ApparaatTest, VerdwenenApparaatKrijgtRespijt) {
    for (const char* id : {"a", "b"})
        ASSERT_TRUE(store::BewaarApparaat(*store_, {id, std::string("Dev ") + id, "", "", "", true, "", "", ""}));
    const int64_t b = tel("SELECT id FROM assets WHERE entra_id = 'b'");
    sql("INSERT INTO ticket_assets (ticket_id, asset_id) VALUES (" + std::to_string(ticket("Kapot")) + ", " +
        std::to_string(b) + ")");
    auto ruim = [&](const std::vector<std::string>& ids) {
        auto r = store::VerwijderVerdwenenApparaten(*store_, ids, 3, std::chrono::hours(72));
        EXPECT_TRUE(r.has_value()) << r.error().tekst();
        return r.value_or(store::VerdwenenApparaten{});
    };
    struct Stap {
        std::chrono::hours later;
        bool gezien;  // b delivered again in this run
        int64_t uitgezet, verwijderd;
    } stappen[] = {
        {std::chrono::hours(0), false, 1, 0},   // first miss: switched off, link kept
        {std::chrono::hours(24), false, 0, 0},  // second miss
        {std::chrono::hours(24), true, 0, 0},   // back: active again, count reset
        {std::chrono::hours(1), false, 1, 0},   // missed anew
        {std::chrono::hours(1), false, 0, 0},
        {std::chrono::hours(1), false, 0, 0},   // three misses, but within three days
        {std::chrono::hours(72), false, 0, 1},  // three days after the first miss
    };
    int i = 0;
    for (const auto& s : stappen) {
        nu += s.later;
        if (s.gezien) {
            ASSERT_TRUE(store::BewaarApparaat(*store_, {"b", "Dev b", "", "", "", true, "", "", ""}));
        }
        auto r = ruim(s.gezien ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"});
        EXPECT_EQ(r.Uitgezet, s.uitgezet) << "step " << i;
        EXPECT_EQ(r.Verwijderd, s.verwijderd) << "step " << i;
        if (s.verwijderd == 0) {
            EXPECT_EQ(kolom(b, "actief"), s.gezien ? "1" : "0") << "step " << i;
            EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets WHERE asset_id = " + std::to_string(b)), 1) << i;
        }
        ++i;
    }
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE entra_id = 'b'"), 0);
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets"), 0);
    EXPECT_EQ(tel("SELECT actief FROM assets WHERE entra_id = 'a'"), 1);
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
