// Teams, their members and coordinators, mailbox links, team moves of
// tickets, and the default team made at start.
#include <string>

#include "store/event.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/team.h"
#include "store/teams.h"
#include "store/tekstbewerking.h"
#include "store/ticketsoort.h"
#include "store/tijd.h"

namespace orvanta::store {

namespace {

// Runs a query with one bound argument and collects its first column in row order, so the ORDER BY
// of the caller's SQL decides the order of the list. No rows gives an empty list, not an error.
Uitkomst<std::vector<std::int64_t>> idLijst(sqlite::Database& db, std::string_view sql, std::int64_t arg) {
    auto st = PROBEER(db.query(sql, arg));
    std::vector<std::int64_t> ids;
    PROBEER(st.each([&](const sqlite::Statement& r) { ids.push_back(r.columnInt(0)); }));
    return ids;
}

template <class... A>
Uitkomst<bool> telt(sqlite::Database& db, std::string_view sql, A... args) {
    // Expects SQL that selects a count: that gives a row even when nothing matches, so "none"
    // arrives here as 0 and becomes false instead of a missing-row error.
    return PROBEER(db.queryInt(sql, args...)) > 0;
}

// The text of a one-row query, or empty when there is no row.
template <class... A>
Uitkomst<std::string> tekstOfLeeg(sqlite::Database& db, std::string_view sql, A... args) {
    auto tekst = db.queryText(sql, args...);
    // Only the missing row becomes empty text; any other database error still reaches the caller.
    // An empty result therefore can't tell a missing row from a row whose column is empty.
    if (!tekst && tekst.error().is(FoutSoort::geenRijen)) return std::string();
    return tekst;
}

// The default team of a database: the lowest id; made when there is none.
Uitkomst<std::int64_t> standaardTeam(sqlite::Database& db, std::string_view naam) {
    auto laagste = db.queryInt("SELECT id FROM teams ORDER BY id LIMIT 1");
    if (laagste) return *laagste;
    // Only a table without rows may lead to the insert below. If another failure were taken for an
    // empty table, a second default team could be made.
    if (!laagste.error().is(FoutSoort::geenRijen)) return std::unexpected(std::move(laagste).error());
    // Both callers pass the name already trimmed, so a setting of nothing but spaces arrives empty
    // and the built-in name is used.
    std::string teamNaam = naam.empty() ? std::string(StandaardTeamNaam) : std::string(naam);
    PROBEER(db.run("INSERT INTO teams (naam, omschrijving) VALUES (?, ?)", teamNaam, StandaardTeamOmschrijving));
    // Must directly follow the insert on the same connection, since another insert would replace
    // the id it reports.
    return db.lastInsertId();
}

// The first five columns of a team row: id, naam, omschrijving, actief, verdeelt.
Team teamUit(const sqlite::Statement& r) {
    // Reads by position, so each query that feeds it has to start with those five columns in that
    // order. The mailbox and count fields keep their defaults; only LijstTeams fills them in
    // afterwards.
    Team t;
    t.ID = r.columnInt(0);
    t.Naam = r.columnText(1);
    t.Omschrijving = r.columnText(2);
    t.Actief = r.columnInt(3) == 1;
    t.Verdeelt = r.columnInt(4) == 1;
    return t;
}

}  // namespace

// Gives one row per team, also when several mailboxes are linked: the subquery picks the lowest id
// among the active ones. With active mailboxes 4 and 7 and inactive mailbox 2, the team shows
// mailbox 4. A plain join on team_id would list that team twice. A team without tickets has no row
// in the grouped count, so coalesce makes its count 0. INDEXED BY makes SQLite refuse the
// statement if idx_tickets_werk is gone or can't serve it, so a change to that index must keep
// this query in mind.
Uitkomst<std::vector<Team>> LijstTeams(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Team>> {
        auto st =
            // The ticket counts come from the index of tickets outside the trash alone: counting
            // through the team index would read every ticket's row to see that it is not deleted.
            PROBEER(db.query("SELECT t.id, t.naam, t.omschrijving, t.actief, t.verdeelt, m.adres, coalesce(m.id, 0), "
                             "(SELECT count(*) FROM team_leden l WHERE l.team_id = t.id), coalesce(k.n, 0) "
                             "FROM teams t LEFT JOIN mail_accounts m ON m.id = "
                             "(SELECT min(a.id) FROM mail_accounts a WHERE a.team_id = t.id AND a.actief = 1) "
                             "LEFT JOIN (SELECT team_id, count(*) AS n FROM tickets INDEXED BY idx_tickets_werk "
                             "WHERE verwijderd_op IS NULL GROUP BY team_id) k ON k.team_id = t.id "
                             "ORDER BY t.naam"));
        std::vector<Team> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            Team t = teamUit(r);
            // Columns 5 to 8 follow the five that teamUit has read; a column added to the query
            // before them shifts these positions.
            t.Mailbox = r.columnText(5);
            t.MailboxID = r.columnInt(6);
            t.Leden = r.columnInt(7);
            t.Tickets = r.columnInt(8);
            lijst.push_back(std::move(t));
        }));
        return lijst;
    });
}

