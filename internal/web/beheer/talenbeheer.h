// The language files of the settings page: the installed languages with their
// share of translated texts, the download of a language or one of its layers,
// the upload of a community language or of local customisations, their removal,
// and the choice of the default and the notification language.
//
// The catalogue does the checking and storing; these handlers read the request,
// keep the outcome in the settings taal_fout and taal_uitslag for the page, and
// redirect to the section. Every function may be called from any handler thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"
#include "i18n/catalogus.h"
#include "template/template.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::web {

class Server;

// The largest language file read; a larger one is cut here and then fails the check.
inline constexpr uint64_t kMaxTaalbestand = 2ull << 20;

// The page data "Talen": Lijst (maps with Code, Naam, Procent, Geleverd, Community,
// Aanpassingen), Standaard, Meldingen and Fouten (file path -> why that file was skipped).
// Meldingen is melding_taal; while nobody chose one it is the viewer's language `taal`,
// so that the choice offered first is the one he reads.
tmpl::Value talenData(const i18n::Catalogus& cat, store::Store& db, std::string_view taal);

// The download name of a language file: "<code>.json" for the complete file, else
// "<code>-<soort>.json".
std::string taalBestandsnaam(std::string_view code, std::string_view soort);

// GET "/instellingen/talen/{code}/{soort}".
void taalDownload(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/talen/upload" (multipart: code, soort, file bestand).
void taalUpload(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/talen/{code}/verwijderen" (soort).
void taalVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/talen/standaard" and ".../meldingen" (taal).
void taalStandaard(const Server& s, http::Request& r, http::ResponseWriter& w);
void taalMeldingen(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesTalenbeheer(Server& s);

}  // namespace orvanta::web
