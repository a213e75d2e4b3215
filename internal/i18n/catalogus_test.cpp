/*
 * Exercises the catalogue end to end against a temporary data folder and small shipped files held
 * in memory. The fixture fills the folder so that languages and keys take different ways through
 * the layers, then loads once; each test gets a folder and a catalogue of its own, so what one
 * stores does not reach the next. The tests without the fixture drive Kies, Controleer and Opmaken
 * directly, and the last test leaves the data folder out. Texts are read back through Controleer
 * with an empty Dutch bundle, which then serves as a plain parser.
 */
#include "i18n/catalogus.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/testhulp.h"

namespace orvanta::i18n {
namespace {

using testhulp::schrijfBestand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Seven keys, the divisor for the percentages in ListedLanguages. The two plurals differ: one has
// no placeholder in its one form, the other shares {datum} between both forms.
const char* const nlBron = R"({
  "taal.naam": "Nederlands",
  "groet": "Hallo",
  "afscheid": "Dag",
  "alleen_nl": "Alleen Nederlands",
  "archief.aantal": {"one": "Eén ticket", "other": "{n} tickets"},
  "tickets.datum": {"one": "1 ticket op {datum}", "other": "{n} tickets op {datum}"},
  "nummer": "Ticket {nummer}"
})";
const char* const enBron = R"({
  "taal.naam": "English",
  "groet": "Hello",
  "afscheid": "",
  "archief.aantal": {"one": "One ticket", "other": "{n} tickets"},
  "nummer": "Ticket {nummer}"
})";

// Supplies the shipped files from memory. The third entry is no JSON and lets tests see that a
// broken shipped file does not hinder the others.
GeleverdeBron bron() {
    return [] {
        return std::vector<std::pair<std::string, std::string>>{
            {"talen/nl.json", nlBron}, {"talen/en.json", enBron}, {"talen/kapot.json", "{niet json"}};
    };
}

class CatalogusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // en and nl get customisations over shipped texts, de a community file with a key Dutch
        // lacks, fy customisations alone, and fr a file that is refused for its HTML. An empty
        // "nummer" in a customisation hides nothing.
        schrijfBestand(map.pad() / "talen/aanpassingen/en.json", R"({"groet": "Hi there", "nummer": ""})");
        schrijfBestand(map.pad() / "talen/aanpassingen/nl.json", R"({"alleen_nl": "Eigen Nederlands"})");
        schrijfBestand(map.pad() / "talen/nl.json", R"({"groet": "Hoi"})");
        schrijfBestand(map.pad() / "talen/de.json", R"({"taal.naam": "Deutsch", "groet": "Hallo", "nieuw": "x"})");
        schrijfBestand(map.pad() / "talen/aanpassingen/fy.json", R"({"groet": "Goeie"})");
        schrijfBestand(map.pad() / "talen/fr.json", R"({"groet": "<b>Salut</b>"})");
        // A folder with the name of a language file: loading must pass over it without an error.
        std::filesystem::create_directories(map.pad() / "talen/sub.json");
        cat.Herlaad();
    }

    // Declared before `cat`, whose initialiser calls map.pad(); members are built in this order
    // and torn down in reverse.
    testhulp::TijdelijkeMap map;
    Catalogus cat{map.pad(), bron()};
};

TEST_F(CatalogusTest, LookupThroughTheLayers) {
    struct Geval {
        const char* taal;
        const char* sleutel;
        const char* verwacht;
    };
    const Geval gevallen[] = {
        {"en", "bestaat_niet", "bestaat_niet"},   // unknown key: the key itself
        {"", "afscheid", "Dag"},                  // empty language: Dutch
        {"en", "groet", "Hi there"},              // customisation wins
        {"en", "nummer", "Ticket {nummer}"},      // empty customisation lets the search go on
        {"en", "afscheid", "Dag"},                // empty shipped text falls back to Dutch
        {"en", "alleen_nl", "Eigen Nederlands"},  // Dutch customisation before shipped Dutch
        {"nl", "groet", "Hoi"},                   // community Dutch, for Dutch itself
        {"de", "groet", "Hallo"},                 // community language
        {"de", "afscheid", "Dag"},                // ... with Dutch behind it
        {"fy", "groet", "Goeie"},                 // a customisation-only language still answers
        {"fr", "groet", "Hallo"},                 // a refused file is left out; nl community not used
        {"xx", "groet", "Hallo"},                 // a language of no layer: shipped Dutch
        {"de", "nieuw", "x"},                     // a key of one community language alone
        {"en", "nieuw", "nieuw"},                 // ... is no other language's
    };
    for (const auto& g : gevallen) EXPECT_EQ(cat.T(g.taal, g.sleutel), g.verwacht) << g.taal << " " << g.sleutel;
}

