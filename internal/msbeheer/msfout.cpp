/*
 * Turns the text of a Microsoft sign-in error into advice by searching it for known markers, then
 * turns that advice into a catalogue key or a reason to record. The functions are layered: the
 * rule table picks a sentence, the sentence yields a key, and the key decides whether a failure is
 * explained by advice or by its kind.
 */
#include "msbeheer/msfout.h"

#include <initializer_list>

#include "i18n/schermteksten.h"

namespace orvanta::msbeheer {

namespace {

struct Regel {
    std::initializer_list<std::string_view> merktekens;
    std::string_view zin;
};

// In this order: a text holding an expired code and missing consent is about the code.
const Regel kRegels[] = {
    {{"AADSTS54005"}, i18n::tekst::DezeCodeIsAlGebruiktVraag},
    {{"AADSTS70016", "code_expired"}, i18n::tekst::DeCodeIsVerlopen15Minuten},
    {{"AADSTS70000", "invalid_grant"}, i18n::tekst::DeAanmeldingIsVerlopenOfHoort},
    {{"AADSTS65001", "consent_required"}, i18n::tekst::MicrosoftHeeftNogGeenToestemmingVoor},
};

}  // namespace

std::string vriendelijkeFout(std::string_view fout) {
    for (const Regel& r : kRegels)
        for (std::string_view m : r.merktekens)
            if (fout.find(m) != std::string_view::npos) return std::string(r.zin);
    return std::string(fout);
}

std::string microsoftFoutCode(std::string_view fout) {
    const std::string advies = vriendelijkeFout(fout);
    // Unchanged text means that no rule matched; an empty error ends here too.
    if (advies == fout) return "toestand.fout_extern";
    return std::string(i18n::SchermTekstSleutel(advies).value_or("toestand.fout_extern"));
}

store::FoutReden microsoftReden(const Fout& f) {
    // The general key doubles as the sign that there is no advice.
    if (std::string code = microsoftFoutCode(f.tekst()); code != "toestand.fout_extern") return {std::move(code), {}};
    return store::RedenVoorFout(f);
}

}  // namespace orvanta::msbeheer
