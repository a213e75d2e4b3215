// The organisation logo: upload, removal and "GET /logo". The logo lives as
// "logo" plus its extension in the folder "logo" of the data folder; the setting
// organisatie_logo names the file in use and logo_versie changes with every
// change, so that the pages fetch a new logo at once.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"
#include "store/store.h"

namespace orvanta::web {

class Server;

// The largest logo accepted. A larger upload is refused: a logo cut short is a broken
// image in every mail.
inline constexpr uint64_t kMaxLogo = 2ull << 20;

// The lower-cased extension of an uploaded file name (from its last "." on, unless a
// "/" or "\" follows it) when it is one a logo may have (.png, .jpg, .jpeg, .svg);
// else empty.
std::string logoExtensie(std::string_view bestandsnaam);

// The moment as fourteen digits, year to seconds, in the desk's time zone.
std::string logoVersie(store::Store& db);

// POST "/instellingen/logo" (multipart, file "logo") and "/instellingen/logo/verwijderen".
void logoUploaden(const Server& s, http::Request& r, http::ResponseWriter& w);
void logoVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET "/logo", public: the logo with the sandbox headers, else 307 to the shipped icon.
void logoServer(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesLogo(Server& s);

}  // namespace orvanta::web
