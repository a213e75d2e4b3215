// Mail filters from a ticket through the whole desk on 127.0.0.1: the trial run, the
// filters and the trash choice, the system mark, and the two administration routes.
#include "web/tickets/mailfilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/adressen.h"
#include "store/audit.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "store/tijd.h"
#include "web/desk_testhulp.h"
#include "web/functies.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using test::V;

// Compares the full list of routes with their guards, so adding, dropping or re-guarding a route
// fails here until the list is changed too. The agent guard does not settle who may use the last
// two routes: AdministrationRoutes shows a plain agent refused there with 403.
TEST(MailFilterRoutes, Guards) {
    EXPECT_EQ(test::routesVan(routesMailFilter), (test::RouteLijst{
                                                     {"POST /tickets/{nummer}/mailfilter", Bewaking::ticket},
                                                     {"GET /tickets/{nummer}/mailfilter/proef", Bewaking::ticket},
                                                     {"POST /instellingen/mailfilter/{id}/weg", Bewaking::agent},
                                                     {"POST /gebruikers/{id}/systeemadres", Bewaking::agent},
                                                 }));
}

TEST(GekozenFilters, OneFilterPerTickedBoxNeverBothPatternsInOne) {
    struct Geval {
        http::Values form;
        std::vector<std::pair<std::string, std::string>> filters;  // (sender, subject)
    };
    // Row one trims " *@x.nl " to "*@x.nl" and splits the two patterns over two filters, sender
    // first. Row two gives nothing: "on" is not "1", and the subject has no tick beside it. Row
    // three loses the sender, since two spaces trim to nothing, but keeps the subject filter.
    const std::vector<Geval> gevallen = {
        {V({{"negeer_afzender", "1"}, {"afzender", " *@x.nl "}, {"negeer_onderwerp", "1"}, {"onderwerp", "Alarm*"}}),
         {{"*@x.nl", ""}, {"", "Alarm*"}}},
        {V({{"negeer_afzender", "on"}, {"afzender", "a@x.nl"}, {"onderwerp", "Alarm*"}}), {}},
        {V({{"negeer_afzender", "1"}, {"afzender", "  "}, {"negeer_onderwerp", "1"}, {"onderwerp", "Alarm"}}),
         {{"", "Alarm"}}},
    };
    for (const auto& g : gevallen) {
        // Reduced to pairs of sender and subject, the two fields the form decides. Vector equality
        // also checks the order.
        std::vector<std::pair<std::string, std::string>> echt;
        for (const auto& f : gekozenFilters(g.form)) echt.emplace_back(f.Afzender, f.Onderwerp);
        EXPECT_EQ(echt, g.filters);
    }
}

// Runs against a whole desk with an administrator signed in. The helpers read the outcome back
// from the store, so a test can check what was really saved and not just what the answer said.
class MailFilter : public test::DeskTest {
  protected:
    void SetUp() override {
        // Has to come first: the lines below already use db_ and open a session.
        DeskTest::SetUp();
        // Switched on before anything is done, because several tests read their audit lines back
        // through audit().
        ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
        team_ = store::StandaardTeam(*db_).value();
        // Fills beheerderID_, which the next line needs. The agent role is then given on top,
        // since an administrator without it is redirected away from agent pages, as nieuw_test.cpp
        // shows for "/nieuw".
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder", {}, &beheerderID_);
        ASSERT_TRUE(store::ZetRollen(*db_, beheerderID_, {"agent"}));
    }

