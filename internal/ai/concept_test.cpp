/*
 * Tests the route from model call to stored draft against local HTTP servers with scripted answers
 * and a real test store. The Genereer tests look at both sides: the result the caller gets and the
 * requests the server received. The Concepten tests share one ticket and three users, and read the
 * ai_drafts table directly to see what a success or a refusal leaves behind. The last but one
 * replaces the process-wide resolver and clock of the configuration and puts them back at its end.
 */
#include "ai/concept.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "knowledge/testsite.h"
#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "store/tickets.h"

namespace orvanta::ai {
namespace {

using knowledge::test::antwoord;
using knowledge::test::TestSite;
using knowledge::test::Vraag;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string json(std::string_view body) {
    return antwoord(200, "application/json", body);
}
// The two members leesOllama reads, plus the role; `reden` decides whether an empty text counts as
// an exhausted budget.
std::string ollamaAntwoord(std::string_view inhoud, std::string_view reden) {
    return json(
        nlohmann::json{{"message", {{"role", "assistant"}, {"content", inhoud}}}, {"done_reason", reden}}.dump());
}

// A model server that gives its scripted answers in turn, the last one again when they run out.
class Nepmodel {
  public:
    explicit Nepmodel(std::vector<std::string> script)
        : script_(std::move(script)), site_([this](const Vraag&) {
              // A script of two answers gives numbers 0, 1, 1, 1 and so on. The script must hold
              // at least one answer, because size() - 1 wraps around on an empty one.
              const size_t i = std::min<size_t>(beurt_++, script_.size() - 1);
              return script_[i];
          }) {}
    std::string adres() const { return "http://127.0.0.1:" + std::to_string(site_.poort()); }
    std::vector<Vraag> vragen() { return site_.vragen(); }

