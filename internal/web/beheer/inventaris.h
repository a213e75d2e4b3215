// The inventory: what stands in the building and who uses it. Agents list, search and add
// assets and link them to tickets; administrators set or clear an asset's owning user. The page
// also shows the state that the device inventory worker leaves in its settings.
//
// Every function may be called from any handler thread; none keeps state.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace orvanta::web {

class Server;

// The page of a device in the Microsoft Entra admin centre, from the directory's device id.
std::string entraApparaatAdres(std::string_view entraID);

// GET /inventaris
void inventarisLijst(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /inventaris
void inventarisNieuw(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/asset
void koppelAsset(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /inventaris/koppelen: administrators only (no role holds "inventaris.beheren").
void apparaatKoppelen(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /inventaris/bijwerken: starts a directory inventory run, for the right
// "koppelingen.beheren"; back to the list, with "melding=apparatenloopt" when one goes on.
void inventarisBijwerken(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesInventaris(Server& s);

}  // namespace orvanta::web
