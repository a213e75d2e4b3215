// The routes one area of the desk registers, for the route tests of each area.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/databasebestand.h"
#include "store/testhulp.h"
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web::test {

using RouteLijst = std::vector<std::pair<std::string, Bewaking>>;

// Registers one area on a desk that has only its fixed routes, and lists what it added, in order.
inline RouteLijst routesVan(void (*registreer)(Server&)) {
    store::test::TijdelijkeMap map;
    auto db = store::Store::Open((map.pad() / store::kDatabaseBestand).string());
    if (!db || !(*db)->Seed()) return {};
    RouteLijst uit;
    {
        auto web = Nieuw(**db, map.pad().string(), 0);
        size_t vast = web->Routes().size();
        registreer(*web);
        for (size_t i = vast; i < web->Routes().size(); ++i)
            uit.emplace_back(web->Routes()[i].patroon, web->Routes()[i].bewaking);
    }
    (void)(*db)->Close();
    return uit;
}

}  // namespace orvanta::web::test
