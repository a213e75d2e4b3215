/*
 * Checks who may do what: the seeded matrix, changes to it, the matrix per team, and the answers
 * when the database fails. The fixture makes one user for each way of holding a role, and the
 * tests put the same question to several of them. Team membership matters as much as the account's
 * own roles, because service manager is a role held within a team. The last test takes tables away
 * one by one to show that a failed read comes back as an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/adressen.h"
#include "store/apparaten.h"
#include "store/audit.h"
#include "store/gebruikers.h"
#include "store/recht.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

// Sets up two teams and six users. The service manager holds that role in team A and is a plain
// agent in team B, which is what tells a right in one team from a right in another.
class RechtenTest : public GegevensTest {
  protected:
    void SetUp() override {
        GegevensTest::SetUp();
        teamA = store::MaakTeam(*store_, "A", "").value();
        teamB = store::MaakTeam(*store_, "B", "").value();
        agent = lees(gebruiker("Agent", "agent@x.nl", "agent"));
        int64_t sm = gebruiker("Sanne", "sm@x.nl", "agent");
        EXPECT_TRUE(store::ZetTeamLeden(*store_, teamA, {{sm, "servicemanager"}}));
        EXPECT_TRUE(store::ZetTeamLeden(*store_, teamB, {{sm, "agent"}, {agent.ID, "agent"}}));
        // Users are read back only after their roles are stored, since the checks look at the
        // roles in the record they are given. Service manager is the exception: it is looked up in
        // the team members at each check.
        serviceManager = lees(sm);
        int64_t m = gebruiker("Mees", "m@x.nl", "agent");
        EXPECT_TRUE(store::ZetRollen(*store_, m, {"manager"}));
        manager = lees(m);
        beheerder = lees(gebruiker("Bea", "b@x.nl", "beheerder"));
        int64_t extra = gebruiker("Extra", "e@x.nl", "agent");
        // Adds administrator as an extra role while the base role stays agent, to show that the
        // extra role alone is enough to pass.
        EXPECT_TRUE(store_->Schrijf([&](sqlite::Database& db) {
            return db.run("INSERT INTO user_rollen (user_id, rol) VALUES (?, 'beheerder')", extra);
        }));
        beheerderExtra = lees(extra);
        // A caller account with an extra agent role. `rollenMet` counts the base role, manager and
        // service manager, so this extra role does not open any right.
        int64_t mid = store::ZoekOfMaakMelder(*store_, "Mel", "mel@x.nl").value();
        EXPECT_TRUE(store::ZetRollen(*store_, mid, {"agent"}));
        melder = lees(mid);
    }
    store::Gebruiker lees(int64_t id) { return store::HaalGebruiker(*store_, id).value(); }

    int64_t teamA = 0, teamB = 0;
    store::Gebruiker agent, serviceManager, manager, beheerder, beheerderExtra, melder;
};

TEST_F(RechtenTest, StandaardMatrix) {
    EXPECT_EQ(RechtenCatalogus().size(), 16u);
    // Sixteen rights times four matrix roles gives 64 rows; refused cells are stored too, with
    // `aan` at 0.
    EXPECT_EQ(tel("SELECT count(*) FROM rechten"), 64);
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE rol = 'agent' AND aan = 1"), 3);
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE rol = 'servicemanager' AND aan = 1"), 8);
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE rol = 'manager' AND aan = 1"), 9);
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE rol = 'gebruiker' AND aan = 1"), 0);

    struct Geval {
        const char* recht;
        bool agent, serviceManager, manager, beheerder, melder;
    };
    // "bestaat.niet" has no row in the matrix. A missing row counts as refused, yet administrators
    // pass because their check returns before any lookup.
    const Geval gevallen[] = {
        {"ticket.verwijderen", true, true, true, true, false},
        {"prullenbak.herstellen", false, true, true, true, false},
        {"audit.bekijken", false, false, true, true, false},
        {"rapportage.bekijken", false, true, true, true, false},
        {"gebruikers.beheren", false, false, false, true, false},
        {"bestaat.niet", false, false, false, true, false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.recht);
        EXPECT_EQ(store::Mag(*store_, g.recht, agent).value(), g.agent);
        EXPECT_EQ(store::Mag(*store_, g.recht, serviceManager).value(), g.serviceManager);
        EXPECT_EQ(store::Mag(*store_, g.recht, manager).value(), g.manager);
        EXPECT_EQ(store::Mag(*store_, g.recht, beheerder).value(), g.beheerder);
        EXPECT_EQ(store::Mag(*store_, g.recht, beheerderExtra).value(), g.beheerder);
        EXPECT_EQ(store::Mag(*store_, g.recht, melder).value(),
                  g.melder);  // an extra agent role beside melder gives nothing
    }
    // The order is part of the result: the base role comes first, and in a team matrix the first
    // role with a row decides.
    EXPECT_EQ(store::RollenVan(*store_, serviceManager).value(), (std::vector<std::string>{"agent", "servicemanager"}));
    EXPECT_EQ(store::RollenVan(*store_, manager).value(), (std::vector<std::string>{"agent", "manager"}));
}

TEST_F(RechtenTest, WijzigingenBlijvenEnBeheerderNooitOpgeslagen) {
    // The call succeeds without writing anything, so an administrator's right cannot be switched
    // off.
    ASSERT_TRUE(store::ZetRecht(*store_, "beheerder", "ticket.verwijderen", false));
    EXPECT_EQ(tel("SELECT count(*) FROM rechten WHERE rol = 'beheerder'"), 0);
    EXPECT_TRUE(store::Mag(*store_, "ticket.verwijderen", beheerder).value());
    EXPECT_TRUE(store::RechtAan(*store_, "beheerder", "wat.dan.ook").value());

    ASSERT_TRUE(store::ZetRecht(*store_, "agent", "ticket.verwijderen", false));
    // Seeding again must keep the changed cell. It inserts only missing rows, so the right stays
    // off and the count stays at 64.
    ASSERT_TRUE(store_->Seed());
    EXPECT_FALSE(store::RechtAan(*store_, "agent", "ticket.verwijderen").value());
    EXPECT_FALSE(store::Mag(*store_, "ticket.verwijderen", agent).value());
    EXPECT_EQ(tel("SELECT count(*) FROM rechten"), 64);

    // The whole matrix in one read agrees with the cell by cell answer.
    const auto matrix = store::AlgemeneRechten(*store_).value();
    // `at` throws on a missing key, so this loop also proves that the matrix holds a cell for each
    // role and right.
    for (std::string_view rol : MatrixRollen)
        for (const auto& recht : RechtenCatalogus())
            EXPECT_EQ(matrix.at(std::string(rol)).at(recht.Sleutel),
                      store::RechtAan(*store_, rol, recht.Sleutel).value())
                << rol << " " << recht.Sleutel;
    EXPECT_FALSE(matrix.at("agent").at("ticket.verwijderen"));
    EXPECT_FALSE(matrix.contains("beheerder"));
}

TEST_F(RechtenTest, PerTeam) {
    // Team A's own matrix: agents may not delete, service managers may.
    ASSERT_TRUE(store::ZetTeamRecht(*store_, teamA, "agent", "ticket.verwijderen", false));
    // This row contradicts the agent row on purpose. Sanne holds both roles in team A, and her
    // base role is asked first, so she is refused.
    ASSERT_TRUE(store::ZetTeamRecht(*store_, teamA, "servicemanager", "ticket.verwijderen", true));
    struct Geval {
        const char* perTeam;
        int64_t team;
        const store::Gebruiker* wie;
        const char* recht;
        bool mag;
    };
    // With the setting on, the lookup goes from the team rows to the general matrix, and only when
    // none of the user's roles has a row for that right. Sanne may restore from the trash in team
    // A and without a team, but in team B she counts as a plain agent, who lacks that right.
    const Geval gevallen[] = {
        // Switched off: team rows do not count.
        {"0", teamA, &agent, "ticket.verwijderen", true},
        // On: the base role's row decides, even against the service-manager row.
        {"1", teamA, &agent, "ticket.verwijderen", false},
        {"1", teamA, &serviceManager, "ticket.verwijderen", false},
        // A team without rows, and team 0, follow the general matrix.
        {"1", teamB, &agent, "ticket.verwijderen", true},
        {"1", 0, &agent, "ticket.verwijderen", true},
        // No row for the right: the general matrix.
        {"1", teamA, &agent, "ticket.toewijzen", true},
        // Service manager of team A only: no service-manager rights in team B.
        {"0", teamA, &serviceManager, "prullenbak.herstellen", true},
        {"0", teamB, &serviceManager, "prullenbak.herstellen", false},
        {"0", 0, &serviceManager, "prullenbak.herstellen", true},
        // Administrators always.
        {"1", teamA, &beheerder, "ticket.verwijderen", true},
        {"1", teamA, &beheerderExtra, "onbekend", true},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(std::string(g.wie->Naam) + " " + g.recht + " team " + std::to_string(g.team) + " per team " +
                     g.perTeam);
        // Set again for each case, because the cases mix both values of the setting.
        ASSERT_TRUE(store_->ZetInstelling("rechten_per_team", g.perTeam));
        EXPECT_EQ(store::MagInTeam(*store_, g.recht, g.team, *g.wie).value(), g.mag);
    }

    auto matrix = store::TeamRechten(*store_, teamA).value();
    // The size is checked before the lookups below, since `operator[]` adds a missing key with the
    // value false.
    EXPECT_EQ(matrix.size(), 2u);
    EXPECT_FALSE(matrix["agent"]["ticket.verwijderen"]);
    EXPECT_TRUE(matrix["servicemanager"]["ticket.verwijderen"]);
    EXPECT_TRUE(store::TeamRechten(*store_, teamB).value().empty());
    // A row for a team that does not exist gives an error and is not stored.
    EXPECT_FALSE(store::ZetTeamRecht(*store_, 999, "agent", "ticket.verwijderen", true).has_value());
}

TEST_F(RechtenTest, RechtenVoor) {
    const std::vector<std::string> frame = {"rapportage.bekijken", "koppelingen.beheren", "prullenbak.herstellen",
                                            "archief.bekijken"};
    // Only granted rights come back as keys. Of the four asked, the service manager holds three,
    // and "koppelingen.beheren" is simply absent; looking it up afterwards yields false.
    auto sm = store::RechtenVoor(*store_, serviceManager, frame).value();
    EXPECT_EQ(sm.size(), 3u);
    EXPECT_FALSE(sm["koppelingen.beheren"]);
    EXPECT_TRUE(store::RechtenVoor(*store_, agent, frame).value().empty());
    // An empty question gives an empty answer before any SQL is built, so no `IN ()` list without
    // placeholders arises.
    EXPECT_TRUE(store::RechtenVoor(*store_, manager, {}).value().empty());
    // For an administrator each key asked is echoed as true, even one that is not in the
    // catalogue.
    auto alles = store::RechtenVoor(*store_, beheerder, {"x", "y"}).value();
    EXPECT_TRUE(alles["x"] && alles["y"]);
    EXPECT_TRUE(store::RechtenVoor(*store_, melder, frame).value().empty());
}

// A read that fails is an error, never a "no", "none" or "empty": each reader below once
// turned a failing database into a refusal or an empty answer.
TEST_F(RechtenTest, AFailedReadIsAnErrorNotARefusalOrNothing) {
    // `tabel` is the table to take away, `wat` names the reader in the trace, and `geeftFout` runs
    // that reader and tells whether it gave an error.
    struct Geval {
        std::string tabel;
        std::string wat;
        std::function<bool(Store&)> geeftFout;
    };
    // Generic, because the readers return results of different types; only the presence of a value
    // counts.
    const auto fout = [](const auto& uitkomst) { return !uitkomst.has_value(); };
    const std::vector<Geval> gevallen = {
        {"rechten", "Mag", [&](Store& s) { return fout(store::Mag(s, "ticket.verwijderen", agent)); }},
        {"rechten", "MagInTeam",
         [&](Store& s) { return fout(store::MagInTeam(s, "ticket.verwijderen", teamB, agent)); }},
        {"rechten", "RechtAan", [&](Store& s) { return fout(store::RechtAan(s, "agent", "ticket.verwijderen")); }},
        {"rechten", "RechtenVoor",
         [&](Store& s) { return fout(store::RechtenVoor(s, agent, {"rapportage.bekijken"})); }},
        {"team_rechten", "MagInTeam per team",
         [&](Store& s) {
             // Without this setting `MagInTeam` does not read `team_rechten`, and the case would
             // not touch the missing table.
             EXPECT_TRUE(s.ZetInstelling("rechten_per_team", "1"));
             return fout(store::MagInTeam(s, "ticket.verwijderen", teamB, agent));
         }},
        {"team_rechten", "TeamRechten", [&](Store& s) { return fout(store::TeamRechten(s, teamA)); }},
        {"rechten", "AlgemeneRechten", [&](Store& s) { return fout(store::AlgemeneRechten(s)); }},
        {"team_leden", "Mag", [&](Store& s) { return fout(store::Mag(s, "ticket.verwijderen", agent)); }},
        {"team_leden", "RollenVan", [&](Store& s) { return fout(store::RollenVan(s, serviceManager)); }},
        {"team_leden", "TeamsVanGebruiker", [&](Store& s) { return fout(store::TeamsVanGebruiker(s, agent.ID)); }},
        {"team_leden", "IsVerdeler", [&](Store& s) { return fout(store::IsVerdeler(s, agent.ID)); }},
        {"team_leden", "TeamRolVan", [&](Store& s) { return fout(store::TeamRolVan(s, teamB, agent.ID)); }},
        {"team_leden", "ZetInStandaardTeam", [&](Store& s) { return fout(store::ZetInStandaardTeam(s, agent.ID)); }},
        {"teams", "StandaardTeam", [&](Store& s) { return fout(store::StandaardTeam(s)); }},
        {"users", "IsSysteemadres", [&](Store& s) { return fout(store::IsSysteemadres(s, "scanner@x.nl")); }},
        {"users", "SysteemadresIDs", [&](Store& s) { return fout(store::SysteemadresIDs(s)); }},
        {"tickets", "RecenteMailTickets", [&](Store& s) { return fout(store::RecenteMailTickets(s, "a@x.nl", nu)); }},
        {"audit", "LijstAudit", [&](Store& s) { return fout(store::LijstAudit(s, "", 10)); }},
        {"audit", "AuditKort", [&](Store& s) { return fout(store::AuditKort(s, "ticket.bekeken", 1, "ticket", 1)); }},
        {"assets", "ApparatenPerGebruiker", [&](Store& s) { return fout(store::ApparatenPerGebruiker(s)); }},
        {"inventaris_bronnen", "InventarisBronnen", [&](Store& s) { return fout(store::InventarisBronnen(s)); }},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.tabel + ": " + g.wat);
        // Renaming makes queries on the table fail while its rows are kept, so it can be put back
        // for the next case.
        sql("ALTER TABLE " + g.tabel + " RENAME TO " + g.tabel + "_weg");
        // An EXPECT and not an ASSERT, so that the table gets its name back even when a reader
        // gives the wrong answer.
        EXPECT_TRUE(g.geeftFout(*store_));
        sql("ALTER TABLE " + g.tabel + "_weg RENAME TO " + g.tabel);
        // Undoes the setting that one case switches on, so the later cases run with team matrices
        // off.
        ASSERT_TRUE(store_->ZetInstelling("rechten_per_team", "0"));
    }
    // An administrator passes without reading the matrix at all.
    sql("ALTER TABLE rechten RENAME TO rechten_weg");
    // Comparing the whole result with true holds only when there is a value and that value is
    // true; an error would fail here.
    EXPECT_EQ(store::Mag(*store_, "ticket.verwijderen", beheerder), true);
}

}  // namespace
}  // namespace orvanta::store
