/*
 * Runs composite account operations against a real store and checks that each one happens
 * completely or not at all. The usual course is to plant an SQLite trigger that refuses one of the
 * writes, call the operation and see that its other writes are gone, then drop the trigger and
 * repeat the same call to see it succeed. Two tests go another way: one lets several threads
 * compete for the first administrator, the other checks which accounts a bulk action picks. The
 * expected totals count on a fixture that starts without users.
 */
#include "store/accountbeheer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/testgegevens.h"
#include "store/toestand.h"

namespace orvanta::store {
namespace {

// The store and the helpers for raw SQL, counts and test accounts come from the base class; this
// class adds only the refusing trigger.
class AccountBeheerTest : public test::GegevensTest {
  protected:
    // Makes every write to `kolom` of users fail, to show that an operation leaves nothing half done.
    void weigerKolom(const std::string& kolom) {
        // RAISE(ABORT) undoes only the statement that hit the trigger and leaves an open
        // transaction open, so earlier writes vanish only if the operation itself rolls back. The
        // trigger fires when an UPDATE names the column, even with an unchanged value, and never
        // on an INSERT. Its name is fixed, so drop it before planting another in the same test.
        sql("CREATE TRIGGER proef_weiger BEFORE UPDATE OF " + kolom +
            " ON users BEGIN SELECT RAISE(ABORT, 'proef'); END");
    }
};

TEST_F(AccountBeheerTest, FirstAdministratorOnceEvenWhenTwoAskAtOnce) {
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<Uitkomst<std::optional<int64_t>>> uitkomsten(4, std::optional<int64_t>());
    {
        // The jthreads join when this block ends; without the block the results would be read
        // while calls are still running.
        std::vector<std::jthread> draden;
        for (size_t i = 0; i < uitkomsten.size(); ++i)
            draden.emplace_back([&, i] {
                // Names and addresses differ per thread, so a loser cannot be turned away merely
                // for repeating an address. The index is captured by value because the loop goes
                // on changing it.
                uitkomsten[i] = MaakEersteBeheerder(*store_, "Beheer " + std::to_string(i),
                                                    "beheer" + std::to_string(i) + "@example.org", "wachtwoord123");
            });
    }
    int gemaakt = 0;
    for (const auto& u : uitkomsten) {
        // Coming too late is no error: the outer result still succeeds and only the inner optional
        // is empty.
        ASSERT_TRUE(u.has_value()) << u.error().tekst();
        if (*u) ++gemaakt;
    }
    EXPECT_EQ(gemaakt, 1);
    EXPECT_EQ(tel("SELECT count(*) FROM users"), 1);
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE rol = 'beheerder'"), 1);
    EXPECT_EQ(store::ToestandWaarde(*store_, store::toestand::Start, "firewall_vraag"), "1");
    EXPECT_EQ(store::ToestandWaarde(*store_, store::toestand::Start, "startlijst"), "1");
    // Any of the four threads may win, so each address is tried until one is found.
    auto g = GebruikerVoorEmail(*store_, "beheer0@example.org");
    if (!g) g = GebruikerVoorEmail(*store_, "beheer1@example.org");
    if (!g) g = GebruikerVoorEmail(*store_, "beheer2@example.org");
    if (!g) g = GebruikerVoorEmail(*store_, "beheer3@example.org");
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(g->HeeftRol(RolAgent));
}

TEST_F(AccountBeheerTest, FirstAdministratorFailingHalfwayLeavesNoAccount) {
    // Refuses the agent role only, a write to another table than users, so an account row written
    // before it must be taken back.
    sql("CREATE TRIGGER proef_weiger BEFORE INSERT ON user_rollen WHEN NEW.rol = 'agent' "
        "BEGIN SELECT RAISE(ABORT, 'proef'); END");
    auto id = MaakEersteBeheerder(*store_, "Beheer", "beheer@example.org", "wachtwoord123");
    EXPECT_FALSE(id.has_value());
    EXPECT_EQ(tel("SELECT count(*) FROM users"), 0);
    EXPECT_EQ(store::ToestandWaarde(*store_, store::toestand::Start, "startlijst"), "");
}

TEST_F(AccountBeheerTest, ANewAgentIsWholeOrNothing) {
    NieuweAgent a{.naam = "Nina Nieuw",
                  .email = "nina@example.org",
                  .rol = std::string(RolAgent),
                  .wachtwoord = "wachtwoord123",
                  .verloopt = "2030-01-01T00:00:00Z",
                  .extraRollen = {std::string(RolManager)},
                  .operationeel = true,
                  .tfaVerplicht = true};
    // A write that fails late leaves no account behind, so the form can be sent again.
    weigerKolom("tfa_verplicht");
    EXPECT_FALSE(VoegAgentToe(*store_, a).has_value());
    // The trigger lets the INSERT of the user through and stops only a later UPDATE, so a count of
    // zero shows that the inserted row was rolled back.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE email = 'nina@example.org'"), 0);
    sql("DROP TRIGGER proef_weiger");

    // The same data again, address included: this succeeds only if the failed attempt left nothing
    // in the way.
    auto id = VoegAgentToe(*store_, a);
    ASSERT_TRUE(id.has_value()) << id.error().tekst();
    auto nina = HaalGebruiker(*store_, *id);
    ASSERT_TRUE(nina.has_value());
    EXPECT_TRUE(nina->HeeftRol(RolManager));
    EXPECT_TRUE(nina->TfaVerplicht);
    // Asks only that an expiry was stored, not in which notation it reads back.
    EXPECT_FALSE(nina->Verloopt.empty());
    EXPECT_GT(tel("SELECT count(*) FROM team_leden WHERE user_id = " + std::to_string(*id)), 0);
}

TEST_F(AccountBeheerTest, AgentChangeIsWholeOrNothing) {
    const int64_t beheerder = gebruiker("Beheer", "beheer@example.org", "beheerder");
    const int64_t agent = gebruiker("Agent", "agent@example.org", "agent");
    AgentWijziging w;
    w.id = agent;
    w.naam = "Agent Nieuw";
    w.email = "agent@example.org";
    w.rol = RolAgent;
    w.extraRollen = {std::string(RolManager)};
    w.operationeel = true;
    w.tfaVerplicht = true;
    w.teamsChat = "19:chat";
    ASSERT_TRUE(WijzigAgent(*store_, w).has_value());
    auto na = HaalGebruiker(*store_, agent);
    ASSERT_TRUE(na.has_value());
    EXPECT_EQ(na->Naam, "Agent Nieuw");
    EXPECT_TRUE(na->HeeftRol(RolManager));
    EXPECT_TRUE(na->TfaVerplicht);
    EXPECT_EQ(tekst("SELECT teams_chat_id FROM users WHERE id = " + std::to_string(agent)), "19:chat");

    // A write that fails late takes the earlier ones with it.
    weigerKolom("teams_chat_id");
    // Name and chat both change, so the refused chat write has an earlier change to take back: the
    // name must still read "Agent Nieuw" afterwards.
    w.naam = "Agent Half";
    w.teamsChat = "19:ander";
    EXPECT_FALSE(WijzigAgent(*store_, w).has_value());
    EXPECT_EQ(HaalGebruiker(*store_, agent)->Naam, "Agent Nieuw");
    sql("DROP TRIGGER proef_weiger");

    // The last active administrator keeps his role.
    AgentWijziging omlaag;
    // The only other account here is an agent, so this change would leave the desk without an
    // administrator.
    omlaag.id = beheerder;
    omlaag.naam = "Beheer";
    omlaag.email = "beheer@example.org";
    omlaag.rol = RolAgent;
    auto geweigerd = WijzigAgent(*store_, omlaag);
    ASSERT_FALSE(geweigerd.has_value());
    // Comparing the error's core tells this refusal apart from a write that failed for some other
    // reason.
    EXPECT_EQ(geweigerd.error().kern(), kLaatsteBeheerder);
    EXPECT_TRUE(HaalGebruiker(*store_, beheerder)->IsBeheerder());
}

TEST_F(AccountBeheerTest, AuthenticatorOnGivesCodesOnlyWhenTheSwitchHolds) {
    const int64_t id = gebruiker("Agent", "agent@example.org");
    weigerKolom("tfa_methode");
    EXPECT_FALSE(ZetAuthenticatorAan(*store_, id).has_value());
    // The fallback of -1 makes a failed read fail the test instead of passing for zero codes.
    EXPECT_EQ(TelHerstelcodes(*store_, id).value_or(-1), 0);
    EXPECT_FALSE(HaalGebruiker(*store_, id)->TotpAan);
    sql("DROP TRIGGER proef_weiger");

    auto codes = ZetAuthenticatorAan(*store_, id);
    ASSERT_TRUE(codes.has_value()) << codes.error().tekst();
    // Compared with the number of codes handed out, so the test holds however many a set contains.
    EXPECT_EQ(TelHerstelcodes(*store_, id).value_or(-1), static_cast<int64_t>(codes->size()));
    EXPECT_TRUE(HaalGebruiker(*store_, id)->TotpAan);
    EXPECT_EQ(TfaMethode(*store_, id).value_or(""), "authenticator");

    // A secret is stored first, so that its absence after switching off proves it was cleared; the
    // "?" below keeps a failed read from looking like a cleared secret.
    ASSERT_TRUE(ZetTotpGeheim(*store_, id, "GEHEIM").has_value());
    ASSERT_TRUE(ZetAuthenticatorUit(*store_, id).has_value());
    EXPECT_FALSE(HaalGebruiker(*store_, id)->TotpAan);
    EXPECT_EQ(TotpGeheim(*store_, id).value_or("?"), "");
}

TEST_F(AccountBeheerTest, NewPasswordEndsTheOtherSessionsTogether) {
    const int64_t id = gebruiker("Agent", "agent@example.org", "agent", "wachtwoord123");
    auto eigen = MaakSessie(*store_, id, 30);
    auto ander = MaakSessie(*store_, id, 30);
    ASSERT_TRUE(eigen.has_value() && ander.has_value());
    weigerKolom("wachtwoord_hash");
    // The last argument is the session to keep. With the password write refused, the other session
    // must survive too, or a user would be logged out elsewhere while his old password still
    // stands.
    EXPECT_FALSE(ZetNieuwWachtwoord(*store_, id, "nieuwwachtwoord", *eigen).has_value());
    EXPECT_EQ(tel("SELECT count(*) FROM sessions WHERE user_id = " + std::to_string(id)), 2);
    sql("DROP TRIGGER proef_weiger");
    ASSERT_TRUE(ZetNieuwWachtwoord(*store_, id, "nieuwwachtwoord", *eigen).has_value());
    EXPECT_EQ(tel("SELECT count(*) FROM sessions WHERE user_id = " + std::to_string(id)), 1);
    EXPECT_TRUE(ControleerWachtwoord(*store_, "agent@example.org", "nieuwwachtwoord").has_value());
}

TEST_F(AccountBeheerTest, FiltersFromATicketWithTheCallersMark) {
    const int64_t agent = gebruiker("Agent", "agent@example.org");
    const int64_t nr = ticket("T-1", std::nullopt, "robot@example.org");
    Ticket t;
    t.ID = nr;
    t.Nummer = "T-1";
    t.MelderEmail = "robot@example.org";
    t.MelderNaam = "Robot";
    Gebruiker door;
    door.ID = agent;
    door.Naam = "Agent";
    // Only the second filter meets the trigger's condition, so a first filter already inserted has
    // to disappear again with it.
    std::vector<MailFilter> filters(2);
    filters[0].Afzender = "robot@example.org";
    filters[1].Onderwerp = "*nieuwsbrief*";

    // A filter that cannot be stored leaves the caller's mark as it was.
    sql("CREATE TRIGGER proef_weiger BEFORE INSERT ON mail_filters WHEN NEW.onderwerp LIKE '%nieuwsbrief%' "
        "BEGIN SELECT RAISE(ABORT, 'proef'); END");
    EXPECT_FALSE(MaakFiltersUitTicket(*store_, t, door, true, filters).has_value());
    // The fallback is the opposite of what is expected, so an error while reading counts as a
    // failure.
    EXPECT_FALSE(IsSysteemadres(*store_, "robot@example.org").value_or(true));
    EXPECT_EQ(tel("SELECT count(*) FROM mail_filters"), 0);
    // The ticket was made without a caller account, so marking the address has to create a user;
    // that user must not outlive the failure.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE email = 'robot@example.org'"), 0);
    sql("DROP TRIGGER proef_weiger");

    auto gemarkeerd = MaakFiltersUitTicket(*store_, t, door, true, filters);
    ASSERT_TRUE(gemarkeerd.has_value()) << gemarkeerd.error().tekst();
    // A positive result means that this call set the mark; 0, as in the last check, means there
    // was nothing left to mark.
    EXPECT_GT(*gemarkeerd, 0);
    EXPECT_TRUE(IsSysteemadres(*store_, "robot@example.org").value_or(false));
    EXPECT_EQ(tel("SELECT count(*) FROM mail_filters WHERE uit_ticket = 'T-1'"), 2);
    // The mark already stands: a second form only adds its filters.
    EXPECT_EQ(MaakFiltersUitTicket(*store_, t, door, true, {}).value_or(-1), 0);
}

TEST_F(AccountBeheerTest, RightsMatrixAllBoxesOrNone) {
    // The choice flips whatever the right is now, so the test does not depend on the default. If
    // it starts as false, the matrix asks for true, the refused call must leave false, and the
    // second call must give true.
    const bool voor = RechtAan(*store_, "agent", "kennis.wijzigen").value_or(false);
    const std::vector<RechtKeuze> keuzes = {{"agent", "kennis.wijzigen", !voor}, {"agent", "ticket.verwijderen", true}};
    sql("CREATE TRIGGER proef_weiger BEFORE INSERT ON rechten WHEN NEW.recht = 'ticket.verwijderen' "
        "BEGIN SELECT RAISE(ABORT, 'proef'); END");
    EXPECT_FALSE(ZetRechtenMatrix(*store_, 0, keuzes).has_value());
    // Falls back to the value that would be wrong here, so a failed read cannot pass as an
    // unchanged right.
    EXPECT_EQ(RechtAan(*store_, "agent", "kennis.wijzigen").value_or(!voor), voor);
    sql("DROP TRIGGER proef_weiger");
    ASSERT_TRUE(ZetRechtenMatrix(*store_, 0, keuzes).has_value());
    EXPECT_EQ(RechtAan(*store_, "agent", "kennis.wijzigen").value_or(voor), !voor);
}

TEST_F(AccountBeheerTest, BulkOnCallersTouchesCallersOnly) {
    const int64_t agent = gebruiker("Agent", "agent@example.org", "agent");
    const int64_t beheerder = gebruiker("Beheer", "beheer@example.org", "beheerder");
    const int64_t melder = gebruiker("Melder", "melder@example.org", "melder");
    const int64_t uitEntra = gebruiker("Entra", "entra@example.org", "melder");
    // The account is made as an ordinary caller first; its source is then set directly in the
    // table.
    sql("UPDATE users SET bron = 'entra' WHERE id = " + std::to_string(uitEntra));
    const Gebruiker door = HaalGebruiker(*store_, agent).value();
    // Five ids: the acting agent himself, an administrator, a local caller, a directory caller and
    // a number without an account.
    const MelderKeuze gekozen{{agent, beheerder, melder, uitEntra, 999999}, std::nullopt};
    struct Geval {
        std::string actie;
        std::vector<int64_t> ids;
        int64_t overgeslagen;
        int64_t uitEntra;
    };
    // Each chosen id ends up in exactly one place. For "uitzetten" 3 are kept and 2 passed over;
    // for "verwijderen" 2 are kept, 2 passed over and 1 counted as a directory user, both adding
    // up to 5.
    const std::vector<Geval> gevallen = {
        // Himself and the staff are passed over; the directory user only where deleting.
        // An id that names no account stays chosen: acting on it changes nothing.
        {"uitzetten", {melder, uitEntra, 999999}, 2, 0},
        {"verwijderen", {melder, 999999}, 2, 1},
    };
    for (const auto& g : gevallen) {
        auto keuze = SelecteerMelders(*store_, door, g.actie, gekozen);
        ASSERT_TRUE(keuze.has_value()) << keuze.error().tekst();
        // Vectors compare element by element, so the order of the chosen ids must survive as well.
        EXPECT_EQ(keuze->ids, g.ids) << g.actie;
        EXPECT_EQ(keuze->overgeslagen, g.overgeslagen) << g.actie;
        EXPECT_EQ(keuze->uitEntra, g.uitEntra) << g.actie;
    }
    ASSERT_TRUE(VoerMelderActieUit(*store_, "uitzetten", {melder}).has_value());
    EXPECT_FALSE(HaalGebruiker(*store_, melder)->Actief);
    // The directory caller was selectable for this action but not passed to it, so he must stay
    // active.
    EXPECT_TRUE(HaalGebruiker(*store_, uitEntra)->Actief);
}

}  // namespace
}  // namespace orvanta::store
