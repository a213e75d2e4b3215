// The JSON answers of the API: shared by the API's handlers, its token guard and the
// one error answer (storefout.h). Every answer is a value written by `apiJSON` or a
// refusal by `apiFout` as {"error": {"code": ..., "message": ...}}; see api.h for the
// contract of the bytes. No state; any handler thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "http/http.h"

namespace orvanta::web {

// Compact JSON with "<", ">" and "&" escaped and invalid UTF-8 replaced, no line feed.
std::string apiTekst(const nlohmann::ordered_json& j);
// `j` with status `status` as "application/json; charset=utf-8", followed by one line feed.
void apiJSON(http::ResponseWriter& w, int status, const nlohmann::ordered_json& j);
void apiFout(http::ResponseWriter& w, int status, std::string_view code, std::string_view bericht);

}  // namespace orvanta::web
