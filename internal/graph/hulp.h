// Small helpers that several files of the Microsoft 365 clients share.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvanta::graph {

// The string member `naam` of a JSON object (nlohmann::json or ordered_json); empty when the
// member is missing or not a string.
template <class Json>
std::string tekstVeld(const Json& j, const char* naam) {
    auto it = j.find(naam);
    return it != j.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

// Whether `tekst` contains one of `delen`.
inline bool bevatEen(std::string_view tekst, std::initializer_list<std::string_view> delen) {
    return std::ranges::any_of(delen, [&](std::string_view d) { return tekst.contains(d); });
}

}  // namespace orvanta::graph
