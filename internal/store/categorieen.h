// Reference lists: categories and locations.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "store/categorie.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

// -- categories and locations (categorieen.cpp)
Uitkomst<std::vector<Categorie>> LijstCategorieen(Store& st);
Uitkomst<std::vector<Locatie>> LijstLocaties(Store& st);
Uitkomst<std::vector<Categorie>> LijstAlleCategorieen(Store& st);
Uitkomst<std::vector<Locatie>> LijstAlleLocaties(Store& st);
Leeg MaakCategorie(Store& st, std::string_view naam);
Uitkomst<int64_t> MaakLocatie(Store& st, std::string_view naam);
Leeg HernoemCategorie(Store& st, int64_t id, std::string_view naam);
Leeg HernoemLocatie(Store& st, int64_t id, std::string_view naam);
Leeg ZetCategorieActief(Store& st, int64_t id, bool actief);
Leeg ZetLocatieActief(Store& st, int64_t id, bool actief);
Leeg VerwijderCategorie(Store& st, int64_t id);
Leeg VerwijderLocatie(Store& st, int64_t id);
// Moves an entry one place in "categories" or "locations" (any other name does nothing)
// and numbers the whole list 1..n.
Leeg Verplaats(Store& st, std::string_view tabel, int64_t id, bool omhoog);
// The location of that name (trimmed, ASCII case ignored); nullopt when there is none.
Uitkomst<std::optional<int64_t>> LocatieOpNaam(Store& st, std::string_view naam);
// (added, already there), in one transaction.
Uitkomst<std::pair<int, int>> ImporteerLocaties(Store& st, const std::vector<std::string>& namen);
// -- seeding steps, run by Seed inside its transaction
Leeg zaaiCategorieen(sqlite::Database& db);

}  // namespace orvanta::store
