/*
 * Checks knowledge articles, attached files and change proposals against a real database, through
 * the same store functions the program calls. Every test works on the fixture's store_ and moves
 * its clock nu by hand, because list order and the refusal of outdated proposals depend on save
 * times. The steps within a test build on each other: ids, counts and clock moves made early are
 * relied on further down. Raw SQL is used where the store's functions do not reach, such as
 * deleting a row behind their back or making a delete fail.
 */
#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "store/kennis.h"
#include "store/store.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

namespace chr = std::chrono;
using test::GegevensTest;

TEST_F(GegevensTest, KennisArtikelen) {
    // 238 + 2 + 1 + 1 characters but 246 bytes, as é takes two bytes and € three. A cut at 240
    // bytes would stop after the first é, a cut at 240 characters after the second.
    const std::string lang = std::string(238, 'a') + "éé€x";  // 242 characters
    const int64_t a = store::BewaarKennis(*store_, 0, "  Printer  ", lang, 0, true).value();
    nu += chr::minutes{1};
    const int64_t b = store::BewaarKennis(*store_, 0, "100% VPN", "client", 999, false).value_or(0);
    EXPECT_EQ(b, 0);  // a category that does not exist is refused
    // Unlike the unknown category 999, a negative category does not stop the save.
    const int64_t c = store::BewaarKennis(*store_, 0, "VPN", "client", -3, false).value();

    auto k = store::HaalKennis(*store_, a).value();
    EXPECT_EQ(k.Titel, "Printer");
    EXPECT_EQ(k.Inhoud, lang);
    EXPECT_EQ(k.CategorieID, 0);
    EXPECT_EQ(k.Categorie, "");
    EXPECT_TRUE(k.Gepubliceerd);
    EXPECT_FALSE(store::HaalKennis(*store_, c).value().Gepubliceerd);
    EXPECT_TRUE(store::HaalKennis(*store_, 12345).error().is(FoutSoort::geenRijen));

    // The list cuts at 240 characters, not bytes, and shows the latest save first.
    nu += chr::minutes{1};
    // Without this second save, c would lead the list: it was saved a minute after a. Two articles
    // remain because b was refused, and the blank search filters nothing.
    ASSERT_TRUE(store::BewaarKennis(*store_, a, "Printer", lang, 0, true));
    auto lijst = store::LijstKennis(*store_, "  ").value();
    ASSERT_EQ(lijst.size(), 2u);
    EXPECT_EQ(lijst[0].ID, a);
    EXPECT_EQ(lijst[0].Inhoud, std::string(238, 'a') + "éé");
    // Letter case is ignored in both directions, and both title and text are searched: "vpn" hits
    // c's title "VPN", "CLIENT" its text "client".
    EXPECT_EQ(store::LijstKennis(*store_, "vpn").value().size(), 1u);
    EXPECT_EQ(store::LijstKennis(*store_, "CLIENT").value().size(), 1u);

    // Saving an article that was deleted meanwhile is an error, not a silent loss.
    sql("DELETE FROM knowledge WHERE id = " + std::to_string(c));
    // The id is not 0, so this is an update, and it finds no row to change. It must not fall back
    // to inserting a new article.
    auto weg = store::BewaarKennis(*store_, c, "VPN", "nieuw", 0, true);
    ASSERT_FALSE(weg.has_value());
    EXPECT_TRUE(weg.error().is(FoutSoort::geenRijen));
}

