// Pieces that the imports of users, devices and tickets share; internal to the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "store/importeren.h"

namespace orvanta::store {

// The changes a file brings to one stored row, gathered field by field.
struct wijziging {
    using Waarde = std::variant<std::monostate, int64_t, std::string>;  // monostate: NULL

    std::vector<std::string> toewijzingen;  // "kolom = ?"
    std::vector<Waarde> waarden;
    // Per assignment the field it counts for; empty for one that belongs with the field before.
    std::vector<std::string> velden;

    void zet(std::string_view kolom, std::string_view veld, Waarde waarde);
    // A text field: the trimmed file value replaces the stored one when it is not
    // empty, differs, and the stored value is empty or `overschrijven` is on.
    void tekst(std::string_view kolom, std::string_view veld, std::string_view opgeslagen, std::string_view bestand,
               bool overschrijven);
    // Counts the row as unchanged, changed (in a writing run after its one UPDATE)
    // or failed; true when it changed.
    bool toepassen(Store& st, std::string_view tabel, int64_t id, ImportUitkomst& u, bool schrijven) const;
};

// Names (trimmed, lower case) to ids of "locations" or "categories": where names
// repeat, an active row wins, then the lowest id. Empty when the table cannot be read.
std::unordered_map<std::string, int64_t> namenNaarID(Store& st, std::string_view tabel);

}  // namespace orvanta::store
