#include "store/tijd.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace orvanta::store {
namespace {

namespace chr = std::chrono;

TEST(Tijd, LeesTijdEnTijdTekst) {
    struct Geval {
        const char* tekst;
        const char* verwacht;  // nullptr: unreadable
    } gevallen[] = {
        {"2026-03-05T14:07:09.250Z", "2026-03-05T14:07:09.250Z"},
        {"2026-03-05T14:07:09Z", "2026-03-05T14:07:09.000Z"},
        {"2026-03-05T14:07:09.2509999Z", "2026-03-05T14:07:09.250Z"},  // cut, not rounded
        {"2026-03-05T16:07:09+02:00", "2026-03-05T14:07:09.000Z"},
        {"2026-03-05T00:30:00.5-01:30", "2026-03-05T02:00:00.500Z"},
        {"2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59.999Z"},
        {"2026-02-29T10:00:00Z", nullptr},
        {"0001-01-01T00:00:00Z", nullptr},  // the zero time of some exports: no moment
        {"9999-12-31T23:59:59Z", nullptr},
        {"2026-13-01T10:00:00Z", nullptr},
        {"2026-03-05T24:00:00Z", nullptr},
        {"2026-03-05 14:07:09Z", nullptr},
        {"2026-03-05T14:07:09", nullptr},
        {"2026-03-05T14:07:09.Z", nullptr},
        {"2026-03-05T14:07:09+0200", nullptr},
        {"2026-03-05", nullptr},
        {"gisteren", nullptr},
        {"", nullptr},
    };
    for (const Geval& g : gevallen) {
        const auto t = LeesTijd(g.tekst);
        if (g.verwacht == nullptr) {
            EXPECT_FALSE(t.has_value()) << g.tekst;
        } else {
            ASSERT_TRUE(t.has_value()) << g.tekst;
            EXPECT_EQ(TijdTekst(*t), g.verwacht) << g.tekst;
        }
    }
    const std::string nu = Nu();
    EXPECT_EQ(nu.size(), 24u);
    ASSERT_TRUE(LeesTijd(nu).has_value()) << nu;
    EXPECT_EQ(TijdTekst(*LeesTijd(nu)), nu);
}

// The tests run with the process in New York: every text here is in the desk's
// zone, Amsterdam, and never follows the process's zone.
const sla::Zone amsterdam = *sla::Zone::Zoek("Europe/Amsterdam");

TEST(Tijd, FormatteerInDeZoneVanDeDesk) {
    struct Geval {
        const char* tekst;
        Patroon patroon;
        const char* verwacht;
    } gevallen[] = {
        {"2026-03-05T14:07:09.250Z", Patroon::datumTijd, "05-03-2026 15:07"},
        {"2026-03-05T14:07:09.250Z", Patroon::kort, "05-03 15:07"},
        {"2026-03-05T14:07:09.250Z", Patroon::datum, "05-03-2026"},
        {"2026-07-01T22:30:00.000Z", Patroon::datumTijd, "02-07-2026 00:30"},  // summer time, next day
        {"2026-03-05T16:07:09+02:00", Patroon::datumTijd, "05-03-2026 15:07"},
        {"2026-03-29T00:59:00.000Z", Patroon::datumTijd, "29-03-2026 01:59"},  // last minute of winter time
        {"2026-03-29T01:00:00.000Z", Patroon::datumTijd, "29-03-2026 03:00"},
        {"gisteren", Patroon::datumTijd, "gisteren"},
        {"", Patroon::datum, ""},
    };
    for (const Geval& g : gevallen) EXPECT_EQ(Formatteer(g.tekst, g.patroon, amsterdam), g.verwacht) << g.tekst;
    EXPECT_EQ(Formatteer("2026-03-05T14:07:09.250Z", Patroon::datumTijd, sla::Zone::UTC()), "05-03-2026 14:07");
    // Into the next day, month and year in the zone, in every form.
    EXPECT_EQ(Formatteer("1999-12-31T23:59:00.000Z", Patroon::datumTijd, amsterdam), "01-01-2000 00:59");
    EXPECT_EQ(Formatteer("1999-12-31T23:59:00.000Z", Patroon::kort, amsterdam), "01-01 00:59");
    EXPECT_EQ(Formatteer("1999-12-31T23:59:00.000Z", Patroon::datum, amsterdam), "01-01-2000");
}

// One moment in turn in zones whose offsets differ, and back: a remembered offset never leaks across zones.
TEST(Tijd, FormatteerWisseltVanZone) {
    const sla::Zone newYork = *sla::Zone::Zoek("America/New_York");
    const char* t = "2026-03-05T14:07:09.250Z";
    for (int keer = 0; keer < 2; ++keer) {
        EXPECT_EQ(Formatteer(t, Patroon::datumTijd, amsterdam), "05-03-2026 15:07");
        EXPECT_EQ(Formatteer(t, Patroon::datumTijd, newYork), "05-03-2026 09:07");
        EXPECT_EQ(Formatteer(t, Patroon::datumTijd, sla::Zone::UTC()), "05-03-2026 14:07");
    }
}

TEST(Tijd, LokaleDatumsEnInvoer) {
    const auto t = [](const char* s) { return *LeesTijd(s); };
    // 23:30 UTC on New Year's Eve is already the next year in Amsterdam.
    EXPECT_EQ(LokaleDatum(t("2026-12-31T23:30:00Z"), amsterdam), std::chrono::year{2027} / 1 / 1);
    EXPECT_EQ(InvoerTijd(t("2026-07-05T12:07:30Z"), amsterdam), "2026-07-05T14:07");
    EXPECT_EQ(TijdTekst(BeginVanDag(std::chrono::year{2026} / 3 / 29, amsterdam)), "2026-03-28T23:00:00.000Z");
    struct Geval {
        const char* invoer;
        std::optional<std::string> verwacht;
    } gevallen[] = {
        {"2026-03-05T14:07", "2026-03-05T13:07:00.000Z"},
        {"2026-07-05T14:07:30", "2026-07-05T12:07:30.000Z"},
        {"2026-03-29T02:30", "2026-03-29T01:30:00.000Z"},  // skipped by the clocks going forward
        {"2026-10-25T02:30", "2026-10-25T00:30:00.000Z"},  // twice: the first
        {"2026-02-30T10:00", std::nullopt},
        {"2026-03-05 14:07", std::nullopt},
        {"2026-03-05T24:00", std::nullopt},
        {"2026-03-05", std::nullopt},
    };
    for (const auto& g : gevallen) {
        const auto m = LeesInvoerTijd(g.invoer, amsterdam);
        EXPECT_EQ(m ? std::optional(TijdTekst(*m)) : std::nullopt, g.verwacht) << g.invoer;
    }
    // A day back over the change to summer time keeps the clock time.
    EXPECT_EQ(TijdTekst(DagenTerug(t("2026-03-30T10:00:00.123Z"), 2, amsterdam)), "2026-03-28T11:00:00.123Z");
    EXPECT_EQ(TijdTekst(DagenTerug(t("2026-03-30T10:00:00Z"), 36500, amsterdam)).substr(0, 4), "1926");
}

// Moving past either end of the clock stops at that end, in any zone and for any count.
TEST(Tijd, LokaleTijdTekstDraagtDeAfwijkingVanDatMoment) {
    const sla::Zone newYork = *sla::Zone::Zoek("America/New_York");
    const struct {
        const char* utc;
        sla::Zone zone;
        const char* verwacht;
    } gevallen[] = {
        {"2026-01-15T12:00:09.900Z", amsterdam, "2026-01-15T13:00:09+01:00"},
        {"2026-07-15T12:00:00Z", amsterdam, "2026-07-15T14:00:00+02:00"},
        {"2026-01-15T03:30:00Z", newYork, "2026-01-14T22:30:00-05:00"},
        {"2026-01-15T12:00:00Z", sla::Zone::UTC(), "2026-01-15T12:00:00Z"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.utc);
        EXPECT_EQ(LokaleTijdTekst(*LeesTijd(g.utc), g.zone), g.verwacht);
    }
}

TEST(Tijd, VerschuivenStoptAanDeRandVanDeKlok) {
    const sla::Zone utc = *sla::Zone::Zoek("UTC");
    const Moment nu = *LeesTijd("2026-12-15T10:00:00Z");
    for (const sla::Zone* zone : {&utc, &amsterdam}) {
        for (const int64_t n : {int64_t{130000}, int64_t{200000}, int64_t{1} << 31, INT64_MAX}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(DagenTerug(nu, n, *zone), EersteMoment());
            EXPECT_EQ(DagenTerug(nu, -n, *zone), LaatsteMoment());
            EXPECT_EQ(JarenTerug(nu, n, *zone), EersteMoment());
            EXPECT_EQ(JarenTerug(nu, -n, *zone), LaatsteMoment());
        }
        EXPECT_EQ(JarenTerug(nu, 400, *zone), EersteMoment());
        EXPECT_EQ(DagenTerug(nu, INT64_MIN, *zone), LaatsteMoment());
        EXPECT_EQ(JarenTerug(nu, INT64_MIN, *zone), LaatsteMoment());
    }
    EXPECT_EQ(Verschuif(nu, INT64_MAX, std::chrono::hours{1}), LaatsteMoment());
    EXPECT_EQ(Verschuif(nu, INT64_MIN, std::chrono::seconds{1}), EersteMoment());
    EXPECT_EQ(TijdTekst(Verschuif(nu, -36, std::chrono::hours{1})), "2026-12-13T22:00:00.000Z");
    // The ends are moments the store can write and read back; every stored time
    // of the desk lies between them.
    EXPECT_EQ(LeesTijd(TijdTekst(EersteMoment())), EersteMoment());
    EXPECT_EQ(LeesTijd(TijdTekst(LaatsteMoment())), LaatsteMoment());
    EXPECT_LT(TijdTekst(EersteMoment()), "1900");
    EXPECT_GT(TijdTekst(LaatsteMoment()), "2200");
}

}  // namespace
}  // namespace orvanta::store
