#include "web/tickets/rapportplanning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notify/rapport.h"
#include "store/event.h"
#include "store/postrij.h"
#include "store/rapportplanning.h"
#include "store/teams.h"
#include "web/desk_testhulp.h"
#include "web/nepsmtp_testhulp.h"

namespace orvanta::web::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class RapportPlanningPagina : public DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        noord = team("Noord");
        beheerder = sessie("Beheer", "beheer@x.test", "beheerder");
        int64_t managerID = 0;
        manager = sessie("Mira", "mira@x.test", "agent", {noord}, &managerID);
        ASSERT_TRUE(store::ZetRollen(*db_, managerID, {"manager"}));
        agent = sessie("Arie", "arie@x.test", "agent", {noord});
    }
    std::vector<store::RapportPlanning> planningen() {
        auto l = store::LijstRapportPlanning(*db_);
        EXPECT_TRUE(l.has_value());
        return l.value_or(std::vector<store::RapportPlanning>{});
    }
    int64_t planning(std::string ontvangers) {
        store::RapportPlanning p;
        p.Naam = "Dagrapport";
        p.Frequentie = "dag";
        p.Tijd = "07:00";
        p.Ontvangers = std::move(ontvangers);
        return store::BewaarRapportPlanning(*db_, p).value();
    }

    int64_t noord = 0;
    std::string beheerder, manager, agent;
};

TEST_F(RapportPlanningPagina, SavingChecksEveryField) {
    const std::string n = std::to_string(noord);
    struct Geval {
        std::string naam;
        http::Values velden;
        std::string naamUit, frequentie, tijd, ontvangers;
        int64_t dag, team;
    };
    const std::vector<Geval> gevallen = {
        {"as typed",
         V({{"naam", "  Week  "},
            {"frequentie", "week"},
            {"weekdag", "3"},
            {"maanddag", "9"},
            {"tijd", "8:30"},
            {"team", n},
            {"ontvangers", "a@x.nl; b@x.nl,\r\n c@x.nl\td@x.nl"}}),
         "Week", "week", "8:30", "a@x.nl, b@x.nl, c@x.nl, d@x.nl", 3, noord},
        {"monthly takes the month day",
         V({{"frequentie", "maand"}, {"weekdag", "3"}, {"maanddag", "15"}, {"ontvangers", "a@x.nl"}}),
         "Rapport servicedesk", "maand", "07:00", "a@x.nl", 15, 0},
        {"fallbacks",
         V({{"naam", " "},
            {"frequentie", "jaar"},
            {"weekdag", "drie"},
            {"tijd", "24:00"},
            {"team", "-1"},
            {"ontvangers", "a@x.nl"}}),
         "Rapport servicedesk", "week", "07:00", "a@x.nl", 0, 0},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        auto a = post("/rapportage/planning", g.velden, beheerder);
        ASSERT_EQ(a.status, 303) << a.body;
        EXPECT_EQ(a.headers.Get("Location"), "/rapportage?melding=planning#planning");
        const auto p = planningen();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].Naam, g.naamUit);
        EXPECT_EQ(p[0].Frequentie, g.frequentie);
        EXPECT_EQ(p[0].Tijd, g.tijd);
        EXPECT_EQ(p[0].Ontvangers, g.ontvangers);
        EXPECT_EQ(p[0].Dag, g.dag);
        EXPECT_EQ(p[0].TeamID, g.team);
        ASSERT_TRUE(store::VerwijderRapportPlanning(*db_, p[0].ID));
    }

    // A team that does not exist is refused, not read as every team.
    auto geenTeam = post("/rapportage/planning", V({{"team", "999"}, {"ontvangers", "a@x.nl"}}), beheerder);
    EXPECT_EQ(geenTeam.headers.Get("Location"), "/rapportage?melding=planning_team#planning");
    EXPECT_TRUE(planningen().empty());
    EXPECT_THAT(get("/rapportage?melding=planning_team", beheerder).body, HasSubstr("Dit team bestaat niet."));

    // Without a single address nothing is stored and the page warns.
    auto leeg = post("/rapportage/planning", V({{"ontvangers", " , ;\n"}}), beheerder);
    EXPECT_EQ(leeg.headers.Get("Location"), "/rapportage?melding=planning_leeg#planning");
    EXPECT_TRUE(planningen().empty());
    auto pagina = get("/rapportage?melding=planning_leeg", beheerder);
    EXPECT_THAT(pagina.body, HasSubstr("Vul minstens één e-mailadres in"));
}

