/*
 * Puts together the sign-in mails from catalogue texts, decides who may be sent a code and when,
 * and carries out the password step of the welcome page. It keeps no state between calls:
 * everything comes from the arguments or the store. When the store cannot be read the refusing
 * answer is given, so codeRecent reports a recent code and welkomWachtwoord stores nothing.
 */
#include "web/account/aanmeld_logica.h"

#include "http/http.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "store/accountbeheer.h"
#include "store/gebruikers.h"
#include "store/tekstbewerking.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::web {
AanmeldMail inlogcodeMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code) {
    return {i18n::ZegIn(cat, taal, i18n::tekst::InlogcodeOnderwerp),
            i18n::ZegfIn(cat, taal, i18n::tekst::InlogcodeMail, {std::string(code)})};
}

AanmeldMail wachtwoordMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code) {
    return {i18n::ZegIn(cat, taal, i18n::tekst::NieuwWachtwoordOnderwerp),
            i18n::ZegfIn(cat, taal, i18n::tekst::NieuwWachtwoordMail, {std::string(code)})};
}

AanmeldMail adresCodeMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code) {
    // Filled by name, so the catalogue text must contain {code}; the two mails above pass their
    // value by position.
    return {cat.T(taal, "profiel_mail.onderwerp"), cat.T(taal, "profiel_mail.tekst", {{"code", std::string(code)}})};
}

AanmeldMail tfaMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code) {
    return {cat.T(taal, "tfa_mail.onderwerp"), cat.T(taal, "tfa_mail.tekst", {{"code", std::string(code)}})};
}

AanmeldMail uitnodigingMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view organisatie,
                            std::string_view basis, std::string_view code) {
    const std::string naam = organisatie.empty() ? std::string("Orvanta") : std::string(organisatie);
    std::string tekst = i18n::ZegfIn(cat, taal, i18n::tekst::UitnodigingWelkom, {naam});
    tekst += "\n\n";
    // Only the bare base is passed on, so the path behind it has to be part of the catalogue text.
    tekst += basis.empty() ? i18n::ZegIn(cat, taal, i18n::tekst::UitnodigingGaNaar)
                           : i18n::ZegfIn(cat, taal, i18n::tekst::UitnodigingOpen, {std::string(basis)});
    tekst += "\n\n";
    tekst += code;
    tekst += "\n\n";
    tekst += i18n::ZegIn(cat, taal, i18n::tekst::UitnodigingCodeGeldig);
    tekst += "\n";
    return {i18n::ZegIn(cat, taal, i18n::tekst::UitnodigingOnderwerp), std::move(tekst)};
}

bool magCodeKrijgen(const store::Gebruiker& g, std::chrono::system_clock::time_point nu) {
    return g.IsAgent() && store::KanAanmelden(g, nu);
}

bool codeRecent(store::Store& db, std::int64_t userID, std::string_view doel, std::chrono::seconds span,
                std::chrono::system_clock::time_point nu) {
    // When it cannot be read the last code counts as recent: no code goes out unchecked.
    auto laatste = store::LaatsteCodeTijd(db, userID, doel);
    store::LogBijFout(laatste, "laatste code van gebruiker " + std::to_string(userID));
    if (!laatste) return true;
    auto gemaakt = store::LeesTijd(*laatste);
    // With a span of 60 s a code made 59 s ago is recent and one made 60 s ago is not. A time
    // ahead of `nu` gives a negative difference and counts as recent; a text that is no time
    // counts as not recent.
    return gemaakt && nu - *gemaakt < span;
}

std::string codeVerstuurdAdres(std::string_view pad, std::string_view email) {
    std::string adres = std::string(pad) + "?melding=verstuurd";
    const std::string schoon(text::TrimUnicode(email));
    // Escaped so that a "&" or "+" in the typed text stays part of the value and cannot begin
    // another parameter.
    if (!schoon.empty()) adres += "&email=" + http::QueryEscape(schoon);
    return adres;
}

WelkomWachtwoord welkomWachtwoord(store::Store& db, const store::Gebruiker& g, std::string_view nieuw,
                                  std::string_view huidig, std::string_view sessie) {
    auto gelezen = store::HeeftWachtwoord(db, g.ID);
    if (!gelezen) return WelkomWachtwoord::mislukt;
    const bool heeftWachtwoord = *gelezen;
    // Comes before the check of the current password, so someone who has a password and leaves the
    // field empty passes on without having to prove it.
    if (nieuw.size() < kMinWachtwoord) {
        return heeftWachtwoord ? WelkomWachtwoord::ongewijzigd : WelkomWachtwoord::teKort;
    }
    // Only a user without a password gets past this without proof.
    if (heeftWachtwoord) {
        auto bewijs = store::ControleerWachtwoord(db, g.Email, huidig);
        // The proof is looked up by mail address, so the ID is compared too: a match on another
        // account must not change this one.
        if (!bewijs || bewijs->ID != g.ID) return WelkomWachtwoord::huidigOnjuist;
    }
    return store::ZetNieuwWachtwoord(db, g.ID, nieuw, sessie) ? WelkomWachtwoord::opgeslagen
                                                              : WelkomWachtwoord::mislukt;
}

}  // namespace orvanta::web
