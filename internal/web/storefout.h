// The one answer of every handler to a store call that failed.
#pragma once

#include <string_view>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::web {

// A row that does not exist (kind geenRijen or nietGevonden) is answered 404, with
// `ontbreekt` as its text or the plain not-found page when that is empty. Any other
// error is written to the log as "<wat> lezen: <error>" and answered 500 with
// "<wat> lezen mislukt": a failing database never looks like an empty list.
void storeFout(http::ResponseWriter& w, const Fout& f, std::string_view wat, std::string_view ontbreekt = {});

// A rights check of a handler: true when `mag` holds true. Otherwise the answer is given
// here: 403 with `weigering` when the right is off, a logged 500 when the rights could
// not be read (a failing database never looks like a missing right).
[[nodiscard]] bool magOfWeiger(http::ResponseWriter& w, const Uitkomst<bool>& mag, std::string_view weigering);

}  // namespace orvanta::web
