// The JSON helpers of intern.h.
#include <nlohmann/json.hpp>

#include "teams/intern.h"

namespace orvanta::teams::intern {

std::string tekstVeld(const json& j, const char* veld) {
    if (!j.is_object()) return {};
    auto it = j.find(veld);
    // The type check comes before get, which throws on a null or a number; such a member reads as
    // empty.
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json waarden(const json& j) {
    if (j.is_object())
        if (auto it = j.find("value"); it != j.end() && it->is_array()) return *it;
    return json::array();
}

Uitkomst<json> leesJson(std::string_view tekst) {
    // The false turns exceptions off: bad text gives a discarded value, which becomes an error
    // below.
    json j = json::parse(tekst, nullptr, false);
    if (j.is_discarded()) return fout("onleesbaar antwoord van Microsoft", FoutSoort::extern_);
    return j;
}

std::string inhoud(const json& bericht) {
    // On a const json, operator[] with a missing key is undefined, so contains must come first.
    return bericht.is_object() && bericht.contains("body") ? tekstVeld(bericht["body"], "content") : std::string();
}

std::pair<std::string, std::string> afzender(const json& bericht) {
    if (!bericht.is_object() || !bericht.contains("from")) return {};
    // A reference into bericht, valid only while the message lives; the texts returned are copies.
    const json& van = bericht["from"];
    if (!van.is_object() || !van.contains("user")) return {};
    return {tekstVeld(van["user"], "displayName"), tekstVeld(van["user"], "id")};
}

}  // namespace orvanta::teams::intern