// The cheaper list for callers that need only the team's own fields. Leden, Tickets and MailboxID
// stay 0 and Mailbox stays empty here, which says nothing about the real team.
Uitkomst<std::vector<Team>> LijstTeamsZonderTellingen(Store& opslag) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<Team>> {
        auto st = PROBEER(db.query("SELECT id, naam, omschrijving, actief, verdeelt FROM teams ORDER BY naam"));
        std::vector<Team> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) { lijst.push_back(teamUit(r)); }));
        return lijst;
    });
}

Uitkomst<Team> HaalTeam(Store& opslag, std::int64_t id) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<Team> {
        // Only the five base fields are filled, as in LijstTeamsZonderTellingen; the counts and
        // the mailbox keep their defaults.
        return teamUit(
            PROBEER(db.queryOne("SELECT id, naam, omschrijving, actief, verdeelt FROM teams WHERE id = ?", id)));
    });
}

Uitkomst<std::int64_t> MaakTeam(Store& opslag, std::string_view naam, std::string_view omschrijving) {
    std::string schoonNaam = trimSpatie(naam);
    // The name is checked after trimming and before the write starts, so a name of only spaces
    // never reaches the database.
    if (schoonNaam.empty()) return fout("een team heeft een naam nodig", FoutSoort::geenRijen);
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::int64_t> {
        PROBEER(db.run("INSERT INTO teams (naam, omschrijving) VALUES (?, ?)", schoonNaam, trimSpatie(omschrijving)));
        return db.lastInsertId();
    });
}

// Overwrites all three fields together, so a caller that wants to change one must pass the current
// values of the others.
Leeg WijzigTeam(Store& opslag, std::int64_t id, std::string_view naam, std::string_view omschrijving, bool actief) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE teams SET naam = ?, omschrijving = ?, actief = ? WHERE id = ?", trimSpatie(naam),
                      trimSpatie(omschrijving), actief, id);
    });
}

// Hands everything to the remaining team with the lowest id, then deletes, all in one transaction.
// With teams 1, 3 and 5, deleting 1 moves its tickets to 3, and deleting 3 moves them to 1.
Leeg VerwijderTeam(Store& opslag, std::int64_t id) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // The next team made takes over a deleted team's id. So nothing may keep
        // pointing at a deleted team: its tickets and mailboxes move to the
        // (new) default team at once (older databases have no reference rule on
        // these columns), and API tokens limited to it are switched off rather
        // than silently widened to whatever team gets the id next.
        auto opvolger = db.queryInt("SELECT id FROM teams WHERE id <> ? ORDER BY id LIMIT 1", id);
        // Stays empty when the last team is deleted. Tickets and mailboxes then get no team at
        // all, until zaaiTeams gives them the default team.
        std::optional<std::int64_t> nieuw;
        if (opvolger) {
            nieuw = *opvolger;
        } else if (!opvolger.error().is(FoutSoort::geenRijen)) {
            // Any other failure ends the transaction here; going on would strip the tickets of
            // their team although a successor may exist.
            return std::unexpected(std::move(opvolger).error());
        }
        // A bulk move that touches only team_id: unlike VerplaatsNaarTeam it keeps the assignee
        // and team_sinds and logs no event. It has to come before the DELETE, while the old id
        // still identifies the rows.
        PROBEER(db.run("UPDATE tickets SET team_id = ? WHERE team_id = ?", nieuw, id));
        PROBEER(db.run("UPDATE mail_accounts SET team_id = ? WHERE team_id = ?", nieuw, id));
        PROBEER(db.run("UPDATE api_tokens SET actief = 0 WHERE team_id = ?", id));
        // A report schedule of the team goes with it: kept, it would mail the figures of
        // the next team to take the id.
        PROBEER(db.run("DELETE FROM rapport_planning WHERE team_id = ?", id));
        return db.run("DELETE FROM teams WHERE id = ?", id);
    });
}

