// Notification rules for staff: the rules and their default roles, personal
// subscriptions, per-team overrides, who receives a rule, and the recent
// replies and date changes the notification worker polls.
#include <algorithm>
#include <string>

#include "store/gebruikers.h"
#include "store/lezen_intern.h"
#include "store/meldingen.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/toestand.h"

namespace orvanta::store {

namespace {

// Rules that follow the ticket's assignee. ontvangersVanRegel keeps just that person for them, and
// Ontvangers sends them to the team while the ticket has no assignee, except "toegewezen". A rule
// key missing here is treated as a rule for a whole group.
constexpr std::string_view persoonlijkeRegels[] = {"toegewezen",         "op_deadline",       "nieuwe_reactie",
                                                   "dag_na_deadline",    "deadline_naderend", "deadline_gewijzigd",
                                                   "plandatum_gewijzigd"};

// One seed row. The views point at string literals, so they stay valid for the whole run.
struct StandaardRegel {
    std::string_view sleutel, naam, uitleg;
    int dagen;
    std::string_view rol;
    // Position in the list of Meldingsregels. It is independent of the order in the table below,
    // which decides the order of insertion.
    int sortering;
};

// Seeded by zaaiMeldingsregels. A row added here is inserted at the next seeding and given to the
// holders of its role; a changed text, number of days or position does not reach a database that
// already has the key. Ontvangers compares some of these keys literally, so renaming one also
// changes who receives it.
constexpr StandaardRegel standaardRegels[] = {
    {"nieuw_ticket", "Nieuw ticket in je team",
     "Er komt een ticket zonder eigenaar in je team: nieuw binnengekomen of verplaatst. Heeft het team een "
     "coördinator, dan krijgt alleen die het.",
     0, "agent", 10},
    {"toegewezen", "Ticket aan jou toegewezen", "Iemand anders zet een ticket op jouw naam. Je krijgt dit meteen.", 0,
     "agent", 15},
    {"team_geen_eigenaar", "Ticket blijft liggen in je team (coördinator)",
     "Een ticket ligt het ingestelde aantal dagen in je team zonder eigenaar. Alleen voor coördinatoren.", 1, "agent",
     135},
    {"deadline_naderend", "Naderende deadline",
     "Het ticket nadert de oplosdeadline. Het aantal dagen stel je hiernaast in.", 2, "agent", 20},
    {"plandatum_gewijzigd", "Plandatum of deadline gewijzigd",
     "Iemand verschuift de plandatum of de deadline van een ticket.", 0, "agent", 30},
    {"nieuwe_reactie", "Nieuwe reactie van de gebruiker", "De melder reageert op een ticket.", 0, "agent", 40},
    {"op_deadline", "Op de deadline", "De oplosdeadline is vandaag bereikt.", 0, "agent", 50},
    {"dag_na_deadline", "Eén dag na de deadline",
     "Het ticket is gisteren over de deadline gegaan en nog niet opgelost.", 1, "servicemanager", 60},
    {"probleem_bekend", "Probleem wordt bekend of opgelost",
     "Een probleem waar tickets aan hangen gaat naar bekend of opgelost; de workaround is dan bekend.", 0, "agent",
     160},
    {"manager_over", "Te laat of zonder eigenaar (manager)",
     "Een ticket is het ingestelde aantal dagen over de deadline, of staat al zo lang zonder eigenaar.", 3, "manager",
     150},
    {"sm_geen_eigenaar", "Ticket zonder eigenaar (service manager)",
     "Een ticket staat na het ingestelde aantal dagen nog op niemand zijn naam.", 2, "servicemanager", 140},
};

// The column order is fixed by leesRegel, which reads by index. The trailing space lets a WHERE or
// ORDER BY clause be glued on directly.
constexpr const char* regelKolommen =
    "SELECT id, sleutel, naam, uitleg, actief, dagen, kanaal_app, kanaal_mail, kanaal_teams FROM meldingsregels ";

// The switch, days and channels, from five columns starting at `eerste`.
void leesSchakelaars(const sqlite::Statement& r, int eerste, Meldingsregel& m) {
    // A switch or channel counts as on just for the value 1. The start index differs per query: 4
    // behind the id and texts of a general rule, 0 for a team's own row.
    m.Actief = r.columnInt(eerste) == 1;
    m.Dagen = r.columnInt(eerste + 1);
    m.App = r.columnInt(eerste + 2) == 1;
    m.Mail = r.columnInt(eerste + 3) == 1;
    m.Teams = r.columnInt(eerste + 4) == 1;
}

// Leaves Rollen empty and Aantal at 0, since both need further queries; Regel and Meldingsregels
// add the roles afterwards.
Meldingsregel leesRegel(const sqlite::Statement& r) {
    Meldingsregel m;
    m.ID = r.columnInt(0);
    m.Sleutel = r.columnText(1);
    m.Naam = r.columnText(2);
    m.Uitleg = r.columnText(3);
    leesSchakelaars(r, 4, m);
    return m;
}

// Takes the open database instead of the Store, so it can run inside the caller's own Schrijf
// block. OR IGNORE makes a repeated subscription harmless instead of an error.
Leeg abonneer(sqlite::Database& db, int64_t userID, int64_t regelID) {
    return db.run("INSERT OR IGNORE INTO user_meldingsregels (user_id, regel_id) VALUES (?, ?)", userID, regelID);
}

}  // namespace

// An exact comparison with the list above; an unknown or empty key is not personal.
bool IsPersoonlijkeRegel(std::string_view sleutel) {
    return std::find(std::begin(persoonlijkeRegels), std::end(persoonlijkeRegels), sleutel) !=
           std::end(persoonlijkeRegels);
}

// ---- rules --------------------------------------------------------------------------------

Uitkomst<std::vector<std::string>> regelRollen(Store& opslag, int64_t id) {
    // The sorting matters beyond display: ontvangersVanRegel lets the first special role in this
    // order decide, so "manager" wins over "servicemanager".
    return opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, "SELECT rol FROM meldingsregel_rollen WHERE regel_id = ? ORDER BY rol", eersteTekst, id);
    });
}

