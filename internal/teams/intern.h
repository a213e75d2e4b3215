// Small helpers of the Teams clients' source files: settings with a default address,
// and reading Graph's JSON answers. Not for use outside this folder.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "fout/fout.h"
#include "store/store.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::teams::intern {

using json = nlohmann::json;

inline std::string zonderSlash(std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

// A setting holding a base address, else `standaard`; without trailing "/".
inline std::string adresInstelling(store::Store& db, std::string_view sleutel, std::string_view standaard) {
    std::string waarde(text::Trim(db.Instelling(sleutel)));
    return zonderSlash(waarde.empty() ? standaard : waarde);
}

// A text member of an object; empty when it is missing or not text.
inline std::string tekstVeld(const json& j, const char* veld) {
    if (!j.is_object()) return {};
    auto it = j.find(veld);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The entry list "value" of a Graph answer; empty when there is none.
inline json waarden(const json& j) {
    if (j.is_object())
        if (auto it = j.find("value"); it != j.end() && it->is_array()) return *it;
    return json::array();
}

[[nodiscard]] inline Uitkomst<json> leesJson(std::string_view tekst) {
    json j = json::parse(tekst, nullptr, false);
    if (j.is_discarded()) return fout("onleesbaar antwoord van Microsoft", FoutSoort::extern_);
    return j;
}

// A message's "body"."content".
inline std::string inhoud(const json& bericht) {
    return bericht.is_object() && bericht.contains("body") ? tekstVeld(bericht["body"], "content") : std::string();
}

// Display name and id of the user who sent a message; empty for an application or system message.
inline std::pair<std::string, std::string> afzender(const json& bericht) {
    if (!bericht.is_object() || !bericht.contains("from")) return {};
    const json& van = bericht["from"];
    if (!van.is_object() || !van.contains("user")) return {};
    return {tekstVeld(van["user"], "displayName"), tekstVeld(van["user"], "id")};
}

// An RFC 3339 time (fractional seconds allowed); the zero time when it does not read.
inline std::chrono::system_clock::time_point moment(std::string_view tekst) {
    auto m = store::LeesTijd(tekst);
    return m ? std::chrono::time_point_cast<std::chrono::system_clock::duration>(*m)
             : std::chrono::system_clock::time_point{};
}

}  // namespace orvanta::teams::intern
