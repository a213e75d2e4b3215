/*
 * Checks the staff page from two sides. The pure helpers for role choice, expiry and invitation
 * run through tables or one full example, without a server. The handlers are driven by form posts
 * and page requests from signed-in visitors: the fixture's administrator and manager, plus the
 * users a test makes with sessie. After a post the tests look at the status or redirect and then
 * read the database back, so an answer that looks right while the wrong thing was stored still
 * fails. Within one test the posts build on each other, so their order matters.
 */
#include "web/beheer/agenten.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/toestemming.h"
#include "i18n/catalogus.h"
#include "store/meldingen.h"
#include "web/beheer/beheer_testhulp.h"
#include "web/gebieden.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(RouteTable, AgentsArea) {
    using enum Bewaking;
    // All four routes carry the same guard, changes included: the finer right to manage users is
    // not in the route table but is checked by the handlers, which is why the Guards test looks
    // for a 403 with its own text.
    test::RouteLijst verwacht = {
        {"GET /agents", agent},
        {"POST /agents", agent},
        {"POST /agents/{id}", agent},
        {"POST /agents/{id}/verwijderen", agent},
    };
    EXPECT_EQ(test::routesVan(routesAgenten), verwacht);
}

// The base role is settled first: beheerder wins over all other boxes, and manager or
// servicemanager without it rest on the base agent, even next to melder. So {servicemanager,
// melder} gives base agent with the extra servicemanager, and melder disappears. A role that
// equals the base is not repeated, so {agent} gives no extras.
TEST(Agenten, RoleChoiceOfTheForm) {
    struct Geval {
        std::vector<std::string_view> rollen;
        // Read only when no box is posted. An empty word then stays an empty base; the fallback to
        // agent that ChangingAStaffMember relies on happens outside rolUitVinkjes.
        std::string_view rol;
        std::string basis;
        // Compared as a vector, so order counts: agent stands before manager.
        std::vector<std::string> extra;
        // Being an administrator is not enough: {beheerder} gives false, and the extra agent makes
        // it true.
        bool operationeel;
    } gevallen[] = {
        {{"agent"}, "", "agent", {}, true},
        {{"beheerder", "agent", "manager"}, "", "beheerder", {"agent", "manager"}, true},
        {{"manager"}, "", "agent", {"manager"}, true},
        {{"servicemanager", "melder"}, "", "agent", {"servicemanager"}, true},
        {{"melder"}, "", "melder", {}, false},
        {{"beheerder"}, "", "beheerder", {}, false},
        {{"onzin"}, "beheerder", "melder", {}, false},  // boxes posted: "rol" is not read
        {{}, "", "", {}, false},
        {{}, "beheerder", "beheerder", {}, false},
        {{}, "agent", "agent", {}, true},
    };
    for (const auto& g : gevallen) {
        const RolKeuze k = rolUitVinkjes(g.rollen, g.rol);
        EXPECT_EQ(k.basis, g.basis) << testing::PrintToString(g.rollen) << " " << g.rol;
        EXPECT_EQ(k.extra, g.extra) << testing::PrintToString(g.rollen);
        EXPECT_EQ(k.operationeel, g.operationeel) << testing::PrintToString(g.rollen) << " " << g.rol;
    }
}

// The length is measured after trimming: " 2026-12-31 " has twelve characters with its blanks, ten
// without, and becomes the end of that day. "31-12-26" has eight and comes back unchanged, just as
// a full timestamp does, so a stored expiry that is posted again does not shift.
TEST(Agenten, ExpiryOfTheForm) {
    struct Geval {
        std::string_view invoer, opgeslagen;
    } gevallen[] = {
        {"2026-12-31", "2026-12-31T23:59:59.000Z"},
        {" 2026-12-31 ", "2026-12-31T23:59:59.000Z"},
        {"2026-12-31T08:00:00.000Z", "2026-12-31T08:00:00.000Z"},
        {"31-12-26", "31-12-26"},
        {"  ", ""},
    };
    for (const auto& g : gevallen) EXPECT_EQ(datumInvoer(g.invoer), g.opgeslagen) << g.invoer;
}

