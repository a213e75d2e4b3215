// Bulk actions through the whole desk on 127.0.0.1: the skip rules of every action,
// the filter scope behind its confirmation page, the callers' messages, the trash with
// its callers, and emptying the trash.
#include "web/tickets/bulk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "web/desk_testhulp.h"
#include "web/melderbericht.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::V;

// The lists are compared whole, so a route added to routesBulk must be added here too. Both routes
// ask only for an agent at this level; that emptying the trash needs an administrator is tested at
// the end of this file.
TEST(BulkRoutes, Guards) {
    EXPECT_EQ(test::routesVan(routesBulk), (test::RouteLijst{
                                               {"POST /wachtrij/bulk", Bewaking::alsAgent},
                                               {"POST /prullenbak/legen", Bewaking::alsAgent},
                                           }));
}

TEST(BulkIDs, KeepsPositiveDecimalsInOrderWithRepeats) {
    // Nothing is trimmed or repaired: " 7" and "+5" fall out just as "abc", "0" and "-3" do. The
    // second 12 stays, because voerBulkUit reads and judges the ticket again for each id it gets.
    EXPECT_EQ(bulkIDs(V({{"ids", "12"},
                         {"ids", "abc"},
                         {"ids", "-3"},
                         {"ids", "12"},
                         {"ids", "0"},
                         {"ids", " 7"},
                         {"ids", "+5"},
                         {"ids", "4"},
                         {"andere", "9"}})),
              (std::vector<int64_t>{12, 12, 4}));
}

TEST(BulkVelden, LeavesOutTokenConfirmationAndIds) {
    // A repeated field keeps all its values here, so both teams come through, whereas
    // bulkTerugWaarden takes only the first value of a field.
    const auto velden = bulkVelden(
        V({{"_csrf", "x"}, {"actie", "wacht"}, {"ids", "3"}, {"bevestigd", "1"}, {"team", "2"}, {"team", "3"}}));
    std::vector<std::pair<std::string, std::string>> paren;
    for (const auto& v : velden) paren.emplace_back(v.Naam, v.Waarde);
    EXPECT_EQ(paren,
              (std::vector<std::pair<std::string, std::string>>{{"actie", "wacht"}, {"team", "2"}, {"team", "3"}}));
}

// Gives each test a desk with the standard team and one agent in that team, whose session is the
// default sender of the bulk posts. The base SetUp must run first, since the team and the session
// are made in its database.
class Bulk : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        team_ = store::StandaardTeam(*db_).value();
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent", {team_}, &agentID_);
        ZetMelderTeams(nullptr);
    }
    void TearDown() override {
        // The Teams sender is set without naming a server, so it outlives the test that set it.
        // One test installs a lambda that refers to its own local vector; clearing it here and in
        // SetUp keeps that from being called after the vector is gone.
        ZetMelderTeams(nullptr);
        DeskTest::TearDown();
    }

    // Makes a ticket in the given state through the store rather than through a bulk action, so
    // the setup does not lean on the code under test. Caller fields are filled in only when empty,
    // which lets a test bring its own caller. The ticket is read again at the end, because the
    // status change does not touch the copy in hand.
    store::Ticket met(std::string_view status, store::NieuwTicket n = {}) {
        if (n.MelderEmail.empty()) n.MelderEmail = "melder@klant.nl";
        if (n.MelderNaam.empty()) n.MelderNaam = "Mia Melder";
        auto t = ticket(n);
        if (status != "nieuw") {
            store::Wijziging wz;
            wz.Status = status;
            EXPECT_TRUE(store::Wijzig(*db_, t.ID, agentID_, wz));
        }
        return vers(t);
    }
    // A ticket that cannot be read comes back as a default Ticket, not as a failure. A test that
    // asks whether a ticket still exists therefore calls store::HaalID itself.
    store::Ticket vers(const store::Ticket& t) { return store::HaalID(*db_, t.ID).value_or(store::Ticket{}); }
    http::ClientResponse bulk(http::Values v, std::string_view cookie = {}) {
        return post("/wachtrij/bulk", v, cookie.empty() ? agent_ : cookie);
    }

    int64_t team_ = 0;
    std::string agent_;
    int64_t agentID_ = 0;
};

