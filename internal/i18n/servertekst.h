// The language of a request, a user and the installation, and the translation
// of Dutch texts that server code builds.
//
// The web server wraps these: its `taalVan(request, user id)` reads the user's
// stored language (only for a user id above 0), the request's Accept-Language
// header and the setting `taal`, and passes them here. Pure functions over the
// catalogue; any thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "i18n/catalogus.h"
#include "text/format.h"

namespace orvanta::i18n {

// The installation's language: the setting `taal` when the catalogue lists it,
// else "nl".
std::string StandaardTaal(const Catalogus& cat, std::string_view instellingTaal);

// The language of a request: the user's stored language when listed (pass ""
// when nobody is signed in), else the browser's choice from Accept-Language,
// else StandaardTaal.
std::string TaalVan(const Catalogus& cat, std::string_view opgeslagenTaal, std::string_view acceptLanguage,
                    std::string_view instellingTaal);

// A user's language where no request is at hand (mails): as TaalVan without the
// browser step.
std::string TaalVanGebruiker(const Catalogus& cat, std::string_view opgeslagenTaal, std::string_view instellingTaal);

// A Dutch screen text in `taal`. A text the table lacks of the form
// "<prefix>: <rest>" is translated through the row "<prefix>: %s" with the
// rest kept as it is; any other unknown text comes back unchanged.
std::string ZegIn(const Catalogus& cat, std::string_view taal, std::string_view nl);

// A Dutch format in `taal`, filled with `args`. The translated format is data:
// it is filled by the safe formatter, where a wrong or missing verb shows as a
// marker and never reads past the arguments.
std::string ZegfIn(const Catalogus& cat, std::string_view taal, std::string_view nlFormaat,
                   std::span<const text::Arg> args);
inline std::string ZegfIn(const Catalogus& cat, std::string_view taal, std::string_view nlFormaat,
                          std::initializer_list<text::Arg> args) {
    return ZegfIn(cat, taal, nlFormaat, std::span<const text::Arg>(args.begin(), args.size()));
}

// The body of a plain-text HTTP error for the error page: the row's text in
// `taal` (trimmed input); "<known prefix>: <cause>" gives the prefix's
// sentence followed by " (<cause>)"; anything else the trimmed text.
std::string VertaalFout(const Catalogus& cat, std::string_view taal, std::string_view tekst);

}  // namespace orvanta::i18n
