// The rights catalogue and the role defaults of the rights matrix.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace orvanta::store {

struct Recht {
    std::string Sleutel;
    std::string Naam;
    std::string Uitleg;
};

// The sixteen rights in the order of the rights page.
std::span<const Recht> RechtenCatalogus();

// The role keys of the matrix, in the order of the rights page. Administrators
// have no column of their own: they hold every right.
inline constexpr std::string_view MatrixRollen[] = {"gebruiker", "agent", "servicemanager", "manager"};

// Whether the seeded general matrix gives `rol` the right `recht`.
bool StandaardRecht(std::string_view rol, std::string_view recht);

// Team matrix as read back: role key -> right key -> on.
using RechtenMatrix = std::map<std::string, std::map<std::string, bool>>;

}  // namespace orvanta::store
