// Device inventory records.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::store {

// One chosen directory group whose devices the inventory fetches.
struct InventarisBron {
    std::int64_t ID = 0;
    std::string GroepID;
    std::string Naam;
    bool Actief = false;
};

// One device as the directory delivers it.
struct ApparaatUitEntra {
    std::string EntraID;
    std::string Naam;
    std::string Serienummer;
    std::string Model;
    std::string OS;
    bool Actief = false;
    std::string LaatsteContact;
    std::string EigenaarMail;
    std::string EigenaarNaam;
};

// A device as the user pages show it.
struct Apparaat {
    std::int64_t ID = 0;
    std::string Naam;
    std::string Model;
    std::string OS;
    std::string Serienummer;
    std::string EntraID;
    std::string LaatsteContact;
    bool Actief = false;
};

}  // namespace orvanta::store
