/*
 * Checks who receives a notification rule, how subscriptions and team overrides change that, which
 * recent events are found, and what seeding leaves in the database. The recipient tests share a
 * fixed cast of users and two teams, in which a person is typically kept out by one particular
 * condition, so a wrong result points at the check that failed. The seeding tests start without
 * that cast, change rules or tables and then call Seed again to see what is restored and what
 * stays. Both groups work on the store_ of the common base fixture, through the public functions
 * where possible and with plain SQL for states those cannot produce.
 */
#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/teams.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

// The cast: anna coordinates team A, bart is in both teams, cees has no subscriptions, dirk is an
// administrator, eva a manager, frank the service manager of team A, gijs inactive and hanna a
// caller. Changing one of them shifts the expected lists in several tests.
class RegelsTest : public test::GegevensTest {
  protected:
    void SetUp() override {
        // The base set-up goes first, since everything below uses store_.
        test::GegevensTest::SetUp();
        // The names run alphabetically in order of creation, so sorting by name or by id gives the
        // same sequence. The expected lists below are compared in order.
        anna = gebruiker("Anna Coord", "anna@x.nl");
        bart = gebruiker("Bart Lid", "bart@x.nl");
        cees = gebruiker("Cees Zonder", "cees@x.nl");
        dirk = gebruiker("Dirk Beheer", "dirk@x.nl", "beheerder");
        eva = gebruiker("Eva Manager", "eva@x.nl");
        frank = gebruiker("Frank SM", "frank@x.nl");
        gijs = gebruiker("Gijs Uit", "gijs@x.nl");
        hanna = gebruiker("Hanna Melder", "hanna@x.nl", "melder");
        // Manager comes on top of being an agent: eva is expected for "nieuw_ticket" without a
        // team as well as for "manager_over".
        ASSERT_TRUE(store::ZetRollen(*store_, eva, {"manager"}));
        ASSERT_TRUE(store::ZetActief(*store_, gijs, false));
        teamA = store::MaakTeam(*store_, "Team A", "").value_or(0);
        teamB = store::MaakTeam(*store_, "Team B", "").value_or(0);
        // bart is the one plain agent in team B, next to the administrator dirk. Team B has
        // neither a coordinator nor a service manager, which the empty results below depend on.
        ASSERT_TRUE(store::ZetTeamLeden(
            *store_, teamA,
            {{anna, "agent"}, {bart, "agent"}, {cees, "agent"}, {frank, "servicemanager"}, {gijs, "agent"}}));
        // gijs is a coordinator too but inactive, so he must be missing wherever the coordinators
        // are reached.
        ASSERT_TRUE(store::ZetCoordinatoren(*store_, teamA, {{anna, true}, {gijs, true}}));
        ASSERT_TRUE(store::ZetTeamLeden(*store_, teamB, {{bart, "agent"}, {dirk, "agent"}}));
        // Everyone but Cees receives every rule.
        std::vector<int64_t> alle;
        const auto regels = store::Meldingsregels(*store_);  // kept alive while it is walked
        ASSERT_TRUE(regels);
        for (const auto& r : *regels) alle.push_back(r.ID);
        // gijs and hanna are subscribed as well. If they are left out, it is because of their
        // account or role and not for lack of a subscription.
        for (int64_t u : {anna, bart, dirk, eva, frank, gijs, hanna}) {
            auto gezet = store::ZetMeldingsregelsGebruiker(*store_, u, alle);
            ASSERT_TRUE(gezet) << u << ": " << gezet.error().tekst();
        }
        // cees belongs to team A with the right role, so the missing subscription alone keeps him
        // out.
        ASSERT_TRUE(store::ZetMeldingsregelsGebruiker(*store_, cees, {}));
    }

