/*
 * Pins which advice an error text gets and which catalogue key belongs to it, by running tables of
 * texts through the two text functions. The rows include texts that match two rules and texts that
 * must come back untouched.
 */
#include "msbeheer/msfout.h"

#include <gtest/gtest.h>

#include "i18n/schermteksten.h"

namespace orvanta::msbeheer {
namespace {

TEST(VriendelijkeFout, TheFirstMatchingRuleInItsOrderWins) {
    namespace t = i18n::tekst;
    // The order of the rules decides, not the place in the text: "AADSTS65001 ... AADSTS70016:
    // pending" names missing consent first, yet the expired code wins because its rule comes
    // earlier in the table.
    const struct {
        std::string_view fout, zin;
    } gevallen[] = {
        {"AADSTS54005: OAuth2 Authorization code was already redeemed", t::DezeCodeIsAlGebruiktVraag},
        {"AADSTS65001 ... AADSTS70016: pending", t::DeCodeIsVerlopen15Minuten},
        {"error=code_expired", t::DeCodeIsVerlopen15Minuten},
        {"AADSTS70000: the grant is invalid", t::DeAanmeldingIsVerlopenOfHoort},
        {"invalid_grant consent_required", t::DeAanmeldingIsVerlopenOfHoort},
        {"consent_required", t::MicrosoftHeeftNogGeenToestemmingVoor},
        {"AADSTS65001: The user or administrator has not consented", t::MicrosoftHeeftNogGeenToestemmingVoor},
        {"aadsts70016 in lower case", "aadsts70016 in lower case"},
        {"Invalid_Grant", "Invalid_Grant"},
        {"verbinding geweigerd", "verbinding geweigerd"},
        {"", ""},
    };
    for (const auto& g : gevallen) EXPECT_EQ(vriendelijkeFout(g.fout), g.zin) << g.fout;
}

// A page that keeps the error as a code shows the same advice, or names an outside failure.
TEST(MicrosoftFoutCode, TheAdvicesKeyOrAnOutsideFailure) {
    // The keys are written out here instead of looked up, so a key that changes fails this test.
    const struct {
        std::string_view fout, code;
    } gevallen[] = {
        {"AADSTS54005: OAuth2 Authorization code was already redeemed",
         "tekst.deze_code_is_al_gebruikt_vraag_een_nieuwe_code_a"},
        {"AADSTS65001: The user or administrator has not consented",
         "tekst.microsoft_heeft_nog_geen_toestemming_voor_deze_r"},
        {"AADSTS50076: multi-factor authentication required", "toestand.fout_extern"},
        {"", "toestand.fout_extern"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(microsoftFoutCode(g.fout), g.code) << g.fout;
}

}  // namespace
}  // namespace orvanta::msbeheer
