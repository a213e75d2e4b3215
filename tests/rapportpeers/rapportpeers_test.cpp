// Report schedules due at a notification pass: the report mail goes through postfix into dovecot's
// maildirs, which the test reads back from disk. tests/mailpeers/run.sh starts the servers.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "notify/werker.h"
#include "store/rapportplanning.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/tijd.h"

namespace orvanta::notify {
namespace {

sla::Moment amsterdam(std::string_view t) {
    return store::LeesInvoerTijd(t, sla::Zone::Zoek("Europe/Amsterdam").value()).value();
}

class RapportPeers : public store::test::StoreTest {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        StoreTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*store_));
        ASSERT_TRUE(store_->ZetInstelling("tijdzone", "Europe/Amsterdam"));
        ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", "Voorbeeld BV"));
        catalogus_.Herlaad();
        // One ticket a day: yesterday, last Monday, a day of February within 30 days, and one before.
        for (const char* dag : {"2026-03-05", "2026-03-02", "2026-02-10", "2026-02-01"}) ticket(dag);
        // The schedules are made a week before the pass, which runs on Friday 6 March, 09:00 in Amsterdam.
        nu = amsterdam("2026-02-27T12:00");
    }
    void TearDown() override {
        StoreTest::TearDown();
        peers::vertrouwCa(false);
    }
    void ticket(const std::string& dag) {
        store::NieuwTicket n;
        n.Onderwerp = "Melding van " + dag;
        n.Kanaal = "web";
        auto t = store::Maak(*store_, n);
        ASSERT_TRUE(t.has_value()) << t.error().tekst();
        sql("UPDATE tickets SET created_at = '" + dag + "T10:00:00.000Z' WHERE id = " + std::to_string(t->ID));
    }
    // A schedule due at 08:59, one minute before the pass.
    void planning(std::string naam, std::string frequentie, int64_t dag, std::string ontvanger) {
        store::RapportPlanning p;
        p.Naam = std::move(naam);
        p.Frequentie = std::move(frequentie);
        p.Dag = dag;
        p.Tijd = "08:59";
        p.Ontvangers = std::move(ontvanger);
        auto id = store::BewaarRapportPlanning(*store_, p);
        ASSERT_TRUE(id.has_value()) << id.error().tekst();
    }

    i18n::Catalogus catalogus_;
};

// Each schedule mails one of the users of the mail run.
TEST_F(RapportPeers, DueSchedulesAreMailedAtTheNextPass) {
    ASSERT_NO_FATAL_FAILURE(planning("Dagrapport", "dag", 0, "melder@test.local"));
    ASSERT_NO_FATAL_FAILURE(planning("Weekrapport", "week", 5, "kopie@test.local"));
    ASSERT_NO_FATAL_FAILURE(planning("Maandrapport", "maand", 6, "stapel@test.local"));
    nu = amsterdam("2026-03-06T09:00");
    Ronde(*store_, catalogus_);

    struct Geval {
        std::string gebruiker, onderwerp, periode, binnen;
    };
    const std::vector<Geval> gevallen = {
        {"melder", "Dagrapport – Voorbeeld BV (5-3-2026)", "Periode: 5-3-2026\n", "Binnengekomen: 1\n"},
        {"kopie", "Weekrapport – Voorbeeld BV (27-2-2026 t/m 5-3-2026)", "Periode: 27-2-2026 t/m 5-3-2026\n",
         "Binnengekomen: 2\n"},
        {"stapel", "Maandrapport – Voorbeeld BV (4-2-2026 t/m 5-3-2026)", "Periode: 4-2-2026 t/m 5-3-2026\n",
         "Binnengekomen: 3\n"},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.gebruiker);
        const peers::Gelezen mail = peers::bezorgd(g.gebruiker);
        EXPECT_EQ(mail.onderwerp, g.onderwerp);
        EXPECT_EQ(mail.aan, g.gebruiker + "@test.local");
        EXPECT_NE(mail.tekst.find(g.periode), std::string::npos) << mail.tekst;
        EXPECT_NE(mail.tekst.find(g.binnen), std::string::npos) << mail.tekst;
        EXPECT_NE(mail.tekst.find("Nu nog open: 4\n"), std::string::npos) << mail.tekst;
    }
    const auto planningen = store::LijstRapportPlanning(*store_).value();
    for (const store::RapportPlanning& p : planningen) {
        EXPECT_EQ(p.Fout, "") << p.Naam;
        EXPECT_EQ(p.LaatstOp, store::TijdTekst(nu)) << p.Naam;
    }

    // The next pass, five minutes later, makes no attempt: the last one stays on record.
    const sla::Moment eerste = nu;
    nu += std::chrono::minutes(5);
    Ronde(*store_, catalogus_);
    const auto daarna = store::LijstRapportPlanning(*store_).value();
    for (const store::RapportPlanning& p : daarna) EXPECT_EQ(p.LaatstOp, store::TijdTekst(eerste)) << p.Naam;
}

}  // namespace
}  // namespace orvanta::notify
