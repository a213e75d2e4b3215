// The parts of sign-in by mailed code, invitations, password reset and the
// welcome page that need no request: the texts of the sign-in mails, who may
// be sent a code and when, the redirect of a code request, and the password
// step of the welcome page.
//
// The handlers read the form and the settings, call these, send the mail and
// write the answer. Every function may be called from any request thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/catalogus.h"
#include "store/gebruiker.h"
#include "store/store.h"
#include "web/mailen.h"

namespace orvanta::web {

// The fewest characters a new password may have.
inline constexpr std::size_t kMinWachtwoord = 8;

// The sign-in code mail in `taal`.
AanmeldMail inlogcodeMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code);
// The password-reset code mail in `taal`.
AanmeldMail wachtwoordMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code);
// The mail with the code that confirms a change of the own address, sent to
// the old address (catalogue texts "profiel_mail.onderwerp" and
// "profiel_mail.tekst" with {code}) in `taal`.
AanmeldMail adresCodeMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code);
// The second-step code mail (catalogue texts "tfa_mail.onderwerp" and
// "tfa_mail.tekst" with {code}) in `taal`.
AanmeldMail tfaMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view code);
// The invitation: welcome line with the organisation name ("Orvanta" when
// empty), the link to "<basis>/aanmelden" (or the wording without an address
// when `basis` is empty), the code, and how long it lasts; joined by blank
// lines and ended by one line break.
AanmeldMail uitnodigingMail(const i18n::Catalogus& cat, std::string_view taal, std::string_view organisatie,
                            std::string_view basis, std::string_view code);

// Whether a user may sign in with a mailed code or through Microsoft: an agent whom
// sign-in accepts at `nu` (store::KanAanmelden).
bool magCodeKrijgen(const store::Gebruiker& g, std::chrono::system_clock::time_point nu);

// Whether the newest code of purpose `doel` for the user was made less than
// `span` before `nu` (whatever its state). A failed read counts as recent (and is logged).
bool codeRecent(store::Store& db, std::int64_t userID, std::string_view doel, std::chrono::seconds span,
                std::chrono::system_clock::time_point nu);

// The redirect after a request for a sign-in or reset code: `pad` +
// "?melding=verstuurd&email=" + the typed address (trimmed, query-escaped), or
// without the address when none was typed. Every address gets the same answer,
// whether it belongs to anyone or not, so the page never tells which
// addresses have an account.
std::string codeVerstuurdAdres(std::string_view pad, std::string_view email);

// The password step of the welcome page.
enum class WelkomWachtwoord {
    ongewijzigd,    // nothing typed and a password exists: keep it
    opgeslagen,     // stored; the user's other sessions were ended
    teKort,         // fewer than 8 bytes and no password yet: "fout=wachtwoord"
    huidigOnjuist,  // a password exists and the current one was not given correctly
    mislukt,        // the store refused (for one, more than 72 bytes)
};
// `nieuw` is the typed new password, `huidig` the typed current password (only
// read when the user has one), `sessie` the token of the request's own session,
// which stays.
WelkomWachtwoord welkomWachtwoord(store::Store& db, const store::Gebruiker& g, std::string_view nieuw,
                                  std::string_view huidig, std::string_view sessie);

}  // namespace orvanta::web