// Every action over tickets in given states: which change, which are passed by. The first
// ticket is ticked twice, with two ids that do not read between; its second pass is judged
// by the state the first pass left.
TEST_F(Bulk, EachActionSkipsByItsRule) {
    // The two numbers count passes, not tickets: the doubled first ticket adds one to either of
    // them.
    struct Geval {
        std::string actie;
        std::vector<std::string> voor;
        std::vector<std::string> na;
        int aantal, overgeslagen;
    };
    // Traced for "heropenen": the resolved ticket is reopened (1 done), its second pass finds it
    // open (1 skipped), the closed one is reopened (2 done) and the waiting one is passed by (2
    // skipped). "mij" is never passed by on status, so two tickets give 3 done and 0 skipped.
    const std::vector<Geval> gevallen = {
        {"heropenen", {"opgelost", "gesloten", "wacht"}, {"in_behandeling", "in_behandeling", "wacht"}, 2, 2},
        {"nieuw", {"wacht", "nieuw"}, {"nieuw", "nieuw"}, 1, 2},
        {"in_behandeling", {"nieuw", "in_behandeling"}, {"in_behandeling", "in_behandeling"}, 1, 2},
        {"wacht", {"in_behandeling", "wacht"}, {"wacht", "wacht"}, 1, 2},
        {"opgelost", {"wacht", "gesloten", "opgelost"}, {"opgelost", "gesloten", "opgelost"}, 1, 3},
        {"sluiten", {"opgelost", "gesloten"}, {"gesloten", "gesloten"}, 1, 2},
        {"mij", {"nieuw", "gesloten"}, {"nieuw", "gesloten"}, 3, 0},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.actie);
        std::vector<store::Ticket> tickets;
        for (const auto& st : g.voor) tickets.push_back(met(st));
        // The empty "zoek" must not show up in the return address, while "filter" must.
        http::Values v = V({{"actie", g.actie}, {"bereik", "selectie"}, {"filter", "open"}, {"zoek", ""}});
        v.Add("ids", std::to_string(tickets[0].ID));
        // Unreadable ids are dropped by bulkIDs before the run starts, so they add to neither
        // number.
        v.Add("ids", "abc");
        v.Add("ids", "-3");
        v.Add("ids", std::to_string(tickets[0].ID));
        for (size_t i = 1; i < tickets.size(); ++i) v.Add("ids", std::to_string(tickets[i].ID));
        auto a = bulk(v);
        ASSERT_EQ(a.status, 303);
        // The parameters stand in order of name, not in the order ticketsBulk adds them. The two
        // caller numbers stay 0 because no trash move takes place.
        EXPECT_EQ(a.headers.Get("Location"),
                  "/?aantal=" + std::to_string(g.aantal) +
                      "&blijven=0&filter=open&melders=0&melding=bulk&overgeslagen=" + std::to_string(g.overgeslagen));
        for (size_t i = 0; i < tickets.size(); ++i) {
            const store::Ticket na = vers(tickets[i]);
            EXPECT_EQ(store::StatusTekst(na.Status), g.na[i]) << i;
            // Assigning leaves the status as it was, so the status check above cannot show that
            // anything happened.
            if (g.actie == "mij") {
                EXPECT_EQ(na.ToegewezenID, agentID_) << i;
            }
            EXPECT_TRUE(na.Verwijderd.empty());
        }
    }
}

TEST_F(Bulk, UnknownActionChangesNothing) {
    auto t = met("wacht");
    // "verwijderen" is not a code in kBulkActies, so the handler turns back before it looks at the
    // scope or the ids; the team filter is still carried back.
    auto a = bulk(V({{"actie", "verwijderen"}, {"ids", std::to_string(t.ID)}, {"team", "alle"}}));
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/?melding=bulkgeen&team=alle");
    EXPECT_EQ(vers(t).Status, store::TicketStatus::wacht);
    EXPECT_TRUE(vers(t).Verwijderd.empty());
}

TEST_F(Bulk, TicketsOutOfSightOrWithoutTheDeleteRightAreSkipped) {
    const int64_t ander = team("Facilitair");
    store::NieuwTicket elders;
    elders.TeamID = ander;
    auto buiten = met("wacht", elders);
    auto eigen = met("wacht");
    auto a = bulk(V({{"actie", "nieuw"}, {"ids", std::to_string(buiten.ID)}, {"ids", std::to_string(eigen.ID)}}));
    // The closing ampersand makes this exactly 1, as "aantal=1" alone would also match 10.
    EXPECT_THAT(a.headers.Get("Location"), HasSubstr("aantal=1&"));
    EXPECT_THAT(a.headers.Get("Location"), HasSubstr("overgeslagen=1"));
    EXPECT_EQ(vers(buiten).Status, store::TicketStatus::wacht);
    EXPECT_EQ(vers(eigen).Status, store::TicketStatus::nieuw);

    // The ticket is in the agent's own team and bulkOverslaan lets "prullenbak" through for any
    // status, so the skip below can come only from the missing right.
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "ticket.verwijderen", false));
    auto b = bulk(V({{"actie", "prullenbak"}, {"ids", std::to_string(eigen.ID)}}));
    EXPECT_THAT(b.headers.Get("Location"), HasSubstr("aantal=0&"));
    EXPECT_THAT(b.headers.Get("Location"), HasSubstr("overgeslagen=1"));
    EXPECT_TRUE(vers(eigen).Verwijderd.empty());
}

