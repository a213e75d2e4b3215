// Small services of the frame that several pages share: the pick-list search
// behind the ticket page's pickers, the first-run checklist, the strict decimal
// reader for ids and counts, the administrator-only check and the empty-text-
// to-NULL helper.
//
// Every function may be called from any handler thread; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "template/template.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::web {

class Server;

// A decimal number made of the digits 0-9 only: no sign, no spaces, no other
// numerals. Errors: "leeg" for an empty text, "geen getal" at the first other
// character, "getal te groot" beyond the range of int64_t.
Uitkomst<int64_t> atoi(std::string_view tekst);

// A 303 redirect to `adres`: where a form post or a guard sends the browser on.
void naar(http::ResponseWriter& w, const http::Request& r, std::string_view adres);

// The request's form (fields and files); when it cannot be read, answers 400
// "ongeldig formulier" and gives null.
const http::Form* leesFormulier(http::Request& r, http::ResponseWriter& w);

// True when the signed-in user holds the role beheerder (base or extra role);
// otherwise answers 403 "Alleen een beheerder kan dit." and gives false.
// Administrator-only handlers call it first and stop on false.
bool alleenBeheerder(const Server& s, http::ResponseWriter& w, const http::Request& r);

// The trimmed text, or nothing (NULL as a database parameter) when that is empty.
std::optional<std::string> emptyNull(std::string_view tekst);

// ---- pick lists

// GET "/kiezer/{soort}?q=": the hits as a JSON array; 404 for an unknown kind.
void kiezerZoek(const Server& s, http::Request& r, http::ResponseWriter& w);

// ---- first-run checklist

struct StartStap {
    std::string Tekst;   // the step's title in the viewer's language
    std::string Uitleg;  // its explanation
    bool Klaar = false;
    std::string Link;  // where the step is done
};

// The eight steps while the setting `startlijst` is "1"; otherwise, and once
// every step is done (which then switches the setting to "0" for good), none.
// Runs the firewall check each time it gets that far.
std::optional<std::vector<StartStap>> startlijst(const Server& s, std::string_view taal);

// The same as page data for the block "startlijst" of kop.html: a map with
// "Stappen" (maps with the four fields), "Klaar" and "Totaal"; null when no list.
tmpl::Value startlijstData(const Server& s, std::string_view taal);

// POST "/instellingen/startlijst/weg": hides the checklist for good (right
// instellingen.beheren), then 303 to "/" when "terug" is "overzicht", else to "/instellingen".
void startlijstWeg(const Server& s, http::Request& r, http::ResponseWriter& w);

// Whether the route table holds this pattern: parts of a page that lead to another
// area, and buttons that post to one, show only once that area serves them.
bool heeftRoute(const Server& s, std::string_view patroon);

}  // namespace orvanta::web
