#include "i18n/servertekst.h"

#include <gtest/gtest.h>

#include "i18n/schermteksten.h"
#include "i18n/testhulp.h"

namespace orvanta::i18n {
namespace {

class ServerTekstTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testhulp::schrijfBestand(map.pad() / "talen/de.json", R"({"taal.naam": "Deutsch"})");
        testhulp::schrijfBestand(map.pad() / "talen/aanpassingen/fy.json", R"({"taal.naam": "Frysk"})");
        // Language files are uploaded by administrators: the check does not look
        // at printf verbs, so a wrong one must be harmless.
        testhulp::schrijfBestand(map.pad() / "talen/aanpassingen/en.json",
                                 R"({"tekst.d_minuten": "%d %s minutes %n", "tekst.vandaag": "tekst.vandaag"})");
        cat.Herlaad();
        ASSERT_TRUE(cat.Fouten().empty());
    }

    testhulp::TijdelijkeMap map;
    Catalogus cat{map.pad(), testhulp::talenUitBron};
};

TEST_F(ServerTekstTest, RequestLanguage) {
    struct Geval {
        const char* opgeslagen;
        const char* accept;
        const char* instelling;
        const char* verwacht;
    };
    const Geval gevallen[] = {
        {"en", "nl", "", "en"},              // the user's own language first
        {"de", "", "en", "de"},              // a community language counts as installed
        {"fr", "en-US,en;q=0.8", "", "en"},  // a stored language no longer installed: the browser
        {"fy", "", "", "nl"},                // customisations alone make no language
        {"", "", "en", "en"},                // no browser preference: the setting
        {"", "", "", "nl"},                  // nothing set: Dutch
        {"", "", "xx", "nl"},                // a setting naming no installed language
        {"", "fr, de;q=0.5", "en", "de"},
        {"", "fr", "en", "en"},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(TaalVan(cat, g.opgeslagen, g.accept, g.instelling), g.verwacht)
            << g.opgeslagen << " | " << g.accept << " | " << g.instelling;

    EXPECT_EQ(TaalVanGebruiker(cat, "fr", "en"), "en");
    EXPECT_EQ(TaalVanGebruiker(cat, "de", "en"), "de");
    EXPECT_EQ(TaalVanGebruiker(cat, "", ""), "nl");
    EXPECT_EQ(StandaardTaal(cat, "de"), "de");
    EXPECT_EQ(StandaardTaal(cat, "fy"), "nl");
}

TEST_F(ServerTekstTest, Zeg) {
    EXPECT_EQ(ZegIn(cat, "en", tekst::MaximaalTienCcAdressen), "At most ten CC addresses.");
    EXPECT_EQ(ZegIn(cat, "nl", tekst::MaximaalTienCcAdressen), "Maximaal tien CC-adressen.");
    EXPECT_EQ(ZegIn(cat, "de", tekst::MaximaalTienCcAdressen), "Maximaal tien CC-adressen.");
    // "<row prefix>: <rest>": the row's translation with the rest kept as it is
    EXPECT_EQ(ZegIn(cat, "en", "Zoeken in Microsoft 365 lukte niet: time-out na 30%s: %d"),
              "Searching Microsoft 365 failed: time-out na 30%s: %d");
    EXPECT_EQ(ZegIn(cat, "nl", "Zoeken in Microsoft 365 lukte niet: weg"), "Zoeken in Microsoft 365 lukte niet: weg");
    EXPECT_EQ(ZegIn(cat, "en", "Iets anders: weg"), "Iets anders: weg");
    EXPECT_EQ(ZegIn(cat, "en", "Onbekende zin."), "Onbekende zin.");
    // a translation that equals its key falls back to the Dutch text
    EXPECT_EQ(ZegIn(cat, "en", tekst::Vandaag), "vandaag");
    EXPECT_EQ(ZegIn(cat, "en", tekst::Morgen), "tomorrow");
}

TEST_F(ServerTekstTest, Zegf) {
    EXPECT_EQ(ZegfIn(cat, "nl", tekst::DUur, {5}), "5 uur");
    EXPECT_EQ(ZegfIn(cat, "en", tekst::DUur, {5}), "5 hours");
    EXPECT_EQ(ZegfIn(cat, "en", tekst::KommaDagen, {2.25}), "2.2 days");
    EXPECT_EQ(ZegfIn(cat, "en", tekst::DVanDProcent, {3, 4, 75}), "3 of 4 (75%)");
    EXPECT_EQ(ZegfIn(cat, "en", tekst::PoortDIsNietTeGebruiken, {80, "in gebruik"}),
              "Port 80 cannot be used: in gebruik");
    EXPECT_EQ(ZegfIn(cat, "en", "Nog %d over", {3}), "Nog 3 over");
    // an uploaded format with verbs that do not match only shows markers
    EXPECT_EQ(ZegfIn(cat, "en", tekst::DMinuten, {5}), "5 %!s(MISSING) minutes %!n(MISSING)");
    EXPECT_EQ(ZegfIn(cat, "nl", tekst::DMinuten, {5}), "5 minuten");
}

TEST_F(ServerTekstTest, VertaalFout) {
    EXPECT_EQ(VertaalFout(cat, "nl", "  opslaan mislukt\n"), "Opslaan is niet gelukt.");
    EXPECT_EQ(VertaalFout(cat, "en", "opslaan mislukt"), "Saving failed.");
    EXPECT_EQ(VertaalFout(cat, "nl", "opslaan mislukt: schijf vol \n"), "Opslaan is niet gelukt. (schijf vol)");
    EXPECT_EQ(VertaalFout(cat, "en", foutmelding::AlleenBeheerder), "Only an administrator can do this.");
    EXPECT_EQ(VertaalFout(cat, "nl", foutmelding::AlleenBeheerder), "Alleen een beheerder kan dit.");
    EXPECT_EQ(VertaalFout(cat, "en", "  iets: anders "), "iets: anders");
    EXPECT_EQ(VertaalFout(cat, "en", "Opslaan mislukt"), "Opslaan mislukt");  // exact, case included
}

}  // namespace
}  // namespace orvanta::i18n