    // A melder of 0 makes a ticket that carries an address but no caller account, the case
    // SystemMarkWithHistoryAndAudit needs for its second half.
    store::Ticket nieuw(std::string_view email, std::string_view onderwerp, int64_t team = 0, int64_t melder = 0) {
        store::NieuwTicket n;
        n.MelderEmail = std::string(email);
        n.MelderNaam = "Systeem";
        n.MelderID = melder;
        n.Onderwerp = std::string(onderwerp);
        n.TeamID = team;
        return ticket(n);
    }
    // Moves the creation time back by whole days of 24 hours, counted from the desk's own clock
    // and not the system's, and writes it straight into the row.
    void ouder(const store::Ticket& t, int dagen) {
        const std::string toen = store::TijdTekst(db_->NuMoment() - std::chrono::hours(24 * dagen));
        ASSERT_TRUE(db_->Schrijf(
            [&](sqlite::Database& d) { return d.run("UPDATE tickets SET created_at = ? WHERE id = ?", toen, t.ID); }));
    }
    // A ticket is in the trash when its Verwijderd field is not empty. The ticket must exist, as
    // value() is taken without a check.
    bool weg(const store::Ticket& t) { return !store::HaalID(*db_, t.ID).value().Verwijderd.empty(); }
    std::vector<std::pair<std::string, std::string>> filters() {
        std::vector<std::pair<std::string, std::string>> uit;
        // Kept in a local, because a range-for over value() of a temporary result could leave the
        // loop with a dangling reference.
        const auto lijst = store::LijstMailFilters(*db_).value();
        for (const auto& f : lijst) uit.emplace_back(f.Afzender, f.Onderwerp);
        return uit;
    }
    // Gives each line as "kind id text", with the stored code turned into its Dutch wording, in
    // the order of the store's listing. AdministrationRoutes relies on that order being newest
    // first. At most 100 lines are read.
    std::vector<std::string> audit(std::string_view op) {
        std::vector<std::string> uit;
        const auto regels = store::LijstAudit(*db_, op, 100).value();
        for (const auto& a : regels)
            if (a.Op == op)
                uit.push_back(a.ObjectSoort + " " + std::to_string(a.ObjectID) + " " +
                              codeTekst(web_->talen(), "nl", "audit.detail.", a.Details));
        return uit;
    }
    // The rest may be a sub-path, a query or both, and is added as it stands, so values in it must
    // already be URL-encoded.
    std::string pad(const store::Ticket& t, std::string_view rest) {
        return "/tickets/" + t.Nummer + std::string(rest);
    }

    int64_t team_ = 0;
    std::string beheerder_;
    int64_t beheerderID_ = 0;
};

// A whole-domain sender counts the last 30 days' tickets outside the trash, newest first.
TEST_F(MailFilter, TrialCountsRecentTicketsOutsideTheTrash) {
    // The nine senders are written with "Example.com" while the filter says "example.com", so the
    // match has to ignore case. The markup in the subjects is there to prove the escaping.
    std::vector<store::Ticket> raak;
    for (int i = 0; i < 9; ++i)
        raak.push_back(nieuw("bot" + std::to_string(i) + "@Example.com", "Melding <b>" + std::to_string(i) + "</b>"));
    auto oud = nieuw("oud@example.com", "oud");
    // 31 and 29 days lie on either side of the 30-day limit: the first ticket must drop out,
    // raak[0] must still count.
    ouder(oud, 31);
    ouder(raak[0], 29);
    auto prullenbak = nieuw("weg@example.com", "weg");
    // This sender matches the pattern, so the trash is the one reason it is not counted.
    ASSERT_TRUE(store::NaarPrullenbak(*db_, {prullenbak.ID}, false));
    nieuw("iemand@example.org", "ander domein");

    auto a = get(pad(raak[0], "/mailfilter/proef?negeer_afzender=1&afzender=*%40example.com"), beheerder_);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
    // The heading counts all nine hits, although the list under it stops at six.
    const std::string kop = web_->talen().T("nl", "mailfilter.proef", {{"n", int64_t{9}}});
    std::string verwacht = "<p class=\"text-xs font-medium\">" + kop +
                           "</p><ul class=\"mt-1 space-y-0.5 text-xs text-[var(--color-ink-soft)]\">";
    // Highest id first: tickets 8 down to 3 make the six rows, and 2, 1 and 0 are covered by the
    // closing "…".
    for (int i = 8; i >= 3; --i)
        verwacht += "<li><span class=\"font-mono\">" + raak[i].Nummer + "</span> Melding &lt;b&gt;" +
                    std::to_string(i) + "&lt;/b&gt;</li>";
    // The whole body is compared, so an extra hit, another order or an unescaped subject fails
    // here.
    EXPECT_EQ(a.body, verwacht + "<li>…</li></ul>");

    // One hit takes the one form; no ticked filter answers nothing at all.
    auto een = get(pad(raak[0], "/mailfilter/proef?negeer_onderwerp=1&onderwerp=melding+%3Cb%3E4*"), beheerder_);
    // The decoded pattern "melding <b>4*" fits raak[4] alone, which gives the count of one.
    EXPECT_THAT(een.body, HasSubstr(web_->talen().T("nl", "mailfilter.proef", {{"n", int64_t{1}}})));
    EXPECT_THAT(een.body, HasSubstr(raak[4].Nummer));
    // The sender is filled in but its box is not ticked, so there is no filter and the fragment
    // stays empty with status 200.
    auto niets = get(pad(raak[0], "/mailfilter/proef?afzender=*%40example.com"), beheerder_);
    EXPECT_EQ(niets.status, 200);
    EXPECT_EQ(niets.body, "");
}

