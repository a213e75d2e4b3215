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

TEST(Tijd, FormatteerInLokaleTijd) {
    const char* vorige = getenv("TZ");
    const std::string bewaard = vorige ? vorige : "";
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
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
        {"gisteren", Patroon::datumTijd, "gisteren"},
        {"", Patroon::datum, ""},
    };
    for (const Geval& g : gevallen) EXPECT_EQ(Formatteer(g.tekst, g.patroon), g.verwacht) << g.tekst;
    if (vorige)
        setenv("TZ", bewaard.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace orvanta::store