// The filter scope shows what it would do and changes nothing until that page is accepted.
TEST_F(Bulk, FilterScopeConfirmsFirst) {
    std::vector<store::Ticket> tickets;
    // Ten tickets is two more than the page's limit of eight examples, which leaves 2 for the
    // closing line.
    for (int i = 0; i < 10; ++i) {
        store::NieuwTicket n;
        n.Onderwerp = "Lek <script>alert(" + std::to_string(i) + ")</script>";
        n.MelderEmail = "lek@klant.nl";
        tickets.push_back(met("wacht", n));
    }
    const http::Values vraag = V({{"actie", "prullenbak"},
                                  {"bereik", "filter"},
                                  {"filter", "wacht"},
                                  {"melders_weg", "on"},
                                  {"ids", std::to_string(tickets[0].ID)}});
    auto pagina = bulk(vraag);
    ASSERT_EQ(pagina.status, 200);
    const std::string& html = pagina.body;
    for (const auto& t : tickets) EXPECT_TRUE(vers(t).Verwijderd.empty());
    // Examples: 8 lines, escaped, then the rest as one line.
    int regels = 0;
    for (size_t p = html.find(" · Lek &lt;script&gt;"); p != std::string::npos; p = html.find(" · Lek", p + 1))
        ++regels;
    EXPECT_EQ(regels, 8);
    EXPECT_THAT(html, HasSubstr(web_->talen().T("nl", "bulk.en_meer", {{"aantal", int64_t{2}}})));
    EXPECT_THAT(html, HasSubstr(")&lt;/script&gt; · lek@klant.nl</li>"));
    EXPECT_THAT(html, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(html, HasSubstr(web_->talen().T("nl", "bulk.opmerking_melders_weg")));
    // Everything is posted back but the ids; the confirmation is added.
    EXPECT_THAT(html, HasSubstr("action=\"/wachtrij/bulk\""));
    EXPECT_THAT(html, HasSubstr("name=\"filter\" value=\"wacht\""));
    EXPECT_THAT(html, HasSubstr("name=\"melders_weg\" value=\"on\""));
    EXPECT_THAT(html, HasSubstr("name=\"bevestigd\" value=\"1\""));
    EXPECT_THAT(html, Not(HasSubstr("name=\"ids\"")));
    // The way back carries only the queue's filter fields, so the action, the scope and the choice
    // about callers are absent.
    EXPECT_THAT(html, HasSubstr("href=\"/wachtrij?filter=wacht\""));
    EXPECT_THAT(html, HasSubstr("knop gevaar"));

    // The ticked id is still in this form, yet the filter scope runs on its list alone: 10 are
    // moved and none is counted twice.
    http::Values ja = vraag;
    ja.Add("bevestigd", "1");
    auto gedaan = bulk(ja);
    EXPECT_EQ(gedaan.headers.Get("Location"),
              "/?aantal=10&blijven=0&filter=wacht&melders=0&melding=bulk&overgeslagen=0");
    for (const auto& t : tickets) EXPECT_FALSE(vers(t).Verwijderd.empty());

    // The waiting tickets are all in the trash by now, so the filter finds nothing and the page
    // offers only the way back.
    auto leeg = bulk(V({{"actie", "wacht"}, {"bereik", "filter"}, {"filter", "wacht"}}));
    ASSERT_EQ(leeg.status, 200);
    EXPECT_THAT(leeg.body, Not(HasSubstr("name=\"bevestigd\"")));
    EXPECT_THAT(leeg.body, HasSubstr(web_->talen().T("nl", "algemeen.terug")));
}

// Resolving and closing tell the callers at once only when asked, and never later.
TEST_F(Bulk, CallerMessagesOnlyWhenAskedAndAtOnce) {
    std::vector<std::string> bericht;
    ZetMelderTeams([&](const Server&, std::string_view html, const store::Ticket& t) -> Leeg {
        bericht.push_back(t.Nummer + " " + std::string(html));
        return {};
    });
    ASSERT_TRUE(db_->ZetInstelling("actie_vertraging", "0"));
    ASSERT_TRUE(store::ZetBericht(*db_, "mail", "mail_opgelost", 0, "Opgelost", "Uw melding is opgelost.", true));
    store::NieuwTicket teams;
    teams.Kanaal = "teams";
    // Resolved without the callers' box ticked: the status changes, but nothing is sent and
    // nothing is left waiting to be sent later.
    auto stil = met("in_behandeling", teams);
    auto a = bulk(V({{"actie", "opgelost"}, {"ids", std::to_string(stil.ID)}}));
    EXPECT_THAT(a.headers.Get("Location"), HasSubstr("aantal=1&"));
    EXPECT_EQ(vers(stil).Status, store::TicketStatus::opgelost);
    EXPECT_EQ(web_->vertrager().wachtend(), 0u);
    EXPECT_TRUE(bericht.empty());

    auto een = met("in_behandeling", teams), twee = met("wacht", teams), dicht = met("wacht", teams);
    bulk(V({{"actie", "opgelost"},
            {"melders_bericht", "on"},
            {"ids", std::to_string(een.ID)},
            {"ids", std::to_string(twee.ID)},
            {"ids", std::to_string(stil.ID)}}));
    bulk(V({{"actie", "sluiten"}, {"melders_bericht", "on"}, {"ids", std::to_string(dicht.ID)}}));
    // Two messages come from resolving and one from closing. The ticket resolved earlier is passed
    // by, and verwerk returns before it reaches the message.
    ASSERT_EQ(bericht.size(), 3u);
    EXPECT_THAT(bericht[0], HasSubstr(een.Nummer));
    EXPECT_THAT(bericht[1], HasSubstr(twee.Nummer));
    EXPECT_THAT(bericht[2], HasSubstr(dicht.Nummer));
    EXPECT_EQ(web_->vertrager().wachtend(), 0u);
}

TEST_F(Bulk, TrashKeepsCallersWithOtherTicketsOrFromTheDirectory) {
    // Links the ticket to a caller account of its own, so that the trash move has an account to
    // remove or keep.
    auto melder = [&](std::string_view email) {
        store::NieuwTicket n;
        n.MelderEmail = std::string(email);
        n.MelderNaam = "Melder";
        n.MelderID = store::ZoekOfMaakMelder(*db_, n.MelderNaam, n.MelderEmail).value();
        return n;
    };
    const auto alleen = melder("alleen@klant.nl"), meer = melder("meer@klant.nl"), gids = melder("gids@klant.nl");
    ASSERT_TRUE(db_->Schrijf(
        [&](sqlite::Database& d) { return d.run("UPDATE users SET bron = 'entra' WHERE id = ?", gids.MelderID); }));
    auto a = met("nieuw", alleen), b = met("nieuw", meer), c = met("nieuw", gids);
    met("nieuw", meer);  // stays outside the trash
    auto uit = bulk(V({{"actie", "prullenbak"},
                       {"melders_weg", "on"},
                       {"ids", std::to_string(a.ID)},
                       {"ids", std::to_string(b.ID)},
                       {"ids", std::to_string(c.ID)}}));
    // Of the three callers only the first is removed: the second still has a ticket outside the
    // trash and the third comes from the directory, hence 1 removed and 2 kept.
    EXPECT_EQ(uit.headers.Get("Location"), "/?aantal=3&blijven=2&melders=1&melding=bulk&overgeslagen=0");

    // Without the choice no caller is touched.
    auto d = met("nieuw", melder("ander@klant.nl"));
    auto zonder = bulk(V({{"actie", "prullenbak"}, {"ids", std::to_string(d.ID)}}));
    // This caller has no other ticket and would have been removed had the box been ticked; without
    // it, callers are not even counted as kept.
    EXPECT_EQ(zonder.headers.Get("Location"), "/?aantal=1&blijven=0&melders=0&melding=bulk&overgeslagen=0");
}

TEST_F(Bulk, OnlyAnAdministratorEmptiesTheWholeTrash) {
    auto t = met("nieuw");
    ASSERT_TRUE(store::NaarPrullenbak(*db_, {t.ID}, false));
    auto geweigerd = post("/prullenbak/legen", {}, agent_);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_THAT(geweigerd.body, HasSubstr("Alleen een beheerder kan dit."));
    // A ticket in the trash can still be read by its id, so a successful read here proves that the
    // refused post wiped nothing.
    EXPECT_TRUE(store::HaalID(*db_, t.ID).has_value());

    int64_t id = 0;
    const std::string beheerder = sessie("Bea Beheer", "bea@desk.nl", "beheerder", {}, &id);
    // With the roles set to agent alone the post below still succeeds, so the administrator check
    // does not hang on that list.
    ASSERT_TRUE(store::ZetRollen(*db_, id, {"agent"}));
    auto geleegd = post("/prullenbak/legen", {}, beheerder);
    EXPECT_EQ(geleegd.headers.Get("Location"), "/prullenbak?melding=geleegd&aantal=1");
    EXPECT_FALSE(store::HaalID(*db_, t.ID).has_value());
}

}  // namespace
}  // namespace orvanta::web