// An unknown id gives an empty name rather than an error.
Uitkomst<std::string> TeamNaam(Store& opslag, std::int64_t id) {
    return opslag.Lees(
        [&](sqlite::Database& db) { return tekstOfLeeg(db, "SELECT naam FROM teams WHERE id = ?", id); });
}

// Runs as a write even when it merely looks up the id, because standaardTeam may have to insert
// the team. The configured name counts only at that moment: once a team exists, changing the
// setting neither renames it nor selects another one.
Uitkomst<std::int64_t> StandaardTeam(Store& opslag) {
    std::string naam = trimSpatie(opslag.Instelling(store::inst::TeamStandaard));
    return opslag.Schrijf([&](sqlite::Database& db) { return standaardTeam(db, naam); });
}

// The flag has effect through IsVerdeler, which also asks that the team is active and the user
// coordinates it.
Leeg ZetVerdeelt(Store& opslag, std::int64_t id, bool verdeelt) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE teams SET verdeelt = ? WHERE id = ?", verdeelt, id); });
}

// Lists inactive users as well, unlike TeamLedenIDs and Coordinatoren, so its length can differ
// from theirs.
Uitkomst<std::vector<TeamLid>> TeamLeden(Store& opslag, std::int64_t teamID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<TeamLid>> {
        auto st = PROBEER(db.query(
            "SELECT u.id, u.naam, u.email, l.rol, l.coordinator FROM team_leden l JOIN users u ON u.id = l.user_id "
            "WHERE l.team_id = ? ORDER BY u.naam",
            teamID));
        std::vector<TeamLid> lijst;
        PROBEER(st.each([&](const sqlite::Statement& r) {
            lijst.push_back({r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnInt(4) == 1});
        }));
        return lijst;
    });
}

Leeg ZetTeamLeden(Store& opslag, std::int64_t teamID, const std::map<std::int64_t, std::string>& leden) {
    // One transaction: a bad user id leaves the team as it was, not half filled.
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // The map is the complete new membership: whoever is not in it leaves the team. The
        // coordinator flag lives on the deleted rows and the insert below doesn't set it, so a
        // caller that wants to keep coordinators has to call ZetCoordinatoren afterwards.
        PROBEER(db.run("DELETE FROM team_leden WHERE team_id = ?", teamID));
        for (const auto& [userID, rol] : leden) {
            // Any role text other than the service manager's is stored as agent, so an unknown or
            // empty role can't enter the table.
            std::string_view teamRol = rol == RolServiceManager ? RolServiceManager : RolAgent;
            PROBEER(db.run("INSERT OR IGNORE INTO team_leden (team_id, user_id, rol) VALUES (?, ?, ?)", teamID, userID,
                           teamRol));
        }
        return {};
    });
}

Leeg ZetCoordinatoren(Store& opslag, std::int64_t teamID, const std::map<std::int64_t, bool>& coordinatoren) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // Clearing everyone first makes the map the full list: a member who is absent from it
        // loses the flag just like one listed with false.
        PROBEER(db.run("UPDATE team_leden SET coordinator = 0 WHERE team_id = ?", teamID));
        for (const auto& [userID, aan] : coordinatoren) {
            if (!aan) continue;
            // An update, not an insert: a user id outside the team matches no row, so nobody
            // becomes a member by being named coordinator.
            PROBEER(db.run("UPDATE team_leden SET coordinator = 1 WHERE team_id = ? AND user_id = ?", teamID, userID));
        }
        return {};
    });
}

// Inactive teams are included; the ids come in ascending order.
Uitkomst<std::vector<std::int64_t>> TeamsVanGebruiker(Store& opslag, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return idLijst(db, "SELECT team_id FROM team_leden WHERE user_id = ? ORDER BY team_id", userID);
    });
}

// Joins users to leave out deactivated accounts, which keep their membership row.
Uitkomst<std::vector<std::int64_t>> TeamLedenIDs(Store& opslag, std::int64_t teamID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return idLijst(db,
                       "SELECT l.user_id FROM team_leden l JOIN users u ON u.id = l.user_id "
                       "WHERE l.team_id = ? AND u.actief = 1 ORDER BY l.user_id",
                       teamID);
    });
}

