// The settings pages and their save through the whole desk on 127.0.0.1.
#include "web/beheer/instellingen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/backup.h"
#include "store/instellingcatalogus.h"
#include "store/meldingen.h"
#include "store/meldingsregel.h"
#include "store/recht.h"
#include "store/teams.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/beheer/netwerk.h"
#include "web/desk_testhulp.h"
#include "web/render.h"
#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The order is part of the expectation, so a new route has to be entered at its own place in this
// list. Each row asks for Bewaking::agent, which is not the whole check: the tests below get 403
// from these same routes for an agent without the settings right, so that finer refusal comes
// after the route guard.
TEST(InstellingenRoutes, GuardsInTableOrder) {
    EXPECT_EQ(test::routesVan(routesInstellingen),
              (test::RouteLijst{
                  {"GET /instellingen", Bewaking::agent},
                  {"GET /instellingen/{onderwerp}", Bewaking::agent},
                  {"GET /instellingen/soevereiniteit", Bewaking::agent},
                  {"POST /instellingen", Bewaking::agent},
                  {"POST /instellingen/backup", Bewaking::agent},
                  {"POST /instellingen/backup/terugzetten", Bewaking::agent},
                  {"POST /instellingen/backup/terugzetten/intrekken", Bewaking::agent},
                  {"POST /instellingen/sleutel", Bewaking::agent},
              }));
}

// Shared start for the tests that need a running desk: one administrator and one agent who may not
// manage settings. The database, the web object and the data folder (db_, web_, map_) come from
// DeskTest. Tests reach the desk through get and post, mostly with one of the sessions kept here,
// and then read the store directly to see what really changed.
class Instellingen : public test::DeskTest {
  protected:
    // The base SetUp goes first because the sessions and the rights are written to the desk it
    // prepares. The right is taken from the agent role explicitly, so the 403 tests do not depend
    // on what a fresh desk grants to agents.
    void SetUp() override {
        DeskTest::SetUp();
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder");
        agent_ = sessie("Anna Agent", "anna@desk.nl", "agent");
        ASSERT_TRUE(store::ZetRecht(*db_, "agent", "instellingen.beheren", false));
    }

    // A manager with the right to manage settings, but not an administrator.
    std::string geefRecht() {
        // The user starts as an agent and gets the manager role after the session exists. Callers
        // use that session right away and expect the manager's rights, so this relies on roles and
        // rights being read at the request and not fixed at sign-in.
        int64_t id = 0;
        auto c = sessie("Rik Recht", "rik@desk.nl", "agent", {}, &id);
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
        // compile in a function that returns a string.
        EXPECT_TRUE(store::ZetRollen(*db_, id, {"manager"}));
        EXPECT_TRUE(store::ZetRecht(*db_, "manager", "instellingen.beheren", true));
        return c;
    }

    // Session values as sessie returns them; passed as the last argument of get and post they
    // decide who is asking.
    std::string beheerder_, agent_;
};

// Every section of every topic is on the overview (hidden, the source of the search), and
// each topic page shows its own sections.
TEST_F(Instellingen, OverviewHoldsEverySectionAndTopicPagesTheirOwn) {
    // Topic in the address, then the ids of the sections its page must show. A section that moves
    // to another topic has to move here too; the overview check does not notice such a move, the
    // check on the topic page does.
    const std::map<std::string, std::vector<std::string>> secties = {
        {"organisatie", {"organisatie", "mededeling", "talen"}},
        {"tickets", {"nummer", "werktijd", "inkomend", "teams", "categorieen", "locaties"}},
        {"berichten", {"berichten", "standaardantwoorden"}},
        {"meldingen", {"meldingen"}},
        {"mensen", {"opruimen", "rechten"}},
        {"koppelingen", {"api"}},
        {"beveiliging", {"beveiliging", "netwerk"}},
        {"gegevens", {"bewaren", "archief"}},
    };
    // Fetched once and compared with every row below, because this one page has to hold the
    // sections of all the topics together.
    auto overzicht = get("/instellingen", beheerder_);
    ASSERT_EQ(overzicht.status, 200) << overzicht.body;
    EXPECT_EQ(overzicht.headers.Get("Cache-Control"), "no-store");
    EXPECT_THAT(overzicht.body, HasSubstr("id=\"instellingen-zoekvak\""));
    for (const auto& [onderwerp, ids] : secties) {
        EXPECT_THAT(overzicht.body, HasSubstr("href=\"/instellingen/" + onderwerp + "\""));
        auto pagina = get("/instellingen/" + onderwerp, beheerder_);
        ASSERT_EQ(pagina.status, 200) << onderwerp << ": " << pagina.body;
        // This hidden field tells the save which topic page it came from. With "organisatie" in it
        // the redirect goes back to /instellingen/organisatie; without it the answer lands on the
        // overview.
        EXPECT_THAT(pagina.body, HasSubstr("<input type=\"hidden\" name=\"terug\" value=\"" + onderwerp + "\">"));
        // The search box belongs to the overview, which holds the full set of sections to search
        // in; a topic page must not carry it.
        EXPECT_EQ(pagina.body.find("id=\"instellingen-zoekvak\""), std::string::npos) << onderwerp;
        for (const auto& id : ids) {
            EXPECT_THAT(overzicht.body, HasSubstr("id=\"" + id + "\"")) << id;
            EXPECT_THAT(pagina.body, HasSubstr("<details class=\"kaart sectie\" id=\"" + id + "\"")) << onderwerp;
        }
        // The save button sits on every topic page but the integrations.
        if (onderwerp == "meldingen") {
            EXPECT_THAT(pagina.body, HasSubstr("id=\"kanaaltekst\""));
        }
        // Comparing the two booleans checks both directions in one line: the button must be
        // present on the other topics, and must be absent on "koppelingen".
        EXPECT_EQ(pagina.body.find("form=\"instellingenform\"") != std::string::npos, onderwerp != "koppelingen");
    }
}

// The sovereignty address also fits the pattern /instellingen/{onderwerp}. Its own route has to
// win, otherwise it would be handled as a topic name and the jump to the fragment on the overview
// would be lost.
TEST_F(Instellingen, UnknownTopicsAndTheSovereigntyLinkGoToTheOverview) {
    struct Geval {
        std::string pad, naar;
    } gevallen[] = {
        {"/instellingen/onbekend", "/instellingen"},
        {"/instellingen/nergens", "/instellingen"},
        {"/instellingen/soevereiniteit", "/instellingen#soevereiniteit"},
    };
    for (const auto& g : gevallen) {
        auto a = get(g.pad, beheerder_);
        EXPECT_EQ(a.status, 303) << g.pad;
        EXPECT_EQ(a.headers.Get("Location"), g.naar) << g.pad;
    }
}

