/*
 * Pins the exact HTML the renderer gives for sample documents on disk and for short inline inputs,
 * then holds both shipped manuals to the same rules. The cases that read files go through one
 * helper and find their folder from ORVANTA_TEST_DATA, which the build must define as a path. No
 * case depends on another, so they can run in any order.
 */
#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanta::markdown {
namespace {

// A file that cannot be opened gives an empty string, not an error, so a caller has to test for
// that. Binary mode keeps CR LF pairs as they are on disk.
std::string lees(const std::filesystem::path& pad) {
    std::ifstream in(pad, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every testdata/<name>.md is rendered and compared with <name>.html.
TEST(Markdown, GoldenFiles) {
    std::filesystem::path map = std::filesystem::path(ORVANTA_TEST_DATA) / "testdata";
    int aantal = 0;
    for (const auto& e : std::filesystem::directory_iterator(map)) {
        if (e.path().extension() != ".md") continue;
        auto verwacht = e.path();
        verwacht.replace_extension(".html");
        EXPECT_EQ(Zet(lees(e.path())).HTML, lees(verwacht)) << e.path().filename();
        ++aantal;
    }
    // Keeps the loop from passing when the folder holds few samples or none.
    EXPECT_GE(aantal, 5);
}

TEST(Markdown, ContentsListHoldsLevelsTwoAndThree) {
    auto res = Zet(lees(std::filesystem::path(ORVANTA_TEST_DATA) / "testdata/koppen.md"));
    std::vector<Kop> verwacht = {
        {2, "Zonder spatie", "zonder-spatie"},
        {3, "Sectie een", "sectie-een"},
        {2, "Dubbel", "dubbel"},
        {3, "Dubbel", "dubbel-2"},
    };
    EXPECT_EQ(res.Koppen, verwacht);
}

TEST(Markdown, Anchors) {
    struct Geval {
        const char* kop;
        const char* anker;
    };
    // Spaces are not merged, so two give "--". In the last case 0xFF is not valid UTF-8 and is
    // dropped, while the space after it still becomes "-".
    const Geval gevallen[] = {
        {"1. Snel aan de slag", "1-snel-aan-de-slag"},
        {"Twee  spaties", "twee--spaties"},
        {"Ünïcode Ελληνικά", "ünïcode-ελληνικά"},
        {"**Vet** en `code`: a_b-c!?", "vet-en-code-a_b-c"},
        {"\xff kapot", "-kapot"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(Anker(g.kop), g.anker) << g.kop;
}

TEST(Markdown, LineEndingsAndEmptyInput) {
    EXPECT_EQ(Zet("").HTML, "");
    EXPECT_EQ(Zet("a\r\nb\r\n\r\n# K\r\n").HTML, "<p>a b</p>\n<h1 id=\"k\">K</h1>\n");
}

TEST(Markdown, EmptyLineEndsListBeforeOrdinaryText) {
    // The indent decides: "  vervolg" continues the item across the empty line, while "los" at the
    // margin closes the list.
    EXPECT_EQ(Zet("- a\n\n  vervolg\n\nlos").HTML, "<ul><li>a vervolg</li></ul>\n<p>los</p>\n");
}

TEST(Markdown, ManualPreambleIsCut) {
    EXPECT_EQ(ZonderVoorwerk("# T\nintro\n---\n## 1. A\n"), "## 1. A\n");
    EXPECT_EQ(ZonderVoorwerk("## geen regel"), "## geen regel");
}

// The two manuals: same chapters and sections, and every anchor link they hold
// leads to a heading.
TEST(Markdown, BuiltInManuals) {
    EXPECT_EQ(HandleidingBestand("nl"), "talen/handleiding/nl.md");
    EXPECT_EQ(HandleidingBestand("nl-BE"), "talen/handleiding/nl.md");
    EXPECT_EQ(HandleidingBestand("de"), "talen/handleiding/en.md");
    EXPECT_EQ(HandleidingBestand(""), "talen/handleiding/en.md");

    auto bron = std::filesystem::path(ORVANTA_TEST_DATA).parent_path().parent_path();
    std::vector<int> niveaus[2];
    int i = 0;
    for (const char* taal : {"nl", "en"}) {
        std::string tekst = lees(bron / HandleidingBestand(taal));
        ASSERT_FALSE(tekst.empty()) << taal;
        auto heel = Zet(tekst);
        auto pagina = Zet(ZonderVoorwerk(tekst));
        // Holds only while the part before "---" has no level 2 or 3 heading.
        EXPECT_EQ(heel.Koppen, pagina.Koppen) << taal;
        for (const auto& k : pagina.Koppen) niveaus[i].push_back(k.Niveau);
        EXPECT_EQ(std::count(niveaus[i].begin(), niveaus[i].end(), 2), 4) << taal;
        EXPECT_EQ(pagina.HTML.find("<h1"), std::string::npos) << taal;  // the title is cut off

        // The 7 is the length of href="#, so the anchor runs from p + 7 to the closing quote.
        for (size_t p = heel.HTML.find("href=\"#"); p != std::string::npos; p = heel.HTML.find("href=\"#", p + 1)) {
            size_t eind = heel.HTML.find('"', p + 7);
            std::string anker = heel.HTML.substr(p + 7, eind - p - 7);
            EXPECT_NE(heel.HTML.find("id=\"" + anker + "\""), std::string::npos) << taal << ": #" << anker;
        }
        ++i;
    }
    EXPECT_EQ(niveaus[0], niveaus[1]);
}

// Code spans come back in order; a NUL in the input, which marks code spans
// inside the renderer, is shown as U+FFFD and never pulls a span to its place.
TEST(Markdown, CodeSpansAndNulCharacters) {
    EXPECT_EQ(Zet("`a` en `**b**` en ``c`").HTML, "<p><code>a</code> en <code>**b**</code> en `<code>c</code></p>\n");
    // The literal is split because "\01" would be read as one octal escape. The length 13 is
    // needed because a plain C string would end at the first NUL.
    const std::string metNul(
        "x \0"
        "1\0 `c` `d`",
        13);
    EXPECT_EQ(Zet(metNul).HTML,
              "<p>x \xEF\xBF\xBD"
              "1\xEF\xBF\xBD <code>c</code> <code>d</code></p>\n");
}

}  // namespace
}  // namespace orvanta::markdown
