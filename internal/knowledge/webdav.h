// WebDAV folders as knowledge sources: the tree listed with PROPFIND, every
// readable document fetched with GET, with an optional user name and password.
//
// The password goes only where the administrator pointed: documents are fetched
// only from the same scheme, host and port, under the source folder, redirects
// are not followed, and credentials are refused over plain http to any host but
// this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/bronnen.h"
#include "knowledge/haal.h"

namespace orvanta::knowledge {

// Reads the folder (the address gets a final "/"). An empty password takes the
// one stored sealed on the source row. A failing listing of the top folder marks
// the row "fout" and fails; single documents that fail are skipped.
[[nodiscard]] Uitkomst<Resultaat> IndexeerWebdav(store::Store& opslag, const std::string& adres,
                                                 const std::string& gebruiker, const std::string& wachtwoord,
                                                 const Netwerk& net = standaardNetwerk());

// One "response" element of a multistatus answer.
struct webdavProps {
    std::string Href;
    bool isMap = false;  // some propstat holds a "collection"
    int64_t lengte = 0;  // the first non-empty "getcontentlength"; 0 when none or not a number
};
// Reads a multistatus answer, element names matched by local name under any
// namespace. Nothing when it is not well-formed XML.
std::optional<std::vector<webdavProps>> leesMultistatus(std::string_view xml);

struct Lijst {
    std::vector<std::string> documenten;
    std::vector<std::string> overgeslagen;
};
// Lists `map` and its sub-folders (six levels from depth 0) below `bron`. `intern`
// binds every request to a kind of network; unset, the first answer sets it.
[[nodiscard]] Uitkomst<Lijst> loopWebdav(const Netwerk& net, const http::Headers& koppen, const std::string& bron,
                                         const std::string& map, int diepte, std::optional<bool>& intern);
// "User-Agent" and, when a user name is given, Basic credentials.
http::Headers moetVerzoek(std::string_view gebruiker, std::string_view wachtwoord);
// The location a WebDAV source is kept under: the address trimmed, with a final "/".
std::string WebdavLocatie(std::string_view adres);

std::string basicAuth(std::string_view gebruiker, std::string_view wachtwoord);

}  // namespace orvanta::knowledge