TEST_F(CatalogusTest, PluralAndPlaceholders) {
    EXPECT_EQ(cat.T("nl", "archief.aantal", {{"n", 1}}), "Eén ticket");
    EXPECT_EQ(cat.T("nl", "archief.aantal", {{"n", std::int64_t{1}}}), "Eén ticket");
    EXPECT_EQ(cat.T("nl", "archief.aantal", {{"n", 2}}), "2 tickets");
    // only a signed integer 1 selects the one form
    EXPECT_EQ(cat.T("nl", "archief.aantal", {{"n", "1"}}), "1 tickets");
    EXPECT_EQ(cat.T("nl", "archief.aantal", {{"n", 1u}}), "1 tickets");
    EXPECT_EQ(cat.T("nl", "archief.aantal", {{"n", 1.0}}), "1 tickets");
    EXPECT_EQ(cat.T("nl", "archief.aantal"), "{n} tickets");
    EXPECT_EQ(cat.T("en", "archief.aantal", {{"x", 1}, {"n", 1}}), "One ticket");
    // pairs fill in order, so a value holding "{n}" is filled by a later pair
    EXPECT_EQ(cat.T("nl", "nummer", {{"nummer", "{n}"}, {"n", 5}}), "Ticket 5");
    // a key found nowhere is returned without filling
    EXPECT_EQ(cat.T("nl", "{n}", {{"n", 5}}), "{n}");
}

TEST_F(CatalogusTest, ListedLanguages) {
    auto talen = cat.Talen();
    ASSERT_EQ(talen.size(), 3u);  // fy has only customisations; fr was refused
    EXPECT_EQ(talen[0].Code, "nl");
    EXPECT_TRUE(talen[0].Geleverd);
    EXPECT_TRUE(talen[0].Community);
    EXPECT_EQ(talen[0].Procent, 100);
    EXPECT_EQ(talen[1].Code, "de");  // "Deutsch" < "English"
    EXPECT_EQ(talen[1].Naam, "Deutsch");
    EXPECT_FALSE(talen[1].Geleverd);
    // "taal.naam" and "groet" count; "nieuw" does not, as Dutch has no such key. 200 / 7 is
    // rounded down to 28.
    EXPECT_EQ(talen[1].Procent, 28);  // 2 of 7
    EXPECT_EQ(talen[2].Code, "en");
    EXPECT_EQ(talen[2].Aanpassingen, 2);
    // The four are "taal.naam", "groet", "archief.aantal" and "nummer"; the last is empty in the
    // customisation but found in the shipped layer.
    EXPECT_EQ(talen[2].Procent, 57);  // 4 of 7: an empty text counts as untranslated
    EXPECT_TRUE(cat.Bestaat("de"));
    EXPECT_FALSE(cat.Bestaat("fy"));
    EXPECT_FALSE(cat.Bestaat("kapot"));  // a broken shipped file is left out
}

TEST_F(CatalogusTest, LoadErrorsByFullPath) {
    auto fouten = cat.Fouten();
    // fr alone: the unknown key in de is no error, the folder sub.json is passed over, and the
    // broken shipped file is not reported.
    ASSERT_EQ(fouten.size(), 1u);
    EXPECT_EQ(fouten.begin()->first, (map.pad() / "talen/fr.json").string());
    EXPECT_EQ(fouten.begin()->second, "groet: HTML is niet toegestaan");
}

