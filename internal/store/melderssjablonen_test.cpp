#include <gtest/gtest.h>

#include "store/teams.h"
#include "store/teksten.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

class SjablonenTest : public test::GegevensTest {
  protected:
    int64_t sjabloon(std::string_view gebeurtenis, std::string_view doelgroep, int64_t team, std::string_view naam,
                     bool actief = true) {
        auto id = store::ZetMelderSjabloon(*store_, 0, gebeurtenis, doelgroep, team, naam, "o", "t", actief);
        EXPECT_TRUE(id) << id.error().tekst();
        return id.value_or(0);
    }
    int64_t team(std::string_view naam) {
        auto id = store::MaakTeam(*store_, naam, "");
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::string gekozen(std::string_view gebeurtenis, std::string_view doelgroep, int64_t teamID) {
        auto s = store::SjabloonVoorMelderInTaal(*store_, gebeurtenis, doelgroep, teamID, store::MeldingTaal(*store_));
        if (!s) return "<fout: " + s.error().tekst() + ">";
        return *s ? (*s)->Naam : "<geen>";
    }
};

TEST_F(SjablonenTest, GezaaideSjablonenEnVoorkeuren) {
    auto lijst = store::LijstMelderSjablonen(*store_);
    ASSERT_TRUE(lijst);
    ASSERT_EQ(lijst->size(), 12u);
    EXPECT_EQ(tel("SELECT count(*) FROM melder_sjablonen WHERE taal = 'en' AND team_id IS NULL AND actief = 1"), 6);
    EXPECT_EQ(tel("SELECT count(*) FROM melder_sjablonen WHERE taal = '' AND team_id IS NULL AND actief = 1"), 6);

    // Each Dutch default is the preferred template of its event and audience.
    auto voorkeur = store::MelderSjabloonVan(*store_, store_->InstellingInt("melder_nieuw_intern", 0));
    ASSERT_TRUE(voorkeur);
    EXPECT_EQ(voorkeur->Naam, "Ontvangstbevestiging (intern)");
    EXPECT_EQ(voorkeur->Onderwerp, "[{{nummer}}] Je melding is geregistreerd");
    EXPECT_EQ(voorkeur->Tekst,
              "Hallo {{melder}},\n\nJe melding staat erin onder nummer {{nummer}}: {{onderwerp}}.\n"
              "Team: {{team}}. Deadline: {{deadline}}.\n\n{{organisatie}}");
    EXPECT_EQ(voorkeur->TeamID, 0);
    EXPECT_EQ(tekst("SELECT tekst FROM melder_sjablonen WHERE naam = 'Acknowledgement (external, English)'"),
              "Hello {{melder}},\n\nWe have received your report under number {{nummer}}: {{onderwerp}}.\n"
              "We will deal with it as soon as possible.\n\nYou can reply to this e-mail; your reply goes to the "
              "same ticket.\n\n{{organisatie}}");
    for (const char* sleutel : {"melder_nieuw_extern", "melder_antwoord_intern", "melder_antwoord_extern",
                                "melder_gesloten_intern", "melder_gesloten_extern"}) {
        auto s = store::MelderSjabloonVan(*store_, store_->InstellingInt(sleutel, 0));
        ASSERT_TRUE(s) << sleutel;
        EXPECT_EQ("melder_" + s->Gebeurtenis + "_" + s->Doelgroep, sleutel);
    }
}

TEST_F(SjablonenTest, ZaaienOverHerstartsEnNaVerwijderen) {
    const std::string voorkeurVoor = store_->Instelling("melder_nieuw_extern");
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tel("SELECT count(*) FROM melder_sjablonen"), 12);

    // Deleting every English template brings those six back; the Dutch ones stay as they are.
    sql("DELETE FROM melder_sjablonen WHERE taal = 'en'");
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tel("SELECT count(*) FROM melder_sjablonen"), 12);

    // Deleting everything brings the Dutch defaults back, but an existing preference keeps
    // its (now stale) value.
    sql("DELETE FROM melder_sjablonen");
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tel("SELECT count(*) FROM melder_sjablonen"), 12);
    EXPECT_EQ(store_->Instelling("melder_nieuw_extern"), voorkeurVoor);
}

