// A person's personal data on the callers page: the download of everything the desk holds
// on him as a zip archive, and his irreversible erasure. Both need the right to manage
// users, and only an administrator may do either to an administrator.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace orvanta::web {

class Server;

// A name that is safe as one element of an entry in the archive: every "/", "\", ":" and
// ".." becomes "_"; an empty name becomes "bestand".
std::string veiligeZipNaam(std::string_view naam);
// Whether the typed confirmation names the person: surrounding blanks and letter case
// do not count.
bool naamBevestigd(std::string_view getypt, std::string_view naam);

void persoonExport(const Server& s, http::Request& r, http::ResponseWriter& w);
void persoonWissen(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesPersoon(Server& s);

}  // namespace orvanta::web
