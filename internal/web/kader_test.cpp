// The small frame services: pick lists, the first-run checklist, the strict
// number reader, the administrator check and the firewall-rule check.
#include "web/kader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"
#include "web/render.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Table test: a row that parses has an empty `fout` and its number in `getal`; a row that must be
// refused has the exact error text in `fout`, and its `getal` is not looked at.
TEST(Kader, AtoiTakesDigitsOnly) {
    struct Geval {
        std::string tekst;
        int64_t getal;
        std::string fout;
    } gevallen[] = {
        {"42", 42, ""},
        {"007", 7, ""},
        {"0", 0, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"", 0, "leeg"},
        {"12a", 0, "geen getal"},
        {"-3", 0, "geen getal"},
        {"+3", 0, "geen getal"},
        {" 42", 0, "geen getal"},
        {"42 ", 0, "geen getal"},
        {"\xd9\xa3", 0, "geen getal"},  // ARABIC-INDIC DIGIT THREE
        {"9223372036854775808", 0, "getal te groot"},
        {"18446744073709551617", 0, "getal te groot"},  // would wrap to 1 in 64 bits
        {"99999999999999999999999", 0, "getal te groot"},
    };
    for (const auto& g : gevallen) {
        auto n = atoi(g.tekst);
        if (g.fout.empty()) {
            // ASSERT ends the test at the first wrong row, so the line below does not read a value
            // out of a failed result.
            ASSERT_TRUE(n.has_value()) << g.tekst;
            EXPECT_EQ(*n, g.getal);
        } else {
            ASSERT_FALSE(n.has_value()) << g.tekst;
            EXPECT_EQ(n.error().tekst(), g.fout) << g.tekst;
        }
    }
}

TEST(Kader, EmptyNull) {
    // Blanks and a tab trim down to nothing and so give the same nullopt as the empty text; " x "
    // has content and comes back as "x".
    EXPECT_EQ(emptyNull("  \t"), std::nullopt);
    EXPECT_EQ(emptyNull(""), std::nullopt);
    EXPECT_EQ(emptyNull(" x "), "x");
}

// Gives the tests two session cookies, one of an administrator and one of an agent. The order in
// SetUp matters: the pick-list test links an asset to user 1 and expects to find it under the name
// Bea Beheer, so she has to be created first.
class KaderTest : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        beheer_ = sessie("Bea Beheer", "bea@voorbeeld.nl", "beheerder");
        agent_ = sessie("Arie Agent", "arie@voorbeeld.nl", "agent");
    }

    // Runs raw SQL as one write. ASSERT in a helper returns from the helper alone: after a failing
    // statement the test is marked failed but carries on with its next line.
    void sql(const std::string& opdracht) {
        auto gedaan = db_->Schrijf([&](sqlite::Database& db) { return db.exec(opdracht); });
        ASSERT_TRUE(gedaan.has_value()) << gedaan.error().tekst();
    }

    // Searches as the agent and checks on each call that the answer is an uncached JSON array
    // closed by a newline. The query is escaped because searches such as "50%" hold a character
    // with a meaning of its own in a URL. Parsing runs without exceptions, so a broken body gives
    // a discarded value and not a throw.
    nlohmann::json kiezer(std::string_view soort, std::string_view q) {
        auto a = get("/kiezer/" + std::string(soort) + "?q=" + http::QueryEscape(q), agent_);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
        EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
        EXPECT_TRUE(a.body.ends_with("]\n")) << a.body;
        return nlohmann::json::parse(a.body, nullptr, false);
    }

    std::string beheer_, agent_;
};

