// The one answer of every page and API handler to an operation that failed.
//
// The error's kind decides the status: invalid input 400, refused 403, no such row
// 404, already exists 409, time-out 504, an outside service 502, anything else a
// logged 500. What the reader gets is a text of the desk's own, through the language
// catalogue; the text of the store, SQLite or a peer only reaches the log.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::web {

class Server;

// The HTTP status for an error of this kind.
int FoutStatus(const Fout& f);

// The Dutch text a user or API client reads for `f` (the catalogue translates it).
// Invalid input keeps its own words: they are the message for the person who gave it
// (a value the database refused gets the fixed text). A refusal or a duplicate keeps
// its words when they are one of the desk's error texts. Every other error gets the
// fixed text of its kind; a missing row gets `ontbreekt` when given.
std::string FoutTekst(const Fout& f, std::string_view ontbreekt = {});

// Answers a page request that failed: FoutStatus with FoutTekst as plain text (the
// error-page layer translates and frames it). A 500 is written to the log as
// "<wat>: <error>". A missing row without `ontbreekt` gets the plain not-found page.
void storeFout(http::ResponseWriter& w, const Fout& f, std::string_view wat, std::string_view ontbreekt = {});

// A failure of the desk's own work (a template, a file it writes, a PDF): whatever its
// kind, a logged 500. The reader did nothing wrong and nothing is missing.
void interneFout(http::ResponseWriter& w, const Fout& f, std::string_view wat);

// As storeFout for the API: the JSON error with a code for the kind (the step's `code`
// for invalid input and a 500) and FoutTekst in the request's language.
void apiStoreFout(const Server& s, const http::Request& r, http::ResponseWriter& w, const Fout& f, std::string_view wat,
                  std::string_view code = "database");

// A rights check of a handler: true when `mag` holds true. Otherwise the answer is given
// here: 403 with `weigering` when the right is off, a logged 500 when the rights could
// not be read (a failing database never looks like a missing right).
[[nodiscard]] bool magOfWeiger(http::ResponseWriter& w, const Uitkomst<bool>& mag, std::string_view weigering);

}  // namespace orvanta::web