    // Uses the general rule from Regel and not RegelVoor, so team overrides play no part. A failed
    // call throws from value() and fails the test. The ids keep the order in which Ontvangers
    // returns them.
    std::vector<int64_t> ontvangers(std::string_view sleutel, int64_t team, int64_t user) {
        std::vector<int64_t> ids;
        const auto gebruikers = store::Ontvangers(*store_, store::Regel(*store_, sleutel).value(), team, user).value();
        for (const auto& g : gebruikers) ids.push_back(g.ID);
        return ids;
    }

    // Filled by SetUp, which runs anew before each test.
    int64_t anna, bart, cees, dirk, eva, frank, gijs, hanna, teamA, teamB;
};

TEST_F(RegelsTest, Ontvangers) {
    // One call and its expected ids. Team 0 means no team, user 0 an unassigned ticket.
    struct Geval {
        const char* regel;
        int64_t team;
        int64_t user;
        std::vector<int64_t> verwacht;
    };
    // Traced for "nieuwe_reactie" with team B and user 0: no assignee, so the team is asked; no
    // coordinators, so the members bart and dirk; dirk is not agent-like, which leaves bart.
    // "manager_over" ignores the team, so eva is found for team B without being a member.
    const Geval gevallen[] = {
        // New ticket: the team's active coordinators only; else its members; without a team every
        // agent, an administrator without an agent role left out.
        {"nieuw_ticket", teamA, 0, {anna}},
        {"nieuw_ticket", teamB, 0, {bart}},
        {"nieuw_ticket", 0, 0, {anna, bart, eva, frank}},
        {"team_geen_eigenaar", teamA, 0, {anna}},
        {"team_geen_eigenaar", teamB, 0, {}},
        {"team_geen_eigenaar", 0, 0, {}},
        // Personal rules: the team while unassigned, then only the assignee when subscribed.
        {"nieuwe_reactie", teamA, 0, {anna}},
        {"nieuwe_reactie", teamB, 0, {bart}},
        {"nieuwe_reactie", teamA, bart, {bart}},
        {"nieuwe_reactie", teamA, cees, {}},
        {"nieuwe_reactie", teamA, gijs, {}},
        {"nieuwe_reactie", teamA, hanna, {}},
        {"toegewezen", teamA, 0, {}},
        {"toegewezen", teamA, bart, {bart}},
        // Service-manager rules: only of that very team; team 0 has none.
        {"dag_na_deadline", teamA, frank, {frank}},
        {"dag_na_deadline", teamB, frank, {}},
        {"dag_na_deadline", teamA, bart, {}},
        {"sm_geen_eigenaar", teamA, 0, {frank}},
        {"sm_geen_eigenaar", 0, 0, {}},
        {"manager_over", teamB, 0, {eva}},
        {"probleem_bekend", teamA, 0, {anna, bart, eva, frank}},
    };
    // EXPECT instead of ASSERT lets the remaining rows run after a failure, and the message names
    // the row.
    for (const Geval& g : gevallen) {
        EXPECT_EQ(ontvangers(g.regel, g.team, g.user), g.verwacht)
            << g.regel << " team " << g.team << " user " << g.user;
    }
}

TEST_F(RegelsTest, RollenVanDeRegelBepalenWie) {
    // Fetched for its ID alone; the calls below change the stored rule, not this copy.
    Meldingsregel r = store::Regel(*store_, "probleem_bekend").value();
    // With "manager" beside "agent" only managers are reached.
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, r.ID, true, 0, true, true, false, {"agent", "manager"}));
    // anna, bart and frank also hold "agent" and are subscribed, but that role no longer counts.
    EXPECT_EQ(ontvangers("probleem_bekend", teamA, 0), std::vector<int64_t>{eva});
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, r.ID, true, 0, true, true, false, {"beheerder"}));
    // An administrator can be reached by role here, whereas the team route leaves him out:
    // ontvangersVanRegel accepts both main roles as long as the rule names one the person holds.
    EXPECT_EQ(ontvangers("probleem_bekend", teamA, 0), std::vector<int64_t>{dirk});
    // Both special roles: the first by name decides.
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, r.ID, true, 0, true, true, false, {"servicemanager", "manager"}));
    // "servicemanager" is passed first on purpose of the check: the roles are read back sorted, so
    // "manager" comes first and frank gets nothing.
    EXPECT_EQ(ontvangers("probleem_bekend", teamA, 0), std::vector<int64_t>{eva});
    // An inactive rule reaches nobody; days below zero are stored as 0.
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, r.ID, false, -5, true, true, false, {"agent"}));
    // The role and subscriptions would still give recipients; the switch alone stops them.
    EXPECT_TRUE(ontvangers("probleem_bekend", teamA, 0).empty());
    EXPECT_EQ(store::Regel(*store_, "probleem_bekend").value().Dagen, 0);
}