// Applies the same filter on active users as TeamLedenIDs, so a deactivated coordinator is not
// returned although the flag is still set.
Uitkomst<std::vector<std::int64_t>> Coordinatoren(Store& opslag, std::int64_t teamID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return idLijst(db,
                       "SELECT l.user_id FROM team_leden l JOIN users u ON u.id = l.user_id "
                       "WHERE l.team_id = ? AND l.coordinator = 1 AND u.actief = 1 ORDER BY l.user_id",
                       teamID);
    });
}

// Empty text means the user is not a member of the team.
Uitkomst<std::string> TeamRolVan(Store& opslag, std::int64_t teamID, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return tekstOfLeeg(db, "SELECT rol FROM team_leden WHERE team_id = ? AND user_id = ?", teamID, userID);
    });
}

Uitkomst<bool> ServiceManagerVan(Store& opslag, std::int64_t teamID, std::int64_t userID) {
    // For someone outside the team TeamRolVan gives empty text, which differs from the role name,
    // so the answer is false without a separate membership check.
    return PROBEER(TeamRolVan(opslag, teamID, userID)) == RolServiceManager;
}

// Looks at the membership rows alone, so the role in an inactive team counts too.
Uitkomst<bool> IsServiceManagerErgens(Store& opslag, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return telt(db, "SELECT count(*) FROM team_leden WHERE user_id = ? AND rol = 'servicemanager'", userID);
    });
}

// Tests only the flag on the membership; whether the team or the user is active plays no part,
// unlike in IsVerdeler.
Uitkomst<bool> IsCoordinatorVan(Store& opslag, std::int64_t teamID, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return telt(db, "SELECT count(*) FROM team_leden WHERE team_id = ? AND user_id = ? AND coordinator = 1", teamID,
                    userID);
    });
}

// True when at least one team meets all conditions together: the user coordinates it, it is active
// and it has verdeelt set. Coordinating team 2 without verdeelt while being a plain member of team
// 3 with verdeelt gives false.
Uitkomst<bool> IsVerdeler(Store& opslag, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return telt(db,
                    "SELECT count(*) FROM team_leden l JOIN teams t ON t.id = l.team_id "
                    "WHERE l.user_id = ? AND l.coordinator = 1 AND t.actief = 1 AND t.verdeelt = 1",
                    userID);
    });
}

Leeg ZetInStandaardTeam(Store& opslag, std::int64_t userID) {
    std::string naam = trimSpatie(opslag.Instelling(store::inst::TeamStandaard));
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // Membership of any team, even an inactive one, is enough to leave the user alone, so a
        // repeated call adds nothing. Check and insert share the transaction, and no default team
        // is made for a user who doesn't need it.
        if (PROBEER(db.queryInt("SELECT count(*) FROM team_leden WHERE user_id = ?", userID)) > 0) return {};
        const std::int64_t team = PROBEER(standaardTeam(db, naam));
        return db.run("INSERT OR IGNORE INTO team_leden (team_id, user_id, rol) VALUES (?, ?, 'agent')", team, userID);
    });
}

Leeg ZetMailboxTeam(Store& opslag, std::int64_t mailboxID, std::int64_t teamID) {
    std::optional<std::int64_t> team;
    // Zero or a negative id unlinks the mailbox by storing NULL. The unlinking lasts until
    // zaaiTeams runs again, since that puts every mailbox without a team into the default one.
    if (teamID > 0) team = teamID;
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE mail_accounts SET team_id = ? WHERE id = ?", team, mailboxID);
    });
}

Leeg ZetMailboxSoort(Store& opslag, std::int64_t mailboxID, std::string_view soort) {
    // What is stored is the outcome of SoortTekstOfStandaard, not the caller's raw text.
    const std::string_view waarde = SoortTekstOfStandaard(soort);
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE mail_accounts SET soort = ? WHERE id = ?", waarde, mailboxID);
    });
}

// Makes the same choice as LijstTeams, the lowest id among the active mailboxes, and the two
// should stay in step. min over no rows is NULL, which becomes 0 for "no mailbox".
Uitkomst<std::int64_t> MailAccountVoorTeam(Store& opslag, std::int64_t teamID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return db.queryInt("SELECT coalesce(min(id), 0) FROM mail_accounts WHERE team_id = ? AND actief = 1", teamID);
    });
}