// Without the right the pages answer 403 and looking at the rights marks nothing; with the
// right (here a manager, not an administrator) the page opens and marks the checklist step.
TEST_F(Instellingen, RightsDecideWhoSeesThePagesAndWhoTicksTheRightsStep) {
    for (const char* pad : {"/instellingen", "/instellingen/mensen", "/instellingen/gegevens"}) {
        auto a = get(pad, agent_);
        EXPECT_EQ(a.status, 403) << pad;
        EXPECT_THAT(a.body, HasSubstr("Je mag de instellingen niet beheren."));
    }
    // This check has to stay before the manager's visit below. The agent has just asked for
    // /instellingen/mensen as well, and the empty value shows that a refused visit leaves the step
    // unticked; after the manager's visit the value is "1".
    EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "rechten_bekeken"), "");
    auto recht = geefRecht();
    auto geopend = get("/instellingen/mensen", recht);
    EXPECT_EQ(geopend.status, 200) << geopend.body.substr(0, 300);
    EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "rechten_bekeken"), "1");
}

// A page that fails while it is made is not sent half: the answer is a 500.
TEST_F(Instellingen, AFailedPageIsNotSentHalf) {
    // A route made for this test asks for a template name that does not exist, so the failure
    // happens inside render. Bewaking::open lets the request below reach it without a session.
    ASSERT_TRUE(web_->route("GET /kapot", Bewaking::open, Baan::verzoek,
                            [this](http::Request&, http::ResponseWriter& w) { render(*web_, w, "bestaat_niet", {}); }));
    auto a = get("/kapot");
    EXPECT_EQ(a.status, 500);
    // The HTML content type must not have been set by the time the page fails, or the browser
    // would treat the error answer as the page.
    EXPECT_THAT(a.headers.Get("Content-Type"), Not(HasSubstr("text/html")));
}

// Terms are stored in minutes and shown in hours. 61 minutes is one hour and one minute and
// becomes 2, while 120 minutes is exactly 2 and must not become 3. Priority 2 has its own terms
// emptied to reach the defaults.
TEST_F(Instellingen, TermsShowWholeHoursRoundedUp) {
    ASSERT_TRUE(db_->ZetInstelling("sla_reactie_1", "61"));
    ASSERT_TRUE(db_->ZetInstelling("sla_oplossing_1", "120"));
    ASSERT_TRUE(db_->ZetInstelling("sla_reactie_2", ""));
    ASSERT_TRUE(db_->ZetInstelling("sla_oplossing_2", ""));
    auto lijst = termijnen(*db_, web_->talen(), "nl");
    // Fatal on purpose, because the lambda below indexes the list without a check. Index 0 holds
    // priority 1 and index 1 holds priority 2.
    ASSERT_EQ(lijst.size(), 3u);
    auto uren = [&](size_t i, const char* veld) { return lijst[i].AsMap().at(veld).AsInt(); };
    EXPECT_EQ(uren(0, "ReactieUren"), 2);
    EXPECT_EQ(uren(0, "OplossingUren"), 2);
    // A missing term of its own takes the general default: 240 and 960 minutes.
    EXPECT_EQ(uren(1, "ReactieUren"), 4);
    EXPECT_EQ(uren(1, "OplossingUren"), 16);
}

// With per-team notifications on, the query's team shows that team's values; with the switch
// off the query is ignored and the general values show.
// Every notification rule and every right has its name and explanation in English; an English
// page shows none of the Dutch ones.
TEST_F(Instellingen, RulesAndRightsSpeakTheReadersLanguage) {
    // The id is filled in by sessie and is needed to set this reader's language; the language
    // belongs to the user, so the Dutch-speaking sessions of the fixture are no use here.
    int64_t id = 0;
    const std::string engels = sessie("Eve English", "eve@desk.nl", "beheerder", {}, &id);
    ASSERT_TRUE(store::ZetTaal(*db_, id, "en"));
    const i18n::Catalogus& talen = web_->talen();
    std::vector<std::pair<std::string, std::string>> teksten;  // key prefix, Dutch name
    const std::vector<store::Meldingsregel> regels = store::Meldingsregels(*db_).value();
    // The rules come from the database and the rights from the catalogue in the code, so a rule or
    // right added later is checked here without touching this test. The key prefix added here also
    // decides below which page is searched.
    for (const store::Meldingsregel& r : regels) teksten.emplace_back("regel." + r.Sleutel, r.Naam);
    for (const store::Recht& r : store::RechtenCatalogus()) teksten.emplace_back("recht." + r.Sleutel, r.Naam);
    const std::string meldingen = get("/instellingen/meldingen", engels).body;
    const std::string mensen = get("/instellingen/mensen", engels).body;
    for (const auto& [sleutel, nederlands] : teksten) {
        const std::string& pagina = sleutel.starts_with("regel.") ? meldingen : mensen;
        for (const char* deel : {".naam", ".uitleg"}) {
            const std::string tekst = talen.T("en", sleutel + deel);
            // A text equal to the Dutch one counts as missing. An English text that happens to be
            // spelled the same as the Dutch would therefore fail here too.
            EXPECT_NE(tekst, talen.T("nl", sleutel + deel)) << sleutel << deel << " has no English text";
            // The page holds the escaped form of a text, so the expected text is escaped the same
            // way; otherwise a text with a quote or an ampersand would not be found.
            EXPECT_THAT(pagina, HasSubstr(tmpl::EscapeHtml(tekst))) << sleutel << deel;
        }
        // The surrounding angle brackets make this match a Dutch name only when it is the whole
        // text of an element. A Dutch word that also occurs inside a longer English sentence does
        // not trip it.
        EXPECT_THAT(pagina, Not(HasSubstr(">" + tmpl::EscapeHtml(nederlands) + "<"))) << sleutel;
    }
}

// The general rule gets 7 days and the team's rule 23, both stored before the first request. The
// number in the days field then tells which of the two the page has read: 7 while the switch is
// off, although the address names the team, and 23 once it is on.
TEST_F(Instellingen, NotificationRulesShowTheChosenTeamOnlyWhilePerTeamIsOn) {
    auto regels = store::Meldingsregels(*db_);
    ASSERT_TRUE(regels.has_value());
    ASSERT_FALSE(regels->empty());
    const store::Meldingsregel& r = regels->front();
    const int64_t teamID = team("Facilitair");
    ASSERT_TRUE(store::ZetMeldingsregel(*db_, r.ID, true, 7, true, true, false, r.Rollen));
    ASSERT_TRUE(store::ZetTeamRegel(*db_, teamID, r.ID, true, 23, true, true, false));
    // The text stops right after the opening quote of the value. Adding the number and a closing
    // quote pins the whole value, so 7 does not match 70.
    const std::string dagen = "name=\"regel_" + std::to_string(r.ID) + "_dagen\" min=\"0\" max=\"60\" value=\"";
    const std::string pad = "/instellingen/meldingen?team=" + std::to_string(teamID);

    EXPECT_THAT(get(pad, beheerder_).body, HasSubstr(dagen + "7\""));
    ASSERT_TRUE(db_->ZetInstelling("meldingen_per_team", "1"));
    auto perTeam = get(pad, beheerder_).body;
    EXPECT_THAT(perTeam, HasSubstr(dagen + "23\""));
    // The form must carry the team on in its action, because the save takes the team from the
    // query; without it the values shown for one team would not be saved for that team.
    EXPECT_THAT(perTeam, HasSubstr("action=\"/instellingen?team=" + std::to_string(teamID) + "\""));
}

// ---- the save

using Instellingen_ = std::map<std::string, std::string>;