TEST_F(GegevensTest, KennisBestandenEnVoorstellen) {
    const int64_t art = store::BewaarKennis(*store_, 0, "Artikel", "tekst", 0, true).value();
    const int64_t agent = gebruiker("Agent", "a@x.nl");
    // An unknown status such as "iets" is stored as "wacht", so a wrong word can never pass for an
    // approval. The file below keeps its "goedgekeurd", which leaves one file waiting.
    const int64_t f1 = store::VoegKennisBestand(*store_, art, agent, "a.pdf", "pdf", "k1.pdf", 10, "iets").value();
    const int64_t f2 =
        store::VoegKennisBestand(*store_, art, agent, "b.pdf", "pdf", "k2.pdf", 20, "goedgekeurd").value();
    EXPECT_EQ(store::TelWachtendeKennis(*store_), 1);
    auto f = store::HaalKennisBestand(*store_, f1).value();
    EXPECT_EQ(f.Status, "wacht");
    EXPECT_EQ(f.IngediendNaam, "Agent");
    EXPECT_EQ(f.Artikel, "Artikel");
    EXPECT_EQ(f.IngediendOp, TijdTekst(nu));
    auto van = store::KennisBestandenVan(*store_, art).value();
    ASSERT_EQ(van.size(), 2u);
    // Both files were handed in at the same nu, so the time alone cannot put f2 first.
    EXPECT_EQ(van[0].ID, f2);  // newest first

    // A decision can be taken again.
    ASSERT_TRUE(store::KeurKennisBestand(*store_, f2, agent, false, "onleesbaar"));
    EXPECT_EQ(store::HaalKennisBestand(*store_, f2).value().Status, "afgekeurd");
    EXPECT_EQ(store::HaalKennisBestand(*store_, f2).value().Reden, "onleesbaar");
    EXPECT_EQ(store::WachtendeKennisBestanden(*store_).value().size(), 1u);
    // The uploader's name goes with the account; the id stays.
    ASSERT_TRUE(store::VerwijderGebruiker(*store_, agent));
    EXPECT_EQ(store::HaalKennisBestand(*store_, f1).value().IngediendDoor, agent);
    EXPECT_EQ(store::HaalKennisBestand(*store_, f1).value().IngediendNaam, "");
    ASSERT_TRUE(store::VerwijderKennisBestand(*store_, f1));
    // f1 is deleted and f2 rejected, so nothing waits any more.
    EXPECT_EQ(store::TelWachtendeKennis(*store_), 0);

    // Two proposals in a row leave only the second.
    nu += chr::minutes{1};
    // The clock moved first because an article saved at or after the moment of the proposal blocks
    // approval. With equal times the approval further down, which passes false for ookNaWijziging,
    // would be refused.
    ASSERT_TRUE(store::BewaarKennisWijziging(*store_, art, 7, "Eerste", "x", 0, true));
    ASSERT_TRUE(store::BewaarKennisWijziging(*store_, art, 7, "  Tweede  ", "nieuwe tekst", 0, false));
    EXPECT_EQ(store::TelWachtendeKennisWijzigingen(*store_), 1);
    auto voorstel = store::WachtendeKennisWijzigingVoor(*store_, art).value();
    ASSERT_TRUE(voorstel.has_value());
    // The proposal keeps its title as typed, spaces included; trimming happens only when an
    // approval saves the article.
    EXPECT_EQ(voorstel->Titel, "  Tweede  ");
    EXPECT_EQ(voorstel->Artikel, "Artikel");
    // The older proposal that cannot go keeps the newer one out: never two at once.
    sql("CREATE TRIGGER houd_voorstel BEFORE DELETE ON knowledge_wijzigingen BEGIN SELECT RAISE(ABORT, 'blijft'); END");
    // The trigger makes removal of the earlier proposal fail, and the whole replacement must fail
    // with it. The proposal read above therefore survives with its id, which the approval below
    // uses.
    EXPECT_FALSE(store::BewaarKennisWijziging(*store_, art, 7, "Derde", "x", 0, true));
    EXPECT_EQ(store::TelWachtendeKennisWijzigingen(*store_), 1);
    sql("DROP TRIGGER houd_voorstel");

    // An id that no proposal has is reported, and the pending one stays untouched.
    EXPECT_TRUE(
        store::KeurKennisWijziging(*store_, voorstel->ID + 10, 1, true, false).error().is(FoutSoort::geenRijen));
    EXPECT_EQ(store::TelWachtendeKennisWijzigingen(*store_), 1);
    ASSERT_TRUE(store::KeurKennisWijziging(*store_, voorstel->ID, 1, true, false));
    auto k = store::HaalKennis(*store_, art).value();
    EXPECT_EQ(k.Titel, "Tweede");  // through the article save: trimmed
    EXPECT_EQ(k.Inhoud, "nieuwe tekst");
    EXPECT_FALSE(k.Gepubliceerd);
    EXPECT_EQ(store::WachtendeKennisWijzigingVoor(*store_, art), std::nullopt);
    // The index follows the approved text.
    EXPECT_EQ(store_->Schrijf([](sqlite::Database& db) {
        // The -1 keeps a failed query apart from a count of 0, so neither can pass for the
        // expected single hit.
        return db.queryInt("SELECT count(*) FROM knowledge_fts WHERE knowledge_fts MATCH 'nieuwe'").value_or(-1);
    }),
              1);

    // The clock has not moved since the approval saved the article, so approving this proposal
    // without ookNaWijziging would be refused. Rejecting it is not held to that rule and leaves
    // the article as it was.
    ASSERT_TRUE(store::BewaarKennisWijziging(*store_, art, 7, "Afgewezen", "x", 0, true));
    ASSERT_TRUE(store::KeurKennisWijziging(*store_, store::WachtendeKennisWijzigingen(*store_).value().at(0).ID, 1,
                                           false, false));
    EXPECT_EQ(store::HaalKennis(*store_, art).value().Titel, "Tweede");
    EXPECT_EQ(store::TelWachtendeKennisWijzigingen(*store_), 0);
}