Uitkomst<std::vector<Meldingsregel>> Meldingsregels(Store& opslag) {
    // The rule rows are read to the end before the role and recipient queries run.
    std::vector<Meldingsregel> regels = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        // The id breaks ties, so rules with the same position keep a fixed order.
        return alleRijen(db, std::string(regelKolommen) + "ORDER BY sortering, id", leesRegel);
    }));
    // Each rule costs a role query and a full pass over the staff, with a subscription query for
    // each person who gets that far. That suits a settings page better than a polling loop.
    for (Meldingsregel& r : regels) {
        // The roles must be in place before the count, because ontvangersVanRegel picks people by
        // r.Rollen; without them the count would be 0.
        r.Rollen = PROBEER(regelRollen(opslag, r.ID));
        // Counted with no team restriction and no particular person, active or not; a
        // personal rule therefore counts nobody.
        r.Aantal = static_cast<int64_t>(PROBEER(ontvangersVanRegel(opslag, r, -1, 0)).size());
    }
    return regels;
}

// An unknown key is not an error: the result is then a default rule with ID 0 and Actief false.
// Callers recognise it by the ID, and Ontvangers returns nobody for it.
Uitkomst<Meldingsregel> Regel(Store& opslag, std::string_view sleutel) {
    auto regel = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        return rijOfNiets(db, std::string(regelKolommen) + "WHERE sleutel = ?", leesRegel, sleutel);
    }));
    if (!regel) return Meldingsregel{};
    regel->Rollen = PROBEER(regelRollen(opslag, regel->ID));
    return *regel;
}

// The rule as it applies to one team. The general rule comes back unchanged when there is no team,
// when the key is unknown, or when the setting for rules per team is not "1"; stored team rows
// then stay in place without effect.
Uitkomst<Meldingsregel> RegelVoor(Store& opslag, std::string_view sleutel, int64_t teamID) {
    Meldingsregel regel = PROBEER(Regel(opslag, sleutel));
    if (teamID <= 0 || regel.ID == 0 || opslag.Instelling(store::inst::MeldingenPerTeam) != "1") return regel;
    const auto eigen = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        return rijOfNiets(
            db,
            "SELECT actief, dagen, kanaal_app, kanaal_mail, kanaal_teams FROM team_meldingsregels "
            "WHERE team_id = ? AND regel_id = ?",
            [&](const sqlite::Statement& r) {
                // Starts from a copy so that the ID, key, texts and roles stay those of the
                // general rule. With 2 days in general and a team row that is off with 7 days, the
                // result is inactive, has 7 days and keeps the same roles.
                Meldingsregel team = regel;
                leesSchakelaars(r, 0, team);
                return team;
            },
            teamID, regel.ID);
    }));
    // Without a row of its own the team follows the general rule.
    return eigen.value_or(regel);
}

