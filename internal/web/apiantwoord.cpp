/*
 * Turns JSON values into the bytes of an API answer. apiFout builds the error object and passes it
 * to apiJSON, which sets the header before the status and then writes the text from apiTekst. The
 * ordered JSON type keeps insertion order, so "code" comes before "message".
 */
#include "web/apiantwoord.h"

#include <nlohmann/json.hpp>

namespace orvanta::web {

using json = nlohmann::ordered_json;

std::string apiTekst(const json& j) {
    std::string ruw = j.dump(-1, ' ', false, json::error_handler_t::replace);
    // These bytes occur only inside strings: JSON's own syntax has none of them.
    std::string uit;
    uit.reserve(ruw.size());
    for (char c : ruw) {
        switch (c) {
            case '<':
                uit += "\\u003c";
                break;
            case '>':
                uit += "\\u003e";
                break;
            case '&':
                uit += "\\u0026";
                break;
            default:
                uit += c;
        }
    }
    return uit;
}

void apiJSON(http::ResponseWriter& w, int status, const json& j) {
    w.Header().Set("Content-Type", "application/json; charset=utf-8");
    w.WriteHeader(status);
    w.Write(apiTekst(j) + "\n");
}

void apiFout(http::ResponseWriter& w, int status, std::string_view code, std::string_view bericht) {
    json inhoud;
    inhoud["code"] = code;
    inhoud["message"] = bericht;
    json j;
    j["error"] = std::move(inhoud);
    apiJSON(w, status, j);
}

}  // namespace orvanta::web
