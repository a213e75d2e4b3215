// Small helpers of the Teams clients' source files: settings with a default address,
// and reading Graph's JSON answers. Not for use outside this folder.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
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
inline std::string adresInstelling(store::InstellingLezer& db, const store::InstellingDef& def,
                                   std::string_view standaard) {
    std::string waarde(text::Trim(db.Instelling(def)));
    return zonderSlash(waarde.empty() ? standaard : waarde);
}

// A text member of an object; empty when it is missing or not text.
std::string tekstVeld(const json& j, const char* veld);

// The entry list "value" of a Graph answer; empty when there is none.
json waarden(const json& j);

[[nodiscard]] Uitkomst<json> leesJson(std::string_view tekst);

// A message's "body"."content".
std::string inhoud(const json& bericht);

// Display name and id of the user who sent a message; empty for an application or system message.
std::pair<std::string, std::string> afzender(const json& bericht);

// An RFC 3339 time (fractional seconds allowed); the zero time when it does not read.
inline std::chrono::system_clock::time_point moment(std::string_view tekst) {
    auto m = store::LeesTijd(tekst);
    return m ? std::chrono::time_point_cast<std::chrono::system_clock::duration>(*m)
             : std::chrono::system_clock::time_point{};
}

}  // namespace orvanta::teams::intern
