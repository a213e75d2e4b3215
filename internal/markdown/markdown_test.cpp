#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanta::markdown {
namespace {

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
    EXPECT_EQ(Zet("- a\n\n  vervolg\n\nlos").HTML, "<ul><li>a vervolg</li></ul>\n<p>los</p>\n");
}

TEST(Markdown, ManualPreambleIsCut) {
    EXPECT_EQ(ZonderVoorwerk("# T\nintro\n---\n## 1. A\n"), "## 1. A\n");
    EXPECT_EQ(ZonderVoorwerk("## geen regel"), "## geen regel");
}

}  // namespace
}  // namespace orvanta::markdown
