// The archive screens, the manual archive run and the audit page through the whole desk
// on 127.0.0.1.
#include "web/tickets/archief.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/archief.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"
#include "web/functies.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Compares only the pattern and guard of each route, not its lane or door right. A route added to
// routesArchief has to be added here too.
TEST(ArchiefRoutes, GuardsInTableOrder) {
    EXPECT_EQ(test::routesVan(routesArchief), (test::RouteLijst{
                                                  {"GET /archief", Bewaking::alsAgent},
                                                  {"GET /archief/{nummer}", Bewaking::alsAgent},
                                                  {"POST /archief/{nummer}/terugzetten", Bewaking::alsAgent},
                                                  {"POST /instellingen/archief/uitvoeren", Bewaking::agent},
                                              }));
}

// A desk with two teams, an agent who belongs only to the first, and an administrator without a
// team. Tickets put in the second team show what the agent must not see.
class ArchiefScherm : public test::DeskTest {
  protected:
    void SetUp() override {
        // The base set-up goes first, because the lines below already use the database and the
        // session helpers.
        DeskTest::SetUp();
        teamA_ = store::StandaardTeam(*db_).value();
        teamB_ = team("Facilitair");
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {teamA_});
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder");
        // The agent role gets only the right to look. Tests that restore a ticket grant
        // prullenbak.herstellen themselves.
        ASSERT_TRUE(store::ZetRecht(*db_, "agent", "archief.bekijken", true));
    }

    // The archive's status record; empty when there is none.
    store::Toestand archief() {
        return store::HaalToestand(*db_, store::toestand::Archief).value_or(store::Toestand{});
    }

    // A failing ASSERT ends only this helper, not the test that called it; the test is marked
    // failed but runs on.
    void sql(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& db) { return db.exec(tekst); });
        ASSERT_TRUE(r.has_value()) << tekst << ": " << r.error().tekst();
    }

    // A ticket of the team, closed long ago and moved into the archive; returns its number.
    std::string gearchiveerd(std::string onderwerp, int64_t teamID) {
        store::NieuwTicket n;
        n.Onderwerp = std::move(onderwerp);
        n.TeamID = teamID;
        n.MelderNaam = "Carla Melder";
        const store::Ticket t = ticket(n);
        // Written straight into the table, so that a ticket made just now counts as closed years
        // ago and is due for the archive.
        sql("UPDATE tickets SET status = 'gesloten', gesloten_op = '2019-05-01T10:00:00.000Z' WHERE id = " +
            std::to_string(t.ID));
        auto r = store::ArchiveerTickets(*db_);
        // Exactly one ticket may be due at this moment. Calling the helper twice works, because
        // the first ticket has already left the live table; an old closed ticket made separately
        // beforehand would raise the count to 2.
        EXPECT_TRUE(r.has_value() && r->Gearchiveerd == 1);
        return t.Nummer;
    }

    int64_t teamA_ = 0, teamB_ = 0;
    std::string agent_, beheerder_;
};

TEST_F(ArchiefScherm, ListAndTicketKeepToTheUsersTeams) {
    const std::string eigen = gearchiveerd("Lekkage kantine", teamA_);
    const std::string ander = gearchiveerd("Deur klemt", teamB_);

    auto lijst = get("/archief", agent_);
    ASSERT_EQ(lijst.status, 200);
    EXPECT_THAT(lijst.body, HasSubstr("/archief/" + eigen));
    EXPECT_THAT(lijst.body, Not(HasSubstr("/archief/" + ander)));
    // The total counts every archived ticket, not only the visible ones.
    EXPECT_THAT(lijst.body, HasSubstr("2 tickets in het archief"));

    // The search also covers the reporter and ignores case: "carla" finds the ticket by "Carla
    // Melder", a name that isn't in its subject.
    EXPECT_THAT(get("/archief?zoek=carla", agent_).body, HasSubstr("/archief/" + eigen));
    // "klemt" matches only the other team's ticket, so the agent reads the same text as for an
    // empty archive and learns nothing of it.
    EXPECT_THAT(get("/archief?zoek=klemt", agent_).body, HasSubstr("Er is nog niets gearchiveerd."));

    auto pagina = get("/archief/" + eigen, agent_);
    EXPECT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, HasSubstr("Lekkage kantine"));
    EXPECT_THAT(pagina.body, HasSubstr("<dd>Carla Melder</dd>"));
    // The closing tag shows that the page was rendered to its end.
    EXPECT_THAT(pagina.body, HasSubstr("</html>"));
    // Another team's archived ticket is as missing as an unknown one, right or not.
    EXPECT_EQ(get("/archief/" + ander, agent_).status, 404);
    EXPECT_EQ(get("/archief/ONBEKEND-1", agent_).status, 404);
    // The agent lacks the right to restore as well, yet the answer is 404 and not 403, because
    // visibility is checked first.
    EXPECT_EQ(post("/archief/" + ander + "/terugzetten", {}, agent_).status, 404);

    // Without the right to look, even the ticket of his own team gives 403: that right is checked
    // before the ticket is read.
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "archief.bekijken", false));
    EXPECT_EQ(get("/archief", agent_).status, 403);
    EXPECT_EQ(get("/archief/" + eigen, agent_).status, 403);
}

