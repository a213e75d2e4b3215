// The directory import page: the rules, the schedule, the permission lines, the manual
// marks, and the routes with their guards. The directory itself is not reachable here
// (graph_basis points at a closed port); its reads are tested against the Microsoft fake.
#include "web/koppelingen/entraimport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "knowledge/testsite.h"

#include "msbeheer/functies.h"
#include "store/entra.h"
#include "store/gebruikers.h"
#include "store/kalender.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using test::V;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts with an administrator's session and a directory address on which requests fail
// at once. A test that needs Microsoft to answer has to put its own address in graph_basis first.
class Import : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so its failure is
        // caught here, before sessie and db_ are used.
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@desk.nl", "beheerder");
        ASSERT_TRUE(db_->ZetInstelling("graph_basis", "http://127.0.0.1:1/v1.0"));
    }
    std::vector<store::EntraBron> regels() { return store::LijstEntraBronnen(*db_).value(); }
    // Polls at most 1000 times with 10 ms between, so about 10 seconds, and then fails. ASSERT
    // needs a void function and returns only from this helper: the calling test runs on after a
    // timeout.
    static void wachtOpImport() {
        for (int i = 0; i < 1000 && gebruikersImportBezig(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(gebruikersImportBezig());
    }
    std::string beheer_;
};

// Takes the place of Microsoft's group list. importRegelToevoegen gets it as a function, so the
// tests decide which names it finds and whether the lookup fails.
Uitkomst<std::vector<msgegevens::Groep>> tweeGroepen() {
    return std::vector<msgegevens::Groep>{{"g-1", "Sales"}, {"g-2", "Support"}};
}

// Five calls leave four rules. " g-2 " is trimmed and gets the name Support from the group list,
// so the second call is the same rule again and adds nothing. The value "__eigen" makes the next
// field the value, which gives ICT.
TEST_F(Import, RulesTakeTheOwnValueAndTheGroupNameAndAreKeptOnce) {
    importRegelToevoegen(*db_, {"groep", " g-2 ", "", "", "agent"}, tweeGroepen);
    importRegelToevoegen(*db_, {"groep", "g-2", "", "", "agent"}, tweeGroepen);
    importRegelToevoegen(*db_, {"afdeling", "__eigen", " ICT ", " ", "melder"}, tweeGroepen);
    importRegelToevoegen(*db_, {"kantoor", "", "Delft", "", "melder"}, tweeGroepen);
    // The group lookup fails here. The rule is kept all the same, with an empty name.
    importRegelToevoegen(*db_, {"groep", "g-9", "", "", "melder"},
                         [] { return Uitkomst<std::vector<msgegevens::Groep>>(std::unexpected(Fout("weg"))); });
    auto r = regels();
    ASSERT_EQ(r.size(), 4u);
    std::vector<std::string> tekst;
    for (const auto& b : r) tekst.push_back(b.Soort + "|" + b.Waarde + "|" + b.Naam + "|" + b.Rol);
    // The list does not follow the order of the calls: Delft was added after ICT and comes before
    // it.
    EXPECT_THAT(tekst, ElementsAre("groep|g-2|Support|agent", "kantoor|Delft||melder", "afdeling|ICT||melder",
                                   "groep|g-9||melder"));
}

// Two days become 48 hours, and 14:07 in Amsterdam on 5 March is winter time, one hour ahead of
// UTC, so 13:07Z is stored. A negative, empty or unreadable interval becomes 0. A blank start
// means now, while a start that cannot be read ("onzin") leaves the stored one as it was.
TEST_F(Import, ScheduleInHoursOrDays) {
    ASSERT_TRUE(db_->ZetInstelling("tijdzone", "Europe/Amsterdam"));
    const std::string eerder = "2026-01-01T00:00:00.000Z";
    struct Geval {
        std::string interval, eenheid, start;
        std::string uren, begin;  // expected; begin "nu" is the store's time
    } gevallen[] = {
        {"2", "dagen", "2026-03-05T14:07", "48", "2026-03-05T13:07:00.000Z"},
        {"-3", "uren", "", "0", "nu"},
        {"", "uren", "onzin", "0", eerder},
        {"zes", "dagen", " ", "0", "nu"},
        {" 5 ", "uren", "", "5", "nu"},
    };
    for (const auto& g : gevallen) {
        // Put back before each case, so that a start left alone shows as `eerder` and not as the
        // value of the case before it.
        ASSERT_TRUE(db_->ZetInstelling("entra_start", eerder));
        // The clock is read before and after the save, as the exact moment stored cannot be known;
        // the stored start must lie between the two.
        const std::string voor = db_->Nu();
        ASSERT_TRUE(importSchemaBewaren(*db_, g.interval, g.eenheid, g.start, store::Tijdzone(*db_)).has_value());
        const std::string na = db_->Nu();
        EXPECT_EQ(db_->Instelling("entra_interval_uren"), g.uren) << g.interval << g.eenheid;
        const std::string begin = db_->Instelling("entra_start");
        if (g.begin == "nu") {
            // The store's time while the schedule was saved (stored times sort as text).
            EXPECT_TRUE(voor <= begin && begin <= na) << voor << " " << begin << " " << na;
        } else {
            EXPECT_EQ(begin, g.begin) << g.start;
        }
    }
}

// Hours beyond the setting's largest number are refused whole, also where days times 24
// would not fit in 64 bits; the page then says so instead of "saved".
TEST_F(Import, AnIntervalTooLargeIsRefusedAndNothingIsStored) {
    const std::string eerder = "2026-01-01T00:00:00.000Z";
    ASSERT_TRUE(db_->ZetInstelling("entra_start", eerder));
    // 89478485 days are 2147483640 hours, just under the 32-bit limit of 2147483647. One day more
    // gives 2147483664 and is the first refused case below.
    ASSERT_TRUE(importSchemaBewaren(*db_, "89478485", "dagen", "", store::Tijdzone(*db_)).has_value());
    EXPECT_EQ(db_->Instelling("entra_interval_uren"), "2147483640") << "the largest whole number of days";
    // The accepted save above had a blank start and so moved entra_start to now. It is set back,
    // so that the loop can see that a refusal leaves it alone.
    ASSERT_TRUE(db_->ZetInstelling("entra_start", eerder));
    // 384307168202282326 days is the smallest number whose hours no longer fit: times 24 it is
    // 9223372036854775824, which is 17 above the largest signed 64-bit value. The last two do not
    // fit even before the multiplication. They must be refused as too large and not be taken for
    // unreadable text, which is stored as 0.
    const struct {
        std::string interval, eenheid;
    } gevallen[] = {
        {"89478486", "dagen"},
        {"2147483648", "uren"},
        {"384307168202282326", "dagen"},  // times 24 beyond 64 bits
        {"99999999999999999999", "uren"},
        {"+99999999999999999999", "dagen"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.interval + " " + g.eenheid);
        auto b = importSchemaBewaren(*db_, g.interval, g.eenheid, "", store::Tijdzone(*db_));
        ASSERT_FALSE(b.has_value());
        EXPECT_TRUE(b.error().is(FoutSoort::ongeldig));
        // Both settings are checked, as a refusal must leave the interval and the start as they
        // were.
        EXPECT_EQ(db_->Instelling("entra_interval_uren"), "2147483640");
        EXPECT_EQ(db_->Instelling("entra_start"), eerder);
    }

    // The same refusal through the form: the route turns it into the notice intervalfout, and the
    // page must show that sentence instead of the one for a saved schedule.
    auto a = post("/koppelingen/import/interval", V({{"interval", "89478486"}, {"eenheid", "dagen"}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/import?melding=intervalfout");
    const std::string pagina = get("/koppelingen/import?melding=intervalfout", beheer_).body;
    EXPECT_THAT(pagina, HasSubstr("Het schema is niet opgeslagen: het interval is te groot."));
    EXPECT_THAT(pagina, Not(HasSubstr("Schema opgeslagen.")));
}

// The check's lines say their verdict in the reader's language: a refusal by its kind and
// status, never Graph's own words.
TEST_F(Import, PermissionLinesInTheReadersLanguage) {
    // An empty value is a permission that works; the second carries an error with a status and a
    // raw text that must not reach the page.
    const std::vector<msgegevens::Recht> rechten = {
        {"aangemeld", "User.Read", {}},
        {"chats", "Chat.ReadWrite", std::unexpected(Fout("Graph geeft 409: {\"error\":{}}", FoutSoort::extern_, 409))},
    };
    // Stored in the record where the page looks for the last check, so there are lines to show
    // without running a check.
    ASSERT_TRUE(msbeheer::BewaarUitslagen(*db_, store::toestand::EntraRechten, rechtenUitslagen(rechten)));
    int64_t bea = 0;
    // The language is set per user, so this session also hands back its user id for ZetTaal below.
    const std::string beheerder = sessie("Bea", "bea@contoso.nl", "beheerder", {}, &bea);
    const struct {
        std::string taal, ok, mislukt;
    } gevallen[] = {
        {"nl", "OK       Aangemeld (User.Read)",
         "MISLUKT  Chats lezen (Chat.ReadWrite) - de dienst weigerde het verzoek met status 409"},
        {"en", "OK       Signed in (User.Read)",
         "FAILED   Read chats (Chat.ReadWrite) - the service refused the request with status 409"},
    };
    for (const auto& g : gevallen) {
        ASSERT_TRUE(store::ZetTaal(*db_, bea, g.taal));
        const std::string pagina = get("/koppelingen/import", beheerder).body;
        // The two lines are matched as one text with a line break between them, which also fixes
        // their order.
        EXPECT_THAT(pagina, HasSubstr(g.ok + "\n" + g.mislukt)) << g.taal;
        EXPECT_THAT(pagina, Not(HasSubstr("Graph geeft"))) << g.taal;
    }
}

// Zero, negative numbers, words and empty texts are dropped; the others keep the order in which
// they were sent, so 12 stays before 7.
TEST_F(Import, OnlyPositiveNumbersAreIds) {
    EXPECT_THAT(gekozenIds({"0", "-1", "x", "12", "", "7"}), ElementsAre(12, 7));
}

// The import waits on Microsoft (for the photos up to many minutes): the request answers at
// once while it runs, and the page shows its outcome.
TEST_F(Import, ImportNowRunsInTheBackgroundAndThePageFollowsIt) {
    // Holds back Microsoft's answer until the test lets go. It is atomic because the test site's
    // handler reads it while the test's own thread sets it.
    std::atomic<bool> los{false};
    knowledge::test::TestSite microsoft([&](const knowledge::test::Vraag&) {
        while (!los) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Once released, Microsoft answers 503, so the import ends in a failure that the page has
        // to report.
        return knowledge::test::antwoord(503, "application/json", "{}");
    });
    // A failed ASSERT leaves the test early. This object is declared after `microsoft` and so is
    // destroyed before it, which frees a handler still in its loop; otherwise that handler would
    // never return.
    struct LosBijEinde {
        std::atomic<bool>& l;
        ~LosBijEinde() { l = true; }
    } losBijEinde{los};
    const std::string adres = "http://127.0.0.1:" + std::to_string(microsoft.poort());
    ASSERT_TRUE(db_->ZetInstelling("graph_login", adres));
    ASSERT_TRUE(db_->ZetInstelling("graph_basis", adres + "/v1.0"));
    ASSERT_TRUE(db_->ZetGeheim("ms_refresh", "token").has_value());
    // One rule is needed: a run without rules ends in import.fout_geen_regels, as the routes test
    // shows.
    ASSERT_TRUE(store::VoegEntraBronToe(*db_, "groep", "g1", "Iedereen", "melder").has_value());

    // Microsoft is still held back at this point, so getting the redirect at all shows that the
    // request does not wait for the import.
    auto a = post("/koppelingen/import/uitvoeren", {}, beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/import?melding=geimporteerd");
    EXPECT_TRUE(gebruikersImportBezig());
    // A second press while it runs starts nothing new.
    EXPECT_EQ(post("/koppelingen/import/uitvoeren", {}, beheer_).status, 303);

    // The page itself asks Microsoft for the group list: it is read once Microsoft answers.
    los = true;
    wachtOpImport();
    const std::string pagina = get("/koppelingen/import?melding=geimporteerd", beheer_).body;
    EXPECT_THAT(pagina, Not(HasSubstr("import-bezig")));
    // The address asks for the notice of a finished import, but the recorded outcome is a failure.
    // The page must show that failure as an alert and leave out the sentence of success.
    EXPECT_NE(store::ToestandFoutCode(*db_, store::toestand::EntraSync), "");
    EXPECT_THAT(pagina, HasSubstr("<div class=\"melding ernstig\" role=\"alert\">"));
    EXPECT_THAT(pagina, Not(HasSubstr("Synchronisatie uitgevoerd")));
}

// Each route is posted twice: the administrator gets a 303 to the expected address, the agent a
// 403. The checks after the loop look at what the administrator's posts left in the store.
TEST_F(Import, EveryRouteAnswersWithItsRedirectAndOnlyForAdministrators) {
    // sessie fills in the id of the user whose manual mark is checked at the end.
    int64_t piet = 0;
    (void)sessie("Piet", "piet@desk.nl", "melder", {}, &piet);
    struct Geval {
        std::string pad;
        http::Values velden;
        std::string naar;
    } gevallen[] = {
        {"/koppelingen/import/bron", {}, "/koppelingen/import?melding=regel"},
        {"/koppelingen/import/bron/5/verwijderen", {}, "/koppelingen/import?melding=regel"},
        {"/koppelingen/import/interval", {}, "/koppelingen/import?melding=interval"},
        {"/koppelingen/import/uitvoeren", {}, "/koppelingen/import?melding=geimporteerd"},
        {"/koppelingen/import/rechten", {}, "/koppelingen/import?melding=rechten"},
        {"/koppelingen/import/handmatig", {}, "/koppelingen/import?voorbeeld=1&melding=handmatig"},
        {"/koppelingen/gebruikers/fotos", {}, "/koppelingen#gebruikers"},
        {"/koppelingen/gebruikers/sync", {}, "/koppelingen#gebruikers"},
    };
    const std::string agent = sessie("Arie", "arie@desk.nl", "agent");
    for (auto& g : gevallen) {
        // Three of the four ids are not valid. They must be skipped without keeping the valid one
        // from being marked.
        if (g.pad.ends_with("handmatig"))
            for (std::string id : {std::string("0"), std::string("-1"), std::string("x"), std::to_string(piet)})
                g.velden.Add("ids", id);
        auto a = post(g.pad, g.velden, beheer_);
        EXPECT_EQ(a.status, 303) << g.pad;
        EXPECT_EQ(a.headers.Get("Location"), g.naar) << g.pad;
        EXPECT_EQ(post(g.pad, g.velden, agent).status, 403) << g.pad;
    }
    // Some of these routes start an import that runs on in the background; its outcome can be read
    // only once it has ended.
    wachtOpImport();
    // An id that is not a number is a 404, whereas id 5 above, for which there is no rule, still
    // gives the normal redirect.
    EXPECT_EQ(post("/koppelingen/import/bron/x/verwijderen", {}, beheer_).status, 404);
    EXPECT_EQ(get("/koppelingen/import", agent).status, 403);
    EXPECT_TRUE(store::HaalGebruiker(*db_, piet)->Uitgesloten) << "marked by hand";
    // The first case posted an empty rule form, which stored nothing, so the import found no
    // rules.
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::EntraSync), "import.fout_geen_regels");
    EXPECT_THAT(get("/koppelingen/import", beheer_).body,
                HasSubstr("<div class=\"melding ernstig\" role=\"alert\">Er zijn nog geen importregels; voeg eerst "
                          "een groep of afdeling toe.</div>"));
    const auto rechten = msbeheer::LeesUitslagen(*db_, store::toestand::EntraRechten);
    // The check records an outcome for all five permissions even when the sign-in itself, the
    // first of them, failed.
    ASSERT_EQ(rechten.size(), 5u);
    EXPECT_EQ(rechten[0].Deel, "aangemeld");
    EXPECT_FALSE(rechten[0].Gelukt);
    // The photo form was posted without its field, which counts as switched off.
    EXPECT_EQ(db_->Instelling("entra_fotos"), "0");
}

// A page that cannot reach the directory still answers 200, with its rules and a sentence about
// the groups. With the only rule removed, the preview gives the reason why there is nothing to
// show.
TEST_F(Import, PageShowsRulesAndThePreviewError) {
    importRegelToevoegen(*db_, {"afdeling", "Verkoop", "", "", "agent"}, tweeGroepen);
    auto a = get("/koppelingen/import", beheer_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("Verkoop"));
    EXPECT_THAT(a.body, HasSubstr("De groepen konden niet worden opgehaald"));
    // The id comes from a fresh read of the list, which holds just the rule added above.
    ASSERT_TRUE(store::VerwijderEntraBron(*db_, regels()[0].ID).has_value());
    a = get("/koppelingen/import?voorbeeld=1", beheer_);
    ASSERT_EQ(a.status, 200);
    EXPECT_THAT(a.body, HasSubstr("Er zijn nog geen importregels; voeg eerst een groep of afdeling toe."));
}

}  // namespace
}  // namespace orvanta::web
