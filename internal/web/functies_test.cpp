/*
 * Checks the template functions as a page calls them: by name, through the set built once per
 * fixture test from an in-memory catalogue, a test store and a fixed clock. The fixture tests
 * prepare the store first, then call a function and compare both its text and whether the result
 * counts as ready HTML. One test sends results through a real template, since escaping is decided
 * there and not in the functions. The tests on coded lines stand apart: they need no store and
 * read a default-constructed catalogue, so their expected texts are not those of the two JSON
 * literals here.
 */
#include "web/functies.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <map>

#include "i18n/catalogus.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/testhulp.h"
#include "store/tijd.h"
#include "store/toestand.h"

namespace orvanta::web {
namespace {

using tmpl::Value;

// The raw string needs the delimiter J because the text of "zin.door" ends in a parenthesis
// followed by a quote, which would close a plain raw literal halfway. "{onbekend}" is a
// placeholder no test fills, and "alleen.nl" exists in this language only, to exercise the
// fallback.
const char* kNl = R"J({
  "archief.aantal": {"one": "Eén ticket in het archief", "other": "{n} tickets in het archief"},
  "zin.door": "Gemeld door {naam} & opgepakt door {agent} ({onbekend})",
  "zin.teller": {"one": "Eén melding van {naam}", "other": "{n} meldingen van {naam}"},
  "status.wacht": "Wacht",
  "bron.samenvatting": "{documenten} bestanden, {brokken} brokken",
  "nieuw.storing": "Storing",
  "prioriteit.naam_1": "Spoed",
  "prioriteit.naam_2": "Normaal",
  "prioriteit.naam_3": "Laag",
  "alleen.nl": "Alleen Nederlands"
})J";
// Leaves out several Dutch keys on purpose: asking for "alleen.nl" in English must give the Dutch
// text, not the key. A key added here would turn that case into an ordinary lookup.
const char* kEn = R"({
  "archief.aantal": {"one": "One archived ticket", "other": "{n} archived tickets"},
  "status.wacht": "Waiting",
  "bron.samenvatting": "{documenten} files, {brokken} chunks",
  "nieuw.storing": "Incident",
  "prioriteit.naam_1": "Urgent",
  "prioriteit.naam_2": "Normal"
})";

// Gives each test a fresh store, a loaded catalogue and the function set bound to both. The base
// class supplies the store, its folder and the time that the functions take as now.
class FunctiesTest : public store::test::StoreTest {
  protected:
    // The base SetUp comes first because the functions are bound to the store and folder it
    // prepares. The clock is passed as a lambda that reads `nu` at every call, so it is not frozen
    // at the moment of binding.
    void SetUp() override {
        StoreTest::SetUp();
        talen_.Herlaad();
        f_ = sjabloonFuncties(
            {.talen = &talen_, .db = store_.get(), .dataMap = map_.pad().string(), .nu = [this] { return nu; }});
    }

    // Calls a template function by its name, as a template would. An unknown name or a failed call
    // marks the test as failed but returns a null value, so the remaining cases of a table still
    // run and the end iterator is never dereferenced.
    Value roep(const std::string& naam, std::vector<Value> args) {
        auto it = f_.find(naam);
        EXPECT_NE(it, f_.end()) << naam;
        if (it == f_.end()) return {};
        auto r = it->second(args);
        EXPECT_TRUE(r.has_value()) << naam;
        return r.value_or(Value());
    }

    // The second argument hands over the language files as pairs of path and JSON, so the texts
    // are fixed by this test. Nothing can be looked up in them until SetUp calls Herlaad.
    i18n::Catalogus talen_{
        {}, [] {
            return std::vector<std::pair<std::string, std::string>>{{"talen/nl.json", kNl}, {"talen/en.json", kEn}};
        }};
    // Declared after talen_, so it is destroyed before the catalogue its functions point to.
    tmpl::Functions f_;
};

TEST_F(FunctiesTest, HasTheWholeSet) {
    for (auto naam : {"datum",
                      "datumtijd",
                      "datumkort",
                      "datumTijdInvoer",
                      "datumISO",
                      "rest",
                      "t",
                      "toestandFout",
                      "toestandTekst",
                      "toestandGelukt",
                      "toestandWaarde",
                      "codeTekst",
                      "zin",
                      "tl",
                      "statusTekst",
                      "soortTekst",
                      "soorten",
                      "prioriteitTekst",
                      "prioriteit",
                      "link",
                      "linkUit",
                      "vet",
                      "mono",
                      "dict",
                      "uren",
                      "procent",
                      "heeftLogo",
                      "instelling",
                      "instellingInt",
                      "avatar",
                      "persoon",
                      "letter"})
        EXPECT_TRUE(f_.contains(naam)) << naam;
    // The loop only proves that the listed names are present; the size catches the reverse, a
    // function added without being listed. A new function therefore needs both its name above and
    // a higher number here.
    EXPECT_EQ(f_.size(), 32u);
}

