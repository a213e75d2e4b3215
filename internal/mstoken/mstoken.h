// The delegated access token of the desk's Microsoft 365 link.
//
// The link is one stored refresh token: ms_refresh, else graph_refresh, else
// teams_refresh (sealed settings). Haal exchanges it for an access token at
// every call (tokens are not cached) and keeps ms_refresh current by storing
// each rotated refresh token Microsoft returns.
//
// One process-wide lock makes the exchanges one at a time: two exchanges at
// once could each rotate the token, and the one stored last might be the one
// Microsoft no longer honours. A caller may therefore wait up to one exchange
// (30 seconds at most) per caller ahead of it.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "store/instellingcatalogus.h"

namespace orvanta::mstoken {

// An access token for `scope` (Microsoft's default for the refresh token when empty).
// Fails with "Microsoft 365 is nog niet gekoppeld" without any request when no
// refresh token is stored.
[[nodiscard]] Uitkomst<std::string> Haal(store::InstellingSchrijver& db, std::string_view basis,
                                         std::string_view tenant, std::string_view scope);

}  // namespace orvanta::mstoken
