// What every bulk form shares, such as the ticket queue's and the callers list's: the
// confirmation page (`bulkBevestigen`), the reader of the ticked ids (`bulkIDs`) and
// the return query (`bulkQuery`), with the browser part "bulk_script". They know
// nothing of tickets.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

namespace orvanta::web {

class Server;

// The ticked ids of a bulk form: every value of "ids" that reads as a decimal number above 0,
// in posting order; duplicates stay.
std::vector<int64_t> bulkIDs(const http::Values& form);

// The confirmation page's main data.
struct bulkBevestiging {
    std::string Actie;       // action code
    std::string ActieLabel;  // in the request language
    int64_t Aantal = 0;      // tickets or rows concerned
    std::vector<std::string> Voorbeelden;
    std::string Opmerking;  // may be empty
    bool Gevaarlijk = false;
    std::string Terug;  // address of the cancel or back link
};

// One posted field, sent again as a hidden field.
struct bulkVeld {
    std::string Naam;
    std::string Waarde;
};

// Every value of every posted field except "_csrf", "bevestigd" and "ids", in posting order.
std::vector<bulkVeld> bulkVelden(const http::Values& form);

// Renders the page "bulk_bevestigen" for the current request: it posts every field of the
// request's form (bulkVelden) back to the request's path with "bevestigd" = "1".
void bulkBevestigen(const Server& s, http::Request& r, http::ResponseWriter& w, const bulkBevestiging& b);

// The pairs form-encoded with their names in alphabetical order.
std::string bulkQuery(std::vector<std::pair<std::string, std::string>> paren);

}  // namespace orvanta::web
