// ASCII white space trimming shared by this module's sources.
#pragma once

#include <string_view>

namespace orvanta::i18n::detail {

inline std::string_view trimRuimte(std::string_view s) {
    auto ruimte = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ruimte(s.front())) s.remove_prefix(1);
    while (!s.empty() && ruimte(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace orvanta::i18n::detail
