// How an outcome reaches the next page without the address carrying words of its
// own: a code that the page looks up in the language catalogue, a one-time text
// kept by the server (Eenmalig), or a worker's status record. A link made by anyone
// else can name a code, but the words shown are always the desk's.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "store/toestand.h"

namespace orvanta::web {

class Server;

// The text of the catalogue key `voorvoegsel` + `code` in the reader's language;
// empty when the code is empty or the catalogue has no such key.
std::string codeTekst(const Server& s, const http::Request& r, std::string_view voorvoegsel, std::string_view code);

// Keeps `tekst` for the signed-in user for the next page and gives the reference
// for its address; empty (and logged) when it could not be kept.
std::string eenmaligBewaren(const Server& s, const http::Request& r, std::string tekst);
// The text kept under the reference in query parameter `naam`; empty when there is
// none, it was taken already, or it belongs to someone else.
std::string eenmaligNemen(const Server& s, const http::Request& r, std::string_view naam);
// As eenmaligNemen, but leaves the text for the page that the browser opens next with
// the same reference.
std::string eenmaligLezen(const Server& s, const http::Request& r, std::string_view naam);

// The text of catalogue key `code` in the reader's language with `waarden` filled
// in; empty for an empty code.
std::string codeMetWaarden(const Server& s, const http::Request& r, std::string_view code,
                           const store::ToestandWaarden& waarden);
// A status record's code with its values as text in the reader's language; empty
// when it has no code.
std::string toestandTekst(const Server& s, const http::Request& r, const store::Toestand& t);

// The text of a status record's code in the reader's language when its last outcome
// was a failure; empty otherwise.
std::string toestandFoutTekst(const Server& s, const http::Request& r, std::string_view onderwerp);

}  // namespace orvanta::web
