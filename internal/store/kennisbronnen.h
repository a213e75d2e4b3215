// Knowledge sources and their text chunks, which the AI's retrieval searches.
// A source is found again by its location alone. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::store {

class Store;

// What reading a source again needs; the secret stays sealed.
struct Kennisbron {
    std::string Type, Locatie, Gebruiker, Geheim;  // an absent user or secret is ""
};

// The id of the source with this location (the lowest when there are several), or of a
// new one with status "bezig", in one transaction. An existing source's type, user and
// secret are left as they are; `geheim` is stored as given (sealed by the caller).
[[nodiscard]] Uitkomst<int64_t> BronVoorLocatie(Store& st, std::string_view type, std::string_view locatie,
                                                const std::optional<std::string>& gebruiker,
                                                const std::optional<std::string>& geheim);
// A new source with the table's first status; a type the table does not know is refused by it.
[[nodiscard]] Uitkomst<int64_t> VoegKennisbronToe(Store& st, std::string_view type, std::string_view locatie,
                                                  const std::optional<std::string>& gebruiker,
                                                  const std::optional<std::string>& geheim);
// geenRijen for an unknown id.
[[nodiscard]] Uitkomst<Kennisbron> HaalKennisbron(Store& st, int64_t id);
// The sealed secret of the source at `locatie`, "" when it has none; geenRijen when there is no such source.
[[nodiscard]] Uitkomst<std::string> KennisbronGeheim(Store& st, std::string_view locatie);
// The source's chunk texts in their order; none for an unknown id.
[[nodiscard]] Uitkomst<std::vector<std::string>> BronBrokken(Store& st, int64_t id);
// The kind of network the source at `locatie` was first read from (true: internal);
// nothing before its first read over the network, or when there is no such source.
[[nodiscard]] Uitkomst<std::optional<bool>> BronNetwerk(Store& st, std::string_view locatie);
// Records the kind of network of the first connection to the source at `locatie`
// (true: internal); a source that has one keeps it. Nothing for an unknown source.
[[nodiscard]] Leeg HoudBronNetwerk(Store& st, std::string_view locatie, bool intern);
// Replaces the source's chunks (each marked with `model`) and sets its status to "klaar", or
// "leeg" when there are none, with the store's time and no error, all in one transaction.
// `intern` is the kind of network the read went to; a source keeps the kind of its first.
[[nodiscard]] Leeg VervangBrokken(Store& st, int64_t id, const std::vector<std::string>& brokken,
                                  std::string_view model, std::optional<bool> intern = {});
// Removes the source with its chunks in one transaction; geenRijen for an unknown id.
[[nodiscard]] Leeg VerwijderKennisbron(Store& st, int64_t id);
// Sets the source's status to "fout" with the store's time and `reden`; its chunks stay.
[[nodiscard]] Leeg MarkeerBronFout(Store& st, int64_t id, std::string_view reden);

}  // namespace orvanta::store