// A piece that is no address is never dropped in silence: nothing is saved, and the form comes
// back as typed with the refused pieces named.
TEST_F(RapportPlanningPagina, AnAddressThatIsNoneRefusesTheWholeSchedule) {
    for (std::string ontvangers : {"a@b.nl, fout-adres", "iedereen; teamleiders", "a@b.nl twee@@x.nl"}) {
        auto a = post("/rapportage/planning", V({{"naam", "Maandcijfers"}, {"ontvangers", ontvangers}}), beheerder);
        EXPECT_EQ(a.status, 422) << ontvangers;
        EXPECT_THAT(a.body, HasSubstr("Geen geldig e-mailadres:")) << ontvangers;
        EXPECT_THAT(a.body, HasSubstr(">" + ontvangers + "</textarea>"));
        EXPECT_THAT(a.body, HasSubstr("value=\"Maandcijfers\""));
        EXPECT_THAT(a.body, Not(HasSubstr(web_->talen().T("nl", "planning.bewaard"))));
        EXPECT_TRUE(planningen().empty()) << ontvangers;
    }
    auto a = post("/rapportage/planning", V({{"ontvangers", "a@b.nl, fout-adres; nee"}}), beheerder);
    EXPECT_THAT(a.body, HasSubstr("fout-adres, nee"));
    EXPECT_THAT(a.body, Not(HasSubstr("a@b.nl, fout-adres, nee")));
}

TEST_F(RapportPlanningPagina, OnlyAdministratorsAndManagersWithTheReportRight) {
    const int64_t id = planning("a@x.nl");
    const std::string weg = "/rapportage/planning/" + std::to_string(id) + "/verwijderen";
    const std::string nu = "/rapportage/planning/" + std::to_string(id) + "/nu";

    struct Geval {
        std::string naam, cookie;
        bool mag;
    };
    const std::vector<Geval> gevallen = {{"agent", agent, false}, {"manager", manager, true}};
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        EXPECT_EQ(get("/rapportage", g.cookie).body.find("id=\"planning\"") != std::string::npos, g.mag);
        for (const std::string& pad : {std::string("/rapportage/planning"), nu}) {
            auto a = post(pad, V({{"ontvangers", "b@x.nl"}}), g.cookie);
            EXPECT_EQ(a.status, g.mag ? 303 : 403) << pad;
            if (!g.mag) {
                EXPECT_THAT(a.body, HasSubstr("Je mag geen rapporten inplannen.")) << pad;
            }
        }
    }
    // A manager whose roles lost the report right may not plan either.
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "rapportage.bekijken", false));
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "rapportage.bekijken", false));
    EXPECT_EQ(post(weg, {}, manager).status, 403);
    EXPECT_EQ(planningen().size(), 2u);
    auto b = post(weg, {}, beheerder);  // administrators pass every right
    EXPECT_EQ(b.headers.Get("Location"), "/rapportage#planning");
    EXPECT_EQ(planningen().size(), 1u);
}

TEST_F(RapportPlanningPagina, SendNowReportsItsErrorAndLeavesTheScheduleAlone) {
    const int64_t id = planning("a@x.nl, b@x.nl");
    ASSERT_TRUE(store::ZetRapportVerstuurd(*db_, id, ""));
    const std::string laatst = planningen().at(0).LaatstOp;

    // No mail route is set up: both addresses fail. The address carries a reference, never the text.
    auto a = post("/rapportage/planning/" + std::to_string(id) + "/nu", {}, beheerder);
    ASSERT_EQ(a.status, 303) << a.body;
    const std::string naar(a.headers.Get("Location"));
    const std::string voor = "/rapportage?melding=planning_fout&fout=";
    ASSERT_TRUE(naar.starts_with(voor) && naar.ends_with("#planning")) << naar;
    EXPECT_EQ(naar.find("x.nl"), std::string::npos) << naar;

    EXPECT_EQ(planningen().at(0).LaatstOp, laatst);
    EXPECT_EQ(planningen().at(0).Fout, "");
    EXPECT_EQ(post("/rapportage/planning/999/nu", {}, beheerder).status, 404);
    EXPECT_EQ(post("/rapportage/planning/x/nu", {}, beheerder).status, 404);

    auto pagina = get(naar.substr(0, naar.size() - 9), beheerder);
    EXPECT_THAT(pagina.body,
                HasSubstr("Het is niet gelukt. De mail kon niet worden verstuurd; de reden staat in het logboek."));
    // Shown once, and a made-up text in the address shows nothing.
    EXPECT_THAT(get(naar.substr(0, naar.size() - 9), beheerder).body, Not(HasSubstr("geen mailverzending")));
    EXPECT_THAT(get("/rapportage?melding=planning_fout&fout=Bel+0900", beheerder).body, Not(HasSubstr("Bel 0900")));
}

