/*
 * Checks the report mail from its wording up to the scheduled pass, on a test store with fixed
 * tickets and a fixed time. The fixture sets `nu`, the settings, two teams and four tickets, and
 * the expected texts and counts follow from those dates. Sending goes through lambdas that note
 * the address and return a chosen outcome, so no mail leaves the test. The pass tests move `nu`
 * forward between calls and read the stored schedules back to see what was recorded.
 */
#include "notify/rapport.h"

#include <gtest/gtest.h>

#include "net/outside.h"
#include "store/event.h"
#include "store/rapportplanning.h"
#include "store/teams.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/tijd.h"

namespace orvanta::notify {
namespace {

// The cases sit around the unit borders. 0.999 and 23.96 pin that the unit is chosen before
// rounding, 47.9 that part hours are dropped from a day up.
TEST(RapportUren, MailFormOfHours) {
    const std::vector<std::pair<double, std::string>> gevallen = {
        {0, "–"},
        {-1, "–"},
        {0.5, "30 min"},
        {0.999, "60 min"},
        {1, "1,0 uur"},
        {2.5, "2,5 uur"},
        {23.96, "24,0 uur"},
        {24, "1 dag 0 uur"},
        {30, "1 dag 6 uur"},
        {47.9, "1 dag 23 uur"},
        {50, "2 dagen 2 uur"},
    };
    for (const auto& [uur, tekst] : gevallen) EXPECT_EQ(uren(uur), tekst) << uur;
}

// Reads a wall-clock time as Amsterdam time; in early March that is one hour ahead of UTC, so
// 09:00 is 08:00Z. A text that does not parse makes value() throw and fails the test.
sla::Moment amsterdam(std::string_view t) {
    return store::LeesInvoerTijd(t, sla::Zone::Zoek("Europe/Amsterdam").value()).value();
}

// Friday 6 March 2026, 09:00 in Amsterdam. Tickets of the 4th, 5th and 6th.
class RapportMailTest : public store::test::StoreTest {
  protected:
    // The teams must exist before the tickets, since ticket() files under `noord`. The ticket
    // times are UTC: Vandaag, at 07:00Z, came in at 08:00 in Amsterdam, an hour before `nu`.
    void SetUp() override {
        StoreTest::SetUp();
        nu = amsterdam("2026-03-06T09:00");
        ASSERT_TRUE(store_->ZetInstelling("tijdzone", "Europe/Amsterdam"));
        ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", "Voorbeeld BV"));
        ASSERT_TRUE(store_->ZetInstelling("publieke_url", "https://desk.example"));
        noord = store::MaakTeam(*store_, "Noord", "").value();
        zuid = store::MaakTeam(*store_, "Zuid", "").value();
        oud = ticket("Oud", "2026-03-04T10:00:00.000Z");
        printer = ticket("Printer", "2026-03-05T10:00:00.000Z");
        scherm = ticket("Scherm", "2026-03-05T08:00:00.000Z");
        // Solved 2.5 hours after it came in at 08:00Z and before its deadline of the next day.
        // This one ticket supplies the "2,5 uur" and the "1 van 1 (100%)" of the daily mail.
        sql("UPDATE tickets SET status = 'opgelost', opgelost_op = '2026-03-05T10:30:00.000Z', "
            "oplossing_vervalt_op = '2026-03-06T08:00:00.000Z' WHERE nummer = '" +
            scherm + "'");
        vandaag = ticket("Vandaag", "2026-03-06T07:00:00.000Z");
    }
    // Files the ticket under Noord, which leaves Zuid empty for the team case. Returns the ticket
    // number, since the mail shows that and not the ID.
    std::string ticket(const std::string& onderwerp, const std::string& aangemaakt) {
        store::NieuwTicket n;
        n.Onderwerp = onderwerp;
        n.TeamID = noord;
        n.Kanaal = "web";
        auto t = store::Maak(*store_, n);
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        // The creation time is set afterwards in the table, as the new ticket is given none above;
        // the period counts rest on it.
        sql("UPDATE tickets SET created_at = '" + aangemaakt + "' WHERE id = " + std::to_string(t.value().ID));
        return t.value().Nummer;
    }
    // Builds a schedule in memory; a test that needs it in the store saves it itself. Team 0
    // stands for the whole desk, and the two recipients matter where sends are counted.
    store::RapportPlanning planning(std::string frequentie, int64_t team = 0) {
        store::RapportPlanning p;
        p.Naam = "Rapport " + frequentie;
        p.Frequentie = std::move(frequentie);
        p.Tijd = "07:00";
        p.Ontvangers = "a@x.nl, b@x.nl";
        p.TeamID = team;
        return p;
    }