TEST(Agenten, InvitationOfANewStaffMember) {
    i18n::Catalogus cat;
    cat.Herlaad();
    // The address is given without a final slash, because "/aanmelden" is put straight behind it.
    // The whole text is compared below, so a changed sentence, a lost blank line between the
    // blocks or a line break at the end fails the test.
    AanmeldMail m = nieuweAgentMail(cat, "nl", "", "https://hulp.example.nl", "123456");
    EXPECT_EQ(m.onderwerp, "Uitnodiging Orvanta");
    EXPECT_EQ(m.tekst,
              "Welkom bij Orvanta.\n\nOpen https://hulp.example.nl/aanmelden en vul je e-mailadres en deze code "
              "in:\n\n123456\n\nDe code is 7 dagen geldig. Daarna kies je hoe je voortaan wilt inloggen en stel je je "
              "tweede factor in met een authenticator-app.");
}

class AgentenTest : public test::BeheerTest {
  protected:
    // `rest` brings its own slash: id 7 gives "/agents/7", and with "/verwijderen" it gives
    // "/agents/7/verwijderen".
    std::string pad(int64_t id, std::string_view rest = "") {
        return "/agents/" + std::to_string(id) + std::string(rest);
    }
};

// Walks through the refusals: no right to manage users, giving the administrator role, touching an
// administrator's account, removing oneself, and an id that does not exist or is not a number. The
// agent who removes himself gets the 403 of the missing right and not "fout=zelf", so the right is
// checked before the question whose account it is.
TEST_F(AgentenTest, Guards) {
    int64_t tweede = 0, agentID = 0;
    // A second administrator gives the manager an account to be refused on, and keeps the rule
    // about the last administrator out of play until he is made inactive further down.
    const std::string tweedeBeheerder = sessie("Bo Beheer", "bo@example.nl", "beheerder", {}, &tweede);
    const std::string agent = sessie("Ada Agent", "ada@example.nl", "agent", {}, &agentID);
    constexpr std::string_view geenRecht = "Je mag gebruikers niet beheren.";
    constexpr std::string_view geenBeheerder = "Alleen een beheerder kan iemand beheerder maken.";
    constexpr std::string_view beschermd = "Alleen een beheerder kan het account van een beheerder wijzigen.";
    // Valid in itself, so a refusal comes from the guard or the id and not from the fields. Its
    // address is looked for after the loop to prove that nothing was written.
    const std::vector<std::pair<std::string, std::string>> wijzig = {
        {"naam", "Nieuw"}, {"email", "nieuw@example.nl"}, {"rollen", "agent"}};
    struct Geval {
        // The field `pad` hides the fixture's method of that name inside the struct only; the rows
        // below still call the method.
        std::string wie, pad;
        std::vector<std::pair<std::string, std::string>> velden;
        int status;
        std::string uitkomst;  // the refusal's text, or where it leads
    } gevallen[] = {
        {agent, "/agents", {{"naam", "X"}, {"email", "x@example.nl"}}, 403, std::string(geenRecht)},
        {agent, pad(agentID, "/verwijderen"), {}, 403, std::string(geenRecht)},
        {manager_,
         "/agents",
         {{"naam", "X"}, {"email", "x@example.nl"}, {"rollen", "beheerder"}},
         403,
         std::string(geenBeheerder)},
        {manager_,
         pad(agentID),
         {{"naam", "Ada"}, {"email", "ada@example.nl"}, {"rollen", "beheerder"}},
         403,
         std::string(geenBeheerder)},
        {manager_, pad(tweede), wijzig, 403, std::string(beschermd)},
        {manager_, pad(tweede, "/verwijderen"), {}, 403, std::string(beschermd)},
        {manager_, pad(managerID_, "/verwijderen"), {}, 303, "/agents?fout=zelf"},
        {beheerder_, pad(beheerderID_, "/verwijderen"), {}, 303, "/agents?fout=zelf"},
        {beheerder_, "/agents/x1", wijzig, 404, ""},
        {beheerder_, "/agents/999", wijzig, 404, ""},
        {beheerder_, "/agents/999/verwijderen", {}, 404, ""},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.pad);
        auto a = formulier(g.pad, g.velden, g.wie);
        EXPECT_EQ(a.status, g.status);
        // The body of a refusal is its text plus one line break. The 404 rows leave `uitkomst`
        // empty, because only their status is compared.
        if (g.status == 403) {
            EXPECT_EQ(a.body, g.uitkomst + "\n");
        }
        if (g.status == 303) {
            EXPECT_EQ(a.headers.Get("Location"), g.uitkomst);
        }
    }
    // Nothing of the refused requests was stored.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE email IN ('x@example.nl', 'nieuw@example.nl')"), 0);
    // Two are the fixture's administrator and Bo: Ada was not promoted and Bo was neither demoted
    // nor removed.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE rol = 'beheerder'"), 2);

    // The only active administrator cannot drop his role; an inactive one does not count.
    ASSERT_TRUE(store::ZetActief(*db_, tweede, false));
    auto laatste =
        formulier(pad(beheerderID_), {{"naam", "Bea"}, {"email", "bea@example.nl"}, {"rollen", "agent"}}, beheerder_);
    EXPECT_EQ(laatste.headers.Get("Location"), "/agents?fout=laatste");
    // Role and name are read as one string, "beheerder" followed by "Bea Beheer". The posted name
    // "Bea" is not in it, so the refusal drops the whole change and not just the role.
    EXPECT_EQ(tekst("SELECT rol || naam FROM users WHERE id = " + std::to_string(beheerderID_)), "beheerderBea Beheer");
    // A manager may still manage an agent.
    EXPECT_EQ(formulier(pad(agentID, "/verwijderen"), {}, manager_).headers.Get("Location"),
              "/agents?melding=verwijderd");
}