// Two people's proposals both wait; approving one that a later direct save would overwrite
// is refused until the approver says so, and the refusal changes nothing.
TEST_F(GegevensTest, KennisVoorstellenVanTweeMensen) {
    const int64_t art = store::BewaarKennis(*store_, 0, "Artikel", "origineel", 0, true).value();
    nu += chr::minutes{1};
    ASSERT_TRUE(store::BewaarKennisWijziging(*store_, art, 7, "Van zeven", "a", 0, true));
    ASSERT_TRUE(store::BewaarKennisWijziging(*store_, art, 8, "Van acht", "b", 0, true));
    // Replaces only the earlier proposal of 8; the one of 7 stays, so two remain out of three
    // saves.
    ASSERT_TRUE(store::BewaarKennisWijziging(*store_, art, 8, "Van acht, beter", "b2", 0, true));
    const auto wachtend = store::WachtendeKennisWijzigingen(*store_).value();
    ASSERT_EQ(wachtend.size(), 2u);
    // All proposals share one nu, and the replacement by 8 was stored last, so it leads the list.
    EXPECT_EQ(wachtend[0].Titel, "Van acht, beter");
    EXPECT_EQ(wachtend[1].Titel, "Van zeven");

    nu += chr::minutes{1};
    // This direct save falls a minute after both proposals, which makes each of them outdated.
    ASSERT_TRUE(store::BewaarKennis(*store_, art, "Direct", "direct", 0, true));
    auto geweigerd = store::KeurKennisWijziging(*store_, wachtend[1].ID, 1, true, false);
    ASSERT_FALSE(geweigerd.has_value());
    EXPECT_TRUE(store::IsLaterGewijzigd(geweigerd.error()));
    // The error kind bestaatAl is not enough to be recognised; another error of that kind must
    // give false.
    EXPECT_FALSE(store::IsLaterGewijzigd(Fout("iets anders", FoutSoort::bestaatAl)));
    EXPECT_EQ(store::HaalKennis(*store_, art).value().Titel, "Direct");
    EXPECT_EQ(store::TelWachtendeKennisWijzigingen(*store_), 2);
    // Rejecting needs no such care; approving with the approver's word overwrites.
    ASSERT_TRUE(store::KeurKennisWijziging(*store_, wachtend[0].ID, 1, false, false));
    nu += chr::minutes{1};
    // The same proposal that was refused above now passes, as the last argument says the approver
    // accepts overwriting "Direct".
    ASSERT_TRUE(store::KeurKennisWijziging(*store_, wachtend[1].ID, 1, true, true));
    EXPECT_EQ(store::HaalKennis(*store_, art).value().Titel, "Van zeven");
    EXPECT_EQ(store::TelWachtendeKennisWijzigingen(*store_), 0);
}

}  // namespace
}  // namespace orvanta::store