// One row of the save table: store `voor`, post `velden` as administrator, then compare `na` and
// the redirect. The rows run against one database and nothing is cleared in between, so a row that
// depends on a starting value has to set it in `voor`.
struct OpslaanGeval {
    std::string naam;
    Instellingen_ voor;  // stored before the post
    // A name may occur more than once. The notifications row posts "vinkjes" three times, each
    // naming a switch the form showed, because a browser sends nothing for an unticked box:
    // rechten_per_team is named but not posted and becomes "0".
    http::Values velden;
    Instellingen_ na;  // expected afterwards; a key absent from `velden` must keep its value
    std::string naar;  // the redirect
};

// One table for the save: a topic stores only what it posts, switches follow their markers,
// numbers outside their range and links of other schemes are ignored, the own network is read
// entry by entry.
TEST_F(Instellingen, TheSaveStoresOnlyWhatATopicPosts) {
    // Worked values for the terms: " 8 " hours is trimmed and stored as 8 x 60 = 480 minutes, 999
    // hours as 59940, and 2 days as 2 x 8 x 60 = 960. In the switches row meldingen_per_team is
    // posted without its marker and stays "0"; melder_volglink stays "0" even with one. The delay
    // of 3600 is stored beside melder_berichten_formulier, while the delay of 5 without that
    // marker leaves 60 in place.
    const OpslaanGeval gevallen[] = {
        {"organisation topic leaves other topics alone",
         {{"werkdag_van", "07:30"}, {"sla_reactie_2", "300"}, {"meldingen_kanaal", "1"}, {"audit_aan", "1"}},
         test::V({{"terug", "organisatie"},
                  {"organisatie_naam", "  Gemeente Testdorp "},
                  {"intern_domeinen", "testdorp.nl\nraad.testdorp.nl"},
                  {"wachtrij_interval", "45"}}),
         {{"organisatie_naam", "Gemeente Testdorp"},
          {"intern_domeinen", "testdorp.nl\nraad.testdorp.nl"},
          {"wachtrij_interval", "45"},
          {"werkdag_van", "07:30"},
          {"sla_reactie_2", "300"},
          {"meldingen_kanaal", "1"},
          {"audit_aan", "1"}},
         "/instellingen/organisatie?melding=opgeslagen"},
        {"switches follow their markers",
         {{"meldingen_kanaal", "0"}, {"rechten_per_team", "1"}, {"meldingen_per_team", "0"}, {"melder_volglink", "0"}},
         test::V({{"terug", "meldingen"},
                  {"vinkjes", "meldingen_kanaal"},
                  {"meldingen_kanaal", "on"},
                  {"vinkjes", "rechten_per_team"},
                  {"meldingen_per_team", "on"},
                  {"vinkjes", "melder_volglink"},
                  {"melder_volglink", "on"}}),
         {{"meldingen_kanaal", "1"}, {"rechten_per_team", "0"}, {"meldingen_per_team", "0"}, {"melder_volglink", "0"}},
         "/instellingen/meldingen?melding=opgeslagen"},
        {"terms in hours and days",
         {{"sla_reactie_2", "240"},
          {"sla_oplossing_1", "240"},
          {"sla_reactie_3", "960"},
          {"sla_oplossing_3", "2400"},
          {"sla_oplossing_standaard", "960"}},
         test::V({{"terug", "tickets"},
                  {"termijn_reactie_uren_2", " 8 "},
                  {"termijn_oplossing_uren_3", "999"},
                  {"sla_reactie_uren", "3"},
                  {"sla_oplossing_dagen", "2"},
                  {"termijn_automatisch", "ja"},
                  {"prioriteit_2", "  "}}),
         {{"sla_reactie_2", "480"},
          {"sla_oplossing_1", "240"},
          {"sla_reactie_3", "960"},
          {"sla_oplossing_3", "59940"},
          {"sla_reactie_standaard", "180"},
          {"sla_oplossing_standaard", "960"},
          {"termijn_automatisch", "0"},
          {"prioriteit_2", ""}},
         "/instellingen/tickets?melding=opgeslagen"},
        {"resolution days count 8 working hours",
         {},
         test::V({{"sla_oplossing_dagen", "2"}}),
         {{"sla_oplossing_standaard", "960"}},
         "/instellingen?melding=opgeslagen"},
        {"caller switches with their marker, delay at its upper bound",
         {{"melder_gesloten_aan", "1"}, {"melder_antwoord_aan", "1"}, {"actie_vertraging", "60"}},
         test::V({{"terug", "berichten"},
                  {"melder_berichten_formulier", "1"},
                  {"melder_nieuw_aan", "on"},
                  {"melder_via_origineel", "on"},
                  {"actie_vertraging", "3600"}}),
         {{"melder_nieuw_aan", "1"},
          {"melder_gesloten_aan", "0"},
          {"melder_antwoord_aan", "0"},
          {"melder_via", "origineel"},
          {"actie_vertraging", "3600"}},
         "/instellingen/berichten?melding=opgeslagen"},
        {"caller switches without their marker stay",
         {{"melder_nieuw_aan", "1"}, {"actie_vertraging", "60"}},
         test::V({{"actie_vertraging", "5"}, {"teams_agent_naam", "voornaam"}}),
         {{"melder_nieuw_aan", "1"}, {"actie_vertraging", "60"}, {"teams_agent_naam", "voornaam"}},
         "/instellingen?melding=opgeslagen"},
        {"unknown display name is ignored",
         {{"teams_agent_naam", "uit"}},
         test::V({{"teams_agent_naam", "Voornaam"}}),
         {{"teams_agent_naam", "uit"}},
         "/instellingen?melding=opgeslagen"},
        {"own network stored in short form",
         {{"eigen_netwerk_fout", "oud"}},
         test::V({{"terug", "organisatie"}, {"eigen_netwerk", "192.168.10.5/24\r\n10.0.5.20"}}),
         {{"eigen_netwerk", "192.168.10.0/24\n10.0.5.20/32"}, {"eigen_netwerk_fout", ""}},
         "/instellingen/organisatie?melding=opgeslagen"},
        {"too wide a network is refused, the rest stored",
         {},
         test::V({{"terug", "organisatie"},
                  {"eigen_netwerk", "192.168.10.5/24, 10.0.0.0/7; 10.0.5.20"},
                  {"organisatie_naam", "Testdorp"}}),
         {{"eigen_netwerk", "192.168.10.0/24\n10.0.5.20/32"},
          {"eigen_netwerk_fout", "10.0.0.0/7"},
          {"organisatie_naam", "Testdorp"}},
         "/instellingen/organisatie?fout=netwerk#eigen-netwerk"},
        {"privacy link over http is stored trimmed",
         {},
         test::V({{"privacy_url", " http://testdorp.nl/p "}}),
         {{"privacy_url", "http://testdorp.nl/p"}},
         "/instellingen?melding=opgeslagen"},
        {"an empty privacy link clears it",
         {{"privacy_url", "https://testdorp.nl/privacy"}},
         test::V({{"privacy_url", ""}}),
         {{"privacy_url", ""}},
         "/instellingen?melding=opgeslagen"},
        {"retention form ticks the checklist step",
         {{"bewaartermijn_gekozen", ""}},
         test::V({{"terug", "gegevens"}, {"bewaartermijn_formulier", "1"}, {"archief_na_jaren", "3"}}),
         {{"bewaartermijn_gekozen", "1"}, {"archief_na_jaren", "3"}},
         "/instellingen/gegevens?melding=opgeslagen"},
        {"an unknown topic returns to the overview",
         {},
         test::V({{"terug", "../agents"}, {"nummer_prefix", "T"}}),
         {{"nummer_prefix", "T"}},
         "/instellingen?melding=opgeslagen"},
    };
    for (const auto& g : gevallen) {
        // These go straight into the store, past the checks of the save. A failure here is fatal,
        // since the comparison afterwards would mean nothing without the starting values.
        for (const auto& [k, v] : g.voor) ASSERT_TRUE(db_->ZetInstelling(k, v)) << g.naam;
        auto a = post("/instellingen", g.velden, beheerder_);
        EXPECT_EQ(a.status, 303) << g.naam;
        // The posted topic is matched against the known ones and not pasted into the address:
        // "../agents" leads to the plain overview. A refused network still gives a redirect, with
        // an error in the query, since the other fields of that post are stored.
        EXPECT_EQ(a.headers.Get("Location"), g.naar) << g.naam;
        for (const auto& [k, v] : g.na) EXPECT_EQ(db_->Instelling(k), v) << g.naam << ": " << k;
    }
}

