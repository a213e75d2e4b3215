// REST API tokens. Only the SHA-256 of a token is stored; the token itself is
// handed out once, by MaakAPIToken.
#include <string>

#include "crypto/crypto.h"
#include "store/gebruikers.h"
#include "store/gebruikers_intern.h"
#include "store/store.h"
#include "store/tijd.h"

namespace orvanta::store {

Uitkomst<std::string> MaakAPIToken(Store& opslag, std::string_view naam, std::string_view rol, std::int64_t teamID) {
    // An unknown role is not refused but becomes "agent": "admin" is stored as "agent", "manager"
    // stays as it is.
    std::string rolWoord = (rol == "agent" || rol == "beheerder" || rol == "manager") ? std::string(rol) : "agent";
    std::optional<std::int64_t> team;
    // Zero or a negative id leaves the optional empty, so team_id is stored as NULL and read back
    // as 0.
    if (teamID > 0) team = teamID;
    // 32 random bytes give a token of 64 hex characters. It is returned only after the insert
    // succeeded, so a caller never receives a token that was not stored.
    std::string token = crypto::HexEncode(PROBEER(crypto::RandomBytes(32)));
    PROBEER(opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("INSERT INTO api_tokens (naam, token_hash, rol, team_id) VALUES (?, ?, ?, ?)", naam,
                      hashToken(token), rolWoord, team);
    }));
    return token;
}

Uitkomst<std::vector<APIToken>> LijstAPITokens(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<APIToken>> {
        std::vector<APIToken> lijst;
        // The LEFT JOIN keeps a token whose team no longer exists: it shows the old team id with
        // an empty name. The highest id comes first.
        auto st = PROBEER(db.query(
            "SELECT a.id, a.naam, a.rol, coalesce(a.team_id, 0), coalesce(t.naam, ''), a.actief, "
            "coalesce(a.laatste_gebruik, ''), a.created_at FROM api_tokens a LEFT JOIN teams t ON t.id = a.team_id "
            "ORDER BY a.id DESC"));
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnInt(3), r.columnText(4),
                             r.columnInt(5) == 1, r.columnText(6), r.columnText(7)});
        }));
        return lijst;
    });
}

Leeg VerwijderAPIToken(Store& opslag, std::int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) { return db.run("DELETE FROM api_tokens WHERE id = ?", id); });
}

// Looks the token up by its hash, so hashToken must give the same result here as in MaakAPIToken.
// It runs as a write because a valid token also gets its last use recorded. The returned record
// leaves Team, LaatsteGebruik and CreatedAt empty, since the query does not read them.
Uitkomst<APIToken> ControleerAPIToken(Store& opslag, std::string_view token, APIToken* gelezen) {
    if (token.empty()) return fout("geen token", FoutSoort::geweigerd);
    std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<APIToken> {
        APIToken t;
        {
            // The inner block ends the lookup statement before the UPDATE below touches the same
            // table.
            auto st =
                db.queryOne("SELECT id, naam, rol, coalesce(team_id, 0), actief FROM api_tokens WHERE token_hash = ?",
                            hashToken(token));
            if (!st) return fout("ongeldig token", FoutSoort::geweigerd);
            t.ID = st->columnInt(0);
            t.Naam = st->columnText(1);
            t.Rol = st->columnText(2);
            t.TeamID = st->columnInt(3);
            t.Actief = st->columnInt(4) == 1;
        }
        // Filled before the active check, so a caller can still see which token was refused for
        // being switched off. For an empty or unknown token it stays untouched.
        if (gelezen) *gelezen = t;
        if (!t.Actief) return fout("dit token is uitgezet", FoutSoort::geweigerd);
        // The result is not passed through PROBEER: failing to store the time of use must not turn
        // a valid token down.
        LogBijFout(db.run("UPDATE api_tokens SET laatste_gebruik = ? WHERE id = ?", nu, t.ID),
                   "laatste gebruik van API-token " + std::to_string(t.ID) + " bewaren");
        return t;
    });
}

}  // namespace orvanta::store