TEST_F(ArchiefScherm, RestoringNeedsTheRightToRestoreNotOnlyToLook) {
    const std::string nummer = gearchiveerd("Lekkage kantine", teamA_);
    EXPECT_EQ(post("/archief/" + nummer + "/terugzetten", {}, agent_).status, 403);
    // The page itself still opens, but without the address of the restore form.
    EXPECT_THAT(get("/archief/" + nummer, agent_).body, Not(HasSubstr("/terugzetten")));

    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "prullenbak.herstellen", true));
    // Auditing has to be on before the restore, since the last check reads the entry it writes.
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    // Meanwhile a live ticket took the number: the ticket comes back under a new one.
    sql("INSERT INTO tickets (nummer, onderwerp, team_id) VALUES ('" + nummer + "', 'Nieuw', " +
        std::to_string(teamA_) + ")");
    EXPECT_THAT(get("/archief/" + nummer, agent_).body, HasSubstr("/archief/" + nummer + "/terugzetten"));
    auto a = post("/archief/" + nummer + "/terugzetten", {}, agent_);
    ASSERT_EQ(a.status, 303);
    const std::string adres(a.headers.Get("Location"));
    ASSERT_THAT(adres, HasSubstr("?melding=teruggezet"));
    const std::string voor = "/tickets/";
    // Cuts the number out from between the prefix and the question mark. For
    // "/tickets/X-7?melding=teruggezet" the prefix is 9 long and the question mark stands at 12,
    // so 3 characters remain: "X-7".
    const std::string nieuw = adres.substr(voor.size(), adres.find('?') - voor.size());
    EXPECT_NE(nieuw, nummer);
    // The ticket was archived as gesloten but returns as opgelost.
    EXPECT_EQ(store::Haal(*db_, nieuw).value().Status, store::TicketStatus::opgelost);
    EXPECT_EQ(store::ArchiefTelling(*db_).value(), 0);
    EXPECT_EQ(db_->Schrijf([](sqlite::Database& db) {
        return db.queryText("SELECT details FROM audit WHERE op = 'archief.teruggezet'").value_or("");
    }),
              nummer + " -> " + nieuw);
}

TEST_F(ArchiefScherm, AFailedRestoreShowsItsNoticeAndKeepsTheArchive) {
    const std::string nummer = gearchiveerd("Lekkage kantine", teamA_);
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "prullenbak.herstellen", true));
    // Has to come after gearchiveerd, which inserts a live ticket itself. From here on the restore
    // fails at its insert into tickets.
    sql("CREATE TRIGGER weiger BEFORE INSERT ON tickets BEGIN SELECT RAISE(ABORT, 'kapot'); END");
    auto a = post("/archief/" + nummer + "/terugzetten", {}, agent_);
    ASSERT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/archief/" + nummer + "?fout=terugzetten");
    // The failed restore must not lose the ticket: its archived copy is still counted.
    EXPECT_EQ(store::ArchiefTelling(*db_).value(), 1);
    EXPECT_THAT(get("/archief/" + nummer + "?fout=terugzetten", agent_).body,
                HasSubstr("Terugzetten is mislukt. Probeer het opnieuw."));
}

