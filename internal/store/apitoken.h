// A REST API token as listed and checked. The token itself is never stored:
// the table holds only its SHA-256.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::store {

struct APIToken {
    std::int64_t ID = 0;
    std::string Naam;
    std::string Rol;          // "agent", "beheerder" or "manager"
    std::int64_t TeamID = 0;  // 0 for no team
    std::string Team;         // name of that team; empty when none or gone
    bool Actief = false;
    std::string LaatsteGebruik;  // empty when never used
    std::string CreatedAt;
};

}  // namespace orvanta::store