// One account goes through three posts: a full form, a nearly empty one and one with only
// "melder". The second shows that a change replaces what was there: roles, expiry and rules that
// are not posted are cleared, and the AI permissions are the exception.
TEST_F(AgentenTest, ChangingAStaffMember) {
    int64_t id = 0;
    sessie("Ada Agent", "ada@example.nl", "agent", {}, &id);
    auto regels = store::Meldingsregels(*db_);
    ASSERT_TRUE(regels.has_value());
    // Stops the test here, because the next line reads the first two rules by index.
    ASSERT_GE(regels->size(), 2u);
    const std::string eerste = std::to_string((*regels)[0].ID), tweede = std::to_string((*regels)[1].ID);
    // The blanks and capitals are there to be cleaned: name, address and chat are stored trimmed
    // and the address in small letters. The "x" between the two rule ids is dropped without
    // refusing the form. A browser posts nothing for an unticked box, so "ai_gezien" is what tells
    // a form with unticked AI boxes from one that has no such boxes.
    auto a = formulier(pad(id),
                       {{"naam", " Ada Lovelace "},
                        {"email", " ADA@example.nl"},
                        {"rollen", "beheerder"},
                        {"rollen", "agent"},
                        {"rollen", "manager"},
                        {"vervalt_op", "2027-01-31"},
                        {"teams_chat", " 19:chat "},
                        {"regels", eerste},
                        {"regels", "x"},
                        {"regels", tweede},
                        {"ai_gezien", "1"},
                        {"ai_server", "on"},
                        {"ai_lokaal", "on"}},
                       beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/agents?melding=opgeslagen");
    auto g = store::HaalGebruiker(*db_, id);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->Naam + "|" + g->Email + "|" + g->Rol + "|" + g->Verloopt,
              "Ada Lovelace|ada@example.nl|beheerder|2027-01-31T23:59:59.000Z");
    EXPECT_TRUE(g->HeeftRol("agent") && g->HeeftRol("manager"));
    // "tfa" was not posted, and an absent box means that the second factor is not compulsory.
    EXPECT_FALSE(g->TfaVerplicht);
    EXPECT_EQ(store::TeamsChatVan(*db_, id).value(), "19:chat");
    EXPECT_EQ(store::MeldingsregelsVoorGebruiker(*db_, id).value(),
              (std::set<int64_t>{(*regels)[0].ID, (*regels)[1].ID}));
    EXPECT_TRUE(ai::serverAIAgenten(*db_).contains(id));
    EXPECT_TRUE(store::AILokaalVan(*db_, id).value().Aan);

    // No boxes at all: the base role comes from "rol" (absent, so agent), the extras go, and
    // a form without "ai_gezien" leaves both AI permissions alone.
    formulier(pad(id), {{"naam", "Ada"}, {"email", "ada@example.nl"}}, beheerder_);
    // Fetched again, because `g` still holds the account as it was after the first post.
    g = store::HaalGebruiker(*db_, id);
    // The stored list holds the base role too, so losing the extras leaves "agent" and not an
    // empty list. The empty end of the string is the cleared expiry.
    EXPECT_EQ(g->Rol + "|" + g->Rollen + "|" + g->Verloopt, "agent|agent|");
    EXPECT_TRUE(ai::serverAIAgenten(*db_).contains(id));
    EXPECT_THAT(store::MeldingsregelsVoorGebruiker(*db_, id).value(), IsEmpty());

    // Only "melder": a caller, who leaves the staff list.
    formulier(pad(id), {{"naam", "Ada"}, {"email", "ada@example.nl"}, {"rollen", "melder"}}, beheerder_);
    EXPECT_EQ(store::HaalGebruiker(*db_, id)->Rol, "melder");
    auto lijst = get("/agents", beheerder_);
    EXPECT_EQ(lijst.status, 200);
    // The other fixture user must be listed, or the absence of Ada below would also hold for a
    // page without any list.
    EXPECT_THAT(lijst.body, HasSubstr("mo@example.nl"));
    EXPECT_THAT(lijst.body, Not(HasSubstr("ada@example.nl")));
}