TEST_F(SjablonenTest, KeuzeOpTaalTeamEnVoorkeur) {
    const int64_t t = team("Facilitair");
    sjabloon("nieuw", "extern", t, "Team neutraal");

    // Fresh database, melding_taal unset: English general beats the team's own neutral one.
    EXPECT_EQ(gekozen("nieuw", "extern", t), "Acknowledgement (external, English)");

    // "nl" has no coded templates: the neutral choice, the team's own first.
    ASSERT_TRUE(store_->ZetInstelling("melding_taal", "nl"));
    EXPECT_EQ(gekozen("nieuw", "extern", t), "Team neutraal");
    // Another team: the preferred template from the setting.
    EXPECT_EQ(gekozen("nieuw", "extern", 0), "Ontvangstbevestiging (extern)");

    // A preferred template is taken as it stands, whatever its event.
    const int64_t anders = sjabloon("gesloten", "intern", 0, "Ander voorkeur");
    ASSERT_TRUE(store_->ZetInstelling("melder_nieuw_extern", std::to_string(anders)));
    EXPECT_EQ(gekozen("nieuw", "extern", 0), "Ander voorkeur");

    // An inactive or deleted preference is passed over; the newest general one wins.
    const int64_t nieuwer = sjabloon("nieuw", "extern", 0, "Nieuwer algemeen");
    ASSERT_TRUE(store::ZetMelderSjabloon(*store_, anders, "gesloten", "intern", 0, "Ander voorkeur", "o", "t", false));
    EXPECT_EQ(gekozen("nieuw", "extern", 0), "Nieuwer algemeen");
    ASSERT_TRUE(store::VerwijderMelderSjabloon(*store_, anders));
    EXPECT_EQ(gekozen("nieuw", "extern", 0), "Nieuwer algemeen");
    ASSERT_TRUE(store::VerwijderMelderSjabloon(*store_, nieuwer));
    EXPECT_EQ(gekozen("nieuw", "extern", 0), "Ontvangstbevestiging (extern)");

    // A team's English template beats the general English one.
    ASSERT_TRUE(store_->ZetInstelling("melding_taal", "en"));
    sql("UPDATE melder_sjablonen SET taal = 'en', naam = 'Team English' WHERE naam = 'Team neutraal'");
    EXPECT_EQ(gekozen("nieuw", "extern", t), "Team English");
    EXPECT_EQ(gekozen("nieuw", "extern", 0), "Acknowledgement (external, English)");

    // Nothing active at all: not found.
    sql("UPDATE melder_sjablonen SET actief = 0");
    EXPECT_EQ(store::SjabloonVoorMelderInTaal(*store_, "nieuw", "extern", t, "en"), std::nullopt);
}

TEST_F(SjablonenTest, BewarenHoudtTaalEnWeigertOntbrekendeRij) {
    const int64_t en = tel("SELECT id FROM melder_sjablonen WHERE taal = 'en' ORDER BY id LIMIT 1");
    auto id = store::ZetMelderSjabloon(*store_, en, "nieuw", "extern", 0, "Aangepast", "o", "t", true);
    ASSERT_TRUE(id);
    EXPECT_EQ(
        tekst("SELECT taal || '|' || coalesce(team_id, 'null') FROM melder_sjablonen WHERE id = " + std::to_string(en)),
        "en|null");
    auto s = store::MelderSjabloonVan(*store_, en);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Naam, "Aangepast");
    EXPECT_EQ(s->Team, "");

    // An edit of a template that is gone is no silent success.
    auto weg = store::ZetMelderSjabloon(*store_, 99999, "nieuw", "extern", 0, "x", "o", "t", true);
    ASSERT_FALSE(weg);
    EXPECT_TRUE(weg.error().is(FoutSoort::geenRijen));
    EXPECT_TRUE(store::MelderSjabloonVan(*store_, 99999).error().is(FoutSoort::geenRijen));
    // The table's rules refuse an unknown event.
    EXPECT_FALSE(store::ZetMelderSjabloon(*store_, 0, "onbekend", "extern", 0, "x", "o", "t", true));
}

TEST_F(SjablonenTest, InterneMelder) {
    ASSERT_TRUE(store_->ZetInstelling("intern_domeinen", "@VOORBEELD.NL\n @spatie.nl\r\n\nander.nl "));
    struct Geval {
        const char* adres;
        bool intern;
    };
    for (const Geval& g :
         {Geval{"piet@voorbeeld.nl", true}, Geval{" Piet@Voorbeeld.NL ", true}, Geval{"piet@sub.voorbeeld.nl", false},
          Geval{"piet@spatie.nl", false}, Geval{"a@b@ander.nl", true}, Geval{"ander.nl", true}, Geval{"", false},
          Geval{"piet@elders.nl", false}}) {
        EXPECT_EQ(store::IsInterneMelder(*store_, g.adres), g.intern) << g.adres;
    }
    ASSERT_TRUE(store_->ZetInstelling("intern_domeinen", ""));
    EXPECT_FALSE(store::IsInterneMelder(*store_, "piet@voorbeeld.nl"));
}

}  // namespace
}  // namespace orvanta::store
