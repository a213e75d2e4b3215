// The wizard's notice: each code is in both shipped languages with exactly its values,
// and the notice is written with the rest of its step, or not at all.
#include "msbeheer/msmelding.h"

#include <gtest/gtest.h>

#include "i18n/catalogus.h"
#include "i18n/schermteksten.h"
#include "msbeheer/mswizard.h"
#include "store/testhulp.h"

namespace orvanta::msbeheer {
namespace {

// Fills each code with sample values in both languages and inspects the resulting text, so a new
// code needs a row here with exactly the values its callers give.
TEST(MsMelding, EveryCodeReadsInBothLanguagesWithItsValues) {
    i18n::Catalogus talen;
    talen.Herlaad();
    const struct {
        std::string code;
        store::ToestandWaarden waarden;
    } codes[] = {
        {std::string(melding::KiesEenOnderdeel), {}},
        {std::string(melding::PersoonlijkAccount), {{"adres", "x@y.nl"}}},
        {std::string(melding::AccountVanDesk), {{"account", "x@y.nl"}}},
        {std::string(melding::AnderAccountNieuweCode), {{"aangemeld", "x@y.nl"}, {"gekozen", "z@y.nl"}}},
        {std::string(melding::AnderAccount), {{"aangemeld", "x@y.nl"}, {"gekozen", "z@y.nl"}}},
        {std::string(melding::WachtOpToestemming), {{"account", "x@y.nl"}}},
        {std::string(melding::ToestemmingGegeven), {{"account", "x@y.nl"}}},
        {std::string(melding::KanaalLinkOngeldig), {}},
        {std::string(melding::CertificaatBewaard), {{"onderwerp", "Desk"}}},
        {msZin(i18n::tekst::KiesEerstEenTeam), {}},
        {msZin(i18n::tekst::DeKoppelingIsGewistDeApp), {}},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        std::vector<i18n::Paar> paren;
        for (const auto& [naam, waarde] : c.waarden) paren.push_back({naam, waarde});
        const std::string nl = talen.T("nl", c.code, paren), en = talen.T("en", c.code, paren);
        // A code that comes back as itself counts as missing from Dutch, and an English text equal
        // to the Dutch one as missing from English. Two texts that are rightly the same would
        // therefore fail too.
        EXPECT_NE(nl, c.code) << "not in the Dutch catalogue";
        EXPECT_NE(en, nl) << "not in the English catalogue";
        // A brace or percent sign left in the text points to a placeholder that no value filled,
        // so these texts cannot hold a literal one either. The reverse slip, a value the text does
        // not use, is caught by looking for each sample value.
        for (const std::string& tekst : {nl, en}) {
            EXPECT_EQ(tekst.find('{'), std::string::npos) << tekst;
            EXPECT_EQ(tekst.find('%'), std::string::npos) << tekst;
            for (const auto& [naam, waarde] : c.waarden) EXPECT_NE(tekst.find(waarde), std::string::npos) << naam;
        }
    }
    // A sentence the table lacks reads as a failure, never as its key or its Dutch words.
    EXPECT_EQ(msZin("Geen zin van de desk."), "toestand.fout_algemeen");
}

class MsMeldingOpslag : public store::test::StoreTest {};

// Takes one notice through a change that is dropped, one that is saved, a replacement and a
// removal.
TEST_F(MsMeldingOpslag, TheNoticeIsWrittenWithItsStep) {
    constexpr std::string_view onderwerp = store::toestand::MsMelding;
    {
        store::KoppelingWijziging w(*store_);
        zetMsWizard(w, wizard::Stap, "keuze");
        msWeigering(w, melding::AccountVanDesk, {{"account", "a@b.nl"}});
        EXPECT_FALSE(store::HaalToestand(*store_, onderwerp)) << "pending until Bewaar";
        // A step that never saves leaves no notice.
    }
    EXPECT_FALSE(store::HaalToestand(*store_, onderwerp));

    // The same step again, now saved: the notice and the wizard's field must both arrive through
    // this one Bewaar.
    store::KoppelingWijziging w(*store_);
    zetMsWizard(w, wizard::Stap, "keuze");
    msWeigering(w, melding::AccountVanDesk, {{"account", "a@b.nl"}});
    ASSERT_TRUE(w.Bewaar());
    auto t = store::HaalToestand(*store_, onderwerp);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Soort, store::ToestandSoort::fout);
    EXPECT_EQ(t->Code, melding::AccountVanDesk);
    EXPECT_EQ(store::LeesWaarden(t->Waarde), (store::ToestandWaarden{{"account", "a@b.nl"}}));
    EXPECT_EQ(msWizardWaarde(*store_, wizard::Stap), "keuze");

    // The last notice given to one step wins; none removes it.
    store::KoppelingWijziging daarna(*store_);
    // Both calls write the same subject within one change. The refusal comes first and has no
    // values, so the kind and the account read back below can only come from the success.
    msWeigering(daarna, melding::KiesEenOnderdeel);
    msGelukt(daarna, melding::ToestemmingGegeven, {{"account", "c@d.nl"}});
    ASSERT_TRUE(daarna.Bewaar());
    t = store::HaalToestand(*store_, onderwerp);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Soort, store::ToestandSoort::ok);
    EXPECT_EQ(store::LeesWaarden(t->Waarde), (store::ToestandWaarden{{"account", "c@d.nl"}}));
    store::KoppelingWijziging weg(*store_);
    msGeenMelding(weg);
    ASSERT_TRUE(weg.Bewaar());
    EXPECT_FALSE(store::HaalToestand(*store_, onderwerp));
}

}  // namespace
}  // namespace orvanta::msbeheer