// A value its setting refuses stops the whole save: the page answers 400 with a line
// naming the field, shows what was typed, and nothing of the post is stored.
TEST_F(Instellingen, TheSaveRefusesWhatTheCatalogueRefuses) {
    // Some rows put a good field next to the refused one, such as "Nieuw" for the name beside 400
    // years, to show that the good one is held back too. The upper bounds of the default terms
    // follow from the conversion to minutes: 166666 x 60 = 9999960 and 20833 x 480 = 9999840, and
    // one unit more would pass ten million in both cases.
    struct Geval {
        http::Values velden;
        std::string melding;
    } gevallen[] = {
        {test::V({{"terug", "gegevens"}, {"archief_na_jaren", "400"}, {"organisatie_naam", "Nieuw"}}),
         "Archiveren na (jaren): kies een getal van 0 tot en met 20."},
        {test::V({{"handmatig_verwijder_dagen", "999999"}, {"nummer_prefix", "Z"}}),
         "Handmatige melders verwijderen na (dagen): kies een getal van 0 tot en met 36500."},
        {test::V({{"sessie_inactief_uren", "twaalf"}}), "Afmelden na inactiviteit (uren): vul een heel getal in."},
        {test::V({{"nummer_datum", "week"}}), "Datum in ticketnummers: kies een van de mogelijkheden."},
        {test::V({{"privacy_url", "javascript:alert(1)"}}),
         "Link naar de privacyverklaring: vul een webadres in dat begint met https:// of http://."},
        {test::V({{"melder_berichten_formulier", "1"}, {"actie_vertraging", "3601"}}),
         "Wachttijd voor berichten aan melders (seconden): kies een getal van 0 tot en met 3600."},
        {test::V({{"mededeling_start", "morgen"}}), "Begin van de mededeling: vul een datum in."},
        // The terms are posted in hours (or working days) and stored in minutes.
        {test::V({{"terug", "tickets"}, {"termijn_reactie_uren_2", "0"}, {"termijn_reactie_uren_1", "5"}}),
         "Reactietermijn prioriteit 2: kies een getal van 1 tot en met 999."},
        {test::V({{"termijn_oplossing_uren_3", "1000"}}),
         "Oplostermijn prioriteit 3: kies een getal van 1 tot en met 999."},
        {test::V({{"termijn_oplossing_uren_1", "12a"}}), "Oplostermijn prioriteit 1: vul een heel getal in."},
        {test::V({{"termijn_reactie_uren_3", ""}}), "Reactietermijn prioriteit 3: vul een heel getal in."},
        {test::V({{"sla_reactie_uren", "2147483647"}}),
         "Standaard reactietermijn: kies een getal van 1 tot en met 166666."},
        {test::V({{"sla_oplossing_dagen", "0"}}), "Standaard oplostermijn: kies een getal van 1 tot en met 20833."},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.melding);
        // Taken anew for each row and compared as a whole after the post, so a write to any other
        // key is caught as well, not just one to the refused field.
        const auto voor = db_->AlleInstellingen();
        auto a = post("/instellingen", g.velden, beheerder_);
        EXPECT_EQ(a.status, 400);
        EXPECT_THAT(a.body, HasSubstr("Er is niets opgeslagen."));
        EXPECT_THAT(a.body, HasSubstr(tmpl::EscapeHtml(g.melding)));
        EXPECT_EQ(db_->AlleInstellingen(), voor);
    }
    // What was typed stays in the form.
    auto a = post("/instellingen",
                  test::V({{"terug", "gegevens"}, {"archief_na_jaren", "400"}, {"prullenbak_legen_dagen", "45"}}),
                  beheerder_);
    // Both the refused 400 and the acceptable 45 must come back: neither was stored, so the page
    // can only get them from the post itself.
    EXPECT_THAT(a.body, HasSubstr("value=\"400\""));
    EXPECT_THAT(a.body, HasSubstr("value=\"45\""));
}

// Every number of the catalogue that the save takes: out of its range, not a number or
// empty, it is refused and nothing is stored.
TEST_F(Instellingen, EveryNumberOutOfRangeIsRefused) {
    // Walks the catalogue, so a number setting added later is tested without a new row here.
    // Settings of another kind and those marked as familie are skipped.
    for (const store::InstellingDef* def : store::Catalogus()) {
        if (def->soort != store::InstellingSoort::getal || def->familie) continue;
        // One below and one above the range, then values around the limits of 32-bit and 64-bit
        // integers, a number in exponent form, an empty value and plain text.
        for (const std::string& waarde :
             {std::to_string(def->min - 1), std::to_string(def->max + 1), std::string("2147483648"),
              std::string("9223372036854775807"), std::string("-9223372036854775808"), std::string("1e308"),
              std::string(""), std::string("abc")}) {
            // Text that does not parse gets min - 1 and so counts as out of range. The next line
            // drops a value that lies within this setting's range after all: 2147483648 is a fair
            // value for a setting whose maximum is higher.
            const int64_t n = text::ParseInt(waarde).value_or(def->min - 1);
            if (n >= def->min && n <= def->max) continue;
            SCOPED_TRACE(std::string(def->sleutel) + " = " + waarde);
            // Read again for each value, because an accepted post for a key outside the form can
            // still change other settings through the marker it carries.
            const auto voor = db_->AlleInstellingen();
            auto a =
                post("/instellingen",
                     test::V({{"melder_berichten_formulier", "1"}, {std::string(def->sleutel), waarde}}), beheerder_);
            // A key that no settings page posts is not stored by the save at all.
            const bool opFormulier = a.status == 400;
            // A 400 means the save knows the field and has refused it. For other answers the text
            // about nothing being stored does not apply, and the check on the key itself below is
            // what remains.
            if (opFormulier) {
                EXPECT_THAT(a.body, HasSubstr("Er is niets opgeslagen."));
            }
            // A key that was not stored before must still read as empty, so the expected value
            // falls back to an empty string instead of failing in at().
            EXPECT_EQ(db_->Instelling(def->sleutel),
                      voor.contains(std::string(def->sleutel)) ? voor.at(std::string(def->sleutel)) : "");
            // The whole comparison holds only for a refused save. The marker in the post turns
            // caller switches that are not ticked to "0", so a post that goes through may rightly
            // change those keys while the tested key stays as it was.
            if (opFormulier) {
                EXPECT_EQ(db_->AlleInstellingen(), voor);
            }
        }
    }
}

