// The directory import page "/koppelingen/import": the import rules, the permission
// check, the schedule, the preview with the users an import would switch off, the
// exemption of users from the sync, and an import at once; and the two actions of the
// integrations page under "/koppelingen/gebruikers/": an import in the background and
// photos on or off. Administrators only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "entra/entra.h"
#include "http/http.h"
#include "msbeheer/functies.h"
#include "msgegevens/directory.h"
#include "sla/sla.h"
#include "store/store.h"

namespace orvanta::web {

class Server;

void routesImport(Server& s);

// What the directory import uses of this desk: the invitation of the agents it makes and
// the data folder for photos; `s` must outlive whoever holds it.
entra::Omgeving entraOmgeving(const Server& s);

// Whether the import that the integrations page started in the background still runs.
bool gebruikersImportBezig();

// ---- the operations behind the handlers, for their tests

struct ImportRij {
    int64_t ID = 0;
    std::string Naam, Email, Afdeling, Kantoor;
    bool Bestaat = false;
};

struct ImportVoorbeeld {
    std::vector<ImportRij> Rijen;  // the collected users who are no guests
    std::vector<entra::RegelTelling> Tellingen;
    int64_t Gasten = 0;
    std::vector<std::string> GastenNamen;  // the first five
    int64_t AlsAgent = 0, Nieuw = 0, Bestaat = 0, Gevonden = 0;
    std::vector<ImportRij> NietGevonden;  // active directory users the import would switch off
};

// What an import would do now; changes nothing.
[[nodiscard]] Uitkomst<ImportVoorbeeld> importVoorbeeld(store::Store& db);

struct RegelFormulier {
    std::string soort, waarde, waardeEigen, naam, rol;
};
// Adds a rule; a group rule without a name takes the group's name from `groepen`.
void importRegelToevoegen(store::Store& db, const RegelFormulier& f,
                          const std::function<Uitkomst<std::vector<msgegevens::Groep>>()>& groepen);

// Stores the schedule: the interval in hours (days times 24; unreadable or negative: 0) and
// the first moment (empty: now; unreadable: unchanged), read in the desk's zone. An interval
// above the setting's largest number of hours is refused (invalid) and nothing is stored.
[[nodiscard]] Leeg importSchemaBewaren(store::Store& db, std::string_view interval, std::string_view eenheid,
                                       std::string_view start, const sla::Zone& zone);

// The permission check's verdicts, one per check, as its status record keeps them.
std::vector<msbeheer::Uitslag> rechtenUitslagen(const std::vector<msgegevens::Recht>& rechten);

// The user ids among the posted "ids": numbers above 0 only.
std::vector<int64_t> gekozenIds(const std::vector<std::string>& waarden);

}  // namespace orvanta::web
