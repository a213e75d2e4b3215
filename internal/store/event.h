// One line of a ticket's history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::store {

struct Event {
    std::int64_t ID = 0;
    std::string Soort;
    std::string Tekst;  // empty when the column is NULL; a coded line (below) or plain text
    std::string CreatedAt;
};

// A history line kept as a catalogue code with its values, so that each reader sees it in
// his own language: "@" + code, then per value "\x1f" + name + "=" + value. Lines written
// before this form are plain text and show as they were stored.
struct GeschiedenisRegel {
    std::string code;                                          // "aangemaakt", "gewijzigd", ...
    std::vector<std::pair<std::string, std::string>> waarden;  // in the order written
    bool operator==(const GeschiedenisRegel&) const = default;
};
// The stored form; a value loses any "\x1f" it held.
std::string CodeRegel(const GeschiedenisRegel& regel);
// The coded line in `tekst`; nothing for plain text.
std::optional<GeschiedenisRegel> LeesCodeRegel(std::string_view tekst);

}  // namespace orvanta::store