    // The strings hold ticket numbers, filled by SetUp; the integers are team IDs.
    int64_t noord = 0, zuid = 0;
    std::string oud, printer, scherm, vandaag;
};

// Two tickets came in on the 5th: Printer and Scherm. The open count is of now, not of the period,
// so it is 3 with Oud and Vandaag, and the list of oldest tickets names those two as well. No
// agent section is expected.
TEST_F(RapportMailTest, DailyMailCoversYesterdayOnly) {
    auto m = RapportTekst(*store_, nu, planning("dag"));
    ASSERT_TRUE(m.has_value()) << m.error().tekst();
    EXPECT_EQ(m->Onderwerp, "Rapport dag – Voorbeeld BV (5-3-2026)");
    EXPECT_EQ(m->Tekst,
              "Rapport dag\nPeriode: 5-3-2026\n\n"
              "Binnengekomen: 2\nOpgelost: 1\nGesloten: 0\nNu nog open: 3\n\n"
              "Gemiddelde eerste reactie: –\n"
              "Gemiddelde oplostijd (zonder wachttijd op de melder): 2,5 uur\n"
              "Op tijd opgelost: 1 van 1 (100%)\n"
              "\nPer team\n• Noord: 2\n"
              "\nPer categorie\n• geen categorie: 2\n"
              "\nLangst openstaand\n• " +
                  oud + " Oud (sinds 2026-03-04)\n• " + printer + " Printer (sinds 2026-03-05)\n• " + vandaag +
                  " Vandaag (sinds 2026-03-06)\n"
                  "\nHet volledige rapport: https://desk.example/rapportage?van=2026-03-05&tot=2026-03-05\n");
}

// At 6 March a week runs from 27 February and a month, being 30 days, from 4 February, both to 5
// March. Both hold Oud, Printer and Scherm but not Vandaag. Zuid has no tickets and gives 0.
TEST_F(RapportMailTest, PeriodsOfWeekMonthAndTeam) {
    struct Geval {
        store::RapportPlanning p;
        std::string onderwerp, binnen, link;
    };
    const std::vector<Geval> gevallen = {
        {planning("week"), "Rapport week – Voorbeeld BV (27-2-2026 t/m 5-3-2026)", "Binnengekomen: 3\n",
         "?van=2026-02-27&tot=2026-03-05\n"},
        {planning("maand"), "Rapport maand – Voorbeeld BV (4-2-2026 t/m 5-3-2026)", "Binnengekomen: 3\n",
         "?van=2026-02-04&tot=2026-03-05\n"},
        {planning("week", zuid), "Rapport week – Voorbeeld BV (27-2-2026 t/m 5-3-2026)", "Binnengekomen: 0\n",
         "?van=2026-02-27&tot=2026-03-05&team=" + std::to_string(zuid) + "\n"},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.onderwerp + " team " + std::to_string(g.p.TeamID));
        auto m = RapportTekst(*store_, nu, g.p);
        ASSERT_TRUE(m.has_value()) << m.error().tekst();
        EXPECT_EQ(m->Onderwerp, g.onderwerp);
        EXPECT_NE(m->Tekst.find(g.binnen), std::string::npos) << m->Tekst;
        // Matching the end of the text shows that the link is the last line, and that the cases
        // without a team carry no team parameter.
        EXPECT_TRUE(m->Tekst.ends_with(g.link)) << m->Tekst;
    }

    // Without an own address there is no link line; without a name the desk is "Orvanta".
    ASSERT_TRUE(store_->ZetInstelling("publieke_url", ""));
    ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", ""));
    auto m = RapportTekst(*store_, nu, planning("dag"));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Onderwerp, "Rapport dag – Orvanta (5-3-2026)");
    EXPECT_EQ(m->Tekst.find("volledige rapport"), std::string::npos);
}

// The recipients mix both separators and put the working address between two failing ones. That
// shows a failure does not end the loop, and that the errors keep the order of the addresses.
TEST_F(RapportMailTest, SendsEachAddressAndNamesEveryFailure) {
    std::vector<std::string> aan;
    Verzender stuur = [&](store::Store&, std::string_view adres, std::string_view, std::string_view) -> Leeg {
        aan.emplace_back(adres);
        if (adres.starts_with("b") || adres.starts_with("c")) return std::unexpected(Fout("550 onbekend"));
        return {};
    };
    store::RapportPlanning p = planning("dag");
    p.Ontvangers = "b@x.nl; a@x.nl, c@x.nl";
    auto uit = VerstuurRapport(*store_, nu, p, stuur);
    ASSERT_FALSE(uit.has_value());
    EXPECT_EQ(uit.error().tekst(), "b@x.nl: 550 onbekend; c@x.nl: 550 onbekend");
    EXPECT_EQ(aan, (std::vector<std::string>{"b@x.nl", "a@x.nl", "c@x.nl"}));

    // No address can be read from this text, so the send ends before a report is made.
    p.Ontvangers = "niemand";
    EXPECT_EQ(VerstuurRapport(*store_, nu, p, stuur).error().tekst(), "er staan geen ontvangers in");
    p = planning("dag", 999);
    EXPECT_EQ(VerstuurRapport(*store_, nu, p, stuur).error().tekst(), "het team van deze planning bestaat niet meer");
    // Still the three sends of the first call: neither the missing recipients nor the missing team
    // reached the route.
    EXPECT_EQ(aan.size(), 3u);
}