TEST_F(MailFilter, SubjectPatternIgnoresCaseAndReplyMarkers) {
    // The pattern "toner*" has no star in front, so it can match only once both "RE:" and "FWD:"
    // are taken off the subject.
    auto t = nieuw("printer@kantoor.nl", "RE: FWD: TONER bijna leeg");
    auto a = get(pad(t, "/mailfilter/proef?negeer_onderwerp=1&onderwerp=toner*"), beheerder_);
    EXPECT_THAT(a.body, HasSubstr(t.Nummer));
}

TEST_F(MailFilter, BothBoxesMakeTwoFilters) {
    auto t = nieuw("alarm@printer.nl", "Toner leeg");
    auto a = post(pad(t, "/mailfilter"),
                  V({{"negeer_afzender", "1"},
                     {"afzender", "*@printer.nl"},
                     {"negeer_onderwerp", "1"},
                     {"onderwerp", "Toner*"},
                     {"prullenbak", "geen"}}),
                  beheerder_);
    EXPECT_EQ(a.status, 303);
    // The message is "mailfilter" when filters were made; the second post below makes none and
    // gets "filter_opgeslagen".
    EXPECT_EQ(a.headers.Get("Location"), pad(t, "?melding=mailfilter"));
    // The subject filter is listed before the sender filter, although the form yields them the
    // other way round.
    EXPECT_THAT(filters(), ElementsAre(std::pair{std::string(), std::string("Toner*")},
                                       std::pair{std::string("*@printer.nl"), std::string()}));
    const auto gemaakt = store::LijstMailFilters(*db_).value();
    EXPECT_EQ(gemaakt[0].UitTicket, t.Nummer);
    // One audit line for each filter, not one for the whole form.
    EXPECT_EQ(audit("mail.filter").size(), 2u);
    EXPECT_FALSE(weg(t));

    // "dit" without a ticked filter moves nothing.
    auto b = post(pad(t, "/mailfilter"), V({{"afzender", "*@printer.nl"}, {"prullenbak", "dit"}}), beheerder_);
    EXPECT_EQ(b.headers.Get("Location"), pad(t, "?melding=filter_opgeslagen"));
    EXPECT_FALSE(weg(t));
    // The second post left its sender box unticked, so the two filters of the first post are still
    // the only ones.
    EXPECT_EQ(filters().size(), 2u);
}

TEST_F(MailFilter, OnlyServiceManagersAndAdministratorsWithACallerAddress) {
    auto t = nieuw("alarm@printer.nl", "Toner leeg");
    const std::string agent = sessie("Anna Agent", "anna@desk.nl", "agent", {team_});
    auto a = post(pad(t, "/mailfilter"), V({{"negeer_afzender", "1"}, {"afzender", "*@printer.nl"}}), agent);
    EXPECT_EQ(a.status, 403);
    // The text is checked beside the status, so it is the missing role that refuses her and not
    // some other 403.
    EXPECT_THAT(a.body, HasSubstr("Alleen een service manager of beheerder kan dit."));
    // The trial run is held to the same rule as the saving, as its fragment shows numbers and
    // subjects of other tickets.
    EXPECT_EQ(get(pad(t, "/mailfilter/proef?negeer_afzender=1&afzender=*"), agent).status, 403);
    // Without a caller address there is nothing to mark or filter on, so even an administrator
    // gets 403.
    auto zonder = nieuw("", "Geen adres");
    EXPECT_EQ(post(pad(zonder, "/mailfilter"), V({{"systeem", "1"}}), beheerder_).status, 403);
    auto onbekend = post("/tickets/T-0/mailfilter", V({{"systeem", "1"}}), beheerder_);
    EXPECT_EQ(onbekend.status, 404);
    EXPECT_THAT(filters(), IsEmpty());
}

