/*
 * Checks the filling of message texts, the scan for unknown placeholder names, and the stored
 * texts with their team fallback, seeding and ticket values. The first two tests work on plain
 * strings; the others run on the store that the GegevensTest fixture provides and expect the three
 * default texts to be in it already. Two helpers in BerichtenTest turn a failed read into a test
 * failure plus an empty result, so a test asserts that a text is there before it looks inside.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/adressen.h"
#include "store/berichten.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

// Each row is a text, its values and the exact result. Together they pin three rules: what counts
// as a placeholder, that inserted values are not read again, and that trimming happens last.
TEST(VulBericht, VultInEenDoorgang) {
    struct Geval {
        const char* naam;
        std::string tekst;
        Waarden waarden;
        std::string verwacht;
    };
    // In "{{{{tekst}}nummer}}" the first two braces are plain text, then {{tekst}} yields "{{",
    // and "nummer}}" follows as plain text. The result holds "{{nummer}}", yet N is not filled in,
    // because the scan is already past it.
    const Geval gevallen[] = {
        {"bekend en onbekend", "Hallo {{melder}}, {{onbekend}}", {{"melder", "Piet"}}, "Hallo Piet,"},
        {"alleen spaties rond een plaatshouder", "   {{nummer}}  \n", {}, ""},
        {"herhaald", "{{nummer}}/{{nummer}}", {{"nummer", "T-1"}}, "T-1/T-1"},
        {"geen plaatshouders",
         "[{ nummer }] {nummer} {{ nummer }} {{num1}}",
         {{"nummer", "X"}},
         "[{ nummer }] {nummer} {{ nummer }} {{num1}}"},
        {"drie accolades", "{{{nummer}}}", {{"nummer", "7"}}, "{7}"},
        {"hoofdletters tellen", "{{Nummer}}-{{nummer}}", {{"nummer", "7"}}, "-7"},
        // A caller's subject that holds a placeholder is copied as written, whatever order
        // the values have: it is never filled and never cut.
        {"waarde met plaatshouder",
         "[{{nummer}}] {{onderwerp}} {{volglink}}",
         {{"nummer", "T-1"},
          {"onderwerp", "zie {{volglink}} en {{agent}}"},
          {"volglink", "https://x/volg"},
          {"agent", "Ans"}},
         "[T-1] zie {{volglink}} en {{agent}} https://x/volg"},
        {"waarde die een opening afmaakt", "{{{{tekst}}nummer}}", {{"tekst", "{{"}, {"nummer", "N"}}, "{{{{nummer}}"},
        {"trimt witruimte van het geheel", "\n {{tekst}} \t", {{"tekst", "  a  "}}, "a"},
    };
    // The row's name is printed with a mismatch, and the loop goes on to the remaining rows.
    for (const Geval& g : gevallen) EXPECT_EQ(VulBericht(g.tekst, g.waarden), g.verwacht) << g.naam;
}

TEST(OnbekendeVariabelen, InVolgordeMetHerhalingen) {
    // "{{ met spatie }}" is no placeholder because of its spaces, so it is not reported either.
    // "Nummer" is reported because the known name is written in lower case.
    EXPECT_EQ(OnbekendeVariabelen("{{x_y}} {{nummer}} {{ met spatie }} {{x_y}} {{Nummer}} {{melder_email}}"),
              (std::vector<std::string>{"x_y", "x_y", "Nummer"}));
    EXPECT_TRUE(OnbekendeVariabelen("{{gepland}} {{privacy}} geen").empty());
}

class BerichtenTest : public test::GegevensTest {
  protected:
    // An empty result means either no such text or a failed read; the EXPECT tells the two apart
    // by failing on the second.
    std::optional<store::BerichtTemplate> bericht(std::string_view sleutel, int64_t team) {
        auto b = store::Bericht(*store_, sleutel, team);
        EXPECT_TRUE(b) << b.error().tekst();
        return b.value_or(std::nullopt);
    }
    // A failed read is reported and gives an empty list, so a size check has to come before any
    // indexing.
    std::vector<store::BerichtTemplate> berichten(int64_t team) {
        auto lijst = store::Berichten(*store_, team);
        EXPECT_TRUE(lijst) << lijst.error().tekst();
        return lijst.value_or(std::vector<store::BerichtTemplate>{});
    }
};

TEST_F(BerichtenTest, StandaardteksenExactGezaaid) {
    auto antwoord = bericht("mail_antwoord", 0);
    ASSERT_TRUE(antwoord);
    EXPECT_EQ(antwoord->Soort, "mail");
    EXPECT_EQ(antwoord->Onderwerp, "[{{nummer}}] {{onderwerp}}");
    EXPECT_EQ(antwoord->Tekst, "{{tekst}}\n\n--\n{{organisatie}}");
    EXPECT_TRUE(antwoord->Actief);

    // Off until an administrator switches it on; a team without its own text gets the general one.
    auto opgelost = bericht("mail_opgelost", 7);
    // Team 7 has no row of its own, so this is the general row, which TeamID 0 on the next line
    // confirms.
    ASSERT_TRUE(opgelost);
    EXPECT_EQ(opgelost->TeamID, 0);
    EXPECT_FALSE(opgelost->Actief);
    EXPECT_EQ(opgelost->Tekst, "Uw melding {{nummer}} is opgelost.\n\n{{tekst}}\n\n--\n{{organisatie}}");

    auto kanaal = bericht("teams_kanaal", 0);
    ASSERT_TRUE(kanaal);
    EXPECT_EQ(kanaal->Soort, "teams");
    EXPECT_EQ(kanaal->Onderwerp, "");
    EXPECT_EQ(kanaal->Tekst, "Orvanta-meldingen:\n{{tekst}}");

    EXPECT_FALSE(bericht("bestaat_niet", 0));
    // Still three rows: the fallback for team 7 and the lookup of an absent key wrote nothing.
    EXPECT_EQ(tel("SELECT count(*) FROM berichten"), 3);
}

// A team's text that is off is returned as it is; the active general text does not take its place.
TEST_F(BerichtenTest, TeamtekstGaatVoorOokAlsHijUitStaat) {
    const int64_t team = store::StandaardTeam(*store_).value();
    ASSERT_TRUE(store::ZetBericht(*store_, "mail", "mail_antwoord", team, "Eigen", "eigen tekst", false));

    auto eigen = bericht("mail_antwoord", team);
    ASSERT_TRUE(eigen);
    EXPECT_EQ(eigen->TeamID, team);
    EXPECT_FALSE(eigen->Actief);
    EXPECT_EQ(eigen->Team, store::TeamNaam(*store_, team).value());

    // Team 0 and negative teams never look at team rows.
    for (int64_t geen : {int64_t{0}, int64_t{-1}}) {
        auto algemeen = bericht("mail_antwoord", geen);
        ASSERT_TRUE(algemeen);
        EXPECT_EQ(algemeen->TeamID, 0);
        EXPECT_TRUE(algemeen->Actief);
    }

    auto lijst = berichten(team);
    // Berichten has no fallback: the team has one text of its own, and the three general ones are
    // not mixed in.
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_EQ(lijst[0].Onderwerp, "Eigen");
    auto algemeen = berichten(0);
    ASSERT_EQ(algemeen.size(), 3u);
    // The list is ordered by key, so mail_opgelost stands between these two.
    EXPECT_EQ(algemeen[0].Sleutel, "mail_antwoord");
    EXPECT_EQ(algemeen[2].Sleutel, "teams_kanaal");
}

// Changes a general text, seeds again and expects the change to survive, the switched-off flag
// included.
TEST_F(BerichtenTest, ZaaienLaatWijzigingVanBeheerderStaan) {
    ASSERT_TRUE(store::ZetBericht(*store_, "mail", "mail_antwoord", 0, "Nieuw onderwerp", "Nieuwe tekst", false));
    ASSERT_TRUE(store_->Seed());
    auto b = bericht("mail_antwoord", 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Onderwerp, "Nieuw onderwerp");
    EXPECT_EQ(b->Tekst, "Nieuwe tekst");
    EXPECT_FALSE(b->Actief);
    // A second seeding adds no duplicates beside the changed row.
    EXPECT_EQ(tel("SELECT count(*) FROM berichten"), 3);
}

TEST_F(BerichtenTest, PrivacyRegel) {
    struct Geval {
        const char *tekst, *url, *verwacht;
    };
    // Covers both blank, either one blank, and both filled; only the last keeps the space between
    // text and address.
    for (const Geval& g :
         {Geval{"", "", ""}, Geval{"", " https://x/privacy ", "https://x/privacy"}, Geval{" Lees dit ", "", "Lees dit"},
          Geval{"Lees dit", "https://x/p", "Lees dit https://x/p"}}) {
        ASSERT_TRUE(store_->ZetInstelling("privacy_tekst", g.tekst));
        ASSERT_TRUE(test::ZetRuw(*store_, "privacy_url", g.url));
        EXPECT_EQ(store::PrivacyRegel(*store_), g.verwacht) << g.tekst << "|" << g.url;
    }
}

TEST_F(BerichtenTest, WaardenVanEenTicket) {
    Ticket t;
    t.Nummer = "T-2026-000001";
    t.Onderwerp = "Printer";
    t.MelderEmail = "piet@voorbeeld.nl";
    t.Team = "ICT";
    // BerichtWaarden does not read this field for the status entry; the words come from its last
    // argument.
    t.Status = TicketStatus::wacht;
    // 14:07 UTC in early March is 15:07 in Amsterdam, on winter time; the seconds do not appear in
    // the result.
    t.OplossingVervalt = "2026-03-05T14:07:09.250Z";
    // An empty name makes the organisation fall back to "Orvanta", as checked below.
    ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", ""));
    ASSERT_TRUE(store_->ZetInstelling("publieke_url", "https://desk.voorbeeld.nl/"));
    ASSERT_TRUE(store_->ZetInstelling("melder_volglink", "1"));

    Waarden w = BerichtWaarden(*store_, "het antwoord", t, "Waiting for caller");
    // Twelve of the fourteen known names; melder_email and gepland are left out. The count has to
    // come before the lookups, since operator[] on a map adds a missing key.
    EXPECT_EQ(w.size(), 12u);
    EXPECT_EQ(w["melder"], "piet@voorbeeld.nl");
    EXPECT_EQ(w["status"], "Waiting for caller");  // as the caller passed it
    EXPECT_EQ(w["deadline"], "05-03-2026 15:07");  // in the desk's zone, Amsterdam
    EXPECT_EQ(w["organisatie"], "Orvanta");
    EXPECT_EQ(w["agent"], "");
    EXPECT_EQ(w["link"], "");
    EXPECT_EQ(w["tekst"], "het antwoord");
    EXPECT_EQ(w["volglink"],
              "https://desk.voorbeeld.nl/volg/T-2026-000001/" + store::VolgSleutel(*store_, t.Nummer).value());
    // Uses contains because operator[] would create the very entry whose absence is checked.
    EXPECT_FALSE(w.contains("melder_email"));

    t.MelderNaam = "Piet Jansen";
    t.Status = TicketStatus::gesloten;
    t.OplossingVervalt = "geen tijd";
    w = BerichtWaarden(*store_, "", t, "Gesloten");
    EXPECT_EQ(w["melder"], "Piet Jansen");
    EXPECT_EQ(w["status"], "Gesloten");
    // A deadline that cannot be read as a time comes through unchanged instead of failing.
    EXPECT_EQ(w["deadline"], "geen tijd");

    // Filled end to end: known placeholders without a value vanish.
    EXPECT_EQ(VulBericht("{{melder}} {{melder_email}}{{gepland}}: {{status}}", w), "Piet Jansen : Gesloten");
}

}  // namespace
}  // namespace orvanta::store
