/*
 * Runs the language choice and the outcome sentences through tables of cases. Both tests set the
 * locale with zetLocale, which changes the environment of the whole process, so every case sets or
 * clears all four variables and nothing carries over from the case before. For the same reason the
 * tests must not run side by side in threads of one process.
 */
#include "wintaal/wintaal.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvanta::wintaal {
namespace {

// Sets the four locale variables for one case; empty means unset.
void zetLocale(const char* language, const char* lcAll, const char* lcMessages, const char* lang) {
    auto zet = [](const char* naam, const char* waarde) {
        if (*waarde) {
            // The last argument makes setenv overwrite; with 0 the value of the previous case
            // would stay.
            setenv(naam, waarde, 1);
        } else {
            // Setting an empty string would leave the variable present; only unsetenv makes getenv
            // return null.
            unsetenv(naam);
        }
    };
    zet("LANGUAGE", language);
    zet("LC_ALL", lcAll);
    zet("LC_MESSAGES", lcMessages);
    zet("LANG", lang);
}

TEST(Wintaal, DutchFromTheLocaleVariables) {
    struct Geval {
        const char *language, *lcAll, *lcMessages, *lang;
        bool nl;
    } gevallen[] = {
        {"", "", "", "", false},
        {"", "", "", "nl_NL.UTF-8", true},
        {"", "", "", "nl_BE.UTF-8", true},  // Flemish is Dutch too
        {"", "", "", "nl", true},
        {"", "", "", "en_US.UTF-8", false},
        {"", "", "", "nn_NO.UTF-8", false},  // Norwegian, not Dutch
        {"", "en_GB.UTF-8", "", "nl_NL.UTF-8", false},  // LC_ALL wins
        {"", "", "nl_NL.UTF-8", "en_US.UTF-8", true},   // LC_MESSAGES before LANG
        {"nl:en", "", "", "en_US.UTF-8", true},         // LANGUAGE's first choice
        {"en:nl", "", "", "nl_NL.UTF-8", false},
        {"nl", "", "", "", false},   // LANGUAGE alone counts for nothing
        {"nl", "C", "", "", false},  // nor with the C locale
    };
    for (const auto& g : gevallen) {
        zetLocale(g.language, g.lcAll, g.lcMessages, g.lang);
        // The rows have no name, so a failure prints the four values in the order of the struct.
        EXPECT_EQ(IsNederlands(), g.nl) << g.language << "|" << g.lcAll << "|" << g.lcMessages << "|" << g.lang;
    }
    // Clears the variables and does not put back the values from before the test.
    zetLocale("", "", "", "");
}

TEST(Wintaal, UpdateOutcomeSentences) {
    struct Geval {
        const char* taal;
        std::string regel;
        bool mislukt;
        // The expected text: the error's text when mislukt is true, the returned value otherwise.
        std::string zin;
    } gevallen[] = {
        {"nl_NL.UTF-8", "  GESTART 1.4.0 \n", false,
         "De update naar 1.4.0 is gestart. Orvanta is zo even weg en start daarna vanzelf weer."},
        {"en_US.UTF-8", "GESTART 1.4.0", false,
         "The update to 1.4.0 has started. Orvanta is away for a moment and then starts again by itself."},
        {"nl_NL.UTF-8", "NIEUWSTE 1.3.2", false, "Je hebt al de nieuwste versie (1.3.2)."},
        {"nl_NL.UTF-8", "FOUT", true, "Bijwerken lukte niet: "},
        {"nl_NL.UTF-8", "FOUT handtekening klopt niet", true, "Bijwerken lukte niet: handtekening klopt niet"},
        {"en_US.UTF-8", "FOUT no network", true, "Updating failed: no network"},
        {"nl_NL.UTF-8", "BEZIG", true, "Er loopt al een update; probeer het over een paar minuten opnieuw."},
        {"en_US.UTF-8", "ONTWIKKEL", true, "This is a development build; it does not update itself."},
        // Anything else comes back as given, untrimmed.
        {"nl_NL.UTF-8", "gestart 1.4.0", false, "gestart 1.4.0"},
        {"nl_NL.UTF-8", "  iets anders ", false, "  iets anders "},
        {"nl_NL.UTF-8", "", false, ""},
    };
    for (const auto& g : gevallen) {
        // Only LANG carries the language here. The other three are cleared because a LANGUAGE or
        // LC_ALL from the machine running the test would outrank it.
        zetLocale("", "", "", g.taal);
        auto uit = BijwerkUitkomst(g.regel);
        if (g.mislukt) {
            // ASSERT leaves the test at once, so error() is not read from a result that holds a
            // value; the other branch guards *uit in the same way.
            ASSERT_FALSE(uit) << g.regel;
            EXPECT_EQ(uit.error().tekst(), g.zin);
        } else {
            ASSERT_TRUE(uit) << g.regel;
            EXPECT_EQ(*uit, g.zin);
        }
    }
    zetLocale("", "", "", "");
}

}  // namespace
}  // namespace orvanta::wintaal