TEST(Kies, AcceptLanguage) {
    Catalogus cat({}, [] {
        return std::vector<std::pair<std::string, std::string>>{
            {"talen/nl.json", R"({"a": "b"})"}, {"talen/en.json", "{}"}, {"talen/pt-BR.json", "{}"}};
    });
    cat.Herlaad();
    struct Geval {
        const char* header;
        const char* verwacht;
    };
    // In the row with ";q=1" the first two items have no language and are dropped, and fr is not
    // installed, so nothing is left. In "de, nl-BE;q=0.8, en;q=0.9" de comes first but is not
    // installed, and en is tried before nl-BE.
    const Geval gevallen[] = {
        {"de-DE,en;q=0.9", "en"},
        {"en-GB", "en"},
        {"EN", "en"},
        {"pt-BR", "pt-BR"},
        {"pt-br", ""},  // the lower-cased first part "pt" is not installed
        {"", ""},
        {"*", ""},
        {" , ;q=1, fr ; q=0.5", ""},
        {"de, nl-BE;q=0.8, en;q=0.9", "en"},  // higher quality first
        {"en;q=0, nl", "nl"},                 // q=0 means not acceptable
        {"en;q=0.5, nl;q=0.5", "en"},         // equal qualities keep header order
        {"nl;q=abc", "nl"},                   // an unreadable quality counts as 1
    };
    for (const auto& g : gevallen) EXPECT_EQ(cat.Kies(g.header), g.verwacht) << g.header;
}

TEST(Controleer, Findings) {
    // Checked against an empty Dutch bundle, so all keys are unknown but none is an error, and the
    // parsed bundle can serve as the reference below.
    Bundel nl = *Controleer("nl", nlBron, {}).bundel;
    struct Geval {
        const char* code;
        const char* bestand;
        std::vector<std::string> fouten;
    };
    // Position 19 in the broken-off text counts from 1: 16 characters up to the comma, the line
    // break, a space, then the "k". For "tickets.datum" the message lists the placeholders of both
    // Dutch forms together, though only the one form, without {datum}, is wrong.
    const Geval gevallen[] = {
        {"NL", "{}", {"\"NL\" is geen taalcode (zoals nl, en of pt-BR)"}},
        {"pt-br", "{}", {"\"pt-br\" is geen taalcode (zoals nl, en of pt-BR)"}},
        {"en", R"({"a": {"one": "x"}})", {"geen geldige JSON: een meervoud heeft minstens \"other\""}},
        {"en", R"({"groet": 5})", {"geen geldige JSON: de waarde van \"groet\" is geen tekst"}},
        {"en", "[]", {"geen geldige JSON: een taalbestand is een JSON-object"}},
        // The parser's own English message never reaches the reader, only where the text breaks off.
        {"en", "{\"groet\": \"Hoi\",\n kapot", {"geen geldige JSON: de tekst loopt vast bij teken 19"}},
        {"en", R"({"groet": "a < b"})", {}},
        {"en", R"({"groet": "a < b, c <= d, 2<3, < /x"})", {}},  // "<" and white space start no tag
        {"en",
         R"({"groet": "<b>x</b>", "afscheid": "</ i"})",
         {"afscheid: HTML is niet toegestaan", "groet: HTML is niet toegestaan"}},
        {"en", R"({"archief.aantal": {"one": "One ticket", "other": "{n} tickets"}})", {}},
        {"en", R"({"archief.aantal": {"one": "", "other": "many"}})", {}},  // {n} may go: Dutch spells one out
        {"en",
         R"({"tickets.datum": {"one": "1 ticket", "other": "{n} tickets on {datum}"}})",
         {"tickets.datum: andere placeholders dan het Nederlands ({datum} {n})"}},
        {"en",
         R"({"nummer": "Ticket {nummer} {extra}"})",
         {"nummer: andere placeholders dan het Nederlands ({nummer})"}},
        {"en", R"({"groet": "Hi {naam}"})", {"groet: andere placeholders dan het Nederlands ()"}},
    };
    for (const auto& g : gevallen) {
        Controle c = Controleer(g.code, g.bestand, nl);
        EXPECT_EQ(c.uitslag.Fouten, g.fouten) << g.bestand;
        // A bundle is expected when there are no errors or when the errors concern texts; a
        // refused code or refused JSON gives none.
        EXPECT_EQ(c.bundel.has_value(), g.fouten.empty() || g.fouten[0].find("HTML") != std::string::npos ||
                                            g.fouten[0].find("placeholders") != std::string::npos)
            << g.bestand;
    }

    Controle c = Controleer("fr", R"({"groet": "Salut", "inconnu": "?", "autre": ""})", nl);
    EXPECT_THAT(c.uitslag.Fouten, IsEmpty());
    EXPECT_EQ(c.uitslag.Aantal, 3);
    // ElementsAre also checks the order: "autre" comes last in the input and first in the list.
    EXPECT_THAT(c.uitslag.Onbekend, ElementsAre("autre", "inconnu"));
    EXPECT_THAT(c.uitslag.Ontbreekt,
                ElementsAre("afscheid", "alleen_nl", "archief.aantal", "nummer", "taal.naam", "tickets.datum"));
    EXPECT_TRUE(c.bundel->contains("inconnu"));
}