// The page offers each visitor only what he may do: an agent without the right
// sees the staff but no forms; a manager may add staff but not administrators.
TEST_F(AgentenTest, ThePageShowsOnlyTheActionsOfItsVisitor) {
    int64_t agentID = 0;
    const std::string agent = sessie("Ada Agent", "ada@example.nl", "agent", {}, &agentID);
    struct Geval {
        std::string naam, wie;
        // Whether the page has the form for adding, the administrator box in that form, and the
        // forms that change, remove or invite an existing member.
        bool toevoegen, beheerderVak, wijzigen;
    } gevallen[] = {
        {"agent", agent, false, false, false},
        {"manager", manager_, true, false, true},
        {"beheerder", beheerder_, true, true, true},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto a = get("/agents", g.wie);
        ASSERT_EQ(a.status, 200);
        EXPECT_THAT(a.body, HasSubstr("ada@example.nl"));
        // The closing quote keeps the action of a single account, such as "/agents/7", from
        // counting as the form for adding.
        EXPECT_EQ(a.body.find("action=\"/agents\"") != std::string::npos, g.toevoegen);
        const auto nieuw = a.body.find("class=\"kaart agent-nieuw\"");
        // The search runs from the card for adding to the end of the page. For a manager this
        // means that whatever follows the card may not offer the administrator role either.
        EXPECT_EQ(nieuw != std::string::npos && a.body.find("value=\"beheerder\"", nieuw) != std::string::npos,
                  g.beheerderVak);
        // The first action gets a closing quote, because the bare path is the beginning of the
        // other two and would be found inside them.
        for (const std::string& actie :
             {pad(agentID) + "\"", pad(agentID, "/verwijderen"), pad(agentID, "/uitnodigen")})
            EXPECT_EQ(a.body.find("action=\"" + actie) != std::string::npos, g.wijzigen) << actie;
    }
}

