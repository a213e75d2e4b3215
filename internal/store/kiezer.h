// The pick lists of the forms: devices, locations, problems and callers found by a piece of text.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

enum class KiezerSoort { inventaris, locaties, problemen };

// One hit; `Extra` is the second line the picker shows (serial, model and owner of a
// device, the status of a problem), empty when there is none.
struct KiezerTreffer {
    int64_t ID = 0;
    std::string Naam;
    std::string Extra;
};

// At most 15 hits whose name (for devices also serial, model or owner) holds `zoektekst`
// (trimmed, without regard to case; its "%", "_" and "\" match themselves; empty matches
// all). Devices: active ones by name. Locations: active ones in their list order.
// Problems: open ones first, the newest first.
[[nodiscard]] Uitkomst<std::vector<KiezerTreffer>> ZoekVoorKiezer(Store& st, KiezerSoort soort,
                                                                  std::string_view zoektekst);

// The users a caller field offers: at most 20 whose name or address holds `zoektekst`
// (matched as above), by name; `Extra` is the address. Any role or state, as a ticket's
// caller may be any user.
[[nodiscard]] Uitkomst<std::vector<KiezerTreffer>> ZoekMelders(Store& st, std::string_view zoektekst);

}  // namespace orvanta::store