  private:
    std::vector<std::string> script_;
    // Atomic because the handler may run on another thread than the test.
    std::atomic<size_t> beurt_{0};
    // Declared last on purpose: the handler uses script_ and beurt_, so the site must start after
    // them and be destroyed before them.
    TestSite site_;
};

Config config(std::string provider, std::string endpoint, bool zonderDenken = true) {
    Config c;
    c.Provider = std::move(provider);
    c.Endpoint = std::move(endpoint);
    c.Model = "denker:8b";
    // Set for both providers, so the local-server test can show that the key stays out of the
    // request while the other test shows that it is sent.
    c.Sleutel = "sk-geheim";
    c.ZonderDenken = zonderDenken;
    return c;
}

// What a request to the local server asked: its budget and whether "think" was in it.
std::string vraagVorm(const Vraag& v) {
    const auto j = nlohmann::json::parse(v.body, nullptr, false);
    if (!j.is_object()) return "onleesbaar";
    // Gives "600 zonder denken" for a request with think set to false and plain "4000" for one
    // without the member. A request without num_predict makes get<int> throw, which fails the
    // test.
    std::string vorm = std::to_string(j["options"]["num_predict"].get<int>());
    if (j.contains("think")) vorm += j["think"].get<bool>() ? " think" : " zonder denken";
    return vorm;
}

// Covers both orders of the ladder, the repeat without "think", and the answers that must not lead
// to another request.
TEST(Genereer, LocalServerLadder) {
    const std::string uitgeput = ollamaAntwoord("", "length");
    const std::string denkFout =
        "het model denker:8b gebruikte al zijn ruimte om na te denken en schreef geen antwoord; probeer het opnieuw "
        "of kies bij Koppelingen → AI-assistent een ander model";
    // An empty `fout` means success is expected, even when `tekst` is empty too. `vormen` lists
    // the expected requests in order. In the error-status case the two leading spaces are trimmed
    // before the cut, so exactly 200 of the 1000 characters remain.
    struct Geval {
        std::string wat;
        bool zonderDenken;
        std::vector<std::string> script;
        std::string tekst, fout;
        std::vector<std::string> vormen;
    } gevallen[] = {
        {"answer at once",
         true,
         {ollamaAntwoord("  Probeer de printer te herstarten. ", "stop")},
         "Probeer de printer te herstarten.",
         "",
         {"600 zonder denken"}},
        {"thinking used the first budget",
         true,
         {uitgeput, ollamaAntwoord("Klaar", "stop")},
         "Klaar",
         "",
         {"600 zonder denken", "4000"}},
        {"thinking used every budget", true, {uitgeput, uitgeput}, "", denkFout, {"600 zonder denken", "4000"}},
        {"thinking allowed first", false, {uitgeput, uitgeput}, "", denkFout, {"4000", "600 zonder denken"}},
        {"think member rejected, same budget",
         true,
         {antwoord(400, "application/json", R"({"error":"\"denker:8b\" does not support thinking"})"),
          ollamaAntwoord("Zonder", "stop")},
         "Zonder",
         "",
         {"600 zonder denken", "600"}},
        {"empty without running out", true, {ollamaAntwoord(" ", "stop")}, "", "", {"600 zonder denken"}},
        {"unreadable",
         true,
         {json("[1,2]")},
         "",
         "onleesbaar antwoord van Ollama: geen \"message\"",
         {"600 zonder denken"}},
        {"error status",
         true,
         {antwoord(500, "text/html", "  " + std::string(1000, 'x'))},
         "",
         "de AI-server gaf 500: " + std::string(200, 'x'),
         {"600 zonder denken"}},
    };
    for (const auto& g : gevallen) {
        // A new server for each case, so the script starts at its first answer and the recorded
        // requests belong to this case alone.
        Nepmodel model(g.script);
        auto a = Genereer("systeem", "vraag", config("ollama", model.adres(), g.zonderDenken));
        if (g.fout.empty()) {
            ASSERT_TRUE(a.has_value()) << g.wat << ": " << a.error().tekst();
            EXPECT_EQ(*a, g.tekst) << g.wat;
        } else {
            ASSERT_FALSE(a.has_value()) << g.wat;
            EXPECT_EQ(a.error().tekst(), g.fout) << g.wat;
        }
        std::vector<std::string> vormen;
        for (const Vraag& v : model.vragen()) {
            vormen.push_back(vraagVorm(v));
            EXPECT_EQ(v.pad, "/api/chat") << g.wat;
            EXPECT_THAT(v.kop, Not(HasSubstr("sk-geheim"))) << g.wat;
        }
        // Comparing whole lists also catches an extra request, such as a second step after an
        // answer that was merely empty.
        EXPECT_EQ(vormen, g.vormen) << g.wat;
    }
}

TEST(Genereer, OpenAICompatibleService) {
    const std::string gekozen = json(R"({"choices":[{"message":{"role":"assistant","content":" Hallo "}}]})");
    // The three ways to write the base must end at the same path, without a doubled "/v1" or
    // slash.
    for (const char* achter : {"", "/v1", "/v1/"}) {
        Nepmodel model({gekozen});
        auto a = Genereer("systeem", "vraag", config("openai", model.adres() + achter));
        ASSERT_TRUE(a.has_value()) << achter << ": " << a.error().tekst();
        EXPECT_EQ(*a, "Hallo");
        ASSERT_EQ(model.vragen().size(), 1u);
        const Vraag v = model.vragen()[0];
        EXPECT_EQ(v.pad, "/v1/chat/completions") << achter;
        EXPECT_THAT(v.kop, HasSubstr("Authorization: Bearer sk-geheim"));
        const auto body = nlohmann::json::parse(v.body);
        EXPECT_EQ(body["messages"][0]["content"], "systeem");
        // The token budget belongs to the local server; this service gets a plain chat request.
        EXPECT_FALSE(body.contains("options"));
    }
    // Only part of each message is compared: for "niet json" the full text also says that there
    // was no object.
    struct Geval {
        std::string antwoord, fout;
    } fouten[] = {
        {json(R"({"choices":[]})"), "de provider gaf geen antwoord"},
        {json(R"({"object":"chat"})"), "de provider gaf geen antwoord"},
        {json("niet json"), "onleesbaar antwoord van de provider"},
    };
    for (const auto& g : fouten) {
        Nepmodel model({g.antwoord});
        auto a = Genereer("s", "v", config("openai", model.adres()));
        ASSERT_FALSE(a.has_value()) << g.antwoord;
        EXPECT_THAT(a.error().tekst(), HasSubstr(g.fout));
    }
    // A default Config names no model, so the refusal comes before any connection is tried.
    auto zonder = Genereer("s", "v", Config{});
    ASSERT_FALSE(zonder.has_value());
    EXPECT_EQ(zonder.error().tekst(), "er is nog geen model gekozen");
}

TEST(Genereer, TimeOutNamesTheSeconds) {
    TestSite traag([](const Vraag&) {
        // Half a second longer than the time-out, so the answer certainly comes too late.
        std::this_thread::sleep_for(std::chrono::milliseconds(10500));
        return ollamaAntwoord("te laat", "stop");
    });
    Config c = config("ollama", "http://127.0.0.1:" + std::to_string(traag.poort()));
    // Ten seconds is the lowest value Wachttijd lets through; a smaller number would not make the
    // test faster and would still be reported as 10.
    c.Timeout = 10;
    auto a = Genereer("s", "v", c);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().tekst(),
              "de AI gaf binnen 10 seconden geen antwoord; verhoog zo nodig de wachttijd bij Koppelingen → "
              "AI-assistent");
}