TEST_F(KaderTest, PickListsMatchLiterallyAndKeepTheirOrder) {
    // The rows get the ids 1 to 5 in this order, which the test relies on: 5 is "Oud magazijn",
    // switched off below, and 2 is "Actie 50% korting".
    for (auto naam : {"Kantoor 50", "Actie 50% korting", "Hal_1", "Hal 12", "Oud magazijn"})
        ASSERT_TRUE(store::MaakLocatie(*db_, naam).has_value());
    ASSERT_TRUE(store::ZetLocatieActief(*db_, 5, false).has_value());
    // Reduces the hits to their names, so that one comparison checks both which rows came back and
    // in what order.
    auto namen = [](const nlohmann::json& j) {
        std::vector<std::string> uit;
        for (const auto& t : j) uit.push_back(t["naam"]);
        return uit;
    };
    using L = std::vector<std::string>;
    // As an SQL wildcard the % would also let "Kantoor 50" through, and the _ of the next search
    // would match the space in "Hal 12". One hit each shows that both are taken literally, while
    // HAL against Hal shows that case is ignored.
    EXPECT_EQ(namen(kiezer("locaties", "50%")), L{"Actie 50% korting"});
    EXPECT_EQ(namen(kiezer("locaties", "HAL_")), L{"Hal_1"});
    // The list's own order first, then the name.
    sql("UPDATE locations SET volgorde = CASE naam WHEN 'Hal 12' THEN 1 ELSE 2 END");
    // "Hal 12" has volgorde 1 and leads; the others share 2 and follow by name. An empty search
    // returns every active row, so the switched-off "Oud magazijn" is absent.
    EXPECT_EQ(namen(kiezer("locaties", "")), (L{"Hal 12", "Actie 50% korting", "Hal_1", "Kantoor 50"}));
    EXPECT_EQ(kiezer("locaties", "50")[0], (nlohmann::json{{"id", 2}, {"naam", "Actie 50% korting"}}));  // no "extra"

    // Problems: open ones first, newest first within each group; the status is the extra.
    sql("INSERT INTO problems (id, titel, status) VALUES (1, 'Printer oud', 'opgelost'), "
        "(2, 'Printer traag', 'open'), (3, 'Printer stuk', 'bekend'), (4, 'Mail', 'open')");
    auto problemen = kiezer("problemen", " PRINTER ");
    // Status "bekend" counts as open here: problem 3 comes before 2 because it is newer, and the
    // solved problem 1 closes the list although its id is the lowest. "Mail" does not match.
    EXPECT_EQ(namen(problemen), (L{"Printer stuk", "Printer traag", "Printer oud"}));
    EXPECT_EQ(problemen[0]["extra"], "bekend");

    // Assets: at most 15 by name; matched on name, serial, model or owner; inactive ones left out.
    for (int i = 20; i >= 1; --i)
        sql("INSERT INTO assets (naam, serienummer) VALUES ('Laptop " + std::string(i < 10 ? "0" : "") +
            std::to_string(i) + "', 'SN" + std::to_string(i) + "')");
    // The laptops went in from 20 down to 1, so insertion order would put "Laptop 20" first. The
    // zero padding makes name order equal to number order, and the limit of 15 then cuts off 16 to
    // 20.
    auto laptops = kiezer("inventaris", "laptop");
    ASSERT_EQ(laptops.size(), 15u);
    EXPECT_EQ(laptops[0]["naam"], "Laptop 01");
    EXPECT_EQ(laptops[14]["naam"], "Laptop 15");
    EXPECT_EQ(laptops[0]["extra"], "SN1");
    sql("INSERT INTO assets (naam, model, eigenaar, actief) VALUES ('Scherm', 'Dell P2419', 'Kees', 1), "
        "('Oud scherm', 'Dell', 'Kees', 0)");
    sql("INSERT INTO assets (naam, eigenaar, eigenaar_id) VALUES ('Telefoon', 'vrije tekst', 1)");
    // Id 21 follows the twenty laptops. The extra joins model and owner with a space and skips the
    // missing serial number; "Oud scherm" has the same owner but is inactive.
    EXPECT_EQ(kiezer("inventaris", "kees"),
              (nlohmann::json::parse(R"([{"id":21,"naam":"Scherm","extra":"Dell P2419 Kees"}])")));
    EXPECT_EQ(namen(kiezer("inventaris", "bea beheer")), L{"Telefoon"});  // the linked user's name wins
    // Once an asset is linked to a user, its free owner text no longer counts for the search.
    EXPECT_EQ(namen(kiezer("inventaris", "vrije")), L{});

    auto onbekend = get("/kiezer/gebruikers?q=a", agent_);
    EXPECT_EQ(onbekend.status, 404);
    EXPECT_EQ(onbekend.body, "404 page not found\n");
}