// "alle" moves the hits the user may see and may delete; from a moved ticket back to the queue.
TEST_F(MailFilter, AllMovesOnlyWhatTheUserMaySeeAndDelete) {
    // Turns on rights per team, so that the settings for teams a and c below can differ.
    ASSERT_TRUE(db_->ZetInstelling("rechten_per_team", "1"));
    // Three situations for one user: Sam is service manager in a, has no place in b, and is in c
    // without the right to delete.
    const int64_t a = team("Werkplek"), b = team("Gebouw"), c = team("Inkoop");
    int64_t sm = 0;
    const std::string manager = sessie("Sam Manager", "sam@desk.nl", "agent", {a, c}, &sm);
    ASSERT_TRUE(store::ZetTeamLeden(*db_, a, {{sm, "servicemanager"}}));
    // The right is given for the agent role in general and then in team a for both roles. Only
    // team c takes it away again.
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "ticket.verwijderen", true));
    for (std::string_view rol : {"agent", "servicemanager"})
        ASSERT_TRUE(store::ZetTeamRecht(*db_, a, rol, "ticket.verwijderen", true));
    ASSERT_TRUE(store::ZetTeamRecht(*db_, c, "agent", "ticket.verwijderen", false));

    // All four senders match "*@spam.nl", so what Sam may see and delete is all that separates
    // them.
    auto eigen = nieuw("bot@spam.nl", "Aanbieding", a), zelfdeTeam = nieuw("x@spam.nl", "Korting", a),
         anderTeam = nieuw("y@spam.nl", "Korting", b), geenRecht = nieuw("z@spam.nl", "Korting", c);
    auto r = post(pad(eigen, "/mailfilter"),
                  V({{"negeer_afzender", "1"}, {"afzender", "*@spam.nl"}, {"prullenbak", "alle"}}), manager);
    // Two of the four hits moved. The opened ticket is one of them, so the answer goes to the
    // queue with the count.
    EXPECT_EQ(r.headers.Get("Location"), "/?melding=mailfilter&aantal=2");
    EXPECT_TRUE(weg(eigen));
    EXPECT_TRUE(weg(zelfdeTeam));
    EXPECT_FALSE(weg(anderTeam));
    EXPECT_FALSE(weg(geenRecht));
    // The whole move is a single audit line, filed under the ticket the filter was made from, with
    // the number moved.
    EXPECT_THAT(audit("tickets.prullenbak"), ElementsAre("ticket " + std::to_string(eigen.ID) + " mailfilter: 2"));

    // When the opened ticket is not among them, the answer stays on it.
    auto bron = nieuw("mens@klant.nl", "Vraag", a), factuur = nieuw("f@leverancier.nl", "Factuur 12", a);
    // The source has the subject "Vraag", which "factuur*" does not match, so it stays where it is
    // and the redirect can return to it.
    auto s = post(pad(bron, "/mailfilter"),
                  V({{"negeer_onderwerp", "1"}, {"onderwerp", "factuur*"}, {"prullenbak", "alle"}}), manager);
    EXPECT_EQ(s.headers.Get("Location"), pad(bron, "?melding=mailfilter"));
    EXPECT_TRUE(weg(factuur));
    EXPECT_FALSE(weg(bron));
}

