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
        // the hidden attribute name is matched without regard to case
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

std::string herhaal(std::string_view stuk, int keer) {
    std::string uit;
    for (int i = 0; i < keer; ++i) uit += stuk;
    return uit;
}

// A mail nested far deeper than any real one, or hiding its nesting from a
// quick look at the tags, gives its text; the time it takes is measured in
// bench/tekst.
TEST(HtmlTekst, DeepAndHiddenNesting) {
    const struct {
        std::string html;
        std::string tekst;
    } gevallen[] = {
        {herhaal("<span>", 100000) + "diep", "diep"},
        {herhaal("<div>", 20000) + "x", "x"},
        {herhaal("<div/>", 20000) + "x", "x"},  // "/>" does not close a div
        {herhaal("<rt>", 20000) + "x" + herhaal("</rt>", 20000) + "y", "xy"},
        {herhaal("<rb>", 20000) + "x", "x"},
        {"<!-->" + herhaal("<div>", 20000) + "x", "x"},
        {"<p =\"" + herhaal("<div>", 20000) + "x", "x"},
        {herhaal("<div title=\"a>b\"><b>", 3000) + "<script>x</script><p>a</p><p>b</p>", "a\nb"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(Tekst(g.html), g.tekst) << g.html.substr(0, 40);
}

// What a mail client does not show stays out, however deep it stands and
// however its style is written.
TEST(HtmlTekst, HiddenTextStaysHidden) {
    const struct {
        std::string html;
        std::string tekst;
    } gevallen[] = {
        {"<select><style>p{color:red}</style><option>a</option></select> b", "a b"},
        {"<div style=\"display:none\">" + herhaal("<div>", 600) + "geheim", ""},
        {"<template>" + herhaal("<div>", 600) + "geheim</template>zichtbaar", "zichtbaar"},
        {"<object>" + herhaal("<div>", 600) + "geheim</object>zichtbaar", "zichtbaar"},
        {"<svg>" + herhaal("<g>", 600) + "geheim</svg>zichtbaar", "zichtbaar"},
        {"<svg><p>uitgebroken</p></svg>", "uitgebroken"},  // HTML elements leave svg content
        {"<noscript><p>geheim</p></noscript>zichtbaar", "zichtbaar"},
        {"<body><noembed>geheim</noembed><noframes>geheim</noframes>zichtbaar", "zichtbaar"},
        {"<span style=\"display:/**/none\">geheim</span>zichtbaar", "zichtbaar"},
        {"<span style=\"display:\\6e one\">geheim</span>zichtbaar", "zichtbaar"},
        {"<span style=\"display&colon;none\">geheim</span>zichtbaar", "zichtbaar"},
        {"<span style=\"v\\69sibility:hidden\">geheim</span>zichtbaar", "zichtbaar"},
        // a hidden formatting element is reopened after the paragraph that cut it, as browsers do
        {"<p><b hidden>geheim</p>ook geheim", ""},
        {"<table><tr><td><b hidden>geheim</td><td>zichtbaar</td></tr></table>", "zichtbaar"},
        {"<title>geheim</title><script>geheim</script>zichtbaar", "zichtbaar"},
        {"<head><p>zichtbaar</p>", "zichtbaar"},
        // a new item closes the open one, so "</li>" after the list's last item closes nothing
        {"<ol><li>a<li>b</li>c<span style=\"display:none\"> </li> geheim", "- a\n- b\nc"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(Tekst(g.html), g.tekst) << g.html.substr(0, 60);
}

TEST(HtmlTekst, BinaryInputDoesNotCrash) {
    std::string rommel("\0\xff\xfe<p\0>a\x80</p>", 14);
    EXPECT_NO_FATAL_FAILURE(Tekst(rommel));
}

}  // namespace
}  // namespace orvanta::htmltekst