// Checks the list for the settings page: its order and the number of recipients per rule.
TEST_F(RegelsTest, LijstTeltOntvangersEnPersoonlijkeNiet) {
    auto regels = store::Meldingsregels(*store_);
    ASSERT_TRUE(regels);
    ASSERT_EQ(regels->size(), 11u);
    std::vector<std::string> volgorde;
    for (const auto& r : *regels) volgorde.push_back(r.Sleutel);
    // Follows sortering, not the insertion order: "team_geen_eigenaar" is third in the seed table
    // but has 135, so it comes after "dag_na_deadline" with 60.
    EXPECT_EQ(volgorde,
              (std::vector<std::string>{"nieuw_ticket", "toegewezen", "deadline_naderend", "plandatum_gewijzigd",
                                        "nieuwe_reactie", "op_deadline", "dag_na_deadline", "team_geen_eigenaar",
                                        "sm_geen_eigenaar", "manager_over", "probleem_bekend"}));
    for (const auto& r : *regels) {
        if (r.Sleutel == "nieuw_ticket") {
            // anna, bart, eva and frank. The count goes by role and skips the coordinator route,
            // so it differs from the single recipient that a ticket in team A gives.
            EXPECT_EQ(r.Aantal, 4);
        }
        if (r.Sleutel == "sm_geen_eigenaar") {
            // The count passes team -1, which asks for a service manager of any team and so finds
            // frank. With team 0 the result would be nobody.
            EXPECT_EQ(r.Aantal, 1);
        }
        if (r.Sleutel == "manager_over") {
            EXPECT_EQ(r.Aantal, 1);
        }
        if (IsPersoonlijkeRegel(r.Sleutel)) {
            // No assignee is given while counting, so the personal filter removes everyone.
            EXPECT_EQ(r.Aantal, 0) << r.Sleutel;
        }
    }
}

// Follows one override from being stored without effect to being applied, and compares it with a
// team that has none.
TEST_F(RegelsTest, TeamAfwijkingAlleenAlsPerTeamAanStaat) {
    const Meldingsregel algemeen = store::Regel(*store_, "deadline_naderend").value();
    // Differs from the seeded rule in the switch, the days (7 against 2) and the app and Teams
    // channels, so the checks below can tell which of the two was read.
    ASSERT_TRUE(store::ZetTeamRegel(*store_, teamA, algemeen.ID, false, 7, false, true, true));
    EXPECT_EQ(store::TeamRegelAfwijking(*store_, teamA, algemeen.ID), true);
    EXPECT_EQ(store::TeamRegelAfwijking(*store_, teamB, algemeen.ID), false);

    // The row is already there, yet the general rule still applies while the setting is off.
    EXPECT_TRUE(store::RegelVoor(*store_, "deadline_naderend", teamA).value().Actief);  // meldingen_per_team "0"
    ASSERT_TRUE(store_->ZetInstelling("meldingen_per_team", "1"));
    const Meldingsregel eigen = store::RegelVoor(*store_, "deadline_naderend", teamA).value();
    EXPECT_FALSE(eigen.Actief);
    EXPECT_EQ(eigen.Dagen, 7);
    EXPECT_FALSE(eigen.App);
    EXPECT_TRUE(eigen.Teams);
    // Roles are not stored per team and must come along from the general rule.
    EXPECT_EQ(eigen.Rollen, algemeen.Rollen);
    // Team B has no row and falls back to the general rule, even with the setting on.
    const Meldingsregel zonder = store::RegelVoor(*store_, "deadline_naderend", teamB).value();
    EXPECT_TRUE(zonder.Actief);
    EXPECT_EQ(zonder.Dagen, 2);
    // An unknown key gives the empty rule with ID 0, not an error, also when a team is passed.
    EXPECT_EQ(store::RegelVoor(*store_, "bestaat_niet", teamA).value().ID, 0);
}

