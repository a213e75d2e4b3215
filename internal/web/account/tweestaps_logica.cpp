/*
 * Decides how a sign-in goes on after its first step. `naFactorBesluit` says whether a second step
 * is needed, `moetKiezen` and `tfaKeuze` settle which method a user may take, and
 * `controleerTweedeStap` judges what he typed. The deciding functions work on their arguments
 * alone; the check of the typed code reads the store and records used time steps in `stappen`.
 * `Markeringen` keeps its marks per token in memory behind its own mutex.
 */
#include "web/account/tweestaps_logica.h"

#include <arpa/inet.h>

#include <array>

#include "store/gebruikers.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::web {

bool tfaAfgedwongen(std::string_view beleid, const store::Gebruiker& g) {
    if (beleid == "iedereen") return true;
    if (beleid == "beheerders") return g.IsBeheerder();
    return false;
}

bool lokaleBrowser(bool vanafDezeServer, const http::Headers& koppen, std::string_view host) {
    // A proxy on this machine makes every connection look local, so the address alone is not
    // enough; the headers and the Host have to agree.
    return vanafDezeServer && !doorgestuurd(koppen) && lokaleHost(host);
}

FactorBesluit naFactorBesluit(bool lokaal, bool achterProxy, bool perMail, const store::Gebruiker& g,
                              std::string_view beleid, std::string_view methode) {
    // The order decides: a local browser passes even when the user or the policy demands a second
    // step. With `achterProxy` set this exception is off, and the request falls through to the
    // rules below.
    if (lokaal && !achterProxy) return {false, "login.lokaal", "zonder tweede stap"};
    if (perMail) return {false, "login.mail", "code per mail, zonder tweede stap"};
    const bool nodig = g.TfaVerplicht || tfaAfgedwongen(beleid, g) || g.TotpAan || methode == "email";
    return {nodig, {}, {}};
}

bool moetKiezen(bool totpAan, bool methodeGekozen, bool keuzeGemarkeerd, bool kanMailen) {
    if (totpAan || methodeGekozen || keuzeGemarkeerd) return false;
    return kanMailen;
}

Keuze tfaKeuze(bool magKiezen, std::string_view methode, bool kanMailen) {
    if (!magKiezen) return Keuze::geweigerd;
    // Anything else, including "email" while no mail can be sent, leads to the authenticator.
    if (methode == "email" && kanMailen) return Keuze::mailOpslaan;
    return Keuze::appMarkeren;
}

void Markeringen::markeer(std::string_view token, Tijd nu) {
    // Marking a token again replaces its moment, so its age starts anew.
    std::lock_guard lock(mu_);
    marks_.insert_or_assign(std::string(token), nu);
}

bool Markeringen::heeft(std::string_view token) const {
    std::lock_guard lock(mu_);
    return marks_.find(token) != marks_.end();
}

void Markeringen::verwijder(std::string_view token) {
    std::lock_guard lock(mu_);
    if (auto it = marks_.find(token); it != marks_.end()) marks_.erase(it);
}

bool Markeringen::neem(std::string_view token, Tijd nu, std::chrono::seconds maxLeeftijd) {
    std::lock_guard lock(mu_);
    auto it = marks_.find(token);
    if (it == marks_.end()) return false;
    // With a limit of 600 seconds a mark of 599 passes and one of 600 does not. It is erased in
    // both cases, so a second call finds nothing.
    const bool vers = nu - it->second < maxLeeftijd;
    marks_.erase(it);
    return vers;
}

void Markeringen::ruimOp(Tijd nu, std::chrono::seconds maxLeeftijd) {
    std::lock_guard lock(mu_);
    // The exact opposite of the test in `neem`: what is dropped here would have been refused there
    // at the same age.
    std::erase_if(marks_, [&](const auto& m) { return nu - m.second >= maxLeeftijd; });
}

std::size_t Markeringen::aantal() const {
    std::lock_guard lock(mu_);
    return marks_.size();
}

TweedeStap controleerTweedeStap(store::Store& db, const store::Gebruiker& g, std::string_view code,
                                std::string_view herstelcode, totp::GebruikteStappen& stappen, totp::Moment nu) {
    auto uitslag = [](bool goed) { return goed ? TweedeStap::goed : TweedeStap::fout; };
    const std::string schoon(text::TrimUnicode(code));
    if (schoon.empty()) {
        const std::string herstel(text::TrimUnicode(herstelcode));
        if (herstel.empty()) return TweedeStap::fout;
        auto gebruikt = store::GebruikHerstelcode(db, g.ID, herstel);
        store::LogBijFout(gebruikt, "herstelcode van gebruiker " + std::to_string(g.ID));
        return uitslag(gebruikt.value_or(false));
    }
    // From here `code` is a view into `schoon`, which therefore has to live until the end of the
    // function.
    code = schoon;
    // What cannot be read proves nothing: the step fails, and the log says why.
    auto methode = store::TfaMethode(db, g.ID);
    store::LogBijFout(methode, "methode van de tweede stap van gebruiker " + std::to_string(g.ID));
    if (!methode) return TweedeStap::fout;
    // A user with mailed codes is judged on that code alone; the authenticator secret is not tried
    // as well.
    if (*methode == "email") return uitslag(store::ControleerCode(db, g.ID, "tfa", code).has_value());
    auto geheim = store::TotpGeheim(db, g.ID);
    store::LogBijFout(geheim, "authenticatorgeheim van gebruiker " + std::to_string(g.ID));
    if (!geheim || geheim->empty()) return TweedeStap::fout;
    // This call decides. The plain check after it only chooses between two refusals, so its
    // success must not become `goed`, or a code could be used twice.
    if (totp::ControleerEenmalig(stappen, g.ID, *geheim, code, nu)) return TweedeStap::goed;
    // Right, but refused: its step was taken already.
    return totp::Controleer(*geheim, code, nu) ? TweedeStap::alGebruikt : TweedeStap::fout;
}

}  // namespace orvanta::web
