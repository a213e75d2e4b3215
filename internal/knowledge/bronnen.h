// Knowledge sources: reading a folder, a web address, a WebDAV folder or an
// uploaded file into the chunks that the AI's retrieval searches.
//
// Every read runs in the caller's request, synchronously, and replaces all
// chunks of its source in one transaction: a read that cannot store its chunks
// keeps the old ones and marks the source "fout". The source row is found again
// by its location alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "knowledge/haal.h"
#include "store/store.h"

namespace orvanta::knowledge {

struct Resultaat {
    int documenten = 0;
    int brokken = 0;
    std::vector<std::string> overgeslagen;  // name and bracketed reason: "x.pdf (te groot)"

    // "3 bestanden, 17 brokken (2 overgeslagen)"; the bracket only when something was skipped.
    std::string Samenvatting() const;
};

// Re-reads the source with that id by its type. "bron niet gevonden" when there is none.
[[nodiscard]] Uitkomst<Resultaat> IndexeerBron(store::Store& opslag, int64_t id,
                                               const Netwerk& net = standaardNetwerk());
// Reads a folder on the server: every level, at most 500 documents or 500 chunks,
// documents up to 2 MiB. A folder that is gone marks its source "fout".
[[nodiscard]] Uitkomst<Resultaat> IndexeerMap(store::Store& opslag, const std::string& pad);
// Reads one uploaded document as the source "upload: <name>".
[[nodiscard]] Uitkomst<Resultaat> IndexeerUpload(store::Store& opslag, std::string_view naam, std::string_view bytes);

// Adds a source without reading it: status "nieuw", the password sealed. A kind other
// than "map", "url" or "webdav" is refused (ongeldig), as is a folder that does not
// exist ("de map ... bestaat niet", nietGevonden); a password that cannot be sealed
// adds nothing.
[[nodiscard]] Uitkomst<int64_t> VoegBronToe(store::Store& opslag, std::string_view type, std::string_view locatie,
                                            std::string_view gebruiker, std::string_view wachtwoord);
// The stored chunk texts of a source in their order; none for an unknown id.
[[nodiscard]] Uitkomst<std::vector<std::string>> BronTeksten(store::Store& opslag, int64_t id);

// Row helpers shared by the readers.
// The id of the row with this location, or of a new row with status "bezig"; an
// existing row's type, user and password are left as they are.
[[nodiscard]] Uitkomst<int64_t> sourceID(store::Store& opslag, std::string_view type, std::string_view locatie,
                                         std::string_view gebruiker, std::string_view wachtwoord);
// Replaces the source's chunks and sets status "klaar" or "leeg", all in one
// transaction; a read over the network gives the kind of network it went to, which the
// source keeps from its first read on. On failure nothing changes but the status, which
// becomes "fout".
[[nodiscard]] Leeg bewaar(store::Store& opslag, int64_t id, const std::vector<std::string>& brokken,
                          std::string_view type, std::optional<bool> intern = {});
// Sets status "fout" with the error's text.
void meldFout(store::Store& opslag, int64_t id, const Fout& fout);

}  // namespace orvanta::knowledge