// Covers the three ways subscriptions change: replaced by a list, added by role, and reset for all
// staff.
TEST_F(RegelsTest, AbonnementenPerRol) {
    EXPECT_EQ(store::RegelIDsVoorRollen(*store_, {}), std::vector<int64_t>{});
    const Meldingsregel sm = store::Regel(*store_, "sm_geen_eigenaar").value();
    // Switched off but still with its role, so the next query can miss it just because of the
    // switch.
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, sm.ID, false, 2, true, true, false, {"servicemanager"}));
    auto ids = store::RegelIDsVoorRollen(*store_, {"servicemanager"});
    EXPECT_EQ(ids, std::vector<int64_t>{store::Regel(*store_, "dag_na_deadline").value().ID});  // inactive rules never

    // Only adds: Bart keeps what he had.
    ASSERT_TRUE(store::ZetMeldingsregelsGebruiker(*store_, cees, {store::Regel(*store_, "manager_over").value().ID}));
    // cees starts from "manager_over" alone. Adding the rules of "agent" keeps that one, brings in
    // "nieuw_ticket" and leaves out "dag_na_deadline", which belongs to the service manager.
    ASSERT_TRUE(store::ZetMeldingsregelsVoorRollen(*store_, cees, {"agent"}));
    EXPECT_EQ(store::WilMelding(*store_, cees, store::Regel(*store_, "manager_over").value().ID), true);
    EXPECT_EQ(store::WilMelding(*store_, cees, store::Regel(*store_, "nieuw_ticket").value().ID), true);
    EXPECT_EQ(store::WilMelding(*store_, cees, store::Regel(*store_, "dag_na_deadline").value().ID), false);

    // The reset: subscriptions of the roles each person holds, callers and inactive left alone.
    auto aantal = store::ZetMeldingsregelsGelijk(*store_);
    ASSERT_TRUE(aantal);
    // anna, bart, cees, dirk, eva and frank; gijs is inactive and hanna a caller.
    EXPECT_EQ(*aantal, 6);
    // The reset removes what does not belong to a person's roles, in contrast to adding by role
    // above.
    EXPECT_EQ(store::WilMelding(*store_, cees, store::Regel(*store_, "manager_over").value().ID), false);
    EXPECT_EQ(store::WilMelding(*store_, eva, store::Regel(*store_, "manager_over").value().ID), true);
    // frank got this role through ZetTeamLeden alone, and the reset still finds it.
    EXPECT_EQ(store::WilMelding(*store_, frank, store::Regel(*store_, "dag_na_deadline").value().ID), true);
    // bart had every rule from SetUp; this one must be gone because he is no service manager.
    EXPECT_EQ(store::WilMelding(*store_, bart, store::Regel(*store_, "dag_na_deadline").value().ID), false);
    EXPECT_EQ(store::HeeftEigenMeldingen(*store_, hanna), true);  // a caller is not reset
    ASSERT_TRUE(store::ZetMeldingsregelsGebruiker(*store_, hanna, {}));
    EXPECT_EQ(store::HeeftEigenMeldingen(*store_, hanna), false);
}

