/*
 * Checks when a report schedule falls due, how its recipients are split and how schedules survive
 * a round trip through the database. The first tests work on bare `RapportPlanning` records with a
 * fixed clock and the Amsterdam zone, so they need no store. The fixture tests then save through
 * the store and read back, moving the shared clock `nu` to play out passes of the worker. Expected
 * moments are written as local text and compared as instants, which is what exposes errors around
 * the clock changes.
 */
#include "store/rapportplanning.h"

#include <gtest/gtest.h>

#include "store/teams.h"
#include "store/testhulp.h"
#include "store/tijd.h"

namespace orvanta::store {
namespace {

const sla::Zone& amsterdam() {
    // Looked up once and kept for the whole run; `value()` throws when the zone is not known, so
    // no case runs against a wrong zone.
    static const sla::Zone z = sla::Zone::Zoek("Europe/Amsterdam").value();
    return z;
}

// "2026-03-02T07:00" is a clock time in Amsterdam; a text ending in "Z" is UTC (for the
// hour that the autumn change shows twice).
sla::Moment tijd(std::string_view t) {
    // The suffix picks the parser: "2026-03-29T01:30:00Z" names an exact instant, while
    // "2026-03-29T07:00" is read in Amsterdam and becomes 05:00 UTC.
    auto m = t.ends_with('Z') ? LeesTijd(t) : LeesInvoerTijd(t, amsterdam());
    // An ASSERT cannot be used in a function that returns a value, so a bad text is reported here
    // and the default moment goes on to the caller.
    EXPECT_TRUE(m.has_value()) << t;
    return m.value_or(sla::Moment{});
}

// Shows a moment both as local clock time and in the stored form, because around a clock change
// the local text alone does not tell which instant was computed.
std::string toon(sla::Moment m) {
    return InvoerTijd(m, amsterdam()) + " (" + TijdTekst(m) + ")";
}

// Sets only the fields that decide the moment; the id, team, recipients and last attempt keep
// their defaults, so the schedule counts as never attempted.
RapportPlanning planning(std::string frequentie, int64_t dag, std::string klok) {
    RapportPlanning p;
    p.Naam = "Rapport";
    p.Frequentie = std::move(frequentie);
    p.Dag = dag;
    p.Tijd = std::move(klok);
    return p;
}

// 2 March 2026 is a Monday; summer time starts 29 March and ends 25 October.
TEST(RapportPlanningMoment, LatestDueMomentInLocalTime) {
    struct Geval {
        std::string frequentie;
        int64_t dag;
        std::string klok, nu, verwacht;
    };
    // For week 3 at Monday 2 March 09:00, this week's Wednesday is still ahead, so the answer is
    // 25 February. Unreadable times fall back to 07:00: "7:5" at 06:30 gives yesterday 07:00, not
    // 07:05. In spring, 28 March 07:00 is 06:00 UTC and 29 March 07:00 is 05:00 UTC, 23 hours
    // apart, so subtracting 24 hours would miss.
    const std::vector<Geval> gevallen = {
        {"dag", 0, "07:00", "2026-03-02T06:59", "2026-03-01T07:00"},
        {"dag", 0, "07:00", "2026-03-02T07:00", "2026-03-02T07:00"},  // equal to now counts
        {"week", 3, "07:00", "2026-03-02T09:00", "2026-02-25T07:00"},
        {"week", 3, "07:00", "2026-03-04T09:00", "2026-03-04T07:00"},
        {"week", 8, "07:00", "2026-03-04T09:00", "2026-03-02T07:00"},  // out of range: Monday
        {"week", 7, "07:00", "2026-03-07T09:00", "2026-03-01T07:00"},
        {"onbekend", 2, "07:00", "2026-03-04T09:00", "2026-03-03T07:00"},  // counts as week
        {"maand", 31, "07:00", "2026-03-02T09:00", "2026-03-01T07:00"},    // out of range: the 1st
        {"maand", 0, "07:00", "2026-03-01T06:00", "2026-02-01T07:00"},
        {"maand", 15, "07:00", "2026-01-10T09:00", "2025-12-15T07:00"},
        {"dag", 0, "24:00", "2026-03-02T06:30", "2026-03-01T07:00"},
        {"dag", 0, "7:5", "2026-03-02T06:30", "2026-03-01T07:00"},
        {"dag", 0, "07:30 uur", "2026-03-02T07:10", "2026-03-02T07:00"},
        {"dag", 0, "7:30", "2026-03-02T07:29", "2026-03-01T07:30"},
        {"dag", 0, "0:00", "2026-03-02T00:00", "2026-03-02T00:00"},
        {"dag", 0, "23:59", "2026-03-02T23:58", "2026-03-01T23:59"},
        // Spring: stepping back a day keeps 07:00 on the clock (23 hours earlier) ...
        {"dag", 0, "07:00", "2026-03-29T06:59", "2026-03-28T07:00"},
        {"week", 7, "07:00", "2026-04-04T09:00", "2026-03-29T05:00:00Z"},
        {"maand", 1, "07:00", "2026-04-01T06:00", "2026-03-01T06:00:00Z"},
        // ... and 02:30, which that Sunday skips, is the later instant: 03:30 summer time.
        {"dag", 0, "02:30", "2026-03-29T09:00", "2026-03-29T01:30:00Z"},
        {"dag", 0, "02:30", "2026-03-29T01:10:00Z", "2026-03-28T01:30:00Z"},
        // Autumn: a day back from Sunday 07:00 winter time is Saturday 07:00 summer time.
        {"dag", 0, "07:00", "2026-10-25T06:59", "2026-10-24T05:00:00Z"},
        {"dag", 0, "07:00", "2026-10-25T07:00", "2026-10-25T06:00:00Z"},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.frequentie + " " + std::to_string(g.dag) + " " + g.klok + " at " + g.nu);
        const sla::Moment m = planning(g.frequentie, g.dag, g.klok).Moment(tijd(g.nu), amsterdam());
        // Compares instants, so a local text and a "Z" text for the same moment are equal.
        EXPECT_EQ(m, tijd(g.verwacht)) << toon(m);
    }
}

TEST(RapportPlanningMoment, DueOncePerMoment) {
    struct Geval {
        std::string naam, nu, laatst;
        std::optional<std::string> aangemaakt;
        bool moet;
    };
    // The schedule is daily at 07:00 in each case. After three days down there is still one latest
    // moment, 2 March 07:00, and the attempt of 27 February lies before it, so a send is due. An
    // unreadable last attempt counts as none.
    const std::vector<Geval> gevallen = {
        {"never sent", "2026-03-02T07:00", "", std::nullopt, true},
        {"unreadable last attempt", "2026-03-02T07:00", "gisteren", "2026-01-01T00:00", true},
        {"before the moment, sent yesterday", "2026-03-02T06:59", "2026-03-01T07:00:30", std::nullopt, false},
        {"the next moment has come", "2026-03-02T07:00", "2026-03-01T07:00:30", std::nullopt, true},
        {"already sent for this moment", "2026-03-02T09:00", "2026-03-02T07:00:30", std::nullopt, false},
        {"made after today's moment", "2026-03-02T11:00", "", "2026-03-02T10:00", false},
        {"made after, first due next day", "2026-03-03T07:00", "", "2026-03-02T10:00", true},
        {"made exactly at the moment", "2026-03-02T07:00", "", "2026-03-02T07:00", true},
        {"down for three days", "2026-03-02T12:00", "2026-02-27T07:00:30", std::nullopt, true},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        RapportPlanning p = planning("dag", 0, "07:00");
        // A clock time becomes the stored form; anything else is stored as it is.
        p.LaatstOp = g.laatst.starts_with("20") ? TijdTekst(tijd(g.laatst)) : g.laatst;
        // Stays empty when the case gives no creation time; the creation check then does not hold
        // a send back.
        std::optional<sla::Moment> aangemaakt;
        if (g.aangemaakt) aangemaakt = tijd(*g.aangemaakt);
        EXPECT_EQ(p.MoetNu(tijd(g.nu), aangemaakt, amsterdam()), g.moet);
    }
}

TEST(RapportPlanningAdressen, SplitsOnBlanksCommasSemicolonsAndLineBreaks) {
    RapportPlanning p;
    p.Ontvangers = "  a@x.nl; b@x.nl,c@x.nl\r\nwoord\td@x.nl;;a@x.nl ";
    EXPECT_EQ(p.Adressen(), (std::vector<std::string>{"a@x.nl", "b@x.nl", "c@x.nl", "d@x.nl", "a@x.nl"}));
    p.Ontvangers = "niemand, ; \n";
    EXPECT_TRUE(p.Adressen().empty());
}

// "jaar" is no known frequency and so covers 7 days, in line with the moment, which also treats it
// as a week.
TEST(RapportPlanningPeriode, DaysPerFrequency) {
    EXPECT_EQ(planning("dag", 0, "").Periode(), 1);
    EXPECT_EQ(planning("week", 0, "").Periode(), 7);
    EXPECT_EQ(planning("maand", 0, "").Periode(), 30);
    EXPECT_EQ(planning("jaar", 0, "").Periode(), 7);
}

// Wraps listing and saving so that a failure is reported with its error text and the test goes on
// with an empty list or id 0.
class RapportPlanningOpslag : public test::StoreTest {
  protected:
    std::vector<RapportPlanning> lijst() {
        auto l = LijstRapportPlanning(*store_);
        // The streamed message is evaluated only when the expectation fails, so `error()` is not
        // called on a result that holds a value.
        EXPECT_TRUE(l.has_value()) << l.error().tekst();
        return l.value_or(std::vector<RapportPlanning>{});
    }
    int64_t bewaar(RapportPlanning p) {
        auto id = BewaarRapportPlanning(*store_, p);
        EXPECT_TRUE(id.has_value()) << id.error().tekst();
        return id.value_or(0);
    }
};

TEST_F(RapportPlanningOpslag, SavesListsRecordsAndDeletes) {
    RapportPlanning p = planning("week", 3, "08:15");
    p.Naam = "Wekelijks";
    p.Ontvangers = "a@x.nl; b@x.nl,\nwoord c@x.nl";
    p.TeamID = 0;
    p.LaatstOp = "2026-01-01T00:00:00.000Z";  // not used by a save
    const int64_t week = bewaar(p);
    // The same record is saved again under another name; a save inserts a new row and does not
    // update the first.
    p.Naam = "Dagelijks";
    p.TeamID = store::MaakTeam(*store_, "Noord", "").value();
    const int64_t dag = bewaar(p);

    // The list is ordered by name, so "Dagelijks" comes first although it was saved last.
    auto rijen = lijst();
    ASSERT_EQ(rijen.size(), 2u);
    EXPECT_EQ(rijen[0].ID, dag);
    EXPECT_EQ(rijen[0].TeamID, p.TeamID);
    EXPECT_EQ(rijen[1].ID, week);
    EXPECT_EQ(rijen[1].Ontvangers, "a@x.nl, b@x.nl, c@x.nl");
    EXPECT_EQ(rijen[1].TeamID, 0);
    EXPECT_EQ(rijen[1].LaatstOp, "");
    // Joins three fields into one check: "week", "08:15" and day 3 give "week08:153".
    EXPECT_EQ(rijen[1].Frequentie + rijen[1].Tijd + std::to_string(rijen[1].Dag), "week08:153");
    EXPECT_EQ(RapportPlanningAangemaakt(*store_, week).value(), std::optional(nu));
    EXPECT_TRUE(RapportPlanningAangemaakt(*store_, 999).error().is(FoutSoort::geenRijen));

    ASSERT_TRUE(ZetRapportVerstuurd(*store_, week, "x@y: geen verbinding"));
    EXPECT_EQ(lijst()[1].Fout, "x@y: geen verbinding");
    EXPECT_EQ(lijst()[1].LaatstOp, TijdTekst(nu));
    ASSERT_TRUE(ZetRapportVerstuurd(*store_, week, ""));
    EXPECT_EQ(lijst()[1].Fout, "");
    // Counts both rows: the weekly one after its empty error text, and the daily one that had no
    // attempt. Success is therefore stored as NULL, not as an empty text.
    auto null = store_->Schrijf(
        [&](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM rapport_planning WHERE fout IS NULL"); });
    EXPECT_EQ(null.value(), 2);

    ASSERT_TRUE(VerwijderRapportPlanning(*store_, week));
    ASSERT_TRUE(VerwijderRapportPlanning(*store_, 999));
    ASSERT_EQ(lijst().size(), 1u);
    EXPECT_EQ(lijst()[0].ID, dag);
}

TEST_F(RapportPlanningOpslag, AMomentMissedWhileDownIsSentOnce) {
    // The clock must be set before the save, because the creation time is taken from it.
    nu = tijd("2026-02-20T12:00");
    const int64_t id = bewaar(planning("dag", 0, "07:00"));
    // Asks what the worker asks at a pass, reading the row and its creation time afresh so that a
    // recorded attempt counts at once.
    auto vraag = [&] {
        const auto aangemaakt = RapportPlanningAangemaakt(*store_, id).value();
        return lijst().at(0).MoetNu(nu, aangemaakt, amsterdam());
    };
    EXPECT_FALSE(vraag());          // made after today's moment
    nu = tijd("2026-02-23T16:40");  // the desk was down since the 20th
    ASSERT_TRUE(vraag());
    ASSERT_TRUE(ZetRapportVerstuurd(*store_, id, "geen mailverzending ingesteld"));
    nu += std::chrono::minutes(5);
    EXPECT_FALSE(vraag());  // the failed attempt is not repeated at the next pass
    // The latest moment is still 23 February 07:00 and the attempt was at 16:40 that day, so
    // nothing is due until the clock reaches 07:00.
    nu = tijd("2026-02-24T06:59");
    EXPECT_FALSE(vraag());
    nu = tijd("2026-02-24T07:00");
    EXPECT_TRUE(vraag());
}

TEST_F(RapportPlanningOpslag, DeletingATeamDeletesItsSchedules) {
    const int64_t team = store::MaakTeam(*store_, "Weg", "").value();
    // Two schedules differ only in their team, so whichever one is left afterwards shows what the
    // deletion took along.
    RapportPlanning p = planning("dag", 0, "07:00");
    p.Ontvangers = "a@x.nl";
    p.TeamID = team;
    (void)bewaar(p);
    p.TeamID = 0;
    const int64_t alle = bewaar(p);

    ASSERT_TRUE(store::VerwijderTeam(*store_, team));
    // The next team takes the id over; no schedule may now report on it.
    ASSERT_EQ(store::MaakTeam(*store_, "Nieuw", "").value(), team);
    auto rijen = lijst();
    ASSERT_EQ(rijen.size(), 1u);
    EXPECT_EQ(rijen[0].ID, alle);
}

}  // namespace
}  // namespace orvanta::store