TEST_F(ArchiefScherm, TheManualRunRecordsItsOutcome) {
    EXPECT_EQ(post("/instellingen/archief/uitvoeren", {}, agent_).status, 403);

    store::NieuwTicket n;
    n.Onderwerp = "Oud";
    const store::Ticket t = ticket(n);
    sql("UPDATE tickets SET status = 'gesloten', gesloten_op = '2019-05-01T10:00:00.000Z' WHERE id = " +
        std::to_string(t.ID));
    auto goed = post("/instellingen/archief/uitvoeren", {}, beheerder_);
    ASSERT_EQ(goed.status, 303);
    EXPECT_EQ(goed.headers.Get("Location"), "/instellingen?melding=archief#archief");
    // The status record holds a coded value, not a sentence; codeTekst turns it into the Dutch
    // text with the counts.
    EXPECT_EQ(codeTekst(web_->talen(), "nl", "instellingen.archief_", archief().Waarde),
              "1 gearchiveerd, 0 verwijderd");
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Archief), "");
    // Kept to show further down that a failing run doesn't move the time of the last success.
    const std::string laatste = archief().GeluktOp;
    EXPECT_FALSE(laatste.empty());

    // A failing run answers the same and leaves only its error.
    const store::Ticket t2 = ticket(n);
    sql("UPDATE tickets SET status = 'gesloten', gesloten_op = '2019-05-01T10:00:00.000Z' WHERE id = " +
        std::to_string(t2.ID));
    // The trigger sits on the archive table, so the second ticket could be made as usual and only
    // its move into the archive fails.
    sql("CREATE TRIGGER weiger BEFORE INSERT ON tickets_archief BEGIN SELECT RAISE(ABORT, 'archief kapot'); END");
    auto fout = post("/instellingen/archief/uitvoeren", {}, beheerder_);
    EXPECT_EQ(fout.headers.Get("Location"), "/instellingen?melding=archief#archief");
    EXPECT_THAT(archief().Detail, HasSubstr("archief kapot"));
    EXPECT_EQ(archief().Code, "toestand.fout_algemeen");
    // Still the counts of the first run: the failure set Detail and Code but left the value and
    // the success time alone.
    EXPECT_EQ(codeTekst(web_->talen(), "nl", "instellingen.archief_", archief().Waarde),
              "1 gearchiveerd, 0 verwijderd");
    EXPECT_EQ(archief().GeluktOp, laatste);

    // Switched off, a run archives nothing and still counts as good.
    sql("DROP TRIGGER weiger");
    // The second ticket is still live and old enough, so a count of 0 comes from the setting and
    // not from a lack of work. The good run also clears the error code.
    ASSERT_TRUE(db_->ZetInstelling("archief_na_jaren", "0"));
    post("/instellingen/archief/uitvoeren", {}, beheerder_);
    EXPECT_EQ(codeTekst(web_->talen(), "nl", "instellingen.archief_", archief().Waarde),
              "0 gearchiveerd, 0 verwijderd");
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Archief), "");
}

TEST_F(ArchiefScherm, TheAuditPageOpensForANonAgentWithTheRight) {
    // The rows go straight into the table, so they exist although auditing is switched off below:
    // the page must keep showing old entries then. They cover a known action, a known object with
    // its id, and an unknown action.
    sql("INSERT INTO audit (op, user_naam, details) VALUES ('login.mislukt', 'Dirk', 'oude regel')");
    sql("INSERT INTO audit (op, object_soort, object_id) VALUES ('api.token.verwijderd', 'apitoken', 4)");
    sql("INSERT INTO audit (op) VALUES ('eigen.actie')");
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "0"));
    // The administrator holds no agent role: the agents' pages send him away, this one opens.
    EXPECT_EQ(get("/archief", beheerder_).status, 303);
    auto uit = get("/instellingen/audit", beheerder_);
    ASSERT_EQ(uit.status, 200);
    EXPECT_THAT(uit.body, HasSubstr("oude regel"));
    EXPECT_THAT(uit.body, HasSubstr("Het auditlog staat uit"));
    // Actions and objects in words; an action the catalogue does not know stays as written.
    EXPECT_THAT(uit.body, HasSubstr(">Aanmelden mislukt</span>"));
    EXPECT_THAT(uit.body, HasSubstr("<td>API-sleutel #4</td>"));
    EXPECT_THAT(uit.body, HasSubstr(">eigen.actie</span>"));
    EXPECT_THAT(get("/instellingen/audit?zoek=niets-dergelijks", beheerder_).body, Not(HasSubstr("oude regel")));

    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    EXPECT_THAT(get("/instellingen/audit", beheerder_).body, Not(HasSubstr("Het auditlog staat uit")));
    // The agent's right to look at the archive doesn't open the audit page.
    EXPECT_EQ(get("/instellingen/audit", agent_).status, 403);
}

}  // namespace
}  // namespace orvanta::web