// Both queries look ten minutes back from the fixture's clock. The expected rows hold as long as
// that clock stands at 08:50 or later and before 09:05, so that 08:55 falls inside and 08:40
// outside.
TEST_F(RegelsTest, RecenteReactiesEnWijzigingen) {
    const int64_t t = ticket("T-1", teamA);
    // Inserts directly so that the moment, a missing account and a missing author name can be
    // chosen freely; nullopt becomes NULL.
    const auto reactie = [&](std::optional<int64_t> user, std::optional<std::string> auteur, bool intern,
                             const std::string& wanneer) {
        sql("INSERT INTO comments (ticket_id, user_id, auteur, tekst, intern, created_at) VALUES (" +
            std::to_string(t) + ", " + (user ? std::to_string(*user) : "NULL") + ", " +
            (auteur ? "'" + *auteur + "'" : "NULL") + ", 'x', " + (intern ? "1" : "0") + ", '" + wanneer + "')");
    };
    reactie(hanna, std::nullopt, false, "2026-03-02T08:55:00.000Z");         // caller, public
    reactie(hanna, std::nullopt, true, "2026-03-02T08:56:00.000Z");          // caller, internal: left out
    reactie(std::nullopt, std::nullopt, false, "2026-03-02T08:57:00.000Z");  // no account
    reactie(bart, "Bart L.", true, "2026-03-02T08:58:00.000Z");              // agent's internal note
    reactie(bart, std::nullopt, false, "2026-03-02T08:40:00.000Z");          // too old
    auto lijst = store::RecenteReacties(*store_, 10).value();
    // Newest first by id, so the reverse of the insertion order: the agent's note, the reply
    // without an account, the caller's public reply.
    ASSERT_EQ(lijst.size(), 3u);
    EXPECT_EQ(lijst[0].Auteur, "Bart L.");
    EXPECT_EQ(lijst[0].AuteurID, bart);
    // Neither a name on the reply nor an account, so the fixed text is used and the id is 0.
    EXPECT_EQ(lijst[1].Auteur, "de melder");
    EXPECT_EQ(lijst[1].AuteurID, 0);
    // No name on the reply, so it comes from the account.
    EXPECT_EQ(lijst[2].Auteur, "Hanna Melder");
    EXPECT_EQ(lijst[2].Nummer, "T-1");

    // One row that counts, one of another kind at the same moment, and one of the right kind but
    // about two hours old.
    sql("INSERT INTO events (soort, ticket_id, created_at) VALUES ('plandatum', " + std::to_string(t) +
        ", '2026-03-02T08:59:00.000Z'), ('status', " + std::to_string(t) +
        ", '2026-03-02T08:59:00.000Z'), "
        "('deadline', " +
        std::to_string(t) + ", '2026-03-02T07:00:00.000Z')");
    auto wijzigingen = store::RecenteWijzigingen(*store_, 10).value();
    ASSERT_EQ(wijzigingen.size(), 1u);
    EXPECT_EQ(wijzigingen[0].Soort, "plandatum");
}

// No cast here: these tests start from what the base fixture and the seeding leave behind.
class RegelsZaaienTest : public test::GegevensTest {};