// Replaces the switch, days, channels and the complete set of roles. The caller must pass the
// roles that should stay as well: an empty list leaves the rule without roles, and then
// ontvangersVanRegel finds nobody for it.
Leeg ZetMeldingsregel(Store& opslag, int64_t id, bool actief, int64_t dagen, bool app, bool mail, bool teams,
                      const std::vector<std::string>& rollen) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        // Negative days become 0, so -5 is stored as 0.
        PROBEER(
            db.run("UPDATE meldingsregels SET actief = ?, dagen = ?, kanaal_app = ?, kanaal_mail = ?, "
                   "kanaal_teams = ? WHERE id = ?",
                   actief, std::max<int64_t>(dagen, 0), app, mail, teams, id));
        // Old roles go first; otherwise a role missing from the new list would remain.
        PROBEER(db.run("DELETE FROM meldingsregel_rollen WHERE regel_id = ?", id));
        // A role named twice in the list ends up as one row.
        for (const std::string& rol : rollen) {
            PROBEER(db.run("INSERT OR IGNORE INTO meldingsregel_rollen (regel_id, rol) VALUES (?, ?)", id, rol));
        }
        return {};
    });
}

// ---- subscriptions ---------------------------------------------------------------------------

Uitkomst<std::set<int64_t>> MeldingsregelsVoorGebruiker(Store& opslag, int64_t userID) {
    // The set drops the query's order and lets a caller test quickly whether a rule is among the
    // subscriptions.
    const auto ids = PROBEER(opslag.Lees([&](sqlite::Database& db) {
        return alleRijen(db, "SELECT regel_id FROM user_meldingsregels WHERE user_id = ?", eersteGetal, userID);
    }));
    return std::set<int64_t>(ids.begin(), ids.end());
}

// Replaces all subscriptions of this person: what is not in the list is gone afterwards, and an
// empty list ends every notification that depends on WilMelding. Use ZetMeldingsregelsVoorRollen
// to add without removing.
Leeg ZetMeldingsregelsGebruiker(Store& opslag, int64_t userID, const std::vector<int64_t>& regelIDs) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("DELETE FROM user_meldingsregels WHERE user_id = ?", userID));
        for (const int64_t id : regelIDs) PROBEER(abonneer(db, userID, id));
        return {};
    });
}

// Active rules that carry at least one of the given roles. An inactive rule is left out, so nobody
// is subscribed to it through a role, even if it is switched on later.
Uitkomst<std::vector<int64_t>> RegelIDsVoorRollen(Store& opslag, const std::vector<std::string>& rollen) {
    if (rollen.empty()) return std::vector<int64_t>{};
    std::string vraagtekens;
    // Builds one placeholder per role, "?, ?, ?" for three. The role names themselves never enter
    // the SQL text; they are bound below.
    for (std::size_t i = 0; i < rollen.size(); ++i) vraagtekens += i == 0 ? "?" : ", ?";
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<std::vector<int64_t>> {
        std::vector<int64_t> ids;
        // DISTINCT is needed because a rule with two of the requested roles comes out of the join
        // twice.
        auto st =
            PROBEER(db.query("SELECT DISTINCT m.id FROM meldingsregels m JOIN meldingsregel_rollen r "
                             "ON r.regel_id = m.id WHERE m.actief = 1 AND r.rol IN (" +
                             vraagtekens + ")"));
        // SQLite numbers its parameters from 1, hence i + 1.
        for (std::size_t i = 0; i < rollen.size(); ++i) st.bind(static_cast<int>(i + 1), rollen[i]);
        PROBEER(st.each([&](const sqlite::Statement& r) { ids.push_back(r.columnInt(0)); }));
        return ids;
    });
}

// Adds the rules of these roles and removes nothing, so earlier subscriptions remain. A reset
// therefore has to delete first, as ZetMeldingsregelsGelijk does.
Leeg ZetMeldingsregelsVoorRollen(Store& opslag, int64_t userID, const std::vector<std::string>& rollen) {
    const std::vector<int64_t> ids = PROBEER(RegelIDsVoorRollen(opslag, rollen));
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        for (const int64_t id : ids) PROBEER(abonneer(db, userID, id));
        return {};
    });
}