// A 20 MB organisation name is refused with its message; the pages keep their size.
TEST_F(Instellingen, AHugeTextIsRefusedAndThePagesStaySmall) {
    // 20u << 20 is 20971520 bytes, far past the 200 characters the setting allows, so the post has
    // to get as far as the check of the field and be answered there.
    auto a = post("/instellingen", test::V({{"organisatie_naam", std::string(20u << 20, 'x')}}), beheerder_);
    EXPECT_EQ(a.status, 400);
    EXPECT_THAT(a.body, HasSubstr("Naam van de organisatie: de tekst mag hoogstens 200 tekens lang zijn."));
    // Other refused values are shown again in the form. Here the answer must stay under 1048576
    // bytes, so the 20 MB text cannot have been returned in full.
    EXPECT_LT(a.body.size(), 1u << 20);
    // The name of a fresh desk, which shows that neither the long text nor a shortened piece of it
    // was stored.
    EXPECT_EQ(db_->Instelling("organisatie_naam"), "Mijn organisatie");
    EXPECT_LT(get("/instellingen", beheerder_).body.size(), 1u << 20);
}

// Refused networks come back into the field after the accepted ones, beside the error.
TEST_F(Instellingen, RefusedNetworksStayInTheField) {
    // One good network, one that is too wide and one that is no network at all, split by a comma
    // and a semicolon, so that both kinds of refusal go through the same path.
    auto a =
        post("/instellingen",
             test::V({{"terug", "organisatie"}, {"eigen_netwerk", "192.168.10.5/24, 10.0.0.0/7; <nep>"}}), beheerder_);
    ASSERT_EQ(a.headers.Get("Location"), "/instellingen/organisatie?fout=netwerk#eigen-netwerk");
    auto pagina = get("/instellingen/organisatie?fout=netwerk", beheerder_).body;
    // The accepted entry stands first in its short form, then on a new line the refused ones
    // joined by a comma, escaped because they are text typed by a user. Opened without the error
    // in its address, the page shows just the accepted entry, as the last check of this part
    // verifies.
    EXPECT_THAT(pagina, HasSubstr(">192.168.10.0/24\n10.0.0.0/7, &lt;nep&gt;</textarea>"));
    EXPECT_THAT(pagina, HasSubstr("role=\"alert\""));
    EXPECT_THAT(get("/instellingen/organisatie", beheerder_).body, HasSubstr(">192.168.10.0/24</textarea>"));

    // Another field of the page refused: both lists come back as typed, and nothing is stored.
    a = post("/instellingen",
             test::V({{"terug", "organisatie"},
                      {"privacy_url", "javascript:alert(1)"},
                      {"intern_domeinen", "voorbeeld.nl\nvoorbeeld.be"},
                      {"eigen_netwerk", "10.9.0.0/16\n172.16.0.1"}}),
             beheerder_);
    // A refused network alone lets the save go on and redirects, but the refused privacy link
    // stops it with 400. That is why the two lists have to come from the post here: no store holds
    // them.
    ASSERT_EQ(a.status, 400);
    EXPECT_THAT(a.body, HasSubstr(">10.9.0.0/16\n172.16.0.1</textarea>"));
    EXPECT_THAT(a.body, HasSubstr(">voorbeeld.nl\nvoorbeeld.be</textarea>"));
    // Still the value of the first post. The networks typed in the second were acceptable in
    // themselves and were held back by the refused link.
    EXPECT_EQ(db_->Instelling("eigen_netwerk"), "192.168.10.0/24");
}

// With per-team notifications on, the rules are stored for the chosen team only.
TEST_F(Instellingen, RulesAreStoredForTheChosenTeamOnly) {
    auto regels = store::Meldingsregels(*db_);
    ASSERT_TRUE(regels.has_value());
    // Two rules are needed: the first is posted, the second is left out of the form to show that
    // it keeps its values.
    ASSERT_GE(regels->size(), 2u);
    // Copies taken before any post, so they keep the starting values that the checks below compare
    // with.
    const store::Meldingsregel eerste = (*regels)[0], tweede = (*regels)[1];
    const int64_t teamID = team("Facilitair");
    ASSERT_TRUE(db_->ZetInstelling("meldingen_per_team", "1"));
    const std::string v = "regel_" + std::to_string(eerste.ID);
    auto velden = test::V({{v + "_naam", "1"},
                           {v + "_actief", "on"},
                           {v + "_mail", "on"},
                           {v + "_dagen", "12"},
                           {v + "_rol", "beheerder"}});

    auto a = post("/instellingen?team=" + std::to_string(teamID), velden, beheerder_);
    // Without a "terug" field the answer goes to the overview, but the team stays in the query so
    // the page opens again on the same team.
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=opgeslagen&team=" + std::to_string(teamID));
    // RegelVoor gives the rule as it counts for one team and Regel the general one. Comparing both
    // shows that the 12 days went to the team and did not touch the general rule.
    auto perTeam = store::RegelVoor(*db_, eerste.Sleutel, teamID);
    ASSERT_TRUE(perTeam.has_value());
    EXPECT_EQ(perTeam->Dagen, 12);
    EXPECT_TRUE(perTeam->Mail);
    // The form sent no field for App, and an unticked box arrives as no field at all, so it has to
    // be stored as off.
    EXPECT_FALSE(perTeam->App);
    auto algemeen = store::Regel(*db_, eerste.Sleutel);
    ASSERT_TRUE(algemeen.has_value());
    EXPECT_EQ(algemeen->Dagen, eerste.Dagen);
    EXPECT_EQ(algemeen->Rollen, eerste.Rollen);
    EXPECT_EQ(store::Regel(*db_, tweede.Sleutel).value().Dagen, tweede.Dagen) << "a rule the form did not name";

    // The general rule, days that do not read as a number stored as 0, the ticked roles replacing the defaults.
    ASSERT_TRUE(db_->ZetInstelling("meldingen_per_team", "0"));
    // Replaces the 12 of the first post. The address below still names the team; with the switch
    // off it is the general rule that is written.
    velden.Set(v + "_dagen", "veel");
    EXPECT_EQ(post("/instellingen?team=" + std::to_string(teamID), velden, beheerder_).headers.Get("Location"),
              "/instellingen?melding=opgeslagen&team=" + std::to_string(teamID));
    algemeen = store::Regel(*db_, eerste.Sleutel);
    EXPECT_EQ(algemeen->Dagen, 0);
    EXPECT_EQ(algemeen->Rollen, std::vector<std::string>{"beheerder"});
    // The team's own rule was stored with 12 days above. Reading 0 here means that this stored
    // value is passed over while the switch is off.
    EXPECT_EQ(store::RegelVoor(*db_, eerste.Sleutel, teamID)->Dagen, 0) << "switch off: the general rule counts";
}