// Pins down the seeded rules completely, so a change in the seed table has to be repeated here.
TEST_F(RegelsZaaienTest, GezaaideRegelsExact) {
    struct Verwacht {
        const char* sleutel;
        int dagen;
        const char* rol;
        int sortering;
    };
    const Verwacht regels[] = {
        {"nieuw_ticket", 0, "agent", 10},
        {"toegewezen", 0, "agent", 15},
        {"team_geen_eigenaar", 1, "agent", 135},
        {"deadline_naderend", 2, "agent", 20},
        {"plandatum_gewijzigd", 0, "agent", 30},
        {"nieuwe_reactie", 0, "agent", 40},
        {"op_deadline", 0, "agent", 50},
        {"dag_na_deadline", 1, "servicemanager", 60},
        {"probleem_bekend", 0, "agent", 160},
        {"manager_over", 3, "manager", 150},
        {"sm_geen_eigenaar", 2, "servicemanager", 140},
    };
    EXPECT_EQ(tel("SELECT count(*) FROM meldingsregels"), 11);
    // As many role rows as rules: each rule starts with one role.
    EXPECT_EQ(tel("SELECT count(*) FROM meldingsregel_rollen"), 11);
    // Seeded in table order.
    EXPECT_EQ(tekst("SELECT group_concat(sleutel, ',') FROM (SELECT sleutel FROM meldingsregels ORDER BY id)"),
              "nieuw_ticket,toegewezen,team_geen_eigenaar,deadline_naderend,plandatum_gewijzigd,nieuwe_reactie,"
              "op_deadline,dag_na_deadline,probleem_bekend,manager_over,sm_geen_eigenaar");
    for (const Verwacht& v : regels) {
        const Meldingsregel r = store::Regel(*store_, v.sleutel).value();
        EXPECT_EQ(r.Dagen, v.dagen) << v.sleutel;
        EXPECT_EQ(r.Rollen, std::vector<std::string>{v.rol}) << v.sleutel;
        // Seeding does not set the switch or the channels itself; these values come from the
        // defaults of the table's columns.
        EXPECT_TRUE(r.Actief && r.App && r.Mail && !r.Teams) << v.sleutel;
        // Read with SQL because Meldingsregel does not carry the position.
        EXPECT_EQ(tel(std::string("SELECT sortering FROM meldingsregels WHERE sleutel = '") + v.sleutel + "'"),
                  v.sortering);
    }
    const Meldingsregel nieuw = store::Regel(*store_, "nieuw_ticket").value();
    EXPECT_EQ(nieuw.Naam, "Nieuw ticket in je team");
    EXPECT_EQ(nieuw.Uitleg,
              "Er komt een ticket zonder eigenaar in je team: nieuw binnengekomen of verplaatst. Heeft het team een "
              "coördinator, dan krijgt alleen die het.");
    EXPECT_EQ(store::Regel(*store_, "dag_na_deadline").value().Naam, "Eén dag na de deadline");
}

// Seeding runs again on a database that already has its flags and rules, and must not undo what an
// administrator chose.
TEST_F(RegelsZaaienTest, HerstartHoudtKeuzesVanBeheerder) {
    const Meldingsregel naderend = store::Regel(*store_, "deadline_naderend").value();
    const Meldingsregel nieuw = store::Regel(*store_, "nieuw_ticket").value();
    // Differs from the seeded rule in the switch, days and channels, and has no roles at all.
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, naderend.ID, false, 9, false, true, true, {}));
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, nieuw.ID, true, 0, true, true, false, {"agent", "beheerder"}));
    ASSERT_TRUE(store_->Seed());
    ASSERT_TRUE(store_->Seed());
    const Meldingsregel naderendNa = store::Regel(*store_, "deadline_naderend").value();
    // The default role "agent" does not come back: the rule is not new and the flag for filling in
    // roles is already set.
    EXPECT_TRUE(naderendNa.Rollen.empty());
    EXPECT_FALSE(naderendNa.Actief);
    EXPECT_EQ(naderendNa.Dagen, 9);
    // The correction that once took "beheerder" off this rule has its flag set, so the role given
    // afterwards stays.
    EXPECT_EQ(store::Regel(*store_, "nieuw_ticket").value().Rollen, (std::vector<std::string>{"agent", "beheerder"}));
    EXPECT_EQ(tel("SELECT count(*) FROM meldingsregels"), 11);
}