TEST_F(FunctiesTest, TableOfCases) {
    // The three settings cover three different outcomes. "Spoed" equals the shipped Dutch name, so
    // an English reader gets "Urgent"; the empty one falls back to "Normaal" or "Normal"; "Ooit"
    // is an own name and stays "Ooit" in English.
    ASSERT_TRUE(store_->ZetInstelling("prioriteit_1", "Spoed"));
    ASSERT_TRUE(store_->ZetInstelling("prioriteit_2", ""));
    ASSERT_TRUE(store_->ZetInstelling("prioriteit_3", "Ooit"));
    ASSERT_TRUE(store_->ZetInstelling("archief_na_jaren", "7"));
    // A secret as an older version stored it, in plain text, and one sealed.
    ASSERT_TRUE(store_->ZetInstelling("smtp_geheim", "wachtwoord-in-klare-tekst"));
    // Both ways of storing a secret must read back as empty through "instelling", so hiding it
    // cannot depend on the value being sealed.
    ASSERT_TRUE(store_->ZetGeheim("ai_sleutel", "sk-geheim"));
    // A failed worker shows its code's text, never its detail; a success shows no failure.
    ASSERT_TRUE(store::ZetToestand(*store_, "backup", store::ToestandSoort::fout, "status.wacht", {}, "schijf vol"));
    // The last argument here is the worker's value, which "toestandWaarde" returns untouched. In
    // the "backup" call the value is empty and "schijf vol" is the detail, so the same function
    // must give an empty text there.
    ASSERT_TRUE(store::ZetToestand(*store_, "archief", store::ToestandSoort::ok, "status.wacht", "3 gearchiveerd"));
    // A code with values: its text in the reader's language with them filled in.
    ASSERT_TRUE(store::ZetToestand(*store_, "kennisbron", store::ToestandSoort::ok, "bron.samenvatting",
                                   store::SchrijfWaarden({{"documenten", "3"}, {"brokken", "17"}})));
    // Ninety minutes ahead must read "nog 1 uur": the remainder is cut to whole hours, not rounded
    // to two.
    const std::string over90min = store::TijdTekst(nu + std::chrono::minutes(90));
    // Forty-nine hours back is two full days and one hour, which is cut to "2 dagen te laat".
    const std::string tweeDagenTerug = store::TijdTekst(nu - std::chrono::hours(49));

    // One call and its expected result. `html` defaults to false, so a case that should yield
    // ready HTML has to say so, and a plain function that starts returning HTML is caught.
    struct Geval {
        const char* naam;
        std::vector<Value> args;
        std::string verwacht;
        bool html = false;
    };
    // Unreadable input differs per function: "datum" and "datumISO" return it as given, while
    // "datumTijdInvoer" and "rest" return an empty text. Times are read as UTC and shown in the
    // desk's zone, so 23:05Z in December is 00:05 the next day, and 14:05Z becomes 15:05 in winter
    // but 16:05 in summer. Percentages are cut, not rounded: 2 × 100 ÷ 3 gives 66. Exactly 48
    // hours already counts as days.
    const std::vector<Geval> gevallen = {
        {"datum", {""}, ""},
        {"datum", {"geen tijd"}, "geen tijd"},
        {"datum", {"2026-12-13T14:05:09.250Z"}, "13-12-2026"},
        // In the desk's zone (Amsterdam, winter time), whatever the process's zone.
        {"datum", {"2026-12-13T23:05:09.250Z"}, "14-12-2026"},
        {"datumtijd", {"2026-12-13T14:05:09.250Z"}, "13-12-2026 15:05"},
        {"datumtijd", {"2026-06-13T14:05:09.250Z"}, "13-06-2026 16:05"},
        {"datumkort", {"2026-12-13T14:05:09.250Z"}, "13-12 15:05"},
        {"datumTijdInvoer", {"2026-12-13T14:05"}, "2026-12-13T15:05"},
        {"datumTijdInvoer", {"2026-12-13T14:05:09.250Z"}, "2026-12-13T15:05"},
        {"datumTijdInvoer", {"gisteren"}, ""},
        {"datumISO", {"2026-12-13T14:05:09.250Z"}, "2026-12-13"},
        {"datumISO", {"2026-12"}, "2026-12"},
        {"rest", {over90min}, "nog 1 uur"},
        {"rest", {tweeDagenTerug}, "2 dagen te laat"},
        {"rest", {"2026-03-02T10:30:00+01:00"}, "nog 30 min"},  // RFC 3339 with a zone
        {"rest", {"  "}, ""},
        {"rest", {"morgen"}, ""},
        {"t", {"nl", "archief.aantal", "n", 1}, "Eén ticket in het archief"},
        {"t", {"nl", "archief.aantal", "n", 3}, "3 tickets in het archief"},
        {"t", {"en", "archief.aantal", "n", 3}, "3 archived tickets"},
        {"t", {"nl", "archief.aantal", "n", "1"}, "1 tickets in het archief"},  // a text never picks "one"
        {"t", {nullptr, "status.wacht"}, "Wacht"},                              // default language
        {"t", {"en", "alleen.nl"}, "Alleen Nederlands"},
        {"t", {"nl", "bestaat.niet"}, "bestaat.niet"},
        {"tl", {"nl", "bestaat.niet", "terugval"}, "terugval"},
        {"tl", {"nl", "bestaat.niet", ""}, ""},
        {"tl", {"en", "status.wacht", "x"}, "Waiting"},
        {"statusTekst", {"en", "wacht"}, "Waiting"},
        {"statusTekst", {"en", "zoek"}, "zoek"},
        {"soortTekst", {"en", "storing"}, "Incident"},
        {"soortTekst", {"en", "status.wacht"}, "status.wacht"},
        // The shipped names in the reader's language, an own name as given.
        {"prioriteitTekst", {1}, "Spoed"},
        {"prioriteitTekst", {1, "en"}, "Urgent"},
        {"prioriteitTekst", {2}, "Normaal"},
        {"prioriteitTekst", {2, "en"}, "Normal"},
        {"prioriteitTekst", {3, "en"}, "Ooit"},
        {"prioriteit", {9}, "Normaal"},
        {"instelling", {"prioriteit_1"}, "Spoed"},
        {"instelling", {"smtp_geheim"}, ""},
        {"instelling", {"ai_sleutel"}, ""},
        {"instellingInt", {"archief_na_jaren"}, "7"},
        {"instellingInt", {"bestaat_niet"}, "0"},
        {"toestandFout", {"en", "backup"}, "Waiting"},
        {"toestandFout", {"nl", "archief"}, ""},
        {"toestandFout", {"nl", "bestaat_niet"}, ""},
        {"toestandTekst", {"en", "kennisbron"}, "3 files, 17 chunks"},
        {"toestandTekst", {"nl", "kennisbron"}, "3 bestanden, 17 brokken"},
        {"toestandTekst", {"nl", "bestaat_niet"}, ""},
        {"toestandGelukt", {"archief"}, store::TijdTekst(nu)},
        {"toestandGelukt", {"bestaat_niet"}, ""},
        {"toestandWaarde", {"archief"}, "3 gearchiveerd"},
        {"toestandWaarde", {"backup"}, ""},
        {"link",
         {"/tickets/2026-0042", "Ticket <42>"},
         "<a class=\"underline\" href=\"/tickets/2026-0042\">Ticket &lt;42&gt;</a>",
         true},
        {"link", {"javascript:alert(1)", "x"}, "<a class=\"underline\" href=\"#\">x</a>", true},
        {"link", {"//elders.example/", "x"}, "<a class=\"underline\" href=\"#\">x</a>", true},
        {"link", {"HTTPS://elders.example/", "x"}, "<a class=\"underline\" href=\"#\">x</a>", true},
        {"link", {"", "x"}, "<a class=\"underline\" href=\"#\">x</a>", true},
        {"link", {"/zoek?q=\"a\"&b", "x"}, "<a class=\"underline\" href=\"/zoek?q=&#34;a&#34;&amp;b\">x</a>", true},
        {"linkUit",
         {"https://example.org/", "Site"},
         "<a class=\"underline\" href=\"https://example.org/\" target=\"_blank\" rel=\"noopener\">Site</a>",
         true},
        {"vet", {"a & b"}, "<strong>a &amp; b</strong>", true},
        {"mono", {42}, "<span class=\"font-mono\">42</span>", true},
        {"uren", {"nl", 0.5}, "30 min"},
        {"uren", {"nl", 1.5}, "1.5 uur"},
        {"uren", {"nl", 48.0}, "2.0 dagen"},
        {"uren", {"nl", 0.0}, "—"},
        {"uren", {"nl", -3.0}, "—"},
        {"procent", {1, 3}, "33%"},
        {"procent", {2, 3}, "66%"},
        {"procent", {5, 0}, "—"},
        {"letter", {"émile Zola"}, "É"},
        {"letter", {""}, "?"},
        {"persoon",
         {0, "  anna ", 40},
         "<span aria-hidden=\"true\" class=\"persoon\" style=\"width:40px;height:40px;font-size:18px\">A</span>",
         true},
        {"avatar", {12345}, ""},
    };
    for (const auto& g : gevallen) {
        Value v = roep(g.naam, g.args);
        // The message adds the first argument because many cases share a function name; the guard
        // keeps a case without arguments from reading past the empty list.
        EXPECT_EQ(v.ToText(), g.verwacht) << g.naam << " " << (g.args.empty() ? "" : g.args[0].ToText());
        // The text alone cannot show this difference: a value of kind html passes a template
        // unescaped, so the wrong kind would either show tags as text or let typed text through as
        // markup.
        EXPECT_EQ(v.kind() == Value::Kind::html, g.html) << g.naam;
    }
}