// Returns true only when the ticket really changed team; an unknown ticket or a move to its
// present team gives false and leaves no event.
Uitkomst<bool> VerplaatsNaarTeam(Store& opslag, std::int64_t ticketID, std::int64_t teamID) {
    // Read once, so that team_sinds, toegewezen_sinds and updated_at carry exactly the same time.
    std::string nu = opslag.Nu();
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<bool> {
        // NULL is read as 0, so that "no team" can be compared with the requested id like any
        // other team.
        auto huidig = db.queryInt("SELECT coalesce(team_id, 0) FROM tickets WHERE id = ?", ticketID);
        if (!huidig && huidig.error().is(FoutSoort::geenRijen)) return false;  // no such ticket
        std::optional<std::int64_t> team;
        if (teamID > 0) team = teamID;
        // For a ticket without a team and teamID 0 this compares 0 with 0 and stops; from team 2
        // to team 5 it goes on. Stopping matters because the update would otherwise drop the
        // assignee and restart the clocks for nothing. Errors other than a missing ticket leave
        // through PROBEER here.
        if (PROBEER(std::move(huidig)) == team.value_or(0)) return false;
        // A move also takes the ticket from its assignee, so the new team starts with it
        // unassigned, and both waiting times begin again.
        PROBEER(
            db.run("UPDATE tickets SET team_id = ?, team_sinds = ?, toegewezen_id = NULL, toegewezen_sinds = ?, "
                   "updated_at = ? WHERE id = ?",
                   team, nu, nu, nu, ticketID));
        std::string naam;
        if (team) naam = PROBEER(tekstOfLeeg(db, "SELECT naam FROM teams WHERE id = ?", *team));
        // The event holds the team's name as it is now, not its id, so a later rename or deletion
        // doesn't alter the history. An empty name, as for a move to no team, selects zonder_team.
        logEvent(db, ticketID, "team", CodeRegel({naam.empty() ? "zonder_team" : "naar_team", {{"team", naam}}}));
        return true;
    });
}

Uitkomst<std::string> InTeamSinds(Store& opslag, std::int64_t ticketID) {
    return opslag.Lees([&](sqlite::Database& db) {
        // A ticket that never got a team_sinds counts from its creation. An unknown ticket gives
        // the missing-row error, not empty text.
        return db.queryText("SELECT coalesce(team_sinds, created_at) FROM tickets WHERE id = ?", ticketID);
    });
}