// Gives each test a store with three users and one ticket whose requester is one of those users.
// That makes both sides of the name check reachable: the requester's own name and somebody else's.
class Concepten : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (const char* naam : {"Ans", "Piet Klant", "Bea Beheer"})
            ASSERT_TRUE(store::MaakGebruiker(*store_, naam, std::string(naam).substr(0, 3) + "@x.nl", "melder", ""));
        store::NieuwTicket n;
        n.Soort = "vraag";
        n.Onderwerp = "Printer";
        n.Beschrijving = "De printer doet het niet.";
        n.MelderNaam = "Piet Klant";
        n.MelderEmail = "Pie@x.nl";
        auto t = store::Maak(*store_, n);
        ASSERT_TRUE(t.has_value()) << t.error().tekst();
        ticket_ = *t;
    }
    // The ticket's stored drafts, oldest first, each as "text|sources|model|automatisch". The
    // whole list is returned, so a leftover earlier draft shows up as an extra element.
    std::vector<std::string> concepten() {
        std::vector<std::string> uit;
        auto r = store_->Lees([&](sqlite::Database& db) -> Leeg {
            auto st =
                PROBEER(db.query("SELECT tekst || '|' || bronnen_json || '|' || model || '|' || automatisch "
                                 "FROM ai_drafts WHERE ticket_id = ? ORDER BY id",
                                 ticket_.ID));
            return st.each([&](const sqlite::Statement& rij) { uit.push_back(rij.columnText(0)); });
        });
        // A failed query is reported here; otherwise it would look like a ticket without drafts.
        EXPECT_TRUE(r.has_value()) << r.error().tekst();
        return uit;
    }
    store::Ticket ticket_;
};

