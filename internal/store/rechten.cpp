// Rights: the general matrix, the per-team matrices and the checks.
//
// Administrators pass every check without the database. For everybody else a
// missing row counts as refused, and a failed read is an error.
#include <string>

#include "store/recht.h"
#include "store/store.h"
#include "store/teams.h"

namespace orvanta::store {

namespace {

// Whether the matrix has the right on for the role; a missing row is off.
Uitkomst<bool> cel(sqlite::Database& db, std::string_view rol, std::string_view recht) {
    auto aan = db.queryInt("SELECT aan FROM rechten WHERE rol = ? AND recht = ?", rol, recht);
    if (!aan && aan.error().is(FoutSoort::geenRijen)) return false;
    return PROBEER(std::move(aan)) == 1;
}

// Whether any of the roles has the right on in the general matrix.
Uitkomst<bool> eenRolMag(sqlite::Database& db, const std::vector<std::string>& rollen, std::string_view recht) {
    for (const auto& rol : rollen) {
        if (PROBEER(cel(db, rol, recht))) return true;
    }
    return false;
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

Uitkomst<std::vector<std::string>> RollenVan(Store& opslag, const store::Gebruiker& g) {
    return rollenMet(g, PROBEER(IsServiceManagerErgens(opslag, g.ID)));
}

Uitkomst<bool> RechtAan(Store& opslag, std::string_view rol, std::string_view recht) {
    if (rol == RolBeheerder) return true;
    return opslag.Lees([&](sqlite::Database& db) { return cel(db, rol, recht); });
}

Uitkomst<bool> Mag(Store& opslag, std::string_view recht, const store::Gebruiker& g) {
    if (g.HeeftRol(RolBeheerder)) return true;
    auto rollen = PROBEER(RollenVan(opslag, g));
    return opslag.Lees([&](sqlite::Database& db) { return eenRolMag(db, rollen, recht); });
}

Uitkomst<bool> MagInstelling(Store& opslag, const InstellingDef& def, const store::Gebruiker& g) {
    if (def.recht == "beheerder") return g.IsBeheerder();
    return Mag(opslag, def.recht, g);
}

Uitkomst<bool> MagInTeam(Store& opslag, std::string_view recht, std::int64_t teamID, const store::Gebruiker& g) {
    if (g.HeeftRol(RolBeheerder)) return true;
    if (teamID <= 0) return Mag(opslag, recht, g);
    // Within a team the service-manager role counts only where the user holds
    // it: service manager of one team gives no such rights on another team's
    // tickets.
    auto rollen = rollenMet(g, PROBEER(ServiceManagerVan(opslag, teamID, g.ID)));
    bool perTeam = opslag.Aan(store::inst::RechtenPerTeam);
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        if (perTeam) {
            for (const auto& rol : rollen) {
                auto aan = db.queryInt("SELECT aan FROM team_rechten WHERE team_id = ? AND rol = ? AND recht = ?",
                                       teamID, rol, recht);
                if (aan) return *aan == 1;  // the first role with a row decides
                if (!aan.error().is(FoutSoort::geenRijen)) return std::unexpected(std::move(aan).error());
            }
        }
        return eenRolMag(db, rollen, recht);
    });
}

Uitkomst<std::map<std::string, bool>> RechtenVoor(Store& opslag, const store::Gebruiker& g,
                                                  const std::vector<std::string>& rechten) {
    std::map<std::string, bool> uit;
    if (g.HeeftRol(RolBeheerder)) {
        for (const auto& r : rechten) uit[r] = true;
        return uit;
    }
    auto rollen = PROBEER(RollenVan(opslag, g));
    if (rollen.empty() || rechten.empty()) return uit;
    std::string sql = "SELECT recht FROM rechten WHERE aan = 1 AND rol IN (";
    for (std::size_t i = 0; i < rollen.size(); ++i) sql += i ? ",?" : "?";
    sql += ") AND recht IN (";
    for (std::size_t i = 0; i < rechten.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::map<std::string, bool>> {
        auto st = PROBEER(db.prepare(sql));
        int n = 0;
        for (const auto& r : rollen) st.bind(++n, r);
        for (const auto& r : rechten) st.bind(++n, r);
        PROBEER(st.each([&](const sqlite::Statement& rij) { uit[rij.columnText(0)] = true; }));
        return uit;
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

namespace {

// Role -> right -> on from the rows (rol, recht, aan) of `st`.
Uitkomst<RechtenMatrix> matrixUit(sqlite::Statement st) {
    RechtenMatrix matrix;
    PROBEER(
        st.each([&](const sqlite::Statement& r) { matrix[r.columnText(0)][r.columnText(1)] = r.columnInt(2) == 1; }));
    return matrix;
}

}  // namespace

Uitkomst<RechtenMatrix> TeamRechten(Store& opslag, std::int64_t teamID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<RechtenMatrix> {
        return matrixUit(PROBEER(db.query("SELECT rol, recht, aan FROM team_rechten WHERE team_id = ?", teamID)));
    });
}

Uitkomst<RechtenMatrix> AlgemeneRechten(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<RechtenMatrix> {
        return matrixUit(PROBEER(db.query("SELECT rol, recht, aan FROM rechten")));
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
