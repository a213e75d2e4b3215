/*
 * Checks teams, memberships, mailbox teams, ticket moves and API tokens on the store that the
 * GegevensTest fixture provides. Each test arranges data through store calls or raw SQL, then
 * reads the outcome back through the store, or through tel (a number) and tekst (a text) where the
 * stored columns themselves matter. The default team is already there when a test begins, so team
 * counts start at one. Calling Seed again plays a later program start, and the clock is stepped
 * through nu.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

TEST_F(GegevensTest, StandaardTeamBijEersteStart) {
    auto teams = store::LijstTeams(*store_).value();
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0].Naam, "ICT Servicedesk");
    EXPECT_EQ(teams[0].Omschrijving, "Standaardwachtrij");
    int64_t standaard = teams[0].ID;
    EXPECT_EQ(store::StandaardTeam(*store_).value(), standaard);

    // A later start puts teamless tickets and mailboxes and teamless staff in it.
    int64_t agent = gebruiker("Agent", "agent@x.nl", "agent");
    // Administrators count as staff here, so this one must get the default team just like the
    // agent.
    int64_t beheerder = gebruiker("Beheerder", "b@x.nl", "beheerder");
    int64_t uit = gebruiker("Uit", "uit@x.nl", "agent");
    // Switched off before Seed runs, because seeding gives a team only to active staff; below,
    // this user must still have none.
    ASSERT_TRUE(store::ZetActief(*store_, uit, false));
    // A reporter is no staff member and must stay without a team after seeding.
    int64_t melder = store::ZoekOfMaakMelder(*store_, "", "m@x.nl").value();
    int64_t t = ticket("T-1");
    sql("INSERT INTO mail_accounts (adres) VALUES ('in@x.nl')");
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tel("SELECT team_id FROM tickets WHERE id = " + std::to_string(t)), standaard);
    EXPECT_EQ(tel("SELECT team_id FROM mail_accounts"), standaard);
    EXPECT_EQ(store::TeamsVanGebruiker(*store_, agent).value(), std::vector<int64_t>{standaard});
    EXPECT_EQ(store::TeamsVanGebruiker(*store_, beheerder).value(), std::vector<int64_t>{standaard});
    EXPECT_TRUE(store::TeamsVanGebruiker(*store_, uit).value().empty());
    EXPECT_TRUE(store::TeamsVanGebruiker(*store_, melder).value().empty());
    // Seeding again must reuse the existing team, not add a second one.
    EXPECT_EQ(tel("SELECT count(*) FROM teams"), 1);

    // With no team and an emptied name setting the default name is used.
    sql("DELETE FROM teams");
    // An emptied setting is not taken as a name: with no teams left, Seed has to create one and
    // falls back to the built-in name.
    ASSERT_TRUE(store_->ZetInstelling("team_standaard", ""));
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tekst("SELECT naam FROM teams"), "ICT Servicedesk");

    // The default team is the lowest id, active or not.
    sql("DELETE FROM teams; INSERT INTO teams (id, naam, actief) VALUES (4, 'Vier', 0), (9, 'Negen', 1)");
    // Team 4 is inactive and 9 is active, yet 4 is the answer: only the id decides.
    EXPECT_EQ(store::StandaardTeam(*store_).value(), 4);
}

TEST_F(GegevensTest, OudeRollenWordenEenmaalOvergenomen) {
    // A database of an older version: extra roles only in users.rollen.
    sql("DELETE FROM settings WHERE key LIKE 'migratie_%'");
    // Sanne starts as reporter with a service-manager role, Mark as agent with a manager role, so
    // the takeover has to treat a team role and a general role differently.
    sql("INSERT INTO users (naam, email, rol, rollen) VALUES "
        "('Sanne', 's@x.nl', 'melder', 'servicemanager'), ('Mark', 'm@x.nl', 'agent', 'manager')");
    // With the migratie_ settings gone, Seed sees the takeover as still to be done and reads the
    // rollen column.
    ASSERT_TRUE(store_->Seed());
    auto sanne = store::GebruikerVoorEmail(*store_, "s@x.nl").value();
    auto mark = store::GebruikerVoorEmail(*store_, "m@x.nl").value();
    EXPECT_EQ(sanne.Rol, "agent");  // "manager" is found inside "servicemanager"
    EXPECT_TRUE(sanne.HeeftRol("manager"));
    // Service manager is a role held inside a team, so the old text has to end up as a membership
    // and not only on the user.
    EXPECT_TRUE(store::IsServiceManagerErgens(*store_, sanne.ID).value());
    EXPECT_TRUE(mark.IsManager());
    // Mark's manager role is general; in the default team he is a plain agent.
    EXPECT_EQ(store::TeamRolVan(*store_, store::StandaardTeam(*store_).value(), mark.ID).value(), "agent");
}

TEST_F(GegevensTest, TeamsEnLeden) {
    // Only spaces counts as blank, so no team is made and the caller gets an error instead of an
    // id.
    EXPECT_TRUE(store::MaakTeam(*store_, "   ", "x").error().is(FoutSoort::geenRijen));
    int64_t team = store::MaakTeam(*store_, " Facilitair ", " Gebouw ").value();
    auto t = store::HaalTeam(*store_, team).value();
    EXPECT_EQ(t.Naam, "Facilitair");
    EXPECT_EQ(t.Omschrijving, "Gebouw");
    EXPECT_TRUE(t.Actief);
    // Unlike MaakTeam, changing a team accepts a blank name and stores it trimmed to empty.
    // TeamNaam then gives the same answer as for a team that does not exist, so an empty name does
    // not prove that a team is missing.
    ASSERT_TRUE(store::WijzigTeam(*store_, team, "  ", "", true));
    EXPECT_EQ(store::TeamNaam(*store_, team).value(), "");
    EXPECT_TRUE(store::HaalTeam(*store_, 999).error().is(FoutSoort::geenRijen));

    int64_t a = gebruiker("Anna", "a@x.nl");
    int64_t b = gebruiker("Bert", "b@x.nl");
    // Roles are compared with case: "Servicemanager" is not a known role, and Bert is stored as
    // "agent" instead of being refused.
    ASSERT_TRUE(store::ZetTeamLeden(*store_, team, {{a, "servicemanager"}, {b, "Servicemanager"}}));
    // User 12345 is no member; the mark for him is passed over without an error and does not make
    // him one.
    ASSERT_TRUE(store::ZetCoordinatoren(*store_, team, {{a, true}, {b, false}, {12345, true}}));
    auto leden = store::TeamLeden(*store_, team).value();
    ASSERT_EQ(leden.size(), 2u);
    EXPECT_EQ(leden[0].Naam, "Anna");
    EXPECT_EQ(leden[0].Rol, "servicemanager");
    EXPECT_TRUE(leden[0].Coordinator);
    EXPECT_EQ(leden[1].Rol, "agent");
    EXPECT_EQ(store::Coordinatoren(*store_, team).value(), std::vector<int64_t>{a});
    EXPECT_TRUE(store::ServiceManagerVan(*store_, team, a).value());
    EXPECT_FALSE(store::ServiceManagerVan(*store_, team, b).value());

    // Replacing the members clears the coordinators; a bad user id changes nothing.
    ASSERT_TRUE(store::ZetTeamLeden(*store_, team, {{a, "agent"}, {b, "agent"}}));
    EXPECT_TRUE(store::Coordinatoren(*store_, team).value().empty());
    // User 777 does not exist, so the whole replacement fails. Bert, who is not in the rejected
    // map, must still be a member afterwards.
    EXPECT_FALSE(store::ZetTeamLeden(*store_, team, {{a, "agent"}, {777, "agent"}}).has_value());
    EXPECT_EQ(store::TeamLedenIDs(*store_, team).value(), (std::vector<int64_t>{a, b}));

    // Switching off the account is enough to drop Bert from the ids of active members; the team
    // itself is not edited.
    ASSERT_TRUE(store::ZetActief(*store_, b, false));
    EXPECT_EQ(store::TeamLedenIDs(*store_, team).value(), std::vector<int64_t>{a});

    // A distributor needs an active distributing team.
    ASSERT_TRUE(store::ZetCoordinatoren(*store_, team, {{a, true}}));
    // Anna is coordinator again, but the team does not hand out tickets yet, so the mark alone is
    // not enough.
    EXPECT_FALSE(store::IsVerdeler(*store_, a).value());
    ASSERT_TRUE(store::ZetVerdeelt(*store_, team, true));
    EXPECT_TRUE(store::IsVerdeler(*store_, a).value());
    EXPECT_TRUE(store::IsCoordinatorVan(*store_, team, a).value());
    // Making the team inactive ends her role as distributor, although the call says nothing about
    // her mark or about handing out tickets.
    ASSERT_TRUE(store::WijzigTeam(*store_, team, "Facilitair", "", false));
    EXPECT_FALSE(store::IsVerdeler(*store_, a).value());

    // Already in a (even inactive) team: left alone.
    int64_t c = gebruiker("Cor", "c@x.nl");
    ASSERT_TRUE(store::ZetInStandaardTeam(*store_, a));
    EXPECT_EQ(store::TeamsVanGebruiker(*store_, a).value(), std::vector<int64_t>{team});
    ASSERT_TRUE(store::ZetInStandaardTeam(*store_, c));
    EXPECT_EQ(store::TeamsVanGebruiker(*store_, c).value(),
              std::vector<int64_t>{store::StandaardTeam(*store_).value()});
}

TEST_F(GegevensTest, LijstTeamsEnMailboxen) {
    int64_t team = store::MaakTeam(*store_, "Zeta", "").value();
    ticket("T-1", team);
    int64_t prullenbak = ticket("T-2", team);
    // T-2 is closed as well as in the bin, while T-3 below is only closed; together they show
    // which of the two keeps a ticket out of the count.
    sql("UPDATE tickets SET verwijderd_op = '2026-01-01T00:00:00.000Z', status = 'gesloten' WHERE id = " +
        std::to_string(prullenbak));
    ticket("T-3", team);
    sql("UPDATE tickets SET status = 'gesloten' WHERE nummer = 'T-3'");
    // An inactive mailbox must not show up as the team's mailbox, so name and id stay empty and 0
    // below.
    sql("INSERT INTO mail_accounts (adres, team_id, actief) VALUES ('uit@x.nl', " + std::to_string(team) + ", 0)");
    auto teams = store::LijstTeams(*store_).value();
    ASSERT_EQ(teams.size(), 2u);
    EXPECT_EQ(teams[0].Naam, "ICT Servicedesk");  // byte order: capitals first
    // Three tickets were made: the open T-1 and the closed T-3 count, the deleted T-2 does not,
    // which leaves 2.
    EXPECT_EQ(teams[1].Tickets, 2);
    EXPECT_EQ(teams[1].Mailbox, "");
    EXPECT_EQ(teams[1].MailboxID, 0);
    EXPECT_EQ(store::MailAccountVoorTeam(*store_, team).value(), 0);

    sql("INSERT INTO mail_accounts (adres) VALUES ('in@x.nl')");
    int64_t mailbox = tel("SELECT id FROM mail_accounts WHERE adres = 'in@x.nl'");
    ASSERT_TRUE(store::ZetMailboxTeam(*store_, mailbox, team));
    // The kind "incident" is stored under the name "storing"; "vraag" below is stored as given.
    ASSERT_TRUE(store::ZetMailboxSoort(*store_, mailbox, "incident"));
    EXPECT_EQ(tekst("SELECT soort FROM mail_accounts WHERE id = " + std::to_string(mailbox)), "storing");
    ASSERT_TRUE(store::ZetMailboxSoort(*store_, mailbox, "vraag"));
    EXPECT_EQ(tekst("SELECT soort FROM mail_accounts WHERE id = " + std::to_string(mailbox)), "vraag");
    teams = store::LijstTeams(*store_).value();
    EXPECT_EQ(teams[1].Mailbox, "in@x.nl");
    EXPECT_EQ(teams[1].MailboxID, mailbox);
    EXPECT_EQ(store::MailAccountVoorTeam(*store_, team).value(), mailbox);
    // Team 0 means no team and is stored as NULL. The count is 1 because the inactive mailbox
    // still belongs to the team.
    ASSERT_TRUE(store::ZetMailboxTeam(*store_, mailbox, 0));
    EXPECT_EQ(tel("SELECT count(*) FROM mail_accounts WHERE team_id IS NULL"), 1);
}

TEST_F(GegevensTest, VerplaatsNaarTeam) {
    int64_t standaard = store::StandaardTeam(*store_).value();
    int64_t team = store::MaakTeam(*store_, "Facilitair", "").value();
    int64_t agent = gebruiker("Agent", "agent@x.nl");
    int64_t t = ticket("T-1", standaard);
    sql("UPDATE tickets SET toegewezen_id = " + std::to_string(agent));
    std::string id = std::to_string(t);

    // Without a move there is no later moment to report, so the creation time is used.
    EXPECT_EQ(store::InTeamSinds(*store_, t).value(), tekst("SELECT created_at FROM tickets"));
    // A move to the team it is already in reports false and must not leave an event behind.
    EXPECT_FALSE(store::VerplaatsNaarTeam(*store_, t, standaard).value());
    EXPECT_EQ(tel("SELECT count(*) FROM events"), 0);

    EXPECT_TRUE(store::VerplaatsNaarTeam(*store_, t, team).value());
    EXPECT_EQ(tel("SELECT team_id FROM tickets WHERE id = " + id), team);
    EXPECT_EQ(tel("SELECT count(*) FROM tickets WHERE toegewezen_id IS NULL"), 1);
    EXPECT_EQ(store::InTeamSinds(*store_, t).value(), store_->Nu());
    // The event holds a code with its arguments, not a finished sentence, and names the team by
    // name instead of id.
    EXPECT_EQ(tekst("SELECT tekst FROM events WHERE soort = 'team'"),
              CodeRegel({"naar_team", {{"team", "Facilitair"}}}));

    // Moving to team 0 takes the ticket out of every team; it is a real move, logged under its own
    // code with an empty team name.
    EXPECT_TRUE(store::VerplaatsNaarTeam(*store_, t, 0).value());
    EXPECT_EQ(tel("SELECT count(*) FROM tickets WHERE team_id IS NULL"), 1);
    EXPECT_EQ(tel("SELECT count(*) FROM events WHERE tekst = '" + CodeRegel({"zonder_team", {{"team", ""}}}) + "'"), 1);

    EXPECT_FALSE(store::VerplaatsNaarTeam(*store_, 999, team).value());  // no such ticket: nothing moved
    EXPECT_TRUE(store::InTeamSinds(*store_, 999).error().is(FoutSoort::geenRijen));
}

TEST_F(GegevensTest, VerwijderTeamLaatNietsNaarEenDoodNummerWijzen) {
    int64_t standaard = store::StandaardTeam(*store_).value();
    int64_t team = store::MaakTeam(*store_, "Weg", "").value();
    int64_t lid = gebruiker("Lid", "lid@x.nl");
    ASSERT_TRUE(store::ZetTeamLeden(*store_, team, {{lid, "agent"}}));
    // Gives the team a row in its own rights matrix, so that the empty table checked below shows
    // the row went with the team.
    ASSERT_TRUE(store::ZetTeamRecht(*store_, team, "agent", "ticket.verwijderen", false));
    int64_t t = ticket("T-1", team);
    sql("INSERT INTO mail_accounts (adres, team_id) VALUES ('in@x.nl', " + std::to_string(team) + ")");
    auto token = store::MaakAPIToken(*store_, "koppeling", "agent", team).value();

    ASSERT_TRUE(store::VerwijderTeam(*store_, team));
    EXPECT_EQ(tel("SELECT team_id FROM tickets WHERE id = " + std::to_string(t)), standaard);
    EXPECT_EQ(tel("SELECT team_id FROM mail_accounts"), standaard);
    EXPECT_EQ(tel("SELECT count(*) FROM team_rechten"), 0);
    // Tickets and mailboxes move to the default team at once, but members do not: he is in no team
    // until the next Seed.
    EXPECT_TRUE(store::TeamsVanGebruiker(*store_, lid).value().empty());

    // A new team that takes over the id does not widen the old token.
    int64_t nieuw = store::MaakTeam(*store_, "Nieuw", "").value();
    // The reused id is the premise of this check. SQLite can hand out the highest id again once
    // its row is gone: with teams 1 and 2, deleting 2 makes the next one 2. Without that, the old
    // token could not be mistaken for one of the new team.
    EXPECT_EQ(nieuw, team);
    auto r = store::ControleerAPIToken(*store_, token);
    ASSERT_FALSE(r.has_value());
    // The message tells that the token's record still exists but is switched off; a deleted one
    // would give "ongeldig token".
    EXPECT_EQ(r.error().tekst(), "dit token is uitgezet");

    // At the next start the former member, in no team now, returns to the default team.
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(store::TeamsVanGebruiker(*store_, lid).value(), std::vector<int64_t>{standaard});
}

TEST_F(GegevensTest, APITokens) {
    int64_t team = store::MaakTeam(*store_, "Facilitair", "").value();
    struct Geval {
        const char* rol;
        int64_t team;
        const char* rolOpgeslagen;
        int64_t teamOpgeslagen;
    };
    // A negative team becomes 0, no limit. An unknown role falls back to "agent": "Beheerder"
    // fails on its capital, and "servicemanager" is not a role a token can hold.
    const Geval gevallen[] = {
        {"agent", 0, "agent", 0},     {"beheerder", -1, "beheerder", 0}, {"manager", team, "manager", team},
        {"Beheerder", 0, "agent", 0}, {"servicemanager", 0, "agent", 0},
    };
    std::vector<std::string> tokens;
    for (const auto& g : gevallen) {
        auto token = store::MaakAPIToken(*store_, " naam ", g.rol, g.team);
        ASSERT_TRUE(token.has_value());
        EXPECT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        auto t = store::ControleerAPIToken(*store_, *token);
        ASSERT_TRUE(t.has_value()) << g.rol;
        EXPECT_EQ(t->Rol, g.rolOpgeslagen);
        EXPECT_EQ(t->TeamID, g.teamOpgeslagen);
        // Token names keep their spaces, unlike team names, which are trimmed.
        EXPECT_EQ(t->Naam, " naam ");
        // Kept in order of creation. The list further on is newest first, so with five tokens
        // tokens[0] belongs to lijst[4] and tokens[1] to lijst[3].
        tokens.push_back(*token);
    }
    // Only hashes are stored.
    EXPECT_EQ(tel("SELECT count(*) FROM api_tokens WHERE length(token_hash) = 64"), 5);
    // The hash is taken over the 64 characters of the token as text, not over the bytes they
    // encode.
    EXPECT_EQ(tekst("SELECT token_hash FROM api_tokens ORDER BY id LIMIT 1"),
              crypto::HexEncode(crypto::Sha256(tokens[0])));

    auto lijst = store::LijstAPITokens(*store_).value();
    ASSERT_EQ(lijst.size(), 5u);
    EXPECT_GT(lijst[0].ID, lijst[1].ID);  // newest first
    EXPECT_EQ(lijst[2].Team, "Facilitair");
    EXPECT_EQ(lijst[3].TeamID, 0);
    EXPECT_EQ(lijst[3].Team, "");
    // Filled because the loop above already used each token once.
    EXPECT_FALSE(lijst[0].LaatsteGebruik.empty());

    std::string hoofd = tokens[0];
    for (char& c : hoofd) {
        if (c >= 'a' && c <= 'f') {
            // In ASCII a capital lies 32 below its small letter, so 'a' (97) becomes 'A' (65). The
            // hex value is the same but the text differs, so the token must be refused.
            c = static_cast<char>(c - 32);
            break;
        }
    }
    EXPECT_EQ(store::ControleerAPIToken(*store_, hoofd).error().tekst(), "ongeldig token");
    EXPECT_EQ(store::ControleerAPIToken(*store_, "").error().tekst(), "geen token");

    // A switched-off token: record and error; its last use stays.
    sql("UPDATE api_tokens SET actief = 0, laatste_gebruik = 'eerder' WHERE id = " + std::to_string(lijst[4].ID));
    APIToken gelezen;
    // The record is filled in even though the result is an error, so a caller can tell which token
    // was refused.
    auto uit = store::ControleerAPIToken(*store_, tokens[0], &gelezen);
    EXPECT_EQ(uit.error().tekst(), "dit token is uitgezet");
    EXPECT_EQ(gelezen.ID, lijst[4].ID);
    EXPECT_FALSE(gelezen.Actief);
    EXPECT_EQ(tekst("SELECT laatste_gebruik FROM api_tokens WHERE id = " + std::to_string(lijst[4].ID)), "eerder");

    // Every accepted use stamps the time.
    nu += std::chrono::milliseconds(1);
    ASSERT_TRUE(store::ControleerAPIToken(*store_, tokens[1]));
    // The clock moved on by one millisecond, so this stamp cannot be the one left by the loop.
    EXPECT_EQ(tekst("SELECT laatste_gebruik FROM api_tokens WHERE id = " + std::to_string(lijst[3].ID)), store_->Nu());

    ASSERT_TRUE(store::VerwijderAPIToken(*store_, lijst[3].ID));
    EXPECT_EQ(store::ControleerAPIToken(*store_, tokens[1]).error().tekst(), "ongeldig token");
}

}  // namespace
}  // namespace orvanta::store
