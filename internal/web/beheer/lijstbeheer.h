// The two reference lists of the settings page: categories and locations. Add,
// rename, move and delete one entry, and import a whole list of locations from a
// text or CSV file or pasted text.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace orvanta::web {

class Server;

// The largest list file the import reads. A larger file is refused whole: cutting
// it would import the last name in half.
inline constexpr uint64_t kMaxLocatieLijst = 4ull << 20;

// The location names of a list text, in file order: per line a leading byte-order
// mark and surrounding white space removed, then the first field with text when the
// line is split at ";" and ",", without quotes at its ends. Lines without such a
// field (blank, or separators only) give no name.
std::vector<std::string> locatieNamen(std::string_view tekst);

// POST "/instellingen/categorie" and "/instellingen/locatie": one action (field
// "actie") on one list, then back to the list's section.
void categorieBeheer(const Server& s, http::Request& r, http::ResponseWriter& w);
void locatieBeheer(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST "/instellingen/locaties/import": multipart with the file "lijst" or the text "plak".
void locatiesImporteren(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesLijstbeheer(Server& s);

}  // namespace orvanta::web
