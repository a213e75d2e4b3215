// The functions the page templates call: dates, catalogue texts, small pieces
// of ready HTML, settings and person icons.
//
// Every function takes its arguments as template values and never fails: an
// absent argument counts as null. "Language" is the first argument of the
// translating functions: a non-empty text is the language code, anything else
// means the installation's default language.
//
// The functions are called from any request thread; they read the catalogue
// under its own lock and the settings through the store's cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "i18n/catalogus.h"
#include "store/store.h"
#include "template/template.h"

namespace orvanta::web {

// What the template functions read. The catalogue and the store must outlive
// every template set made with them.
struct FunctieBron {
    const i18n::Catalogus* talen = nullptr;
    store::Store* db = nullptr;
    std::string dataMap;  // for the users' photos
    // "Now" for "rest"; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> nu;
};

// The template functions, bound to `bron`.
tmpl::Functions sjabloonFuncties(FunctieBron bron);

// A status as the pages show it: the catalogue's text for the five statuses,
// anything else as it is.
std::string statusTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view status);
// A status in the words of history lines and caller messages: as statusTekst, but a ticket
// that waits "waits for its caller".
std::string statusInWoorden(const i18n::Catalogus& talen, std::string_view taal, std::string_view status);
// A ticket kind as the pages show it: the catalogue's text for the four kinds,
// anything else as it is.
std::string soortTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view soort);
// A ticket history line in `taal`: a coded line (store::CodeRegel) through the catalogue's
// "geschiedenis.<code>" with its values filled, a status, kind or channel by its name in
// that language; a plain line, as older rows hold, as it is.
std::string geschiedenisTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view tekst);
// The same for any line kept as a code, through the keys `prefix` + code ("audit.detail.");
// the parts of "gewijzigd" through `prefix` + "deel." + name.
std::string codeTekst(const i18n::Catalogus& talen, std::string_view taal, std::string_view prefix,
                      std::string_view tekst);
// The name of a priority: the setting prioriteit_<n>, "Normaal" when it is empty.
std::string prioriteitNaam(store::Store& db, const i18n::Catalogus& talen, std::string_view taal, int64_t prioriteit);

// An address safe for a link: kept when it begins with "/" (not "//"), "#",
// "http://" or "https://" (exact lower case); anything else, the empty one
// included, becomes "#".
std::string veiligAdres(std::string_view adres);

// Hours as the pages show them: "—" for 0 or less, whole minutes below an
// hour ("30 min"), one decimal below 48 hours ("1.5 uur"), else days ("2.0 dagen"),
// the unit in `taal`.
std::string urenTekst(const i18n::Catalogus& talen, std::string_view taal, double uren);

// part × 100 ÷ whole in whole numbers with "%"; "—" when the whole is 0 or less.
std::string procentTekst(int64_t deel, int64_t geheel);

// The first character of a name in upper case (a whole character), "?" for an empty name.
std::string eersteLetter(std::string_view naam);

// The address of a user's photo with its version ("/avatar/7?v=1700000000"),
// empty when the user does not exist or has no photo.
std::string avatarURL(store::Store& db, const std::string& dataMap, int64_t id);

// Ready HTML for a person: the round photo, or a round badge with the initial.
std::string persoonIcoon(store::Store& db, const std::string& dataMap, int64_t id, std::string_view naam,
                         int64_t grootte);

// The three priorities as {"Waarde": 1..3, "Naam": the setting prioriteit_<n> or "Normaal"}.
tmpl::List prioriteiten(store::Store& db, const i18n::Catalogus& talen, std::string_view taal);

// While it lives, the template functions "instelling" and "instellingInt" give the
// values of this form (as typed) for the keys it holds, so a refused page shows them.
class IngevuldFormulier {
  public:
    explicit IngevuldFormulier(const http::Values& waarden);
    ~IngevuldFormulier();
    // The typed value of a field while a form is being shown again.
    static std::optional<std::string> Waarde(std::string_view veld);
    IngevuldFormulier(const IngevuldFormulier&) = delete;
    IngevuldFormulier& operator=(const IngevuldFormulier&) = delete;

  private:
    const http::Values* vorig_;
};

}  // namespace orvanta::web