// A failed write is reported instead of "saved"; the writes around it still happen.
TEST_F(Instellingen, AFailedWriteSaysSo) {
    // The trigger makes the database itself refuse one key while the other keys can still be
    // written, which gives a failed write in the middle of an otherwise normal save.
    ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) {
        return d.exec(
            "CREATE TRIGGER weiger BEFORE INSERT ON settings WHEN NEW.key = 'organisatie_naam' "
            "BEGIN SELECT RAISE(ABORT, 'schijf vol'); END");
    }));
    auto a =
        post("/instellingen",
             test::V({{"terug", "organisatie"}, {"organisatie_naam", "Nieuw"}, {"werkdagen", "1,2,3"}}), beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen/organisatie?fout=opslaan");
    // The save does not undo its other writes when one fails. After fout=opslaan some fields may
    // therefore be new and others old, and the message must not claim that everything was saved.
    EXPECT_EQ(db_->Instelling("werkdagen"), "1,2,3");
    EXPECT_NE(db_->Instelling("organisatie_naam"), "Nieuw");
    auto pagina = get("/instellingen/organisatie?fout=opslaan", beheerder_);
    EXPECT_THAT(pagina.body, HasSubstr("Opslaan is niet gelukt."));
    EXPECT_THAT(pagina.body, Not(HasSubstr("Opgeslagen.")));
}

// The page being closed to this agent is not enough: the post is sent directly, without opening
// the form first, and has to be refused by the save itself. A known old name makes an unwanted
// write visible.
TEST_F(Instellingen, WithoutTheRightNothingIsStored) {
    ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Oud"));
    auto a = post("/instellingen", test::V({{"organisatie_naam", "Nieuw"}}), agent_);
    EXPECT_EQ(a.status, 403);
    EXPECT_THAT(a.body, HasSubstr("Je mag de instellingen niet beheren."));
    EXPECT_EQ(db_->Instelling("organisatie_naam"), "Oud");
}

// The right a setting declares is what the save checks: the notice is changed only by
// those who may set it, the value the page showed may come back unchanged, and a refused
// field stops the whole save.
TEST_F(Instellingen, EachSettingIsChangedOnlyWithItsRight) {
    ASSERT_TRUE(db_->ZetInstelling("mededeling_tekst", "Oud bericht"));
    ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Oud"));
    const std::string manager = geefRecht();
    // The flag is the notice's own right, given or taken for both the manager and the agent role.
    // The administrator's row passes with it off, and the last row shows that having it does not
    // help someone who lacks the right to manage settings. The expected name tells whether the
    // rest of the post was stored along with the notice.
    const struct Geval {
        std::string naam, sessie;
        bool mededelingRecht;
        std::string mededeling;
        int status;
        std::string naamNa, mededelingNa;
    } gevallen[] = {
        {"administrator", beheerder_, false, "Storing", 303, "Nieuw", "Storing"},
        {"manager without the notice's right", manager, false, "Storing", 403, "Oud", "Oud bericht"},
        {"manager posting the notice unchanged", manager, false, "Oud bericht", 303, "Nieuw", "Oud bericht"},
        {"manager with the notice's right", manager, true, "Storing", 303, "Nieuw", "Storing"},
        {"agent without the settings' right", agent_, true, "Storing", 403, "Oud", "Oud bericht"},
    };
    for (const Geval& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // Both values are put back for each row, because the first row already stores "Nieuw" and
        // "Storing"; without this the refused rows would compare with what an earlier row left
        // behind.
        ASSERT_TRUE(db_->ZetInstelling("mededeling_tekst", "Oud bericht"));
        ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Oud"));
        ASSERT_TRUE(store::ZetRecht(*db_, "manager", "mededeling.instellen", g.mededelingRecht));
        ASSERT_TRUE(store::ZetRecht(*db_, "agent", "mededeling.instellen", g.mededelingRecht));
        auto a =
            post("/instellingen",
                 test::V({{"terug", "organisatie"}, {"organisatie_naam", "Nieuw"}, {"mededeling_tekst", g.mededeling}}),
                 g.sessie);
        EXPECT_EQ(a.status, g.status);
        EXPECT_EQ(db_->Instelling("organisatie_naam"), g.naamNa);
        EXPECT_EQ(db_->Instelling("mededeling_tekst"), g.mededelingNa);
    }
    // The last row of the table left this right switched on for both roles. It is taken away again
    // so that the manager's post below is refused, this time to check the text that names the
    // field.
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "mededeling.instellen", false));
    ASSERT_TRUE(store::ZetRecht(*db_, "agent", "mededeling.instellen", false));
    auto a = post("/instellingen", test::V({{"mededeling_tekst", "Storing"}}), manager);
    EXPECT_EQ(a.status, 403);
    EXPECT_THAT(a.body, HasSubstr("Tekst van de mededeling: je mag deze instelling niet wijzigen."));
    EXPECT_THAT(a.body, HasSubstr("Er is niets opgeslagen."));
}

// ---- backups and the key

