// Devices: the inventory sources, directory devices and their owners.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/apparaat.h"

namespace orvanta::store {

class Store;

// One row of the inventory list; texts that are NULL read as empty.
struct InventarisRij {
    std::int64_t ID = 0;
    std::string Naam, Soort, Serienummer;
    std::string Locatie;  // the location's name
    std::string Garantie;
    std::string Eigenaar;  // the free owner text
    std::string Model, OS, EntraID;
    std::string Laatste;  // last contact
    bool Actief = false;
    std::string Bron;       // "handmatig" when NULL
    std::string Gebruiker;  // the owning user's name
    std::int64_t EigenaarID = 0;
    std::string EigenaarMail;
};

// A new asset by hand. Empty optional texts are stored as NULL; locatie 0 or less is none.
struct NieuwAsset {
    std::string Naam, Soort, Serienummer;
    std::int64_t LocatieID = 0;
    std::optional<std::string> Aankoop, Garantie, Eigenaar;
    std::string Notities;
};

// The most rows the inventory list shows.
inline constexpr int kInventarisMax = 300;

// -- device inventory (apparaten.cpp)
Uitkomst<std::vector<InventarisBron>> InventarisBronnen(Store& st);  // by name
Leeg ZetInventarisBron(Store& st, std::string_view groepID, std::string_view naam);
Leeg VerwijderInventarisBron(Store& st, int64_t id);
// Records one directory device; true when it was new.
Uitkomst<bool> BewaarApparaat(Store& st, const ApparaatUitEntra& apparaat);
// What a clean-up of vanished directory devices did.
struct VerdwenenApparaten {
    int64_t Uitgezet = 0;    // active devices switched off at their first miss
    int64_t Verwijderd = 0;  // devices deleted, with their ticket links
};
// The directory devices not in the list are missed once more: switched off at the first
// miss, and deleted only once they were missed in at least `naKeren` runs in a row over at
// least `naDuur` (by the store's clock). A device met again (BewaarApparaat) starts afresh.
// An empty list changes nothing.
Uitkomst<VerdwenenApparaten> VerwijderVerdwenenApparaten(Store& st, const std::vector<std::string>& entraIDs,
                                                         int64_t naKeren, std::chrono::hours naDuur);
Leeg KoppelApparaat(Store& st, int64_t assetID, int64_t userID);                   // user 0 or less: no owner
Uitkomst<std::vector<Apparaat>> ApparatenVanGebruiker(Store& st, int64_t userID);  // active only
// Every owned device by owner id, each list by name.
Uitkomst<std::map<int64_t, std::vector<Apparaat>>> ApparatenPerGebruiker(Store& st);
// The same for the named owners only (a page of the callers list).
Uitkomst<std::map<int64_t, std::vector<Apparaat>>> ApparatenVan(Store& st, const std::vector<int64_t>& eigenaars);
Uitkomst<std::vector<Apparaat>> AssetsVanTicket(Store& st, int64_t ticketID);  // by name
// -- the inventory list (apparaten.cpp)
// Every asset, inactive ones too, by name, at most kInventarisMax; when the trimmed `zoek` is
// not empty only those whose name or serial number contains it (ASCII letters in any case).
Uitkomst<std::vector<InventarisRij>> LijstInventaris(Store& st, std::string_view zoek);
Uitkomst<int64_t> MaakAsset(Store& st, const NieuwAsset& a);
// Links the asset to the ticket once; true when a link was made. An unknown asset or ticket is
// the database's error.
Uitkomst<bool> KoppelAssetAanTicket(Store& st, int64_t ticketID, int64_t assetID);

}  // namespace orvanta::store
