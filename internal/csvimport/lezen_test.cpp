/*
 * Pins down how bytes become a table: the choice of separator, the splitting into records, the
 * character set, and the refusals with their exact Dutch texts. Most cases go through LeesTekst
 * with the bytes inline, and Lees is called directly where the state of a stream or raw
 * single-byte text matters. A good file is compared through test::alleRijen, a refused one through
 * the text and kind of its error. Limits left out of a call keep their defaults, so the tests of
 * one limit set just the ones they need.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "csvimport/csvimport.h"
#include "csvimport/testhulp.h"

namespace orvanta::csvimport {
namespace {

using Rijen = std::vector<std::vector<std::string>>;

TEST(Scheidingsteken, EersteRegelBeslist) {
    struct Geval {
        std::string bytes;
        char verwacht;
    };
    // The choice is not a plain count. Two tabs beat one comma in the third case, yet in the
    // fourth one semicolon beats two tabs.
    const Geval gevallen[] = {
        {"a;b;c,d\n", ';'},
        {"a,b;c\n", ','},  // a tie goes to the comma
        {"a\tb\tc,d\n", '\t'},
        {"a;b\tc\td\n", ';'},
        {"a\n", ','},
        {"\"x;y;z\",b\n", ';'},     // quoted text counts
        {"a,b\nc;d;e;f;g\n", ','},  // only the first line counts
        {"a;b;c", ';'},             // no line end at all
    };
    // The input is printed on failure, because the cases have no names.
    for (const auto& g : gevallen) EXPECT_EQ(scheidingsteken(g.bytes), g.verwacht) << g.bytes;
}

TEST(Lees, Records) {
    struct Geval {
        std::string naam, bytes;
        std::vector<std::string> koppen;
        Rijen rijen;
    };
    // A blank line gives no record, but a line holding just a separator gives one with two empty
    // cells. Rows are not padded or cut to the width of the header: under A,B a row may have one
    // cell or three. Headers lose their outer spaces while cells keep theirs, and CR LF inside
    // quotes becomes a single LF.
    const Geval gevallen[] = {
        {"byte-order mark", "\xEF\xBB\xBFNaam,Mail\nAn,a@x.nl\n", {"Naam", "Mail"}, {{"An", "a@x.nl"}}},
        {"CR LF and trimmed headers", " A ;B\r\n1;2\r\n", {"A", "B"}, {{"1", "2"}}},
        {"empty lines skipped", "A,B\n\n1,2\r\n\r\n3,4", {"A", "B"}, {{"1", "2"}, {"3", "4"}}},
        {"quoted separator and line", "A,B\n\"x, y\",\"two\r\nlines\"\n", {"A", "B"}, {{"x, y", "two\nlines"}}},
        {"doubled quote", "A\n\"say \"\"hi\"\"\"\n", {"A"}, {{"say \"hi\""}}},
        {"stray quotes are text", "A,B\nab\"c,\"x\"y\"\n", {"A", "B"}, {{"ab\"c", "x\"y"}}},
        {"unclosed quote runs to the end", "A,B\n1,\"open\n2,3", {"A", "B"}, {{"1", "open\n2,3"}}},
        {"ragged rows, spaces kept", "A,B\n 1 \n1,2,3\n", {"A", "B"}, {{" 1 "}, {"1", "2", "3"}}},
        {"trailing separator", "A,B\n1,", {"A", "B"}, {{"1", ""}}},
        {"separators only", "A;B\n;\n", {"A", "B"}, {{"", ""}}},
        {"tab", "A\tB\n1\t2\n", {"A", "B"}, {{"1", "2"}}},
        {"lone CR is text", "A\nx\ry\n", {"A"}, {{"x\ry"}}},
    };
    for (const auto& g : gevallen) {
        const auto t = LeesTekst(g.bytes);
        // ASSERT rather than EXPECT, since the lines below dereference t.
        ASSERT_TRUE(t) << g.naam << ": " << t.error().tekst();
        EXPECT_EQ(t->Koppen, g.koppen) << g.naam;
        EXPECT_EQ(test::alleRijen(*t), g.rijen) << g.naam;
        // Regels counts records, not lines: the case with empty lines has five lines after the
        // header's text, blank ones included, and yields 2.
        EXPECT_EQ(t->Regels, g.rijen.size()) << g.naam;
        EXPECT_FALSE(t->Windows1252) << g.naam;
    }
}

TEST(Lees, Fouten) {
    // Lines of only spaces or tabs count as empty, also after a byte-order mark, so the second
    // case fails as an empty file and not as one with a blank header.
    const std::pair<std::string, std::string> gevallen[] = {
        {"", "het bestand is leeg"},
        {"\xEF\xBB\xBF \r\n\n\t\n", "het bestand is leeg"},
        {"Onderwerp,Status\n", "er staan geen regels onder de kopregel"},
        {"Onderwerp,Status\r\n\r\n\n", "er staan geen regels onder de kopregel"},
    };
    for (const auto& [bytes, tekst] : gevallen) {
        const auto t = LeesTekst(bytes);
        ASSERT_FALSE(t) << bytes;
        EXPECT_EQ(t.error().tekst(), tekst);
        EXPECT_TRUE(t.error().is(FoutSoort::ongeldig));
    }
}

TEST(Lees, LeesfoutVanDeInvoer) {
    std::istringstream invoer("A\n1\n");
    // The stream holds a complete table, but badbit is set before reading. Lees must report the
    // failure and not treat what it got as the whole file.
    invoer.setstate(std::ios::badbit);
    const auto t = Lees(invoer);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().tekst(), "bestand lezen mislukt");
}

TEST(Lees, Windows1252WordtOmgezet) {
    // Bytes 80, 93 and 94 are the euro sign and the curly quotes in Windows-1252 but control codes
    // in Latin-1, so this input tells the two apart. E9 and F6 are the same in both.
    std::istringstream invoer("Naam;Plaats\nCaf\xE9 \x80 \x93x\x94;K\xF6ln\n");
    const auto t = Lees(invoer);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->Windows1252);
    EXPECT_EQ(test::alleRijen(*t), (Rijen{{"Café € “x”", "Köln"}}));

    // Valid UTF-8 stays as it is.
    const auto utf8 = LeesTekst("Naam\nCafé\n");
    ASSERT_TRUE(utf8);
    EXPECT_FALSE(utf8->Windows1252);
    EXPECT_EQ(utf8->Vervangen, 0);
    EXPECT_EQ(test::alleRijen(*utf8), (Rijen{{"Café"}}));
}

// A spreadsheet saved as "Unicode text" is UTF-16 behind its byte-order mark, in
// either byte order, tab-separated: read as the text it is.
TEST(Lees, Utf16MetBytevolgordeteken) {
    // Writes the byte-order mark and then both bytes of each unit in the asked order: é, 00E9,
    // becomes E9 00 when groot is false and 00 E9 when it is true. Shifting and masking keep the
    // result independent of the machine's own byte order.
    auto utf16 = [](std::u16string_view tekst, bool groot) {
        std::string bytes = groot ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : tekst) {
            const char hoog = static_cast<char>(c >> 8), laag = static_cast<char>(c & 0xFF);
            bytes += groot ? hoog : laag;
            bytes += groot ? laag : hoog;
        }
        return bytes;
    };
    for (bool groot : {false, true}) {
        // The printer emoji lies above FFFF and takes two units, D83D and DDA8, so the reader has
        // to join a surrogate pair.
        const auto t = LeesTekst(utf16(u"Onderwerp\tMelder\r\nCaf\u00E9 \U0001F5A8 kapot\tJos\u00E9\r\n", groot));
        ASSERT_TRUE(t) << t.error().tekst();
        EXPECT_EQ(test::alleRijen(*t), (Rijen{{"Café 🖨 kapot", "José"}}));
        EXPECT_FALSE(t->Windows1252);
    }
    // Units that form no text: a lone surrogate, an odd byte at the end.
    for (const std::string& kapot : {utf16(u"A\n\xD800x\n", false), utf16(u"A\nb\n", true) + "x"}) {
        // Broken UTF-16 is refused outright, with no replacement characters as for a stray byte in
        // UTF-8.
        const auto t = LeesTekst(kapot);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().tekst(), kOnleesbaarUtf16Tekst);
    }
}

TEST(Lees, NulTekensGeweigerd) {
    // The lengths 14 and 4 are given explicitly, because a std::string built from the bare literal
    // would stop at the first NUL.
    for (const std::string& bytes : {std::string("Onderwerp\nA\0B\n", 14), std::string("\0\0\0\0", 4)}) {
        const auto t = LeesTekst(bytes);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().tekst(), kNulTekensTekst);
        EXPECT_TRUE(t.error().is(FoutSoort::ongeldig));
    }
}

TEST(Lees, DeTekensetVolgtUitHetHeleBestand) {
    // The set is chosen by weighing the whole file. In the first case two UTF-8 characters, é and
    // ü, outweigh one stray byte, which becomes U+FFFD and makes Vervangen 1. In the third, two
    // stray bytes outweigh one é, so the file is read as Windows-1252 and nothing is replaced.
    const struct {
        std::string naam, bytes;
        bool windows1252;
        int64_t vervangen;
        std::string cel;
    } gevallen[] = {
        {"UTF-8 with one stray byte stays UTF-8", "Naam;Plaats\nCafé;Zürich\nx\x92y;B\n", false, 1, "x\uFFFDy"},
        {"only stray bytes: Windows-1252", "Naam;Plaats\nCaf\xE9;Z\xFCrich\nx\x92y;B\n", true, 0, "x’y"},
        {"more stray bytes than UTF-8 characters: Windows-1252", "Naam\nCafé\n\xE9\xE9\n", true, 0, "éé"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const auto t = LeesTekst(g.bytes);
        ASSERT_TRUE(t) << t.error().tekst();
        EXPECT_EQ(t->Windows1252, g.windows1252);
        EXPECT_EQ(t->Vervangen, g.vervangen);
        // The last row holds the stray bytes in each case, so its first cell shows which set was
        // used.
        EXPECT_EQ(test::alleRijen(*t).back()[0], g.cel);
    }
}

TEST(Lees, HooguitVijfhonderdKolommen) {
    std::string kop = "k", rij = "1";
    // Starts at 1 because kop and rij already hold one column, which makes exactly kMaxKolommen in
    // both.
    for (std::size_t i = 1; i < kMaxKolommen; ++i) {
        kop += ",k" + std::to_string(i);
        rij += ",1";
    }
    ASSERT_TRUE(LeesTekst(kop + "\n" + rij + "\n").has_value());
    // Only the header gets column 501; the data row stays at 500, so the refusal comes from the
    // header.
    const auto te = LeesTekst(kop + ",x\n" + rij + "\n");
    ASSERT_FALSE(te);
    EXPECT_TRUE(te.error().is(FoutSoort::ongeldig));
    EXPECT_TRUE(te.error().tekst().starts_with("het bestand heeft meer dan 500 kolommen")) << te.error().tekst();
}

// Hostile files under the upload's size cap: each is refused by the cap it passes,
// with the reason the administrator reads, and none is held whole first.
TEST(Lees, BovenEenGrensGeweigerd) {
    const struct {
        std::string naam, bytes;
        std::string begin;
    } gevallen[] = {
        {"a data row of separators", "Onderwerp;Beschrijving\na;b\n" + std::string(1'000'000, ';') + "\n",
         "regel 3 heeft meer dan 500 kolommen"},
        {"more rows than any desk exports",
         "Onderwerp;Beschrijving\n" +
             [] {
                 std::string s;
                 for (int i = 0; i <= 250'000; ++i) s += "x\n";
                 return s;
             }(),
         "het bestand heeft meer dan 250000 regels"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const auto t = LeesTekst(g.bytes);
        ASSERT_FALSE(t);
        EXPECT_TRUE(t.error().is(FoutSoort::ongeldig));
        EXPECT_TRUE(t.error().tekst().starts_with(g.begin)) << t.error().tekst();
    }
}

TEST(Lees, GrenzenPrecies) {
    const std::string bestand = "A;B\n1;2\n3;4\n5;6\n";
    // The limit is inclusive and leaves out the header: three data rows pass at 3 and fail at 2.
    ASSERT_TRUE(LeesTekst(bestand, {.regels = 3}));
    const auto regels = LeesTekst(bestand, {.regels = 2});
    ASSERT_FALSE(regels);
    EXPECT_EQ(regels.error().tekst(), "het bestand heeft meer dan 2 regels; splits het in kleinere bestanden");

    const auto kolommen = LeesTekst(bestand, {.kolommen = 1});
    ASSERT_FALSE(kolommen);
    EXPECT_TRUE(kolommen.error().tekst().starts_with("het bestand heeft meer dan 1 kolommen"));

    // Memory is counted per cell, so many small cells pass the cap as surely as long ones.
    const auto kort = LeesTekst("A;B\n" + std::string(10'000, ';') + "\n", {.kolommen = 20'000, .bewaard = 64 << 10});
    // The row has 10,001 empty cells against a limit of 65,536 bytes, so it is refused only if a
    // cell costs more than its text. The column limit is raised to 20,000 to keep it from refusing
    // the row first.
    ASSERT_FALSE(kort);
    EXPECT_EQ(kort.error().tekst(),
              "het bestand heeft te veel cellen om in te lezen; splits het in kleinere bestanden");
    const auto lang = LeesTekst("A\n" + std::string(100'000, 'x') + "\n", {.bewaard = 64 << 10});
    ASSERT_FALSE(lang);
    // One cell of 30,000 characters fits in the 65,536 bytes that refuse the cell of 100,000
    // above.
    ASSERT_TRUE(LeesTekst("A\n" + std::string(30'000, 'x') + "\n", {.bewaard = 64 << 10}));
}

}  // namespace
}  // namespace orvanta::csvimport
