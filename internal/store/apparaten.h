// Devices: the inventory sources, directory devices and their owners.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/apparaat.h"

namespace orvanta::store {

class Store;

// -- device inventory (apparaten.cpp)
Uitkomst<std::vector<InventarisBron>> InventarisBronnen(Store& st);  // by name
Leeg ZetInventarisBron(Store& st, std::string_view groepID, std::string_view naam);
Leeg VerwijderInventarisBron(Store& st, int64_t id);
// Records one directory device; true when it was new.
Uitkomst<bool> BewaarApparaat(Store& st, const ApparaatUitEntra& apparaat);
// Deletes the directory devices not in the list and returns how many; an empty list
// deletes nothing.
Uitkomst<int64_t> VerwijderVerdwenenApparaten(Store& st, const std::vector<std::string>& entraIDs);
Leeg KoppelApparaat(Store& st, int64_t assetID, int64_t userID);                   // user 0 or less: no owner
Uitkomst<std::vector<Apparaat>> ApparatenVanGebruiker(Store& st, int64_t userID);  // active only
// Every owned device by owner id, each list by name.
Uitkomst<std::map<int64_t, std::vector<Apparaat>>> ApparatenPerGebruiker(Store& st);
Uitkomst<std::vector<Apparaat>> AssetsVanTicket(Store& st, int64_t ticketID);  // by name

}  // namespace orvanta::store
