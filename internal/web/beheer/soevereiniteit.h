// The section "Exporteren en overstappen" of the settings pages: making an export
// of the whole installation, downloading it, and loading an export into an empty
// installation. The archives live in the data folder's "exports"; nothing removes
// old ones. The export and the import run inside their request.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"
#include "template/template.h"

namespace orvanta::web {

class Server;

// The section's page data: the outcome of the last request (query "export", the code
// "exportfout", and the one-time code "exportbericht"), the last export's record and
// the export folder on the server.
tmpl::Map soevereiniteitData(const Server& s, const http::Request& r);

// "%d kB" (bytes / 1024 + 1) below 1 MiB, else "%.1f MB".
std::string leesbareGrootte(uint64_t bytes);

// "orvanta-export-2026-03-05-1407.zip" for the local clock text "2026-03-05T14:07".
std::string exportNaam(std::string_view lokaleTijd);

// POST "/instellingen/soevereiniteit/maken", GET ".../download/{naam}", POST ".../importeren".
void soevereiniteitMaken(const Server& s, http::Request& r, http::ResponseWriter& w);
void soevereiniteitDownload(const Server& s, http::Request& r, http::ResponseWriter& w);
void soevereiniteitImporteren(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesSoevereiniteit(Server& s);

}  // namespace orvanta::web