TEST(Opmaken, FileFormat) {
    // Four shapes, entered out of order to show the sorting: plain, full plural, wholly empty and
    // a plural without a one form. The three values are Gewoon, Een and Meer.
    Bundel b;
    b["z"] = {"laatste", "", ""};
    b["a"] = {"", "een", "{n} meer"};
    b["m"] = {"", "", ""};
    b["q"] = {"", "", "alleen \"meer\""};
    auto uit = Opmaken(b);
    ASSERT_TRUE(uit);
    EXPECT_EQ(*uit,
              "{\n"
              "  \"a\": {\n"
              "    \"one\": \"een\",\n"
              "    \"other\": \"{n} meer\"\n"
              "  },\n"
              "  \"m\": \"\",\n"
              "  \"q\": {\n"
              "    \"one\": \"\",\n"
              "    \"other\": \"alleen \\\"meer\\\"\"\n"
              "  },\n"
              "  \"z\": \"laatste\"\n"
              "}\n");
    // what Opmaken writes reads back the same
    EXPECT_EQ(*Controleer("nl", *uit, {}).bundel, b);
    EXPECT_EQ(*Opmaken({}), "{}\n");
}

TEST_F(CatalogusTest, LayerFiles) {
    // A language of no layer gives all shipped Dutch texts. The fixture's own Dutch changes, "Hoi"
    // and "Eigen Nederlands", must not show up in it.
    auto volledig = cat.Bestand("xx", "volledig");
    ASSERT_TRUE(volledig);
    EXPECT_EQ(*Controleer("xx", *volledig, {}).bundel, *cat.BronBundel());

    auto en = Controleer("en", *cat.Bestand("en", "volledig"), {}).bundel;
    EXPECT_EQ(en->at("groet").Gewoon, "Hi there");
    EXPECT_EQ(en->at("afscheid").Gewoon, "Dag");  // Dutch where English is empty
    EXPECT_EQ(en->at("nummer").Gewoon, "Ticket {nummer}");
    EXPECT_EQ(en->size(), cat.BronBundel()->size());

    auto de = Controleer("de", *cat.Bestand("de", "community"), {}).bundel;
    EXPECT_TRUE(de->contains("nieuw"));  // a loaded community file keeps unknown keys

    EXPECT_EQ(cat.Bestand("de", "geleverd").error().tekst(), "dit bestand bestaat niet");
    EXPECT_EQ(cat.Bestand("en", "alles").error().tekst(), "onbekende soort \"alles\"");
}

