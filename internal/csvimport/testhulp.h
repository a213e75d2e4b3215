// Small tables for the csvimport tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "csvimport/csvimport.h"

namespace orvanta::csvimport::test {

// A table with these column heads and no rows.
inline Tabel metKoppen(std::vector<std::string> koppen) {
    return Tabel{.Koppen = std::move(koppen), .Rijen = {}};
}

}  // namespace orvanta::csvimport::test