// Works on the connection it is given and opens no transaction itself. The default team comes
// first because later steps need its id. The function can run repeatedly: steps guarded by
// eenmalig are skipped once marked, and the others touch only rows that still lack something.
Leeg zaaiTeams(sqlite::Database& db) {
    // 1. The default team.
    std::int64_t aantal = PROBEER(db.queryInt("SELECT count(*) FROM teams"));
    std::int64_t standaard = 0;
    if (aantal > 0) {
        // The lowest id, the same rule as in standaardTeam, so both agree on which team is the
        // default.
        standaard = PROBEER(db.queryInt("SELECT min(id) FROM teams"));
    } else {
        // Without a Store at hand the setting is read straight from its table. A missing row is
        // normal and leads to the built-in name; other errors stop the seeding.
        auto naam = db.queryText("SELECT value FROM settings WHERE key = 'team_standaard'");
        if (!naam && !naam.error().is(FoutSoort::geenRijen)) return std::unexpected(std::move(naam).error());
        std::string teamNaam = naam && !naam->empty() ? *naam : std::string(StandaardTeamNaam);
        PROBEER(db.run("INSERT INTO teams (naam, omschrijving) VALUES (?, ?)", teamNaam, StandaardTeamOmschrijving));
        standaard = db.lastInsertId();
    }
    // True while the step still has to run: the key is missing or holds anything but "1".
    auto eenmalig = [&](std::string_view sleutel) -> Uitkomst<bool> {
        auto waarde = db.queryText("SELECT value FROM settings WHERE key = ?", sleutel);
        if (!waarde && !waarde.error().is(FoutSoort::geenRijen)) return std::unexpected(std::move(waarde).error());
        return !(waarde && *waarde == "1");
    };
    // To be called after the writes of its step. If one of those fails, PROBEER returns before the
    // mark is set, and the step is tried again on the next run. The upsert also replaces an
    // existing value other than "1".
    auto gedaan = [&](std::string_view sleutel) {
        return db.run(
            "INSERT INTO settings (key, value) VALUES (?, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            sleutel);
    };

    // 2. Notification-rule subscriptions of existing staff, once per database.
    if (PROBEER(eenmalig("migratie_meldingsregels"))) {
        // Subscribes active staff to the active rules of their main role. It is done once because
        // a repeat would bring back subscription rows that were removed since.
        PROBEER(db.run(
            "INSERT OR IGNORE INTO user_meldingsregels (user_id, regel_id) "
            "SELECT u.id, m.id FROM users u JOIN meldingsregel_rollen r ON r.rol = u.rol "
            "JOIN meldingsregels m ON m.id = r.regel_id WHERE u.actief = 1 AND u.rol <> 'melder' AND m.actief = 1"));
        PROBEER(
            db.run("INSERT OR IGNORE INTO user_meldingsregels (user_id, regel_id) "
                   "SELECT u.id, m.id FROM users u JOIN meldingsregels m ON m.actief = 1 "
                   "JOIN meldingsregel_rollen r ON r.regel_id = m.id AND r.rol = 'manager' "
                   "WHERE u.actief = 1 AND instr(u.rollen, 'manager') > 0"));
        // The service manager role is held per team, so this reads team_leden. DISTINCT folds a
        // user who has the role in several teams into one row per rule.
        PROBEER(
            db.run("INSERT OR IGNORE INTO user_meldingsregels (user_id, regel_id) "
                   "SELECT DISTINCT l.user_id, m.id FROM team_leden l JOIN meldingsregels m ON m.actief = 1 "
                   "JOIN meldingsregel_rollen r ON r.regel_id = m.id AND r.rol = 'servicemanager' "
                   "WHERE l.rol = 'servicemanager'"));
        PROBEER(gedaan("migratie_meldingsregels"));
    }
    // 3. Callers whose old role text names a manager role become agents.
    PROBEER(db.run("UPDATE users SET rol = 'agent' WHERE rol = 'melder' AND instr(rollen, 'manager') > 0"));
    // 4. Global role rows from the old role text, once per database.
    if (PROBEER(eenmalig("migratie_user_rollen"))) {
        // Comes after step 3, so a caller promoted there is copied as agent and not as melder.
        PROBEER(db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) SELECT id, rol FROM users"));
        PROBEER(
            db.run("INSERT OR IGNORE INTO user_rollen (user_id, rol) "
                   "SELECT id, 'manager' FROM users WHERE instr(rollen, 'manager') > 0"));
        // The service manager role belongs to a team, so it becomes a membership of the default
        // team instead of a row in user_rollen.
        PROBEER(
            db.run("INSERT OR IGNORE INTO team_leden (team_id, user_id, rol) "
                   "SELECT ?, id, 'servicemanager' FROM users WHERE instr(rollen, 'servicemanager') > 0",
                   standaard));
        PROBEER(gedaan("migratie_user_rollen"));
    }
    // 5 and 6. Tickets and mailboxes without a team.
    PROBEER(db.run("UPDATE tickets SET team_id = ? WHERE team_id IS NULL", standaard));
    // Unguarded, so it also catches rows that lost their team later, for instance when
    // VerwijderTeam removed the last one or ZetMailboxTeam unlinked a mailbox.
    PROBEER(db.run("UPDATE mail_accounts SET team_id = ? WHERE team_id IS NULL", standaard));
    // 7. Staff into the default team, once per database.
    if (PROBEER(eenmalig("migratie_teams"))) {
        // OR IGNORE keeps a membership that already exists, such as a service manager row from
        // step 4, and doesn't overwrite its role.
        PROBEER(
            db.run("INSERT OR IGNORE INTO team_leden (team_id, user_id, rol) "
                   "SELECT ?, id, CASE WHEN instr(rollen, 'servicemanager') > 0 THEN 'servicemanager' ELSE 'agent' END "
                   "FROM users WHERE actief = 1 AND rol IN ('agent','beheerder')",
                   standaard));
        // Once this is marked, staff who leave the default team for another are not put back; step
        // 8 adds only those who are in no team.
        PROBEER(gedaan("migratie_teams"));
    }
    // 8. Active staff in no team at all.
    PROBEER(
        db.run("INSERT OR IGNORE INTO team_leden (team_id, user_id, rol) "
               "SELECT ?, u.id, 'agent' FROM users u WHERE u.actief = 1 AND u.rol IN ('agent','beheerder') "
               "AND NOT EXISTS (SELECT 1 FROM team_leden l WHERE l.user_id = u.id)",
               standaard));
    return {};
}

}  // namespace orvanta::store
