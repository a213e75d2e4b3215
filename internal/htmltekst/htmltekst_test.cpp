#include "htmltekst/htmltekst.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanta::htmltekst {
namespace {

std::string lees(const std::filesystem::path& pad) {
    std::ifstream in(pad, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every testdata/<name>.html is converted and compared with <name>.txt.
TEST(HtmlTekst, GoldenFiles) {
    std::filesystem::path map = std::filesystem::path(ORVANTA_TEST_DATA) / "testdata";
    int aantal = 0;
    for (const auto& e : std::filesystem::directory_iterator(map)) {
        if (e.path().extension() != ".html") continue;
        auto verwacht = e.path();
        verwacht.replace_extension(".txt");
        ASSERT_TRUE(std::filesystem::exists(verwacht)) << verwacht;
        EXPECT_EQ(Tekst(lees(e.path())), lees(verwacht)) << e.path().filename();
        ++aantal;
    }
    EXPECT_GT(aantal, 10);
}

TEST(HtmlTekst, Cases) {
    struct Geval {
        const char* html;
        const char* tekst;
    };
    const Geval gevallen[] = {
        // the output never starts with line breaks, even after a block
        {"<div></div><br><br>tekst", "tekst"},
        // whitespace-only text adds one space only when nothing is pending
        {"<b>a</b> <b>b</b>", "a b"},
        {"<p>a</p> <p>b</p>", "a\nb"},
        // nested lists: each item starts on its own line
        {"<ul><li>a<ul><li>b</li></ul></li></ul>", "- a\n\n- b"},
        // hidden attribute name is matched without regard to case; gumbo lower-cases it
        {"<p HIDDEN>x</p>y", "y"},
        // a style that only mentions display without none stays visible
        {"<span style=\"display:block\">zie</span>", "zie"},
        // character references are decoded
        {"a &amp; b &lt;c&gt;", "a & b <c>"},
        // no-break space alone between words becomes a space
        {"a&nbsp;b", "a b"},
        // Unicode white space other than ASCII is not folded
        {"a\xe3\x80\x80\xe3\x80\x80"
         "b",
         "a\xe3\x80\x80\xe3\x80\x80"
         "b"},
        // text in svg and iframe is left out
        {"<svg><text>x</text></svg><iframe>y</iframe>z", "z"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(Tekst(g.html), g.tekst) << g.html;
}

// A mail nested far deeper than any real one must neither overflow the stack
// in the walk nor when the tree is released.
TEST(HtmlTekst, DeepNestingDoesNotCrash) {
    std::string html;
    const int diepte = 100000;
    for (int i = 0; i < diepte; ++i) html += "<span>";
    html += "diep";
    EXPECT_EQ(Tekst(html), "diep");

    std::string divs;
    for (int i = 0; i < 20000; ++i) divs += "<div>";
    divs += "x";
    EXPECT_EQ(Tekst(divs), "x");

    // Past the nesting limit the structure is flattened but text and the
    // paragraphs that add no depth stay.
    std::string vlak;
    for (int i = 0; i < 3000; ++i) vlak += "<div title=\"a>b\"><b>";
    vlak += "<script>x</script><p>a</p><p>b</p>";
    EXPECT_EQ(Tekst(vlak), "a\nb");
}

TEST(HtmlTekst, BinaryInputDoesNotCrash) {
    std::string rommel("\0\xff\xfe<p\0>a\x80</p>", 14);
    EXPECT_NO_FATAL_FAILURE(Tekst(rommel));
}

}  // namespace
}  // namespace orvanta::htmltekst