TEST_F(RapportPlanningPagina, AFailedScheduledSendShowsItsErrorAndTime) {
    const int64_t id = planning("a@x.nl");
    db_->ZetKlok([] { return std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{6}; });
    ASSERT_TRUE(store::ZetRapportVerstuurd(*db_, id, "a@x.nl: <geen verbinding>"));
    ASSERT_TRUE(db_->ZetInstelling("tijdzone", "Europe/Amsterdam"));
    auto pagina = get("/rapportage", beheerder);
    EXPECT_THAT(pagina.body, HasSubstr("Laatst verstuurd: 02-03-2026 07:00 · <span class=\"fout\">a@x.nl: "
                                       "&lt;geen verbinding&gt;</span>"));
    EXPECT_THAT(pagina.body, HasSubstr("Elke dag · 07:00 · a@x.nl"));
    // A failure stored as a code reads in the reader's language; the row above was stored as text.
    ASSERT_TRUE(store::ZetRapportVerstuurd(*db_, id, store::CodeRegel({"team_weg", {}})));
    EXPECT_THAT(get("/rapportage", beheerder).body,
                HasSubstr("<span class=\"fout\">Het team van deze planning bestaat niet meer.</span>"));
    // A stored day out of range shows the day the schedule runs on.
    ASSERT_TRUE(db_->Schrijf(
        [](sqlite::Database& db) { return db.exec("UPDATE rapport_planning SET frequentie = 'week', dag = 9"); }));
    EXPECT_THAT(get("/rapportage", beheerder).body, HasSubstr("Elke week · maandag · 07:00 · a@x.nl"));
    EXPECT_THAT(get("/rapportage?melding=planning_fout&fout=%3Cb%3Ex", beheerder).body, Not(HasSubstr("<b>x")));
}

// The mail worker of these tests tries a failed mail again at once.
class RapportNuVersturen : public RapportPlanningPagina {
  protected:
    void SetUp() override {
        opties_.mailOpnieuw = std::chrono::seconds(0);
        RapportPlanningPagina::SetUp();
        ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpHost, "127.0.0.1"));
        ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpVan, "desk@x.nl"));
    }
    void smtpPoort(int poort) { ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpPoort, std::to_string(poort))); }
    store::MailStand stand(int64_t id) { return store::MailStandVan(*db_, notify::RapportSleutel(id)).value(); }
    // Waits for the worker until no mail of the schedule waits.
    void wachtOpWerker(int64_t id) {
        for (int i = 0; i < 4000 && stand(id).Wacht > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(stand(id).Wacht, 0);
    }
};

// Send now answers at once while the mail server hangs: the mails wait in the desk's queue,
// the page says they are on their way, and the worker delivers them once a server takes them.
TEST_F(RapportNuVersturen, AnswersAtOnceAndTheWorkerDeliversLater) {
    auto hangt = std::make_unique<NepSmtp>(NepSmtp::Gedrag::hangen);
    smtpPoort(hangt->poort);
    const int64_t id = planning("a@x.nl; b@x.nl");
    auto a = post("/rapportage/planning/" + std::to_string(id) + "/nu", {}, beheerder);
    ASSERT_EQ(a.status, 303) << a.body;
    EXPECT_EQ(a.headers.Get("Location"), "/rapportage?melding=planning_onderweg#planning");
    auto pagina = get("/rapportage?melding=planning_onderweg", beheerder).body;
    EXPECT_THAT(pagina, HasSubstr("Het rapport is onderweg"));
    EXPECT_THAT(pagina, HasSubstr("Nu versturen: 0 verzonden, 2 onderweg, 0 mislukt"));

    // The hanging server goes away (the worker's attempt fails as a dropped connection does)
    // and one that takes mail stands in its place.
    NepSmtp smtp;
    smtpPoort(smtp.poort);
    hangt.reset();
    wachtOpWerker(id);
    EXPECT_EQ(stand(id).Verzonden, 2);
    EXPECT_THAT(smtp.ontvangers(), ::testing::UnorderedElementsAre("a@x.nl", "b@x.nl"));
    EXPECT_THAT(get("/rapportage", beheerder).body, HasSubstr("Nu versturen: 2 verzonden, 0 onderweg, 0 mislukt"));
    // The schedule's own moments are left alone.
    EXPECT_EQ(planningen().at(0).LaatstOp, "");
}

// A server that refuses the connection: after its tries the page says the mails failed and
// why, and the frame carries the administrator's notice.
TEST_F(RapportNuVersturen, ARefusingServerShowsAsAFailure) {
    smtpPoort(NepSmtp::geslotenPoort());
    const int64_t id = planning("a@x.nl");
    auto a = post("/rapportage/planning/" + std::to_string(id) + "/nu", {}, beheerder);
    ASSERT_EQ(a.headers.Get("Location"), "/rapportage?melding=planning_onderweg#planning");
    wachtOpWerker(id);
    EXPECT_EQ(stand(id).Mislukt, 1);
    const std::string pagina = get("/rapportage", beheerder).body;
    EXPECT_THAT(pagina, HasSubstr("Nu versturen: 0 verzonden, 0 onderweg, 1 mislukt · <span class=\"fout\">de "
                                  "server is niet bereikbaar"));
    EXPECT_THAT(pagina, HasSubstr("Een rapportmail kon op"));
}

}  // namespace
}  // namespace orvanta::web::test