// Puts the active staff back on the subscriptions that belong to their roles and returns how many
// people were handled. Personal choices of those people are lost. The whole pass runs within one
// Transactie, and the first failure is returned from it at once.
Uitkomst<int64_t> ZetMeldingsregelsGelijk(Store& opslag) {
    return opslag.Transactie([&](sqlite::Database&) -> Uitkomst<int64_t> {
        const auto gebruikers = PROBEER(LijstStaf(opslag));
        int64_t aantal = 0;
        for (const store::Gebruiker& g : gebruikers) {
            // Callers and inactive accounts keep the subscriptions they have and are not counted.
            if (!g.Actief || g.Rol == RolMelder) continue;
            // Deleting comes before adding, since the next call just adds; the other way round
            // would leave the person with nothing.
            auto gewist = opslag.Schrijf([&](sqlite::Database& db) {
                return db.run("DELETE FROM user_meldingsregels WHERE user_id = ?", g.ID);
            });
            if (!gewist) return std::unexpected(std::move(gewist).error());
            // The roles come from RollenVan and not from g.Rol alone, so further roles bring their
            // rules along.
            if (auto gezet = ZetMeldingsregelsVoorRollen(opslag, g.ID, PROBEER(RollenVan(opslag, g))); !gezet)
                return std::unexpected(std::move(gezet).error());
            ++aantal;
        }
        // Recorded after the loop, so the state is written once everyone has been handled, with
        // the number of people as its text.
        PROBEER(ZetToestand(opslag, toestand::MeldingenGelijk, ToestandSoort::ok, "", std::to_string(aantal)));
        return aantal;
    });
}

// True for at least one subscription, whether the person chose it or got it through a role; the
// table does not tell these apart.
Uitkomst<bool> HeeftEigenMeldingen(Store& opslag, int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        return PROBEER(db.queryInt("SELECT count(*) FROM user_meldingsregels WHERE user_id = ?", userID)) > 0;
    });
}

// The last word on a notification: both ways of finding recipients ask this, so a person with the
// right role but without this row receives nothing.
Uitkomst<bool> WilMelding(Store& opslag, int64_t userID, int64_t regelID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        return PROBEER(db.queryInt("SELECT count(*) FROM user_meldingsregels WHERE user_id = ? AND regel_id = ?",
                                   userID, regelID)) > 0;
    });
}

// ---- team overrides ----------------------------------------------------------------------------

Leeg ZetTeamRegel(Store& opslag, int64_t teamID, int64_t regelID, bool actief, int64_t dagen, bool app, bool mail,
                  bool teams) {
    // Saving again for the same team and rule overwrites the earlier row, which relies on the pair
    // being unique in the table. Roles are not part of an override, and RegelVoor looks at the row
    // just while the setting for rules per team is on.
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO team_meldingsregels (team_id, regel_id, actief, dagen, kanaal_app, kanaal_mail, kanaal_teams) "
            "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(team_id, regel_id) DO UPDATE SET actief = excluded.actief, "
            "dagen = excluded.dagen, kanaal_app = excluded.kanaal_app, kanaal_mail = excluded.kanaal_mail, "
            "kanaal_teams = excluded.kanaal_teams",
            teamID, regelID, actief, dagen, app, mail, teams);
    });
}

// Tells whether a row exists, not whether it differs: an override with the same values as the
// general rule also gives true.
Uitkomst<bool> TeamRegelAfwijking(Store& opslag, int64_t teamID, int64_t regelID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        return PROBEER(db.queryInt("SELECT count(*) FROM team_meldingsregels WHERE team_id = ? AND regel_id = ?",
                                   teamID, regelID)) > 0;
    });
}

// ---- recipients ----------------------------------------------------------------------------------

Uitkomst<std::vector<store::Gebruiker>> Ontvangers(Store& opslag, const Meldingsregel& regel, int64_t teamID,
                                                   int64_t userID) {
    // Looks at the rule as passed in. With a rule from RegelVoor, a team that switched it off
    // stops here even though the general rule is on.
    if (!regel.Actief) return std::vector<store::Gebruiker>{};
    // The last argument chooses between falling back to the members (false) and coordinators alone
    // (true).
    if (regel.Sleutel == "nieuw_ticket") return teamOntvangers(opslag, regel, teamID, false);
    if (regel.Sleutel == "team_geen_eigenaar") return teamOntvangers(opslag, regel, teamID, true);
    // A personal rule on an unassigned ticket goes to the team; "toegewezen" without a
    // user reaches nobody.
    if (IsPersoonlijkeRegel(regel.Sleutel) && regel.Sleutel != "toegewezen" && userID == 0)
        return teamOntvangers(opslag, regel, teamID, false);
    // What is left: group rules by role, personal rules with an assignee, and "toegewezen" in all
    // cases. With userID 0 the personal filter there lets nobody through.
    return ontvangersVanRegel(opslag, regel, teamID, userID);
}