TEST_F(CatalogusTest, StoreAndRemove) {
    auto r = cat.Bewaar("fr", "community", R"({"groet": "Salut", "inconnu": "?"})");
    ASSERT_TRUE(r.gelukt) << r.gelukt.error().tekst();
    EXPECT_THAT(r.uitslag.Onbekend, ElementsAre("inconnu"));
    EXPECT_EQ(r.uitslag.Aantal, 2);
    auto pad = map.pad() / "talen/fr.json";
    EXPECT_EQ(testhulp::leesBestand(pad), "{\n  \"groet\": \"Salut\"\n}\n");
    EXPECT_EQ(std::filesystem::status(pad).permissions(), std::filesystem::perms(0644));
    EXPECT_EQ(cat.T("fr", "groet"), "Salut");  // reloaded at once
    EXPECT_THAT(cat.Fouten(), IsEmpty());      // the refused file it replaced is gone

    // Two errors refuse the file as a whole; they come back sorted and joined, and nothing is
    // written.
    r = cat.Bewaar("fr", "aanpassingen", R"({"groet": "<i>x</i>", "afscheid": "{n}"})");
    EXPECT_EQ(r.gelukt.error().tekst(),
              "afscheid: andere placeholders dan het Nederlands (); groet: HTML is niet toegestaan");
    EXPECT_EQ(r.uitslag.Aantal, 2);  // counts come back with the error
    EXPECT_FALSE(std::filesystem::exists(map.pad() / "talen/aanpassingen/fr.json"));

    // "{}" passes the check, so the refusal comes from the layer name.
    EXPECT_EQ(cat.Bewaar("fr", "geleverd", "{}").gelukt.error().tekst(),
              "alleen community-talen en aanpassingen staan in de gegevensmap");
    EXPECT_EQ(cat.Bewaar("../x", "community", "{}").gelukt.error().tekst(),
              "\"../x\" is geen taalcode (zoals nl, en of pt-BR)");

    // Removes the last layer that had fr, so the language itself disappears.
    ASSERT_TRUE(cat.Verwijder("fr", "community"));
    EXPECT_FALSE(std::filesystem::exists(pad));
    EXPECT_FALSE(cat.Bestaat("fr"));
    EXPECT_TRUE(cat.Verwijder("fr", "community"));  // already gone counts as removed
    EXPECT_EQ(cat.Verwijder("../nl", "community").error().tekst(), "geen taalcode");
    EXPECT_EQ(cat.Verwijder("fr", "x").error().tekst(),
              "alleen community-talen en aanpassingen staan in de gegevensmap");
}

// Readers see either the old or the new set while files are stored and reloaded.
TEST_F(CatalogusTest, ReadersDuringReload) {
    std::atomic<bool> klaar = false;
    std::vector<std::jthread> lezers;
    std::atomic<int> fout = 0;
    for (int i = 0; i < 4; ++i) {
        lezers.emplace_back([&] {
            while (!klaar) {
                auto t = cat.T("fr", "groet");
                // "Hallo" is right until the first store: fr is still refused by then and falls
                // back to shipped Dutch.
                if (t != "Salut" && t != "Coucou" && t != "Hallo") ++fout;
                // Each set has the shipped nl and en, so an empty list would mean a reader saw an
                // unfinished one.
                if (cat.Talen().empty()) ++fout;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        auto r = cat.Bewaar("fr", "community", i % 2 ? R"({"groet": "Salut"})" : R"({"groet": "Coucou"})");
        ASSERT_TRUE(r.gelukt);
    }
    // The order matters: clearing the vector joins the threads, and they stop only after klaar is
    // true. The count is read after that.
    klaar = true;
    lezers.clear();
    EXPECT_EQ(fout, 0);
}

TEST(Catalogus, WithoutDataFolderOnlyShipped) {
    Catalogus cat({}, bron());
    cat.Herlaad();
    // "Hello" and not "Hi there": without a folder there are no customisations.
    EXPECT_EQ(cat.T("en", "groet"), "Hello");
    EXPECT_THAT(cat.Fouten(), IsEmpty());
    // The contents pass the check; storing fails when laagMap finds no folder to write to.
    EXPECT_EQ(cat.Bewaar("fr", "community", "{}").gelukt.error().tekst(), "er is geen gegevensmap");
}

}  // namespace
}  // namespace orvanta::i18n