TEST_F(RapportMailTest, PassSendsDueSchedulesOnceAndKeepsTheError) {
    std::vector<std::string> aan;
    bool storing = true;
    Verzender stuur = [&](store::Store&, std::string_view adres, std::string_view onderwerp, std::string_view) -> Leeg {
        aan.push_back(std::string(adres) + " " + std::string(onderwerp));
        if (storing) return std::unexpected(Fout("geen mailverzending ingesteld"));
        return {};
    };
    // Saved at noon, after that day's 07:00, so the first moment for the daily schedule is the
    // next morning.
    nu = amsterdam("2026-03-01T12:00");
    store::RapportPlanning dag = planning("dag");
    dag.Ontvangers = "a@x.nl";
    const int64_t id = store::BewaarRapportPlanning(*store_, dag).value();
    store::RapportPlanning week = planning("week");
    week.Dag = 3;  // Wednesday
    (void)store::BewaarRapportPlanning(*store_, week).value();

    // The weekly schedule waits for Wednesday, so one mail is expected. The route's error has no
    // special kind and is therefore stored as "mislukt".
    nu = amsterdam("2026-03-02T07:03");  // Monday
    geplandeRapporten(*store_, nu, stuur);
    EXPECT_EQ(aan, (std::vector<std::string>{"a@x.nl Rapport dag – Voorbeeld BV (1-3-2026)"}));
    auto lijst = store::LijstRapportPlanning(*store_).value();
    EXPECT_EQ(lijst.at(0).ID, id);
    EXPECT_EQ(lijst.at(0).Fout, store::CodeRegel({"mislukt", {}}));
    // The pass hands no time to the store when it records the attempt, so this also checks that
    // the store's own clock follows `nu`.
    EXPECT_EQ(lijst.at(0).LaatstOp, store::TijdTekst(nu));

    // The route works again, so a mail here would mean that a failed attempt leaves the schedule
    // due. It must count as this morning's attempt.
    storing = false;
    nu += std::chrono::minutes(5);
    geplandeRapporten(*store_, nu, stuur);
    EXPECT_EQ(aan.size(), 1u);  // not retried before the next moment

    nu = amsterdam("2026-03-03T07:01");
    geplandeRapporten(*store_, nu, stuur);
    ASSERT_EQ(aan.size(), 2u);
    EXPECT_EQ(aan.back(), "a@x.nl Rapport dag – Voorbeeld BV (2-3-2026)");
    // The successful send wrote an empty code over Monday's failure.
    EXPECT_EQ(store::LijstRapportPlanning(*store_).value().at(0).Fout, "");

    nu = amsterdam("2026-03-04T07:01");  // both due; the weekly one to both its addresses
    geplandeRapporten(*store_, nu, stuur);
    // Two sends so far, one for the daily schedule and two for the weekly one, which kept both
    // recipients of planning().
    EXPECT_EQ(aan.size(), 5u);
}

// A stop of the worker during a report: the attempt stays recorded as interrupted, not as a
// failure of the mail server, and a report not yet begun waits for the next run.
TEST_F(RapportMailTest, AStopLeavesTheAttemptInterruptedAndTheRestForLater) {
    std::stop_source stop;
    std::vector<std::string> aan;
    Verzender stuur = [&](store::Store&, std::string_view adres, std::string_view, std::string_view) -> Leeg {
        aan.emplace_back(adres);
        // Asked for from within the send, so the pass meets the stop with one mail in hand. The
        // second address of the same report must then be skipped too.
        stop.request_stop();  // the program stops while this mail waits on its server
        return std::unexpected(Fout("connect: gestopt", FoutSoort::tijdslimiet));
    };
    nu = amsterdam("2026-03-01T12:00");
    (void)store::BewaarRapportPlanning(*store_, planning("dag")).value();
    (void)store::BewaarRapportPlanning(*store_, planning("week")).value();
    nu = amsterdam("2026-03-04T07:01");  // both due
    {
        // While this object lives, net::OutsideCallStop gives the test's token, which is how the
        // pass and VerstuurRapport see the stop. Its scope closes before the results are read.
        net::StopOutsideCalls scope(stop.get_token());
        geplandeRapporten(*store_, nu, stuur);
    }
    // Two schedules with two recipients each would make four sends without the stop.
    EXPECT_EQ(aan.size(), 1u) << "nothing is begun after the stop";
    const auto lijst = store::LijstRapportPlanning(*store_).value();
    ASSERT_EQ(lijst.size(), 2u);
    // Counted over the list, so the test does not depend on which schedule the pass took first. An
    // empty LaatstOp means that no attempt was recorded, so that report is still due at the next
    // run.
    int onderbroken = 0, onaangeroerd = 0;
    for (const auto& p : lijst) {
        onderbroken += p.Fout == store::CodeRegel({"onderbroken", {}});
        onaangeroerd += p.LaatstOp.empty();
    }
    EXPECT_EQ(onderbroken, 1);
    EXPECT_EQ(onaangeroerd, 1);
}

}  // namespace
}  // namespace orvanta::notify
