#include <gtest/gtest.h>

#include "store/store.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

namespace chr = std::chrono;
using test::GegevensTest;

TEST_F(GegevensTest, KennisArtikelen) {
    const std::string lang = std::string(238, 'a') + "éé€x";  // 242 characters
    const int64_t a = store_->BewaarKennis(0, "  Printer  ", lang, 0, true).value();
    nu += chr::minutes{1};
    const int64_t b = store_->BewaarKennis(0, "100% VPN", "client", 999, false).value_or(0);
    EXPECT_EQ(b, 0);  // a category that does not exist is refused
    const int64_t c = store_->BewaarKennis(0, "VPN", "client", -3, false).value();

    auto k = store_->HaalKennis(a).value();
    EXPECT_EQ(k.Titel, "Printer");
    EXPECT_EQ(k.Inhoud, lang);
    EXPECT_EQ(k.CategorieID, 0);
    EXPECT_EQ(k.Categorie, "");
    EXPECT_TRUE(k.Gepubliceerd);
    EXPECT_FALSE(store_->HaalKennis(c).value().Gepubliceerd);
    EXPECT_TRUE(store_->HaalKennis(12345).error().is(FoutSoort::geenRijen));

    // The list cuts at 240 characters, not bytes, and shows the latest save first.
    nu += chr::minutes{1};
    ASSERT_TRUE(store_->BewaarKennis(a, "Printer", lang, 0, true));
    auto lijst = store_->LijstKennis("  ").value();
    ASSERT_EQ(lijst.size(), 2u);
    EXPECT_EQ(lijst[0].ID, a);
    EXPECT_EQ(lijst[0].Inhoud, std::string(238, 'a') + "éé");
    EXPECT_EQ(store_->LijstKennis("vpn").value().size(), 1u);
    EXPECT_EQ(store_->LijstKennis("CLIENT").value().size(), 1u);

    // Saving an article that was deleted meanwhile is an error, not a silent loss.
    sql("DELETE FROM knowledge WHERE id = " + std::to_string(c));
    auto weg = store_->BewaarKennis(c, "VPN", "nieuw", 0, true);
    ASSERT_FALSE(weg.has_value());
    EXPECT_TRUE(weg.error().is(FoutSoort::geenRijen));
}

TEST_F(GegevensTest, KennisBestandenEnVoorstellen) {
    const int64_t art = store_->BewaarKennis(0, "Artikel", "tekst", 0, true).value();
    const int64_t agent = gebruiker("Agent", "a@x.nl");
    const int64_t f1 = store_->VoegKennisBestand(art, agent, "a.pdf", "pdf", "k1.pdf", 10, "iets").value();
    const int64_t f2 = store_->VoegKennisBestand(art, agent, "b.pdf", "pdf", "k2.pdf", 20, "goedgekeurd").value();
    EXPECT_EQ(store_->TelWachtendeKennis(), 1);
    auto f = store_->HaalKennisBestand(f1).value();
    EXPECT_EQ(f.Status, "wacht");
    EXPECT_EQ(f.IngediendNaam, "Agent");
    EXPECT_EQ(f.Artikel, "Artikel");
    EXPECT_EQ(f.IngediendOp, TijdTekst(nu));
    auto van = store_->KennisBestandenVan(art);
    ASSERT_EQ(van.size(), 2u);
    EXPECT_EQ(van[0].ID, f2);  // newest first

    // A decision can be taken again.
    ASSERT_TRUE(store_->KeurKennisBestand(f2, agent, false, "onleesbaar"));
    EXPECT_EQ(store_->HaalKennisBestand(f2).value().Status, "afgekeurd");
    EXPECT_EQ(store_->HaalKennisBestand(f2).value().Reden, "onleesbaar");
    EXPECT_EQ(store_->WachtendeKennisBestanden().size(), 1u);
    // The uploader's name goes with the account; the id stays.
    ASSERT_TRUE(store_->VerwijderGebruiker(agent));
    EXPECT_EQ(store_->HaalKennisBestand(f1).value().IngediendDoor, agent);
    EXPECT_EQ(store_->HaalKennisBestand(f1).value().IngediendNaam, "");
    ASSERT_TRUE(store_->VerwijderKennisBestand(f1));
    EXPECT_EQ(store_->TelWachtendeKennis(), 0);

    // Two proposals in a row leave only the second.
    ASSERT_TRUE(store_->BewaarKennisWijziging(art, 7, "Eerste", "x", 0, true));
    ASSERT_TRUE(store_->BewaarKennisWijziging(art, 7, "  Tweede  ", "nieuwe tekst", 0, false));
    EXPECT_EQ(store_->TelWachtendeKennisWijzigingen(), 1);
    auto voorstel = store_->WachtendeKennisWijzigingVoor(art);
    ASSERT_TRUE(voorstel.has_value());
    EXPECT_EQ(voorstel->Titel, "  Tweede  ");
    EXPECT_EQ(voorstel->Artikel, "Artikel");
    // The older proposal that cannot go keeps the newer one out: never two at once.
    sql("CREATE TRIGGER houd_voorstel BEFORE DELETE ON knowledge_wijzigingen BEGIN SELECT RAISE(ABORT, 'blijft'); END");
    EXPECT_FALSE(store_->BewaarKennisWijziging(art, 7, "Derde", "x", 0, true));
    EXPECT_EQ(store_->TelWachtendeKennisWijzigingen(), 1);
    sql("DROP TRIGGER houd_voorstel");

    EXPECT_TRUE(store_->KeurKennisWijziging(voorstel->ID + 10, 1, true).error().is(FoutSoort::geenRijen));
    EXPECT_EQ(store_->TelWachtendeKennisWijzigingen(), 1);
    ASSERT_TRUE(store_->KeurKennisWijziging(voorstel->ID, 1, true));
    auto k = store_->HaalKennis(art).value();
    EXPECT_EQ(k.Titel, "Tweede");  // through the article save: trimmed
    EXPECT_EQ(k.Inhoud, "nieuwe tekst");
    EXPECT_FALSE(k.Gepubliceerd);
    EXPECT_FALSE(store_->WachtendeKennisWijzigingVoor(art).has_value());
    // The index follows the approved text.
    EXPECT_EQ(store_->Schrijf([](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM knowledge_fts WHERE knowledge_fts MATCH 'nieuwe'").value_or(-1);
    }),
              1);

    ASSERT_TRUE(store_->BewaarKennisWijziging(art, 7, "Afgewezen", "x", 0, true));
    ASSERT_TRUE(store_->KeurKennisWijziging(store_->WachtendeKennisWijzigingen().at(0).ID, 1, false));
    EXPECT_EQ(store_->HaalKennis(art).value().Titel, "Tweede");
    EXPECT_EQ(store_->TelWachtendeKennisWijzigingen(), 0);
}

}  // namespace
}  // namespace orvanta::store