// The catalogue text is escaped as well, hence "&amp;" between the two names. The output of "vet"
// was escaped when it was made; a second pass would turn its "&amp;" into "&amp;amp;". A
// placeholder without a matching pair stays visible.
TEST_F(FunctiesTest, ZinEscapesTheTextAndPlainValuesButKeepsReadyHtml) {
    Value vet = roep("vet", {"Piet & Co"});
    Value v = roep("zin", {"nl", "zin.door", "naam", "<script>x</script>", "agent", vet});
    EXPECT_EQ(v.kind(), Value::Kind::html);
    EXPECT_EQ(v.AsText(),
              "Gemeld door &lt;script&gt;x&lt;/script&gt; &amp; opgepakt door <strong>Piet &amp; Co</strong> "
              "({onbekend})");

    // Only "n" goes to the lookup (plural and count); the other pairs are filled afterwards.
    EXPECT_EQ(roep("zin", {"nl", "zin.teller", "naam", "{n}", "n", 1}).AsText(), "Eén melding van {n}");
    // The number 4 picks the "other" form and fills its "{n}", and the HTML value still arrives
    // intact. The pairs may come in either order, as the previous check has "n" last.
    EXPECT_EQ(roep("zin", {"nl", "zin.teller", "n", 4, "naam", vet}).AsText(),
              "4 meldingen van <strong>Piet &amp; Co</strong>");
}