TEST_F(KaderTest, ChecklistStepsUntilAllAreDone) {
    // The hook reads this variable by reference, so assigning to it later in the test changes what
    // the next firewall check sees.
    platform::FirewallState firewall = platform::FirewallState::closed;
    zetFirewallHaken(*web_, test::firewallIn([&] { return firewall; }));
    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "startlijst", "0"));
    EXPECT_EQ(startlijst(*web_, "nl"), std::nullopt);

    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "startlijst", "1"));
    // With this name the first step stays open, as the check on its `Klaar` shows; a real name,
    // set further down, closes it.
    ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Mijn organisatie"));
    auto lijst = startlijst(*web_, "en");
    ASSERT_TRUE(lijst.has_value());
    ASSERT_EQ(lijst->size(), 8u);
    EXPECT_EQ((*lijst)[0].Tekst, "Enter the name of your organisation");
    EXPECT_EQ((*lijst)[0].Link, "/instellingen#organisatie");
    EXPECT_FALSE((*lijst)[0].Klaar);
    EXPECT_EQ((*lijst)[6].Link, "/instellingen/mensen#rechten");
    EXPECT_EQ((*lijst)[7].Tekst, "Choose the language of messages to callers and staff");
    EXPECT_EQ((*lijst)[7].Link, "/instellingen#talen");
    // The fixture's administrator and single agent do not close the staff step yet; the second
    // agent created below does.
    for (const auto& stap : *lijst) EXPECT_FALSE(stap.Klaar) << stap.Tekst;  // two staff members are needed

    // From here seven changes close seven steps, in another order than the list shows them. The
    // firewall, at index 1, is the one left open.
    ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", " Gemeente Testdorp "));
    ASSERT_TRUE(db_->ZetInstelling("bewaartermijn_gekozen", "1"));
    ASSERT_TRUE(db_->ZetInstelling("privacy_url", "https://voorbeeld.nl/privacy"));
    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "rechten_bekeken", "1"));
    ASSERT_TRUE(db_->ZetInstelling("melding_taal", "nl"));
    sql("INSERT INTO mail_accounts (adres) VALUES ('servicedesk@voorbeeld.nl')");
    ASSERT_TRUE(store::MaakGebruiker(*db_, "Tweede Agent", "tweede@voorbeeld.nl", "agent", "").has_value());
    lijst = startlijst(*web_, "nl");
    ASSERT_TRUE(lijst.has_value());
    std::vector<bool> klaar;
    for (const auto& stap : *lijst) klaar.push_back(stap.Klaar);
    EXPECT_EQ(klaar, (std::vector<bool>{true, false, true, true, true, true, true, true}));
    EXPECT_EQ((*lijst)[1].Tekst, "Open de servicedesk in de firewall");
    // Looking at an unfinished list must leave the setting alone; the switch to "0" belongs to the
    // look that finds all eight steps done.
    EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "startlijst"), "1");

    // The last open step done: the next look switches the list off for good.
    // Not known is not ticked.
    firewall = platform::FirewallState::unknown;
    EXPECT_FALSE(startlijst(*web_, "nl").value().at(1).Klaar);
    firewall = platform::FirewallState::open;
    // This call does the writing: it finds the last step closed, stores "0" and returns no list.
    EXPECT_EQ(startlijst(*web_, "nl"), std::nullopt);
    EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "startlijst"), "0");
    firewall = platform::FirewallState::closed;
    // The firewall step is open again, yet the stored "0" wins and the checklist stays away.
    EXPECT_EQ(startlijst(*web_, "nl"), std::nullopt);
}

