/*
 * Checks with a table of raw error texts that vriendelijkeFout turns the known ones into catalogue
 * texts and gives the others back unchanged.
 */
#include "web/msfout.h"

#include <gtest/gtest.h>

#include "i18n/schermteksten.h"

namespace orvanta::web {
namespace {

TEST(VriendelijkeFout, TheFirstMatchingRuleInItsOrderWins) {
    namespace t = i18n::tekst;
    // Two rows carry two codes each and pin the order: AADSTS70016 wins over AADSTS65001 although
    // it stands later in the text, and invalid_grant wins over consent_required. The rows with
    // changed case show that matching is case-sensitive.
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

}  // namespace
}  // namespace orvanta::web