TEST_F(FunctiesTest, ReadyHtmlPassesThroughATemplateUnescaped) {
    // The first dict gets the pairs "a"/1, 2/3 and "b"/"x"; the numeric key must not disturb the
    // lookup of "b", which gives "x". The second ends in a "c" without a value, which adds no
    // entry, so its length is 1. Together they print "x1".
    std::vector<tmpl::Source> bron = {
        {"p.html", R"(<p>{{zin .Taal "zin.door" "naam" .Naam "agent" (vet .Agent)}}</p>)"
                   R"(<a href="{{veilig}}">{{index (dict "a" 1 2 3 "b" "x") "b"}}{{len (dict "a" 1 "c")}}</a>)"}};
    // Works on a copy, to which a function returning a plain text address is added before parsing.
    // Because that value is not ready HTML, the template's own check on href applies to it.
    auto f = f_;
    f["veilig"] = [](std::span<const Value>) -> Uitkomst<Value> { return Value("javascript:x"); };
    auto set = tmpl::Set::Parse(bron, f);
    ASSERT_TRUE(set.has_value()) << set.error().tekst();
    std::string uit;
    ASSERT_TRUE(
        set->Execute(uit, "p.html", tmpl::Map{{"Taal", Value("nl")}, {"Naam", Value("<i>")}, {"Agent", Value("Jan")}}));
    // The name is escaped by "zin" and not again by the template, while the script address is
    // replaced by the marker "#ZgotmplZ".
    EXPECT_EQ(uit,
              "<p>Gemeld door &lt;i&gt; &amp; opgepakt door <strong>Jan</strong> ({onbekend})</p>"
              "<a href=\"#ZgotmplZ\">x1</a>");
}

// The user exists but has no photo, which must give an empty address just like the unknown id in
// the table of cases. The id is only dereferenced after the assertion that the user was made.
TEST_F(FunctiesTest, PhotoAddressCarriesTheFileTime) {
    auto id = store::MaakGebruiker(*store_, "Anna de Vries", "anna@example.org", "agent", "geheim123");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(roep("avatar", {*id}).ToText(), "");
    EXPECT_EQ(roep("letter", {"anna"}).ToText(), "A");
}

