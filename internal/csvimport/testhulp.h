// Small tables for the csvimport tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "csvimport/csvimport.h"

namespace orvanta::csvimport::test {

// A table with these column heads and no rows.
inline Tabel metKoppen(std::vector<std::string> koppen) {
    return Tabel{.Koppen = std::move(koppen)};
}

// Every data row of a table, as its producers see them.
inline std::vector<std::vector<std::string>> alleRijen(const Tabel& tabel) {
    std::vector<std::vector<std::string>> rijen;
    tabel.ElkeRij([&](const std::vector<std::string>& rij) { rijen.push_back(rij); });
    return rijen;
}

}  // namespace orvanta::csvimport::test