// Rebuilds an older state by hand, seeds once to see the corrections, then changes rules and seeds
// again to see that they do not repeat.
TEST_F(RegelsZaaienTest, EenmaligeCorrectiesVanEenOudereDatabase) {
    // Both users must exist before Seed, because a new rule is handed out at the moment it is
    // inserted.
    const int64_t agent = gebruiker("Agent", "agent@x.nl");
    const int64_t melder = gebruiker("Melder", "melder@x.nl", "melder");
    // The state an older version left: retired rules, roles since corrected, a missing rule,
    // rules without their default roles, and none of the one-time flags.
    sql("INSERT INTO meldingsregels (sleutel, naam) VALUES ('sm_nieuw_ticket', 'oud'), ('sm_over_deadline', 'oud')");
    sql("INSERT INTO meldingsregel_rollen (regel_id, rol) SELECT id, 'beheerder' FROM meldingsregels "
        "WHERE sleutel IN ('nieuw_ticket', 'dag_na_deadline')");
    // Takes away every "servicemanager" role and leaves "toegewezen" without roles, so both the
    // swap of roles and the filling in of defaults have work to do.
    sql("DELETE FROM meldingsregel_rollen WHERE rol = 'servicemanager' OR regel_id IN "
        "(SELECT id FROM meldingsregels WHERE sleutel = 'toegewezen')");
    sql("UPDATE meldingsregels SET dagen = 5 WHERE sleutel = 'sm_geen_eigenaar'");
    // Makes the next seeding treat this rule as new, with its subscriptions included.
    sql("DELETE FROM meldingsregels WHERE sleutel = 'probleem_bekend'");
    // Without these flags the corrections count as not yet done.
    sql("DELETE FROM settings WHERE key IN ('migratie_eigenaar_2', 'migratie_dag_na', 'migratie_nieuw_ticket_rol', "
        "'migratie_regelrollen')");

    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(tel("SELECT count(*) FROM meldingsregels WHERE sleutel LIKE 'sm_nieuw%' OR sleutel = 'sm_over_deadline'"),
              0);
    EXPECT_EQ(store::Regel(*store_, "nieuw_ticket").value().Rollen, std::vector<std::string>{"agent"});
    // "beheerder" was removed and "servicemanager" put back, so both halves of the swap ran.
    EXPECT_EQ(store::Regel(*store_, "dag_na_deadline").value().Rollen, std::vector<std::string>{"servicemanager"});
    // The rule itself was never gone; its role returns through the one-time filling in for
    // existing rules.
    EXPECT_EQ(store::Regel(*store_, "toegewezen").value().Rollen, std::vector<std::string>{"agent"});
    EXPECT_EQ(store::Regel(*store_, "sm_geen_eigenaar").value().Dagen, 2);
    // The rule made anew is given to the active holders of its role, not to callers.
    const Meldingsregel probleem = store::Regel(*store_, "probleem_bekend").value();
    EXPECT_EQ(store::WilMelding(*store_, agent, probleem.ID), true);
    EXPECT_EQ(store::WilMelding(*store_, melder, probleem.ID), false);
    // "manager_over" already existed, so seeding hands out no subscriptions for it.
    EXPECT_EQ(store::WilMelding(*store_, agent, store::Regel(*store_, "manager_over").value().ID), false);

    // Done once: what an administrator sets afterwards survives the next start.
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, store::Regel(*store_, "nieuw_ticket").value().ID, true, 0, true, true,
                                        false, {"beheerder"}));
    ASSERT_TRUE(store::ZetMeldingsregel(*store_, store::Regel(*store_, "sm_geen_eigenaar").value().ID, true, 4, true,
                                        true, false, {"servicemanager"}));
    // The flags are set by now, so neither the role "beheerder" nor the 4 days is corrected a
    // second time.
    ASSERT_TRUE(store_->Seed());
    EXPECT_EQ(store::Regel(*store_, "nieuw_ticket").value().Rollen, std::vector<std::string>{"beheerder"});
    EXPECT_EQ(store::Regel(*store_, "sm_geen_eigenaar").value().Dagen, 4);
}

}  // namespace
}  // namespace orvanta::store