// Recipients by team instead of by the rule's roles. First the candidate ids are chosen:
// coordinators, else members, or all agents when there is no team. Then each one is checked for
// being active, agent-like and subscribed.
Uitkomst<std::vector<store::Gebruiker>> teamOntvangers(Store& opslag, const Meldingsregel& regel, int64_t teamID,
                                                       bool alleenCoordinatoren) {
    std::vector<int64_t> ids;
    if (teamID > 0) {
        // A failed read is logged and counts as an empty list, so the notification goes on to the
        // members unless coordinators alone are wanted.
        auto coordinatoren = Coordinatoren(opslag, teamID);
        LogBijFout(coordinatoren, "coördinatoren van team " + std::to_string(teamID));
        ids = coordinatoren.value_or(std::vector<int64_t>{});
        // Decided before anyone is filtered: a team whose coordinator has no subscription to this
        // rule reaches nobody, and its members do not step in.
        if (ids.empty() && !alleenCoordinatoren) {
            auto leden = TeamLedenIDs(opslag, teamID);
            LogBijFout(leden, "leden van team " + std::to_string(teamID));
            ids = leden.value_or(std::vector<int64_t>{});
        }
    } else if (!alleenCoordinatoren) {
        // Without a team there are no coordinators to ask, so a rule for coordinators alone ends
        // with an empty list. Here, unlike in the team branch, a failed read is returned to the
        // caller.
        const auto agents = PROBEER(LijstAgents(opslag));
        for (const store::Gebruiker& g : agents) ids.push_back(g.ID);
    }
    std::vector<store::Gebruiker> uit;
    for (const int64_t id : ids) {
        auto g = HaalGebruiker(opslag, id);
        if (!g && g.error().is(FoutSoort::geenRijen)) continue;  // removed meanwhile
        // Any failure other than a missing user ends the whole call, so no partial list is
        // returned.
        if (!g) return fout(std::move(g).error());
        // An administrator without an agent-like role is left out here.
        if (g->Actief && g->IsAgent() && PROBEER(WilMelding(opslag, g->ID, regel.ID))) uit.push_back(std::move(*g));
    }
    return uit;
}

// Recipients by the roles of the rule, out of all staff. A person must pass in turn: active and no
// caller, the right role, being the assignee for a personal rule, and the subscription. A negative
// teamID lifts the team restriction for service managers. Actief of the rule is not checked here,
// which lets Meldingsregels count inactive rules too.
Uitkomst<std::vector<store::Gebruiker>> ontvangersVanRegel(Store& opslag, const Meldingsregel& regel, int64_t teamID,
                                                           int64_t userID) {
    auto gebruikers = LijstStaf(opslag);
    if (!gebruikers) return fout(std::move(gebruikers).error());
    // The first special role by name decides alone: "agent" beside "manager" reaches managers only.
    std::string speciaal;
    // Relies on the name order from regelRollen. {"agent", "manager", "servicemanager"} gives
    // "manager".
    for (const std::string& rol : regel.Rollen) {
        if (rol == RolServiceManager || rol == RolManager) {
            speciaal = rol;
            break;
        }
    }
    const bool persoonlijk = IsPersoonlijkeRegel(regel.Sleutel);
    std::vector<store::Gebruiker> uit;
    for (store::Gebruiker& g : *gebruikers) {
        if (!g.Actief || g.Rol == RolMelder) continue;
        if (speciaal.empty()) {
            // Two conditions: the main role must be agent or administrator, and one of the rule's
            // roles must be held. With the rule on "agent", an administrator without that role
            // drops out at the second. A rule without roles matches nobody.
            if (g.Rol != RolAgent && g.Rol != RolBeheerder) continue;
            const bool heeftRol = std::any_of(regel.Rollen.begin(), regel.Rollen.end(),
                                              [&](const std::string& r) { return g.HeeftRol(r); });
            if (!heeftRol) continue;
        } else if (speciaal == RolServiceManager) {
            // Team 0 or more asks for that very team, so with team 0 nobody qualifies.
            auto sm = teamID >= 0 ? ServiceManagerVan(opslag, teamID, g.ID) : IsServiceManagerErgens(opslag, g.ID);
            // A failed read is logged and skips this one person; the others are still considered.
            LogBijFout(sm, "service managers lezen");
            if (!sm.value_or(false)) continue;
        } else if (!g.HeeftRol(RolManager)) {
            continue;
        }
        // Comes after the role check, so an assignee without the rule's role gets nothing.
        // "dag_na_deadline" for an assignee who is no service manager of the ticket's team thus
        // reaches nobody.
        if (persoonlijk && g.ID != userID) continue;
        // Last because it costs a query per person; the cheaper checks have thinned out the list
        // by then.
        if (!PROBEER(WilMelding(opslag, g.ID, regel.ID))) continue;
        // Moves the person out of the local list; g must not be read after this.
        uit.push_back(std::move(g));
    }
    return uit;
}