TEST_F(AgentenTest, AddingAStaffMember) {
    // Switched on before the first post, since the last check of this test counts rows in the
    // audit log.
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    // Each row has one thing wrong: a password of seven characters, a name of only a blank, and an
    // address already in use apart from its capitals.
    struct Geval {
        std::string naam, email, wachtwoord, melding;
    } fout[] = {{"Kort", "kort@example.nl", "1234567", "Niet gelukt: controleer het adres"},
                {" ", "leeg@example.nl", "wachtwoord1", "Niet gelukt: controleer het adres"},
                // A taken address is named as such, not blamed on the password.
                {"Dubbel", "MO@example.nl", "wachtwoord1", "Er is al een account met dit e-mailadres."}};
    for (const auto& g : fout) {
        auto a = formulier("/agents", {{"naam", g.naam}, {"email", g.email}, {"wachtwoord", g.wachtwoord}}, beheerder_);
        EXPECT_EQ(a.status, 422) << g.email;
        // Matching from the role attribute onwards means the message must open the alert itself;
        // the same words elsewhere on the page do not count.
        EXPECT_THAT(a.body, HasSubstr("role=\"alert\">" + g.melding)) << g.email;
    }
    // The fixture's administrator and manager; none of the three refused posts left an account
    // behind.
    EXPECT_EQ(tel("SELECT count(*) FROM users"), 2);

    // The refused form keeps what was typed but the password; unticked boxes stay unticked.
    auto terug = formulier("/agents",
                           {{"naam", "Mo <Twee>"},
                            {"email", "MO@example.nl"},
                            {"rollen", "manager"},
                            {"wachtwoord", "geheim-wachtwoord"},
                            {"vervalt_op", "2027-03-04"}},
                           beheerder_);
    ASSERT_EQ(terug.status, 422);
    // Cut at the card for adding, so that a field in the form of an existing member cannot satisfy
    // the checks below.
    const std::string nieuw = terug.body.substr(terug.body.find("class=\"kaart agent-nieuw\""));
    // The last two pieces end in the bracket right after the value or name, which leaves no room
    // for "checked". The name must come back escaped, or its "<Twee>" would be read as markup.
    for (const char* stuk : {"name=\"naam\" required value=\"Mo &lt;Twee&gt;\"", "value=\"MO@example.nl\"",
                             "value=\"manager\" checked", "value=\"2027-03-04\"", "value=\"agent\">", "name=\"tfa\">"})
        EXPECT_THAT(nieuw, HasSubstr(stuk));
    EXPECT_THAT(terug.body, Not(HasSubstr("geheim-wachtwoord")));

    auto a = formulier("/agents",
                       {{"naam", "Ben Baas"},
                        {"email", "ben@example.nl"},
                        {"rollen", "beheerder"},
                        {"rollen", "agent"},
                        {"wachtwoord", "wachtwoord1"},
                        {"vervalt_op", "2027-02-01"},
                        {"tfa", "on"}},
                       beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/agents?melding=toegevoegd");
    auto ben = store::GebruikerVoorEmail(*db_, "ben@example.nl");
    ASSERT_TRUE(ben.has_value());
    EXPECT_EQ(ben->Rol + "|" + ben->Verloopt, "beheerder|2027-02-01T23:59:59.000Z");
    EXPECT_TRUE(ben->HeeftRol("agent"));
    EXPECT_TRUE(ben->TfaVerplicht);
    // The form names no team, yet the new agent is a member of exactly one.
    EXPECT_EQ(tel("SELECT count(*) FROM team_leden WHERE user_id = " + std::to_string(ben->ID)), 1);

    // Without a password and without any mail route: the account and its code exist.
    a = formulier("/agents", {{"naam", "Nina Nieuw"}, {"email", "nina@example.nl"}, {"rollen", "agent"}}, beheerder_);
    // The redirect reports the failed mail only. Nothing is rolled back: account, subscriptions
    // and code are all read back below.
    EXPECT_EQ(a.headers.Get("Location"), "/agents?fout=mail");
    auto nina = store::GebruikerVoorEmail(*db_, "nina@example.nl");
    ASSERT_TRUE(nina.has_value());
    EXPECT_FALSE(nina->TfaVerplicht);
    // An agent is subscribed to the rules of his role.
    EXPECT_THAT(store::MeldingsregelsVoorGebruiker(*db_, nina->ID).value(), Not(IsEmpty()));
    EXPECT_EQ(
        tel("SELECT count(*) FROM login_codes WHERE doel = 'onboarding' AND user_id = " + std::to_string(nina->ID)), 1);
    // A code that cannot be made leaves the account without a way in: said, never "added".
    sql("CREATE TRIGGER geen_code BEFORE INSERT ON login_codes BEGIN SELECT RAISE(ABORT, 'vol'); END");
    a = formulier("/agents", {{"naam", "Otto Open"}, {"email", "otto@example.nl"}, {"rollen", "agent"}}, beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/agents?fout=code");
    EXPECT_THAT(get("/agents?fout=code", beheerder_).body,
                HasSubstr("role=\"alert\">De gebruiker is aangemaakt, maar er kon geen uitnodigingscode"));
    // Both the one with a password and the invited one are in the audit log.
    EXPECT_EQ(tel("SELECT count(*) FROM audit WHERE op = 'gebruiker.toegevoegd' AND details IN "
                  "('ben@example.nl', 'nina@example.nl')"),
              2);
}

}  // namespace
}  // namespace orvanta::web