// Where the backups go, whether they carry the key, the password, back-up-now and
// restore are an administrator's: the right to manage settings is not enough.
TEST_F(Instellingen, BackupChoicesAreForAdministratorsOnly) {
    const std::string recht = geefRecht();
    // Set to a known "0", so that finding "0" after the refused post shows that the ticked box was
    // not stored.
    ASSERT_TRUE(db_->ZetInstelling("backup_sleutel_mee", "0"));
    const std::string elders = (map_.pad() / "elders").string();
    // The redirect differs by what was refused: the folder and the switches share one error code,
    // and the password has its own.
    struct Geval {
        http::Values velden;
        std::string naar;
    } gevallen[] = {
        {test::V({{"terug", "gegevens"}, {"backup_map", elders}}), "/instellingen/gegevens?fout=backuprecht#bewaren"},
        {test::V({{"backup_vinkjes", "1"}, {"backup_sleutel_mee", "on"}}), "/instellingen?fout=backuprecht#bewaren"},
        {test::V({{"backup_wachtwoord", "een lang wachtwoord"}, {"backup_wachtwoord2", "een lang wachtwoord"}}),
         "/instellingen?fout=backupwachtwoord_recht#bewaren"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(post("/instellingen", g.velden, recht).headers.Get("Location"), g.naar);
    EXPECT_EQ(db_->Instelling("backup_map"), "");
    EXPECT_EQ(db_->Instelling("backup_sleutel_mee"), "0");
    // The password is kept as a secret and not among the plain settings, so it is read through
    // Geheim; empty means that none was stored.
    EXPECT_EQ(db_->Geheim("backup_wachtwoord"), "");
    // The folder as it stands may be posted back unchanged (the field is shown read-only).
    EXPECT_EQ(
        post("/instellingen", test::V({{"backup_map", ""}, {"backup_aantal", "9"}}), recht).headers.Get("Location"),
        "/instellingen?melding=opgeslagen");

    // Cancelling a waiting restore is missing from this list on purpose: a manager with the
    // settings right may do that, as a later test shows.
    for (const char* pad : {"/instellingen/backup", "/instellingen/backup/terugzetten", "/instellingen/sleutel"}) {
        auto a = post(pad, test::V({{"map", elders}}), recht);
        EXPECT_EQ(a.status, 403) << pad;
        EXPECT_THAT(a.body, HasSubstr("Alleen een beheerder kan dit.")) << pad;
    }
    // Looks past the answers at the effects: no backup was made, and the file that announces a
    // restore is not in the data folder.
    EXPECT_TRUE(backup::Lijst(*db_).empty());
    EXPECT_FALSE(std::filesystem::exists(map_.pad() / "herstel.flag"));
}

// The first table is about the password, the rest about the order of the save and the folder.
// Eleven characters are refused and twelve are accepted, and the repeated password has to be
// identical.
TEST_F(Instellingen, BackupPasswordAndFolderChecks) {
    struct Geval {
        std::string naam;
        http::Values velden;
        std::string naar;
        bool versleuteld;
    } gevallen[] = {
        {"11 characters", test::V({{"backup_wachtwoord", "elf tekens!"}, {"backup_wachtwoord2", "elf tekens!"}}),
         "/instellingen?fout=backupwachtwoord_kort#bewaren", false},
        {"differs", test::V({{"backup_wachtwoord", "twaalf tekens"}, {"backup_wachtwoord2", "twaalf tekenz"}}),
         "/instellingen?fout=backupwachtwoord_ongelijk#bewaren", false},
        {"12 characters of two bytes",
         test::V({{"backup_wachtwoord", "éééééééééééé"}, {"backup_wachtwoord2", "éééééééééééé"}}),
         "/instellingen?melding=opgeslagen", true},
        {"switched off", test::V({{"backup_wachtwoord_uit", "on"}}), "/instellingen?melding=opgeslagen", false},
    };
    // The rows build on each other. The third stores a password and the fourth switches it off, so
    // the empty secret at the end shows a removal and not merely that nothing had been set.
    for (const auto& g : gevallen) {
        EXPECT_EQ(post("/instellingen", g.velden, beheerder_).headers.Get("Location"), g.naar) << g.naam;
        EXPECT_EQ(!db_->Geheim("backup_wachtwoord").empty(), g.versleuteld) << g.naam;
    }

    // A refused password keeps what came before it: the plain keys, the folder and the switches;
    // what comes after it (the own network) is not stored.
    ASSERT_TRUE(db_->ZetInstelling("backup_dagelijks", "1"));
    const std::string map = (map_.pad() / "nas").string();
    auto a = post("/instellingen",
                  test::V({{"terug", "gegevens"},
                           {"backup_aantal", "7"},
                           {"backup_map", map},
                           {"backup_vinkjes", "1"},
                           {"backup_wachtwoord", "kort"},
                           {"eigen_netwerk", "10.1.0.0/16"}}),
                  beheerder_);
    // "kort" has four characters. This check answers with a redirect after the earlier writes,
    // unlike a value refused by the catalogue, which gives 400 before anything is stored.
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen/gegevens?fout=backupwachtwoord_kort#bewaren");
    EXPECT_EQ(db_->Instelling("backup_aantal"), "7");
    EXPECT_EQ(db_->Instelling("backup_map"), map);
    EXPECT_EQ(db_->Instelling("backup_dagelijks"), "0");
    EXPECT_EQ(db_->Instelling("eigen_netwerk"), "");

    // A folder that cannot be used is refused with its reason.
    a = post("/instellingen", test::V({{"backup_map", "relatief/pad"}}), beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?fout=backupmap&reden=volledig_pad#bewaren");
    // The folder stored by the previous post stays in use; a refused path does not clear it.
    EXPECT_EQ(db_->Instelling("backup_map"), map);
    EXPECT_THAT(get("/instellingen/gegevens?fout=backupmap&reden=volledig_pad", beheerder_).body,
                HasSubstr("Deze back-upmap is niet te gebruiken: " + std::string(backup::VolledigPadTekst)));
    // A reason the desk does not know is no text of the link's own.
    auto vreemd = get("/instellingen/gegevens?fout=backupmap&reden=Bel+0900-OPLICHTER", beheerder_).body;
    EXPECT_THAT(vreemd, HasSubstr("Deze back-upmap is niet te gebruiken: er ging iets mis"));
    EXPECT_THAT(vreemd, Not(HasSubstr("OPLICHTER")));
}

// Follows the path of a restore: make a backup, take its folder from the list, and ask for that
// folder to be put back. Nothing is replaced within the request; it leaves herstel.flag in the
// data folder for the next start.
TEST_F(Instellingen, BackUpNowAndRestoreRequest) {
    auto a = post("/instellingen/backup", test::V({{"backup_vinkjes", "1"}, {"backup_dagelijks", "on"}}), beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=backup#bewaren");
    auto lijst = backup::Lijst(*db_);
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Backup), "");

    // A folder that is not a known backup is refused with a code in the address. Following the
    // redirect checks that the page turns this code into the readable reason.
    a = post("/instellingen/backup/terugzetten", test::V({{"map", "/bestaat/niet"}}), beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?fout=herstel&reden=onbekend#bewaren");
    EXPECT_THAT(volg(a, beheerder_),
                HasSubstr(std::string("Terugzetten is mislukt: ") + std::string(backup::OnbekendeBackupTekst)));

    // The path comes from the list that the desk itself gives, which is how a valid request names
    // its backup.
    a = post("/instellingen/backup/terugzetten", test::V({{"map", lijst[0].Pad}}), beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=herstel#bewaren");
    EXPECT_TRUE(std::filesystem::exists(map_.pad() / "herstel.flag"));
}

// The restore button asks first, naming the backup; a waiting restore is on
// every page of those who manage the settings until one of them cancels it.
TEST_F(Instellingen, AWaitingRestoreAsksFirstShowsEverywhereAndCanBeCancelled) {
    // Without this switch the cancelling at the end would have no audit entry to count.
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    ASSERT_EQ(post("/instellingen/backup", {}, beheerder_).status, 303);
    const auto lijst = backup::Lijst(*db_);
    ASSERT_EQ(lijst.size(), 1u);
    const std::string& n = lijst[0].Naam;
    // The name of a backup begins with the year, then the month from position 5 and the day from
    // position 8. The three pieces are turned round into day-month-year, the way the pages show
    // it.
    const std::string datum = n.substr(8, 2) + "-" + n.substr(5, 2) + "-" + n.substr(0, 4);
    EXPECT_THAT(get("/instellingen/gegevens", beheerder_).body,
                HasSubstr(" data-bevestig=\"De gegevens van de servicedesk worden bij de volgende start vervangen "
                          "door de back-up van " +
                          datum + "."));

    ASSERT_EQ(post("/instellingen/backup/terugzetten", test::V({{"map", lijst[0].Pad}}), beheerder_).status, 303);
    const std::string wacht = "Bij de volgende start vervangt de back-up van " + datum + " alle gegevens";
    const std::string intrekken = "/instellingen/backup/terugzetten/intrekken";
    // The profile page has nothing to do with backups and stands here for the other pages of the
    // desk: the notice and its cancel form come from the shared frame.
    EXPECT_THAT(get("/profiel", beheerder_).body, HasSubstr("<form method=\"post\" action=\"" + intrekken + "\">"));
    EXPECT_THAT(get("/profiel", beheerder_).body, HasSubstr(wacht));
    // The agent opens the same page at the same moment, so the missing notice is due to the right
    // and not to the state of the restore.
    EXPECT_THAT(get("/profiel", agent_).body, Not(HasSubstr(wacht)));
    // The settings page offers the restart only where the service can restart.
    auto pagina = get("/instellingen/gegevens", beheerder_).body;
    // On the settings page the cancel button uses formaction, since it sits inside a form with
    // another address of its own.
    EXPECT_THAT(pagina, HasSubstr("formaction=\"" + intrekken + "\""));
    EXPECT_THAT(pagina, Not(HasSubstr("formaction=\"/instellingen/herstart\"")));
    EXPECT_THAT(pagina, HasSubstr("Start de servicedesk opnieuw"));
    // Setting a restart service is what makes the button appear. The function given does nothing,
    // so the test process itself is not restarted.
    zetHerstartDienst(*web_, [] {});
    pagina = get("/instellingen/gegevens", beheerder_).body;
    EXPECT_THAT(pagina, HasSubstr("formaction=\"/instellingen/herstart\""));

    EXPECT_EQ(post(intrekken, {}, agent_).status, 403);
    // The refused request of the agent must leave the restore waiting; otherwise the manager's
    // cancel below would have nothing left to cancel.
    EXPECT_TRUE(backup::WachtendHerstel(*db_));
    // A manager may cancel although asking for a restore is kept for administrators.
    auto a = post(intrekken, {}, geefRecht());
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=ingetrokken#bewaren");
    EXPECT_FALSE(std::filesystem::exists(map_.pad() / "herstel.flag"));
    EXPECT_THAT(get("/profiel", beheerder_).body, Not(HasSubstr(wacht)));
    // The entry has to carry the name of the backup in its details, so the audit log shows which
    // restore was called off.
    auto n2 = db_->Schrijf([&](sqlite::Database& d) {
        return d.queryInt("SELECT count(*) FROM audit WHERE op = 'backup.herstel_ingetrokken' AND details = '" + n +
                          "'");
    });
    // A failed query becomes -1, which cannot be mistaken for a count of zero entries.
    EXPECT_EQ(n2.value_or(-1), 1);
}

// On a fresh desk the key box and the backup agree: unticked and no key in the
// backup, then ticked and the key in it.
TEST_F(Instellingen, TheKeyBoxShowsWhatTheBackupCarries) {
    // Sealing a text creates the key file on a fresh desk. Without a key there would be nothing
    // for the backup to carry, and the ticked round below would fail for the wrong reason.
    ASSERT_FALSE(db_->Verzegel("maakt de sleutel").empty());
    // Ends right after the name attribute, so adding ">" matches an unticked box and adding "
    // checked>" a ticked one.
    const std::string vakje = "<input type=\"checkbox\" name=\"backup_sleutel_mee\"";
    auto pagina = get("/instellingen/gegevens", beheerder_);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, HasSubstr(vakje + ">"));
    EXPECT_THAT(pagina.body, HasSubstr("zonder de sleutel"));
    for (bool aan : {false, true}) {
        SCOPED_TRACE(aan);
        // The form as the browser sends it: an unticked box is left out.
        http::Values velden = test::V({{"backup_vinkjes", "1"}});
        if (aan) velden = test::V({{"backup_vinkjes", "1"}, {"backup_sleutel_mee", "on"}});
        ASSERT_EQ(post("/instellingen/backup", velden, beheerder_).headers.Get("Location"),
                  "/instellingen?melding=backup#bewaren");
        const auto lijst = backup::Lijst(*db_);
        // The size is checked in both rounds, the second one too, so that lijst[0] is the backup
        // that was just made and not one left from the unticked round.
        ASSERT_EQ(lijst.size(), 1u);
        // One comparison covers both rounds: the key file must be absent when the box was left out
        // and present when it was ticked.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::path(lijst[0].Pad) / "secret.key"), aan);
        // The page is fetched again to see that the choice sent with the backup button was also
        // stored, and that the box now shows it.
        EXPECT_THAT(get("/instellingen/gegevens", beheerder_).body, HasSubstr(vakje + (aan ? " checked>" : ">")));
    }
}

// An encrypted backup after the key was swapped for another: no backup, and the
// administrator sees why.
TEST_F(Instellingen, AnEncryptedBackupWithAnotherKeyLeavesANotice) {
    // Stored first, while the original key is still in place, so the password is sealed with a key
    // that the next line takes away.
    ASSERT_TRUE(db_->ZetGeheim("backup_wachtwoord", "een lang wachtwoord"));
    // 32 bytes is the length of a real key, so the failure comes from the different content and
    // not from a file of the wrong size. The stream is a temporary and is closed at the end of
    // this statement, so the new key is on disk before the post.
    std::ofstream(map_.pad() / "secret.key", std::ios::binary | std::ios::trunc) << std::string(32, 'a');
    EXPECT_EQ(post("/instellingen/backup", {}, beheerder_).headers.Get("Location"),
              "/instellingen?fout=backup#bewaren");
    EXPECT_TRUE(backup::Lijst(*db_).empty());
    // The reason is kept in the stored state and not just in the redirect, which is how other
    // pages can still report it afterwards.
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Backup), "backup.fout_wachtwoord_onleesbaar");
    EXPECT_THAT(get("/profiel", beheerder_).body, HasSubstr("De laatste back-up is mislukt: het wachtwoord"));
    // The settings pages that show the backups say it once: the frame leaves its notice out,
    // and after the button the section's own line gives way to the answer at its top.
    const std::string reden = "met deze secret.key niet te openen";
    for (const char* pad : {"/instellingen?fout=backup", "/instellingen/gegevens?fout=backup", "/instellingen",
                            "/instellingen/gegevens"}) {
        const std::string body = get(pad, beheerder_).body;
        // Counts how often the reason occurs in the page. Exactly one is required: 0 would mean
        // that the administrator does not learn why, 2 that the frame and the section both say it.
        // The search goes on one position after each hit, so it always ends.
        size_t keer = 0;
        for (size_t at = body.find(reden); at != std::string::npos; at = body.find(reden, at + 1)) ++keer;
        EXPECT_EQ(keer, 1u) << pad;
    }
}

TEST_F(Instellingen, TheKeyDownloadIsUncachedAndAudited) {
    // A fresh desk has no key yet, and asking for it must answer 404 instead of making one or
    // sending an empty file.
    EXPECT_EQ(post("/instellingen/sleutel", {}, beheerder_).status, 404);
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    // Storing a secret creates the key file, which is then read from disk to compare with the
    // download byte for byte.
    ASSERT_TRUE(db_->ZetGeheim("backup_wachtwoord", "maakt de sleutel"));
    std::ifstream in(map_.pad() / "secret.key", std::ios::binary);
    const std::string sleutel((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(sleutel.size(), 32u);

    auto a = post("/instellingen/sleutel", {}, beheerder_);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, sleutel);
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/octet-stream");
    EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"orvanta-secret.key\"");
    // The body is the raw key, so the browser must not keep a copy of the answer in its cache.
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
    auto n = db_->Schrijf([](sqlite::Database& d) {
        return d.queryInt(
            "SELECT count(*) FROM audit WHERE op = 'sleutel.gedownload' AND object_soort = 'instellingen'");
    });
    // One entry for the one download that succeeded; -1 would mean that the query itself failed.
    EXPECT_EQ(n.value_or(-1), 1);
}

}  // namespace
}  // namespace orvanta::web
