// The rules of the second sign-in step that need no request: whether a step is
// asked, whether the user may still choose his method, the marks a pending
// sign-in carries, and the check of a typed code.
//
// The handlers of "/login/2fa..." read the request and the store, call these,
// and write the answer. Every function may be called from any request thread;
// the mark table guards itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "http/http.h"
#include "store/gebruiker.h"
#include "store/store.h"
#include "totp/totp.h"
#include "web/lokaal.h"

namespace orvanta::web {

// Whether the policy setting `tfa_beleid` forces a second step on this user:
// "iedereen" for everyone, "beheerders" for holders of the role beheerder;
// any other value (the empty default included) forces nothing.
bool tfaAfgedwongen(std::string_view beleid, const store::Gebruiker& g);

// Whether the browser runs on the server itself: the connection comes from
// this machine (`vanafDezeServer`), no proxy header carries a value, and the
// Host is this machine.
bool lokaleBrowser(bool vanafDezeServer, const http::Headers& koppen, std::string_view host);

// What follows an accepted first step.
struct FactorBesluit {
    bool tweedeStap = false;       // true: make a pending sign-in and go to "/login/2fa"
    std::string_view auditActie;   // when set: write this entry before starting the session
    std::string_view auditDetail;  // its details
};

// `lokaal`: lokaleBrowser of the request; `achterProxy`: the setting
// `achter_proxy` is "1"; `perMail`: the first step was a code mailed to the
// user; `methode`: the user's stored method as the store reads it.
FactorBesluit naFactorBesluit(bool lokaal, bool achterProxy, bool perMail, const store::Gebruiker& g,
                              std::string_view beleid, std::string_view methode);

// Whether the pending sign-in is shown the choice between mailed codes and the
// authenticator: only while nothing is enrolled or chosen, the pending sign-in
// has not picked the authenticator yet, and mail can be sent.
bool moetKiezen(bool totpAan, bool methodeGekozen, bool keuzeGemarkeerd, bool kanMailen);

// The outcome of a post to the choice page.
enum class Keuze {
    mailOpslaan,  // store the method "email" (and audit it)
    appMarkeren,  // mark the pending sign-in: the authenticator is being enrolled
    geweigerd,    // the choice is not open for this user: change nothing
};
// `magKiezen` is moetKiezen for the pending sign-in. Without it the post is
// refused, so that someone who holds only the password cannot move an account
// from its authenticator to mailed codes.
Keuze tfaKeuze(bool magKiezen, std::string_view methode, bool kanMailen);

// Marks on pending sign-in tokens with the moment they were set: the choice
// marks and the marks that fresh recovery codes were shown. Safe for use by all
// request threads at once. Marks are never pruned on their own; `ruimOp`
// drops those older than a given age.
class Markeringen {
  public:
    using Tijd = std::chrono::steady_clock::time_point;

    void markeer(std::string_view token, Tijd nu);
    bool heeft(std::string_view token) const;
    void verwijder(std::string_view token);
    // Reads and removes the mark in one step: true when it existed and is
    // younger than `maxLeeftijd`.
    bool neem(std::string_view token, Tijd nu, std::chrono::seconds maxLeeftijd);
    void ruimOp(Tijd nu, std::chrono::seconds maxLeeftijd);
    std::size_t aantal() const;

  private:
    mutable std::mutex mu_;
    std::map<std::string, Tijd, std::less<>> marks_;  // guarded by mu_
};

// How long a saved-codes mark lets "/login/2fa/klaar" finish the sign-in.
inline constexpr std::chrono::seconds kCodeGoedDuur{600};

// The outcome of a typed second step.
enum class TweedeStap {
    goed,
    fout,
    alGebruikt,  // a right authenticator code whose time step was accepted before
};

// Checks the typed second-step input of user `g` (both fields trimmed here):
// an empty "code" tries a non-empty "herstelcode" as a recovery code (exact
// match, used once); method "email" checks the newest mailed "tfa" code;
// otherwise the authenticator code against the stored secret, refusing a code
// whose time step was accepted before (`stappen`). Errors of the store count
// as a wrong code.
TweedeStap controleerTweedeStap(store::Store& db, const store::Gebruiker& g, std::string_view code,
                                std::string_view herstelcode, totp::GebruikteStappen& stappen, totp::Moment nu);

}  // namespace orvanta::web