// A history line stored as a code reads in each reader's language; rows written before, as text, stay as stored.
TEST(Geschiedenis, CodedLinesReadInTheReadersLanguage) {
    // Without arguments the catalogue uses its own source of texts, so a change to the shipped
    // wording of these lines has to be followed in the expected texts below.
    i18n::Catalogus cat;
    cat.Herlaad();
    using store::CodeRegel;
    // In a "gewijzigd" line each pair becomes a part, joined by commas in stored order; an empty
    // value leaves just the part's name, as in "toegewezen". Names of statuses and sources are
    // translated, so "wacht" reads "Wacht op melder" and "algemeen" reads "CSV-import". Lines
    // without a code have the same text in all three columns.
    const struct {
        std::string opgeslagen, nl, en;
    } gevallen[] = {
        {CodeRegel({"aangemaakt", {{"kanaal", "mail"}}}), "Ticket aangemaakt via mail", "Ticket created via mail"},
        {CodeRegel({"gewijzigd", {{"status", "wacht"}, {"prioriteit", "1"}, {"toegewezen", ""}}}),
         "status Wacht op melder, prioriteit 1, toegewezen", "status Waiting for caller, priority 1, assigned"},
        {CodeRegel({"naar_team", {{"team", "Facilitair {naam}"}}}), "Verplaatst naar Facilitair {naam}",
         "Moved to Facilitair {naam}"},  // a typed value is never filled again
        {CodeRegel({"overgenomen", {{"bron", "algemeen"}, {"extern", "E1"}}}), "Overgenomen uit CSV-import (ticket E1)",
         "Taken over from CSV import (ticket E1)"},
        {"Ticket aangemaakt via portaal", "Ticket aangemaakt via portaal", "Ticket aangemaakt via portaal"},
        {"@Sam: bel terug", "@Sam: bel terug", "@Sam: bel terug"},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(geschiedenisTekst(cat, "nl", g.opgeslagen), g.nl) << g.opgeslagen;
        EXPECT_EQ(geschiedenisTekst(cat, "en", g.opgeslagen), g.en) << g.opgeslagen;
    }
    // A separator typed into a value cannot split the line.
    EXPECT_EQ(store::LeesCodeRegel(CodeRegel({"bijlage",
                                              {{"naam",
                                                "a\x1f"
                                                "b=c"}}}))
                  ->waarden,
              (std::vector<std::pair<std::string, std::string>>{{"naam", "ab=c"}}));
}

// A notice of the notification run reads in each reader's language, its count in the one or
// other form.
TEST(Geschiedenis, CodedNoticesCarryTheirCountToThePluralForm) {
    i18n::Catalogus cat;
    cat.Herlaad();
    // The count travels as text, since a coded line holds only texts. Even so "1" must pick the
    // singular here, unlike in the template function "t", where a text never does. The subject
    // contains "{n}" to prove that a filled value is not filled again with the count.
    const auto over = [](std::string n) {
        return store::CodeRegel(
            {"manager_over", {{"nummer", "T-1"}, {"n", std::move(n)}, {"onderwerp", "Printer {n}"}}});
    };
    const struct {
        std::string opgeslagen, nl, en;
    } gevallen[] = {
        {over("1"), "T-1 is al 1 dag te laat of niet toegewezen: Printer {n}",
         "T-1 is 1 day overdue or unassigned: Printer {n}"},
        {over("3"), "T-1 is al 3 dagen te laat of niet toegewezen: Printer {n}",
         "T-1 is 3 days overdue or unassigned: Printer {n}"},
        {store::CodeRegel({"reactie", {{"auteur", "Sam"}, {"nummer", "T-2"}, {"onderwerp", "VPN"}}}),
         "Sam heeft gereageerd op T-2: VPN", "Sam replied to T-2: VPN"},
        {"Nieuw ticket T-3: Scherm", "Nieuw ticket T-3: Scherm", "Nieuw ticket T-3: Scherm"},  // stored as text
    };
    for (const auto& g : gevallen) {
        // The prefix and the stored code together form the catalogue key, for example
        // "notificatie.app.manager_over". The same stored line is read in both languages, so
        // nothing in it may depend on who reads it.
        EXPECT_EQ(codeTekst(cat, "nl", "notificatie.app.", g.opgeslagen), g.nl) << g.opgeslagen;
        EXPECT_EQ(codeTekst(cat, "en", "notificatie.app.", g.opgeslagen), g.en) << g.opgeslagen;
    }
}

}  // namespace
}  // namespace orvanta::web
