/*
 * Checks the role predicates, the sign-in rule, the display names and the recognition of initials
 * on records built in memory. Each test walks a table or a few literal cases, and no database is
 * needed because these functions look at their arguments alone.
 */
#include "store/gebruiker.h"

#include <gtest/gtest.h>

namespace orvanta::store {
namespace {

// Leaves the other fields at their defaults, so a record made here is inactive and without an
// address until the test fills them in.
Gebruiker metRollen(std::string rol, std::string rollen) {
    Gebruiker g;
    g.Rol = std::move(rol);
    g.Rollen = std::move(rollen);
    return g;
}

TEST(Gebruiker, RolPredicaten) {
    struct Geval {
        const char* rol;
        const char* rollen;
        // Expected answers in the order of the checks below. An administrator is no agent but may
        // sign in; a manager counts as an agent also when the word stands between spaces.
        bool beheerder, agent, manager, servicemanager, inloggen;
    };
    const Geval gevallen[] = {
        {"melder", "melder", false, false, false, false, false},
        {"melder", "melder,agent", false, true, false, false, true},
        {"agent", "agent", false, true, false, false, true},
        {"agent", "agent, manager", false, true, true, false, true},
        {"melder", " manager ", false, true, true, false, true},
        {"melder", "servicemanager", false, true, false, true, true},
        {"beheerder", "beheerder", true, false, false, false, true},
        {"melder", "beheerder", true, false, false, false, true},
        // Case counts and parts of longer words do not count.
        {"melder", "Manager,Beheerder", false, false, false, false, false},
        {"melder", "servicemanagers,xagent", false, false, false, false, false},
        {"Agent", "", false, false, false, false, false},
        {"", "", false, false, false, false, false},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(std::string(g.rol) + " / " + g.rollen);
        auto gb = metRollen(g.rol, g.rollen);
        EXPECT_EQ(gb.IsBeheerder(), g.beheerder);
        EXPECT_EQ(gb.IsAgent(), g.agent);
        EXPECT_EQ(gb.IsManager(), g.manager);
        EXPECT_EQ(gb.IsServiceManager(), g.servicemanager);
        EXPECT_EQ(gb.MagInloggen(), g.inloggen);
    }
}

// The one answer of every sign-in way, and of the import that must leave an administrator.
TEST(Gebruiker, KanAanmelden) {
    // 09:00 UTC on 2 March 2026, the moment against which the expiries are measured.
    const auto nu = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9);
    struct Geval {
        const char* naam;
        const char* rol;
        bool actief;
        const char* email;
        const char* verloopt;
        bool kan;
    };
    // The bound is sharp: an expiry one second ahead still lets the agent in, one at the same
    // second does not. Zones are worked out as well: 10:30 at +02:00 is 08:30 UTC, half an hour
    // past, though the written hour looks later.
    const Geval gevallen[] = {
        {"administrator", "beheerder", true, "b@a.nl", "", true},
        {"agent, expiry ahead", "agent", true, "a@a.nl", "2026-03-02T09:00:01Z", true},
        {"expiry reached", "beheerder", true, "b@a.nl", "2026-03-02T09:00:00Z", false},
        {"expiry in another zone", "beheerder", true, "b@a.nl", "2026-03-02T10:30:00+02:00", false},
        {"expiry unreadable", "beheerder", true, "b@a.nl", "morgen", false},
        {"inactive", "beheerder", false, "b@a.nl", "", false},
        {"no address", "beheerder", true, "", "", false},
        {"blank address", "beheerder", true, "  ", "", false},
        {"caller", "melder", true, "m@a.nl", "", false},
    };
    for (const auto& g : gevallen) {
        Gebruiker gb = metRollen(g.rol, g.rol);
        gb.Actief = g.actief;
        gb.Email = g.email;
        gb.Verloopt = g.verloopt;
        EXPECT_EQ(KanAanmelden(gb, nu), g.kan) << g.naam;
    }
}

TEST(Gebruiker, RolNamen) {
    using V = std::vector<std::string>;
    // The order of the names is fixed by the function, not by the record, where beheerder comes
    // first here. A base role without any role rows still gives its name.
    EXPECT_EQ(metRollen("beheerder", "beheerder,agent").RolNamen(), (V{"Agent", "Beheerder"}));
    EXPECT_EQ(metRollen("agent", "agent,manager").RolNamen(), (V{"Agent"}));
    EXPECT_EQ(metRollen("melder", "").RolNamen(), (V{"Gebruiker"}));
    EXPECT_EQ(metRollen("agent", "servicemanager").RolNamen(), (V{"Agent", "Service manager"}));
}

TEST(Gebruiker, BeginMetVoorletters) {
    struct Geval {
        const char* naam;
        bool ja;
    };
    // "Ж Иванов" holds only when length is counted in characters, since that letter takes two
    // bytes in UTF-8. "J.p. Jansen" fails on the second letter, although the word ends in a full
    // stop.
    const Geval gevallen[] = {
        {"J. Jansen", true},   {"J Jansen", true}, {"J.P. de Vries", true}, {"  J.  Jansen  ", true},
        {"É. Dubois", true},   {"Ж Иванов", true}, {"AB Jansen", false},  // several capitals without a full stop
        {"Jan Jansen", false},                                            // lower-case letters
        {"J.", false},                                                    // a lone word is never initials
        {"Jansen", false},     {"", false},        {"j. jansen", false},    {"J.p. Jansen", false},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(BeginMetVoorletters(g.naam), g.ja) << g.naam;
    }
}

}  // namespace
}  // namespace orvanta::store