TEST_F(KaderTest, ChecklistBlockRendersTheProgress) {
    zetFirewallHaken(*web_, test::firewallIn([] { return platform::FirewallState::closed; }));
    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "startlijst", "1"));
    ASSERT_TRUE(db_->ZetInstelling("bewaartermijn_gekozen", "1"));
    // Together with the retention choice above this makes two closed steps, the 2 in both the
    // sentence and the progress bar.
    ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Gemeente Testdorp"));
    tmpl::Map data{{"Taal", "nl"}, {"Lijst", startlijstData(*web_, "nl")}, {"Terug", "overzicht"}};
    http::RecordingWriter w;
    renderDeel(*web_, w, "startlijst", data);
    EXPECT_THAT(w.body, HasSubstr("2 van de 8 stappen klaar"));
    EXPECT_THAT(w.body, HasSubstr("<progress class=\"voortgang\" max=\"8\" value=\"2\">"));
    EXPECT_THAT(w.body, HasSubstr("<li class=\"klaar\">"));
    EXPECT_THAT(w.body, HasSubstr("name=\"terug\" value=\"overzicht\""));

    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "startlijst", "0"));
    http::RecordingWriter leeg;
    renderDeel(*web_, leeg, "startlijst",
               tmpl::Map{{"Taal", "nl"}, {"Lijst", startlijstData(*web_, "nl")}, {"Terug", "overzicht"}});
    // A null list must leave out the whole section, not draw an empty one.
    EXPECT_THAT(leeg.body, Not(HasSubstr("<section")));
}

TEST_F(KaderTest, HidingTheChecklistNeedsTheSettingsRight) {
    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "startlijst", "1"));
    auto geweigerd = post("/instellingen/startlijst/weg", {}, agent_);
    EXPECT_EQ(geweigerd.status, 403);
    EXPECT_EQ(geweigerd.body, "Je mag de instellingen niet beheren.\n");
    // The refusal has to come before the write, so the checklist is still on after the agent's
    // attempt.
    EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "startlijst"), "1");

    http::Values overzicht;
    overzicht.Set("terug", "overzicht");
    auto a = post("/instellingen/startlijst/weg", overzicht, beheer_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/");
    EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "startlijst"), "0");
    // Hiding a list that is already hidden still succeeds, and without "terug" the browser goes to
    // the settings page.
    EXPECT_EQ(post("/instellingen/startlijst/weg", {}, beheer_).headers.Get("Location"), "/instellingen");
}

TEST_F(KaderTest, OnlyAnAdministratorPasses) {
    int64_t id = 0;
    std::string extra = sessie("Mia Manager", "mia@voorbeeld.nl", "agent", {}, &id);
    // The role is added after the session was made, and the same cookie must pass: the check goes
    // by the roles at the time of the request. Mia's base role stays agent, which covers the
    // extra-role path.
    ASSERT_TRUE(store::voegRolToe(*db_, id, "beheerder").has_value());
    struct Geval {
        std::string cookie;
        bool mag;
    } gevallen[] = {{beheer_, true}, {extra, true}, {agent_, false}};
    for (const auto& g : gevallen) {
        auto r = http::Request::Make("GET", "/x", "");
        ASSERT_TRUE(r.has_value());
        // The function is called directly, without the router, so the cookie is all it has to find
        // the user by.
        r->headers.Set("Cookie", g.cookie);
        http::RecordingWriter w;
        EXPECT_EQ(alleenBeheerder(*web_, w, *r), g.mag) << g.cookie;
        // Status 0 means that nothing was written. A check that passes must leave the response
        // untouched, because the handler behind it still has to answer.
        EXPECT_EQ(w.status, g.mag ? 0 : 403);
        EXPECT_EQ(w.body, g.mag ? "" : "Alleen een beheerder kan dit.\n");
    }
}

}  // namespace
}  // namespace orvanta::web