// ---- recent events ------------------------------------------------------------------------------

Uitkomst<std::vector<Reactie>> RecenteReacties(Store& opslag, int64_t minuten) {
    // The start of the window as text: 10 minutes gives the moment ten minutes before now. The
    // query compares it with created_at as text, so both must have the same notation to sort by
    // time.
    const std::string sinds = TijdTekst(Verschuif(opslag.NuMoment(), -minuten, std::chrono::minutes(1)));
    return opslag.Lees([&](sqlite::Database& db) {
        // A caller's public reply, a reply without (existing) account, and every reply or
        // internal note of an agent or administrator. Through the moments' index: the
        // newest-first order would otherwise make SQLite walk every comment by id.
        return alleRijen(
            db,
            "SELECT t.nummer, t.onderwerp, coalesce(nullif(c.auteur, ''), nullif(u.naam, ''), 'de melder'), "
            "coalesce(c.user_id, 0) FROM comments c INDEXED BY idx_comments_created JOIN tickets t ON t.id = "
            "c.ticket_id "
            "LEFT JOIN users u ON u.id = c.user_id WHERE c.created_at > ? AND "
            "((c.intern = 0 AND (u.id IS NULL OR u.rol = 'melder')) OR u.rol IN ('agent','beheerder')) "
            "ORDER BY c.id DESC LIMIT 200",
            [](const sqlite::Statement& r) {
                // The order follows the SELECT. The author is the name on the reply, else the
                // account's name, else "de melder"; nullif turns an empty name into NULL so that
                // coalesce moves on. A reply without a user gets AuteurID 0.
                return Reactie{r.columnText(0), r.columnText(1), r.columnText(2), r.columnInt(3)};
            },
            sinds);
    });
}

Uitkomst<std::vector<DatumWijziging>> RecenteWijzigingen(Store& opslag, int64_t minuten) {
    // Same window as for the replies: a change exactly at the boundary falls outside, because the
    // query asks for later moments.
    const std::string sinds = TijdTekst(Verschuif(opslag.NuMoment(), -minuten, std::chrono::minutes(1)));
    return opslag.Lees([&](sqlite::Database& db) {
        // Other kinds of events are left out, as is a change whose ticket no longer exists,
        // through the inner join. Above 200 rows the oldest are dropped. INDEXED BY makes the
        // query fail if that index is missing, so the two must change together.
        return alleRijen(
            db,
            "SELECT t.nummer, e.soort FROM events e INDEXED BY idx_events_created JOIN tickets t ON t.id = "
            "e.ticket_id "
            "WHERE e.soort IN ('plandatum','deadline') AND e.created_at > ? ORDER BY e.id DESC LIMIT 200",
            [](const sqlite::Statement& r) {
                return DatumWijziging{r.columnText(0), r.columnText(1)};
            },
            sinds);
    });
}

// ---- seeding ---------------------------------------------------------------------------------------