TEST_F(MailFilter, SystemMarkWithHistoryAndAudit) {
    const int64_t melder = store::ZoekOfMaakMelder(*db_, "Printer", "printer@kantoor.nl").value();
    // Marked beforehand, because the post below has to switch the mark off.
    ASSERT_TRUE(store::ZetSysteemadres(*db_, melder, true));
    auto t = nieuw("printer@kantoor.nl", "Toner", 0, melder);
    // The form has no "systeem" field, as with an unticked box, and that clears the mark. No
    // filter is asked for either, hence "filter_opgeslagen".
    auto uit = post(pad(t, "/mailfilter"), V({{"prullenbak", "geen"}}), beheerder_);
    EXPECT_EQ(uit.headers.Get("Location"), pad(t, "?melding=filter_opgeslagen"));
    EXPECT_FALSE(store::IsSysteemadres(*db_, "printer@kantoor.nl").value());
    std::vector<std::string> regels;
    const auto events = store::Events(*db_, t.ID).value();
    // The history holds a code with its values, so it is put into Dutch before comparing.
    for (const auto& e : events) regels.push_back(e.Soort + " " + geschiedenisTekst(web_->talen(), "nl", e.Tekst));
    EXPECT_THAT(regels, testing::Contains("systeemadres Bea Beheer: systeemaccount uit: printer@kantoor.nl"));
    EXPECT_THAT(audit("melder.systeemadres"),
                ElementsAre("gebruiker " + std::to_string(melder) + " systeemaccount uit: printer@kantoor.nl"));

    // A ticket without caller account: the account is found or made by address, and marked.
    auto los = nieuw("scanner@kantoor.nl", "Scan klaar");
    post(pad(los, "/mailfilter"), V({{"systeem", "1"}}), beheerder_);
    // Asked in capitals, to show that the address is compared without regard to case.
    EXPECT_TRUE(store::IsSysteemadres(*db_, "SCANNER@kantoor.nl").value());
    // Unchanged: no second line.
    post(pad(los, "/mailfilter"), V({{"systeem", "1"}}), beheerder_);
    // One line for the printer and one for the scanner; the repeated post added none.
    EXPECT_EQ(audit("melder.systeemadres").size(), 2u);
}

TEST_F(MailFilter, AdministrationRoutes) {
    const int64_t id = store::MaakMailFilter(*db_, "*@x.nl", "", "Bea", "T-1").value();
    const std::string agent = sessie("Anna Agent", "anna@desk.nl", "agent", {team_});
    EXPECT_EQ(post("/instellingen/mailfilter/" + std::to_string(id) + "/weg", {}, agent).status, 403);
    // An id that is not a number is answered like an unknown page.
    EXPECT_EQ(post("/instellingen/mailfilter/abc/weg", {}, beheerder_).status, 404);
    auto weg = post("/instellingen/mailfilter/" + std::to_string(id) + "/weg", {}, beheerder_);
    EXPECT_EQ(weg.headers.Get("Location"), "/instellingen/tickets?melding=opgeslagen#inkomend");
    EXPECT_THAT(filters(), IsEmpty());

    const int64_t melder = store::ZoekOfMaakMelder(*db_, "Scan", "scan@x.nl").value();
    EXPECT_EQ(post("/gebruikers/" + std::to_string(melder) + "/systeemadres", V({{"aan", "1"}}), agent).status, 403);
    // With "terug=instellingen" the redirect goes to the settings page; without it, as further
    // down, to the user's own row.
    auto aan = post("/gebruikers/" + std::to_string(melder) + "/systeemadres?terug=instellingen", V({{"aan", "1"}}),
                    beheerder_);
    EXPECT_EQ(aan.headers.Get("Location"), "/instellingen/tickets?melding=opgeslagen#inkomend");
    EXPECT_TRUE(store::IsSysteemadres(*db_, "scan@x.nl").value());
    // Only "1" switches the mark on, so "ja" switches it off.
    auto af = post("/gebruikers/" + std::to_string(melder) + "/systeemadres", V({{"aan", "ja"}}), beheerder_);
    EXPECT_EQ(af.headers.Get("Location"), "/gebruikers?melding=opgeslagen#gebruiker-" + std::to_string(melder));
    EXPECT_FALSE(store::IsSysteemadres(*db_, "scan@x.nl").value());
    // Newest first: the switch-off stands before the switch-on. The agent's refused attempt left
    // no line.
    EXPECT_THAT(audit("melder.systeemadres"), ElementsAre("gebruiker " + std::to_string(melder) + " false",
                                                          "gebruiker " + std::to_string(melder) + " true"));
}

}  // namespace
}  // namespace orvanta::web
