// Rights: the general matrix, the per-team matrices and the checks.
//
// Administrators pass every check without the database. For everybody else a
// missing row or a failed read counts as refused.
#include <string>

#include "store/recht.h"
#include "store/store.h"
#include "store/teams.h"

namespace orvanta::store {

namespace {

bool cel(sqlite::Database& db, std::string_view rol, std::string_view recht) {
    return db.queryInt("SELECT aan FROM rechten WHERE rol = ? AND recht = ?", rol, recht).value_or(0) == 1;
}

// The roles that count for `g`: base role, "manager" when held, and
// "servicemanager" when `serviceManager` says so.
std::vector<std::string> rollenMet(const store::Gebruiker& g, bool serviceManager) {
    std::vector<std::string> rollen;
    if (!g.Rol.empty()) rollen.push_back(g.Rol);
    if (g.HeeftRol(RolManager)) rollen.emplace_back(RolManager);
    if (serviceManager) rollen.emplace_back(RolServiceManager);
    return rollen;
}

}  // namespace

std::vector<std::string> RollenVan(Store& opslag, const store::Gebruiker& g) {
    return rollenMet(g, IsServiceManagerErgens(opslag, g.ID));
}

bool RechtAan(Store& opslag, std::string_view rol, std::string_view recht) {
    if (rol == RolBeheerder) return true;
    return opslag.Schrijf([&](sqlite::Database& db) { return cel(db, rol, recht); });
}

bool Mag(Store& opslag, std::string_view recht, const store::Gebruiker& g) {
    if (g.HeeftRol(RolBeheerder)) return true;
    auto rollen = RollenVan(opslag, g);
    return opslag.Schrijf([&](sqlite::Database& db) {
        for (const auto& rol : rollen) {
            if (cel(db, rol, recht)) return true;
        }
        return false;
    });
}

bool MagInTeam(Store& opslag, std::string_view recht, std::int64_t teamID, const store::Gebruiker& g) {
    if (g.HeeftRol(RolBeheerder)) return true;
    if (teamID <= 0) return Mag(opslag, recht, g);
    // Within a team the service-manager role counts only where the user holds
    // it: service manager of one team gives no such rights on another team's
    // tickets.
    auto rollen = rollenMet(g, ServiceManagerVan(opslag, teamID, g.ID));
    bool perTeam = opslag.Instelling("rechten_per_team") == "1";
    return opslag.Schrijf([&](sqlite::Database& db) {
        if (perTeam) {
            for (const auto& rol : rollen) {
                auto aan = db.queryInt("SELECT aan FROM team_rechten WHERE team_id = ? AND rol = ? AND recht = ?",
                                       teamID, rol, recht);
                if (aan) return *aan == 1;  // the first role with a row decides
            }
        }
        for (const auto& rol : rollen) {
            if (cel(db, rol, recht)) return true;
        }
        return false;
    });
}

std::map<std::string, bool> RechtenVoor(Store& opslag, const store::Gebruiker& g,
                                        const std::vector<std::string>& rechten) {
    std::map<std::string, bool> uit;
    if (g.HeeftRol(RolBeheerder)) {
        for (const auto& r : rechten) uit[r] = true;
        return uit;
    }
    auto rollen = RollenVan(opslag, g);
    if (rollen.empty() || rechten.empty()) return uit;
    std::string sql = "SELECT recht FROM rechten WHERE aan = 1 AND rol IN (";
    for (std::size_t i = 0; i < rollen.size(); ++i) sql += i ? ",?" : "?";
    sql += ") AND recht IN (";
    for (std::size_t i = 0; i < rechten.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    return opslag.Schrijf([&](sqlite::Database& db) {
        std::map<std::string, bool> gevonden;
        auto st = db.prepare(sql);
        if (!st) return gevonden;
        int n = 0;
        for (const auto& r : rollen) st->bind(++n, r);
        for (const auto& r : rechten) st->bind(++n, r);
        auto gelezen = st->each([&](const sqlite::Statement& rij) { gevonden[rij.columnText(0)] = true; });
        if (!gelezen) gevonden.clear();
        return gevonden;
    });
}

Leeg ZetRecht(Store& opslag, std::string_view rol, std::string_view recht, bool aan) {
    if (rol == RolBeheerder) return {};
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO rechten (rol, recht, aan) VALUES (?, ?, ?) "
            "ON CONFLICT(rol, recht) DO UPDATE SET aan = excluded.aan",
            rol, recht, aan);
    });
}

Leeg ZetTeamRecht(Store& opslag, std::int64_t teamID, std::string_view rol, std::string_view recht, bool aan) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO team_rechten (team_id, rol, recht, aan) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(team_id, rol, recht) DO UPDATE SET aan = excluded.aan",
            teamID, rol, recht, aan);
    });
}

RechtenMatrix TeamRechten(Store& opslag, std::int64_t teamID) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        RechtenMatrix matrix;
        auto st = db.query("SELECT rol, recht, aan FROM team_rechten WHERE team_id = ?", teamID);
        if (!st) return matrix;
        LogBijFout(st->each([&](const sqlite::Statement& r) {
            matrix[r.columnText(0)][r.columnText(1)] = r.columnInt(2) == 1;
        }),
                   "teamrechten lezen");
        return matrix;
    });
}

Leeg zaaiRechten(sqlite::Database& db) {
    for (auto rol : MatrixRollen) {
        for (const auto& recht : RechtenCatalogus()) {
            PROBEER(db.run("INSERT OR IGNORE INTO rechten (rol, recht, aan) VALUES (?, ?, ?)", rol, recht.Sleutel,
                           StandaardRecht(rol, recht.Sleutel)));
        }
    }
    return {};
}

}  // namespace orvanta::store