Leeg zaaiMeldingsregels(sqlite::Database& db) {
    // A missing flag means not done yet. Any other read error is passed on, because taking it for
    // "not done" would repeat a correction over an administrator's choice.
    const auto gedaan = [&](std::string_view vlag) -> Uitkomst<bool> {
        auto waarde = db.queryText("SELECT value FROM settings WHERE key = ?", vlag);
        if (!waarde && !waarde.error().is(FoutSoort::geenRijen)) return std::unexpected(std::move(waarde).error());
        return waarde && *waarde == "1";
    };
    // Written after its correction each time, so a failure in between leaves the flag unset and
    // the correction is tried again at the next seeding.
    const auto markeer = [&](std::string_view vlag) {
        return db.run(
            "INSERT INTO settings (key, value) VALUES (?, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            vlag);
    };

    // Retired rules; their roles, subscriptions and overrides go with them.
    PROBEER(
        db.run("DELETE FROM meldingsregels WHERE sleutel IN ('sm_nieuw_ticket','sm_over_plandatum',"
               "'sm_over_deadline')"));
    // One-time corrections of older databases. Each runs once, so an administrator who later
    // gives the role back keeps it.
    if (!PROBEER(gedaan("migratie_nieuw_ticket_rol"))) {
        // If no rules exist yet, these corrections change no rows and just set their flags; the
        // rules inserted further down already have the corrected values.
        PROBEER(
            db.run("DELETE FROM meldingsregel_rollen WHERE rol = 'beheerder' AND regel_id IN "
                   "(SELECT id FROM meldingsregels WHERE sleutel = 'nieuw_ticket')"));
        PROBEER(markeer("migratie_nieuw_ticket_rol"));
    }
    if (!PROBEER(gedaan("migratie_eigenaar_2"))) {
        // Overwrites whatever number was stored, 5 becomes 2 for example. Once the flag is set, a
        // later choice such as 4 stays.
        PROBEER(db.run("UPDATE meldingsregels SET dagen = 2 WHERE sleutel = 'sm_geen_eigenaar'"));
        PROBEER(markeer("migratie_eigenaar_2"));
    }
    if (!PROBEER(gedaan("migratie_dag_na"))) {
        PROBEER(
            db.run("DELETE FROM meldingsregel_rollen WHERE rol = 'beheerder' AND regel_id IN "
                   "(SELECT id FROM meldingsregels WHERE sleutel = 'dag_na_deadline')"));
        // Together with the delete above this swaps the administrator for the service manager;
        // other roles on the rule are untouched.
        PROBEER(
            db.run("INSERT OR IGNORE INTO meldingsregel_rollen (regel_id, rol) "
                   "SELECT id, 'servicemanager' FROM meldingsregels WHERE sleutel = 'dag_na_deadline'"));
        PROBEER(markeer("migratie_dag_na"));
    }
    // Default roles go onto new rules, and once onto the rules of an older database; after
    // that the roles belong to the administrators and a removed one stays removed.
    const bool rollenAanvullen = !PROBEER(gedaan("migratie_regelrollen"));
    // Runs through the whole table at each seeding; for a rule that already exists this comes down
    // to looking up its id once the flag is set.
    for (const StandaardRegel& r : standaardRegels) {
        PROBEER(
            db.run("INSERT INTO meldingsregels (sleutel, naam, uitleg, dagen, sortering) VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT(sleutel) DO NOTHING",
                   r.sleutel, r.naam, r.uitleg, r.dagen, r.sortering));
        // Must follow the insert directly, as the count belongs to the last change: 1 for a new
        // rule, 0 when the key already existed.
        const bool nieuw = db.changes() > 0;
        // Looked up by key, since a skipped insert yields no new id.
        const int64_t id = PROBEER(db.queryInt("SELECT id FROM meldingsregels WHERE sleutel = ?", r.sleutel));
        if (nieuw) {
            // A new rule is given to active users who have its role as main role or as an extra
            // one in user_rollen. For existing rules this is skipped, so someone who unsubscribed
            // is not subscribed again.
            PROBEER(
                db.run("INSERT OR IGNORE INTO user_meldingsregels (user_id, regel_id) "
                       "SELECT u.id, ? FROM users u WHERE u.actief = 1 AND (u.rol = ? OR EXISTS "
                       "(SELECT 1 FROM user_rollen x WHERE x.user_id = u.id AND x.rol = ?))",
                       id, r.rol, r.rol));
        }
        if (nieuw || rollenAanvullen) {
            // OR IGNORE covers an older rule that already has its default role.
            PROBEER(db.run("INSERT OR IGNORE INTO meldingsregel_rollen (regel_id, rol) VALUES (?, ?)", id, r.rol));
        }
    }
    // Set after the loop, so a failure halfway lets the next seeding fill in the remaining roles.
    return markeer("migratie_regelrollen");
}

}  // namespace orvanta::store
