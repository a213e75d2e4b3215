// The two reference lists: categories and locations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::store {

struct Categorie {
    bool Actief = false;
    std::int64_t ID = 0;
    std::string Naam;
    std::string Soort;  // "it" or "facilitair"
};

struct Locatie {
    bool Actief = false;
    std::int64_t ID = 0;
    std::string Naam;
};

// The two tables that Verplaats may order; no other name reaches its SQL.
inline constexpr std::string_view TabelCategorieen = "categories";
inline constexpr std::string_view TabelLocaties = "locations";

}  // namespace orvanta::store
