#include "sla/sla.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace orvanta::sla {
namespace {

namespace chr = std::chrono;

// "2026-03-02 10:15:42" in the named zone as a moment (via the date library's own
// conversion, independent of the calendar's arithmetic).
Moment om(const char* zone, const std::string& tekst) {
    int j = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(std::sscanf(tekst.c_str(), "%d-%d-%d %d:%d:%d", &j, &mo, &d, &h, &mi, &s), 6) << tekst;
    const date::local_seconds lokaal =
        date::local_days{date::year{j} / mo / d} + chr::hours{h} + chr::minutes{mi} + chr::seconds{s};
    return date::locate_zone(zone)->to_sys(lokaal, date::choose::earliest);
}

std::string lokaal(const char* zone, Moment t) {
    const auto zt = date::make_zoned(date::locate_zone(zone), chr::floor<chr::seconds>(t));
    return date::format("%Y-%m-%d %H:%M:%S %Z", zt);
}

constexpr const char* AMS = "Europe/Amsterdam";

Kalender standaard() {
    return StandaardKalender("1,2,3,4,5", "08:00", "17:30", AMS);
}

// Dates: 2026-03-02 is a Monday; summer time starts 2026-03-29 and ends 2026-10-25.
TEST(Kalender, PlusOverAvondenWeekendsEnZomertijd) {
    const Kalender k = standaard();
    const Kalender altijd = StandaardKalender("0,1,2,3,4,5,6", "00:00", "24:00", AMS);
    struct Geval {
        const Kalender* kal;
        const char* start;
        int64_t minuten;
        const char* verwacht;
    } gevallen[] = {
        {&k, "2026-03-02 10:15:42", 60, "2026-03-02 11:15:42 CET"},  // seconds carry over
        {&k, "2026-03-02 16:30:00", 60, "2026-03-02 17:30:00 CET"},  // may end exactly at Tot
        {&k, "2026-03-02 17:29:30", 1, "2026-03-03 08:01:00 CET"},   // 0 whole minutes left that day
        {&k, "2026-03-03 20:00:00", 60, "2026-03-04 09:00:00 CET"},  // evening start
        {&k, "2026-03-03 06:00:00", 15, "2026-03-03 08:15:00 CET"},  // early morning start
        {&k, "2026-03-06 17:00:00", 60, "2026-03-09 08:30:00 CET"},  // Friday evening over the weekend
        {&k, "2026-03-07 12:00:00", 30, "2026-03-09 08:30:00 CET"},  // Saturday
        {&k, "2026-03-07 12:00:00", 0, "2026-03-07 12:00:00 CET"},   // no minutes: start unchanged
        {&k, "2026-03-07 12:00:00", -5, "2026-03-07 12:00:00 CET"},
        {&k, "2026-03-02 08:00:00", 5 * 570, "2026-03-06 17:30:00 CET"},  // a whole working week
        {&k, "2026-03-27 16:30:00", 120, "2026-03-30 09:00:00 CEST"},     // over the spring change
        {&k, "2026-10-23 17:00:00", 60, "2026-10-26 08:30:00 CET"},       // over the autumn change
        // A day of 23 hours: minutes count in absolute time, days end at local midnight.
        {&altijd, "2026-03-28 23:00:00", 120, "2026-03-29 01:00:00 CET"},
        {&altijd, "2026-03-28 23:00:00", 240, "2026-03-29 04:00:00 CEST"},
    };
    for (const Geval& g : gevallen) {
        EXPECT_EQ(lokaal(AMS, g.kal->Plus(om(AMS, g.start), g.minuten)), g.verwacht) << g.start << " + " << g.minuten;
    }
}

TEST(Kalender, Tussen) {
    const Kalender k = standaard();
    const Kalender altijd = StandaardKalender("0,1,2,3,4,5,6", "00:00", "24:00", AMS);
    const Kalender langer = StandaardKalender("0,1,2,3,4,5,6", "00:00", "25:00", AMS);
    struct Geval {
        const Kalender* kal;
        const char* van;
        const char* tot;
        int64_t verwacht;
    } gevallen[] = {
        {&k, "2026-03-06 17:00:00", "2026-03-09 09:00:00", 90},
        {&k, "2026-03-09 09:00:00", "2026-03-06 17:00:00", 0},    // backwards
        {&k, "2026-03-02 10:00:30", "2026-03-02 10:05:00", 4},    // whole minutes, cut
        {&k, "2026-03-02 18:00:00", "2026-03-02 23:00:00", 0},    // an evening only
        {&k, "2026-03-27 17:00:00", "2026-03-30 09:00:00", 90},   // weekend of the spring change
        {&k, "2026-10-23 16:00:00", "2026-10-26 09:00:00", 150},  // weekend of the autumn change
        {&altijd, "2026-03-29 00:00:00", "2026-03-30 00:00:00", 23 * 60},
        {&altijd, "2026-10-25 00:00:00", "2026-10-26 00:00:00", 25 * 60},
        // A working day set to end past midnight counts each minute once.
        {&langer, "2026-03-02 00:00:00", "2026-03-04 00:00:00", 2 * 1440},
        // A year (52 weeks, 260 working days): the whole span counts, not only its first months.
        {&k, "2026-01-05 08:00:00", "2027-01-04 08:00:00", 260 * 570},
    };
    for (const Geval& g : gevallen) {
        EXPECT_EQ(g.kal->Tussen(om(AMS, g.van), om(AMS, g.tot)), g.verwacht) << g.van << " .. " << g.tot;
    }
}

// A ticket waits for its caller; on resumption its deadline moves by the working
// minutes spent waiting.
TEST(Kalender, GepauzeerdeSpanneVerschuiftDeadline) {
    const Kalender k = standaard();
    struct Geval {
        const char* pauze;
        const char* hervat;
        const char* deadline;
        const char* verwacht;
    } gevallen[] = {
        {"2026-03-06 16:30:00", "2026-03-09 09:00:00", "2026-03-09 10:00:00", "2026-03-09 12:00:00 CET"},
        // A deadline at the end of the day and a 30-minute wait: 30 minutes after the next start.
        {"2026-03-02 11:00:00", "2026-03-02 11:30:00", "2026-03-02 17:30:00", "2026-03-03 08:30:00 CET"},
        // Over the spring change: Friday 16:30 to Monday 09:00 is still 120 working minutes.
        {"2026-03-27 16:30:00", "2026-03-30 09:00:00", "2026-03-30 17:00:00", "2026-03-31 09:30:00 CEST"},
        // Waiting only outside working time moves nothing.
        {"2026-03-02 18:00:00", "2026-03-03 07:00:00", "2026-03-03 12:00:00", "2026-03-03 12:00:00 CET"},
    };
    for (const Geval& g : gevallen) {
        const int64_t gewacht = k.Tussen(om(AMS, g.pauze), om(AMS, g.hervat));
        EXPECT_EQ(lokaal(AMS, k.Plus(om(AMS, g.deadline), gewacht)), g.verwacht) << g.pauze;
    }
}

TEST(Kalender, StandaardKalenderLeestInstellingen) {
    const Kalender a = StandaardKalender("7, 1", "", "", "");
    EXPECT_EQ(a.Dagen, (std::vector<int>{0, 1}));
    EXPECT_EQ(a.Van, 480);
    EXPECT_EQ(a.Tot, 1050);
    EXPECT_TRUE(a.Loc.IsUTC());

    const Kalender b = StandaardKalender("x, -1, 13", "8:5", "25:00", "Geen/Zone");
    EXPECT_EQ(b.Dagen, (std::vector<int>{-1, 6}));  // -1 matches no weekday
    EXPECT_EQ(b.Van, 485);
    EXPECT_EQ(b.Tot, 1500);
    EXPECT_TRUE(b.Loc.IsUTC());

    const Kalender c = StandaardKalender("x,y", "09:00", "09:00", AMS);  // end not after start
    EXPECT_EQ(c.Dagen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(c.Tot, 1050);
    EXPECT_EQ(c.Loc.Naam(), AMS);
}

TEST(Kalender, GeenWerktijdEindigtBegrensd) {
    // Start 18:00 with the default end 17:30: nothing is ever working time.
    const Kalender k = StandaardKalender("", "18:00", "", AMS);
    EXPECT_EQ(k.Tot, 1050);
    const Moment start = om(AMS, "2026-03-02 10:00:00");
    EXPECT_EQ(k.Tussen(start, start + chr::hours{24 * 30}), 0);
    EXPECT_EQ(k.Plus(start, 90), start + chr::minutes{90});
    EXPECT_FALSE(k.Werktijd(om(AMS, "2026-03-02 18:30:00")));
}

TEST(Kalender, KlokMinuten) {
    struct Geval {
        const char* tekst;
        std::optional<int> verwacht;
    } gevallen[] = {
        {"08:00", 480}, {" 17:30 ", 1050},   {"8:5", 485}, {"25:00", 1500},        {"-1:30", -30},
        {"+1:00", 60},  {"1:2:3", {}},       {"0800", {}}, {"8: 00", {}},          {"a:00", {}},
        {"", {}},       {"+-1:00", {}},      {"1:", {}},   {"99999999999:00", {}}, {"168:00", 10080},
        {"168:01", {}}, {"-168:00", -10080},
    };
    for (const Geval& g : gevallen) EXPECT_EQ(KlokMinuten(g.tekst), g.verwacht) << g.tekst;
}

TEST(Kalender, RestTekst) {
    using chr::minutes;
    struct Geval {
        chr::nanoseconds d;
        const char* verwacht;
    } gevallen[] = {
        {minutes{59}, "nog 59 min"},          {minutes{60}, "nog 1 uur"},      {minutes{1439}, "nog 23 uur"},
        {minutes{1440}, "nog 1 dagen"},       {minutes{3000}, "nog 2 dagen"},  {minutes{0}, "nog 0 min"},
        {chr::seconds{-30}, "0 min te laat"}, {minutes{-90}, "1 uur te laat"},
    };
    for (const Geval& g : gevallen) EXPECT_EQ(RestTekst(g.d), g.verwacht);
}

}  // namespace
}  // namespace orvanta::sla