// The expected lists are in the order of the check, not in the order in which things occur in the
// answer. The first case shows that the requester's name is accepted in capitals. Both nine-digit
// numbers look alike, but weighted 9 down to 2 and then -1, as the public check for citizen
// service numbers does, 111222333 gives 66, a multiple of 11, and 123456789 gives 147, which is
// not.
TEST_F(Concepten, CheckFindsPersonalDataAndOtherPeoplesNames) {
    const std::string naam = "het antwoord noemt de naam van iemand anders";
    struct Geval {
        std::string antwoord;
        std::vector<std::string> bevindingen;
    } gevallen[] = {
        {"Beste PIET KLANT, de printer werkt weer.", {}},
        {"Zet een gans in de tuin.", {naam}},
        {"Bea Beheer kijkt ernaar.", {naam}},
        {"Mail info@desk.nl of bel 06-12345678 over ABC-2026-000123.",
         {"het antwoord bevat een e-mailadres", "het antwoord bevat een telefoonnummer",
          "het antwoord noemt een ticketnummer"}},
        {"Maak over naar NL91ABNA0417164300.", {"het antwoord bevat een rekeningnummer"}},
        {"Uw nummer 111222333 staat erin.", {"het antwoord bevat een burgerservicenummer"}},
        {"Code 123456789 werkt niet.", {}},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(ControleerConcept(*store_, g.antwoord, ticket_), g.bevindingen) << g.antwoord;
}

TEST_F(Concepten, StoringReplacesEarlierDraftsAndARefusalKeepsThem) {
    // The spaces around the text and the empty source list are deliberate: the first must not be
    // stored, the second must set ZonderBronnen.
    auto eerste = BewaarConcept(*store_, " Eerste versie ", "m1", {}, ticket_);
    ASSERT_TRUE(eerste.has_value()) << eerste.error().tekst();
    EXPECT_TRUE(eerste->ZonderBronnen);
    auto tweede = BewaarConcept(*store_, "Tweede versie", "m2", {{"t", "kennis: Printers"}, {"t", "a.pdf"}}, ticket_);
    ASSERT_TRUE(tweede.has_value()) << tweede.error().tekst();
    EXPECT_THAT(tweede->Bronnen, ElementsAre("kennis: Printers", "a.pdf"));
    EXPECT_FALSE(tweede->ZonderBronnen);
    // One element: the first draft is gone, not merely older. The origins are stored as a JSON
    // list in the order given.
    EXPECT_THAT(concepten(), ElementsAre(R"(Tweede versie|["kennis: Printers","a.pdf"]|m2|0)"));

    // The name comes before the number here, yet the error names the number first, because the
    // findings follow the order of the check.
    auto geweigerd = BewaarConcept(*store_, "Vraag het Ans, 111222333.", "m3", {}, ticket_);
    ASSERT_FALSE(geweigerd.has_value());
    EXPECT_EQ(geweigerd.error().tekst(),
              "het concept is tegengehouden: het antwoord bevat een burgerservicenummer; het antwoord noemt de naam "
              "van iemand anders. Probeer het opnieuw of schrijf zelf.");
    EXPECT_TRUE(Tegengehouden(geweigerd.error()));
    // Callers may add their own context to the error, so the refusal and its codes must be found
    // through a wrapper as well.
    EXPECT_TRUE(Tegengehouden(wikkel(geweigerd.error(), "voorstel")));
    EXPECT_THAT(Bevindingen(wikkel(geweigerd.error(), "voorstel")), ElementsAre("burgerservicenummer", "andere_naam"));
    auto leeg = BewaarConcept(*store_, " \n ", "m4", {}, ticket_);
    ASSERT_FALSE(leeg.has_value());
    EXPECT_EQ(leeg.error().tekst(), "het model gaf een leeg antwoord");
    // An empty answer also stores nothing, but it is a failure of the model and not a refusal by
    // the check.
    EXPECT_FALSE(Tegengehouden(leeg.error()));
    EXPECT_THAT(Bevindingen(leeg.error()), IsEmpty());
    // Neither the refusal nor the empty answer has touched the second draft.
    EXPECT_THAT(concepten(), ElementsAre(R"(Tweede versie|["kennis: Printers","a.pdf"]|m2|0)"));
}

// A model writes Markdown; the reply is plain text, so the draft is kept as the
// rendered text reads: no heading marks, emphasis stars or table pipes.
TEST_F(Concepten, MarkdownVanHetModelWordtPlatteTekst) {
    auto c = BewaarConcept(
        *store_, "# Oplossing\n\nDe **printer** staat *uit*.\n\n| Stap | Wat |\n|---|---|\n| 1 | Aanzetten |\n", "m",
        {}, ticket_);
    ASSERT_TRUE(c.has_value()) << c.error().tekst();
    // Each kind of mark is searched for in the whole text, so the table's separator row must have
    // disappeared as well.
    for (const char* teken : {"#", "**", "|", "---"}) EXPECT_FALSE(c->Tekst.contains(teken)) << c->Tekst;
    EXPECT_TRUE(c->Tekst.starts_with("Oplossing\n\nDe printer staat uit.")) << c->Tekst;
    EXPECT_TRUE(c->Tekst.contains("Aanzetten")) << c->Tekst;
    // The row must equal the returned text, so that what the caller shows is what was stored.
    EXPECT_THAT(concepten(), ElementsAre(c->Tekst + "|[]|m|0"));
}

// A draft cannot show a file name the other way round: the controls that reorder
// text on screen are gone from what is stored.
TEST_F(Concepten, EenConceptHeeftGeenRichtingstekens) {
    auto c = BewaarConcept(*store_, "Open factuur\u202Efdp.exe niet.\u2067", "m", {}, ticket_);
    ASSERT_TRUE(c.has_value()) << c.error().tekst();
    EXPECT_EQ(c->Tekst, "Open factuurfdp.exe niet.");
}

// The model's name answers differently on every lookup (its cache runs out at once):
// one draft rests on one verdict, for the prompt and for the call alike.
TEST_F(Concepten, OneDraftRestsOnOneLookupOfTheModelsName) {
    Nepmodel model({ollamaAntwoord("De printer doet het weer.", "stop")});
    // Keeps the colon, so it can be appended directly to the host name that the test resolver
    // answers for.
    const std::string poort = model.adres().substr(model.adres().rfind(':'));
    ASSERT_TRUE(store_->ZetInstelling("ai_provider", "ollama"));
    ASSERT_TRUE(store_->ZetInstelling("ai_endpoint", "http://model.test" + poort));
    ASSERT_TRUE(store_->ZetInstelling("ai_model", "denker:8b"));
    ASSERT_TRUE(store_->ZetInstelling("ai_timeout", "10"));
    std::vector<std::vector<std::string>> antwoorden;
    int opgezocht = 0;
    auto klok = std::chrono::steady_clock::time_point{};
    // Every reading is an hour later than the one before, far past the 60 seconds a cached name is
    // valid. A second lookup would therefore really reach the resolver and be counted.
    test::ZetKlok([&] { return klok += std::chrono::hours(1); });
    test::ZetOpzoeker([&](const std::string&, std::chrono::milliseconds) {
        // Gives the lists in turn and repeats the last one. A second lookup within one draft would
        // get the opposite verdict.
        return antwoorden[std::min<size_t>(opgezocht++, antwoorden.size() - 1)];
    });

    // Inside first, outside after: the draft goes to the address the verdict was made on.
    antwoorden = {{"127.0.0.1"}, {"192.0.2.7"}};
    auto binnen = Voorstel(*store_, ticket_);
    ASSERT_TRUE(binnen.has_value()) << binnen.error().tekst();
    EXPECT_EQ(opgezocht, 1);
    EXPECT_EQ(model.vragen().size(), 1u);

    // Outside first: no draft unasked, and nothing is sent.
    antwoorden = {{"192.0.2.7"}, {"127.0.0.1"}};
    // Back to zero, so the new list is also read from its first entry.
    opgezocht = 0;
    auto buiten = Voorstel(*store_, ticket_);
    ASSERT_FALSE(buiten.has_value());
    EXPECT_EQ(buiten.error().tekst(), kNuExtern);
    EXPECT_EQ(opgezocht, 1);
    // Still the one request from the first half: the refused draft sent nothing.
    EXPECT_EQ(model.vragen().size(), 1u);
    // Resolver and clock are shared by the whole process, and both lambdas refer to locals of this
    // test, so they must be gone before it returns.
    test::ZetOpzoeker(nullptr);
    test::ZetKlok(nullptr);
}

// The delete and the insert are one whole: when the insert fails, the earlier draft stays.
TEST_F(Concepten, AFailedInsertKeepsTheEarlierDraft) {
    ASSERT_TRUE(BewaarConcept(*store_, "Eerste", "m", {}, ticket_));
    // Makes every insert into the table fail while a delete still works, which is exactly the
    // point between the two steps.
    sql("CREATE TRIGGER geen_nieuw BEFORE INSERT ON ai_drafts BEGIN SELECT RAISE(ABORT, 'vol'); END");
    auto r = BewaarConcept(*store_, "Tweede", "m", {}, ticket_);
    ASSERT_FALSE(r.has_value());
    // The old draft is only still there if the delete was rolled back together with the failed
    // insert.
    EXPECT_THAT(concepten(), ElementsAre("Eerste|[]|m|0"));
}

}  // namespace
}  // namespace orvanta::ai
