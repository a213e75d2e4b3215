// Contextual escaping: hostile values per context with the exact output, and
// places that are refused when the set is parsed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "template/template.h"

namespace orvanta::tmpl {
namespace {

// Parses `text` as a set of one source and executes it with x as .X. A failure in either step
// comes back as the error of the result, which the refusal tests read. The name "page.html" is
// part of the messages they expect, such as "page.html:2:".
Uitkomst<std::string> render(std::string_view text, const Value& x) {
    Source src{"page.html", text};
    Set set = PROBEER(Set::Parse(std::span(&src, 1)));
    std::string out;
    // X is the only key, so .A and .L in the refusal rows have no entry in the data.
    PROBEER(set.Execute(out, "page.html", Value(Map{{"X", x}})));
    return out;
}

// One row: a template, the value for its .X and the exact output. The template and the output are
// views, so a row must point at text that outlives the run, as string literals do.
struct EscapeCase {
    std::string_view tmpl;
    Value x;
    std::string_view want;
};

void runCases(const std::vector<EscapeCase>& cases) {
    for (const EscapeCase& c : cases) {
        auto got = render(c.tmpl, c.x);
        // Must come before *got, which has no value after a failure. It leaves runCases at the
        // first template that fails to render, while a wrong output below is reported and the next
        // row still runs.
        ASSERT_TRUE(got.has_value()) << c.tmpl << ": " << got.error().tekst();
        EXPECT_EQ(*got, c.want) << c.tmpl << " with " << c.x.ToText();
    }
}

// Value::Html goes out raw in HTML text only; in a textarea, a title or a comment it is escaped
// like plain text, so it cannot end the element or the comment. Value::Url gets no exemption here:
// its "<" is escaped and its scheme does not matter. The TEXTAREA row writes one value in two
// places, to show that tag names match in either case and that the end tag brings back HTML text.
TEST(Escape, HtmlTextAndRcdata) {
    runCases({
        {"<p>{{.X}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        {"<p>{{.X}}</p>", "\" onmouseover=alert(1) '&", "<p>&#34; onmouseover=alert(1) &#39;&amp;</p>"},
        {"<p>{{.X}}</p>", "\\u003cscript\\u003e", "<p>\\u003cscript\\u003e</p>"},
        {"<p>{{.X}}</p>", Value::Html("<b>vet</b>"), "<p><b>vet</b></p>"},
        {"<p>{{.X}}</p>", Value::Url("javascript:x<"), "<p>javascript:x&lt;</p>"},
        {"<p>{{.X}}</p>", 42, "<p>42</p>"},
        {"<textarea>{{.X}}</textarea>", "</textarea><script>alert(1)</script>",
         "<textarea>&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;</textarea>"},
        {"<TEXTAREA name=\"a\">{{.X}}</TEXTAREA><p>{{.X}}</p>", Value::Html("<i>"),
         "<TEXTAREA name=\"a\">&lt;i&gt;</TEXTAREA><p><i></p>"},
        {"<title>{{.X}}</title>", Value::Html("</title><script>"), "<title>&lt;/title&gt;&lt;script&gt;</title>"},
        {"<!-- {{.X}} -->", Value::Html("--><script>"), "<!-- --&gt;&lt;script&gt; -->"},
    });
}

// Ready HTML is escaped here too, since a raw quote in it would end the attribute. In the last row
// the {{if}} adds a whole attribute, so the context after {{end}} is the same whether or not the
// branch is taken.
TEST(Escape, QuotedAttributes) {
    runCases({
        {"<input value=\"{{.X}}\">", "\" onmouseover=\"alert(1)", "<input value=\"&#34; onmouseover=&#34;alert(1)\">"},
        {"<input value='{{.X}}'>", "' onmouseover='alert(1)", "<input value='&#39; onmouseover=&#39;alert(1)'>"},
        {"<input value=\"{{.X}}\">", Value::Html("<b>\"x\"</b>"), "<input value=\"&lt;b&gt;&#34;x&#34;&lt;/b&gt;\">"},
        {"<p title=\"a {{.X}} b\" class=x>", "<&>", "<p title=\"a &lt;&amp;&gt; b\" class=x>"},
        {"<input {{if .X}}checked{{end}} value=\"{{.X}}\">", "a\"", "<input checked value=\"a&#34;\">"},
    });
}

// "#ZgotmplZ" replaces a value that SafeUrlStart refuses; for "java\tscript:" the tab is dropped
// before the scheme is compared. Value::Url skips that check but is still normalised, so "(0)"
// becomes "%280%29". The data-url and hx-post rows show that these names count as URL attributes
// as well. In the urlquery row the function's output must not be escaped again: a second pass
// would turn "%26" into "%2526".
TEST(Escape, UrlAttributes) {
    runCases({
        {"<a href=\"{{.X}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
        {"<a href=\"{{.X}}\">", " JavaScript:alert(1)", "<a href=\"#ZgotmplZ\">"},
        {"<a href=\"{{.X}}\">", "java\tscript:alert(1)", "<a href=\"#ZgotmplZ\">"},
        {"<a href=\"{{.X}}\">", "data:text/html,<script>", "<a href=\"#ZgotmplZ\">"},
        {"<a href=\"{{.X}}\">", "//evil.example/x", "<a href=\"#ZgotmplZ\">"},
        {"<a href=\"{{.X}}\">", "/\\evil.example", "<a href=\"#ZgotmplZ\">"},
        {"<a href=\"{{.X}}\">", "https://example.org/a?b=c&d=e f",
         "<a href=\"https://example.org/a?b=c&amp;d=e%20f\">"},
        {"<a href=\"{{.X}}\">", "HTTP://example.org", "<a href=\"HTTP://example.org\">"},
        {"<a href=\"{{.X}}\">", "mailto:a@b.nl", "<a href=\"mailto:a@b.nl\">"},
        {"<a href=\"{{.X}}\">", "/tickets/12#reacties", "<a href=\"/tickets/12#reacties\">"},
        {"<a href=\"{{.X}}\">", "/x\" onclick=\"alert(1)", "<a href=\"/x%22%20onclick=%22alert%281%29\">"},
        {"<a href=\"{{.X}}\">", Value::Url("javascript:void(0)"), "<a href=\"javascript:void%280%29\">"},
        {"<a href='{{.X}}'>", "/a'b", "<a href='/a%27b'>"},
        {"<img src=\"{{.X}}\">", "javascript:alert(1)", "<img src=\"#ZgotmplZ\">"},
        {"<div data-url=\"{{.X}}\">", "javascript:alert(1)", "<div data-url=\"#ZgotmplZ\">"},
        {"<form action=\"{{.X}}\"><button formaction=\"{{.X}}\">", "vbscript:x",
         "<form action=\"#ZgotmplZ\"><button formaction=\"#ZgotmplZ\">"},
        {"<button hx-post=\"{{.X}}\">", "javascript:alert(1)", "<button hx-post=\"#ZgotmplZ\">"},
        // After the start the scheme check no longer applies; the URL is normalised.
        {"<a href=\"/tickets/{{.X}}\">", "javascript:alert(1)", "<a href=\"/tickets/javascript:alert%281%29\">"},
        {"<a href=\"/zoek/{{.X}}\">", "a b/<c>", "<a href=\"/zoek/a%20b/%3Cc%3E\">"},
        // In the query part everything but letters, digits and -._~ is escaped.
        {"<a href=\"/zoek?q={{.X}}&p=1\">", "a&b=c d\"<'", "<a href=\"/zoek?q=a%26b%3Dc%20d%22%3C%27&p=1\">"},
        {"<a href=\"/zoek#{{.X}}\">", "x y", "<a href=\"/zoek#x%20y\">"},
        {"<a href=\"/zoek?q={{.X | urlquery}}\">", "a&b c", "<a href=\"/zoek?q=a%26b+c\">"},
    });
}

// Outside quotes a value becomes JSON with its own quotes; inside a literal only the content is
// written. For 1-{{.X}} with -1 the added space gives "1- -1", because "1--1" would read as a
// decrement. In a handler the JSON is HTML-escaped afterwards: a quote becomes \" and then \&#34;.
// The map row lists b first and expects a first, so it relies on the key order of Map. The rows
// with /a"/, a / 2 and "// it's" check that a quote in a regular expression or comment opens no
// string, and that a division does not start a regular expression.
TEST(Escape, ScriptsAndEventHandlers) {
    runCases({
        {"<script>var x = {{.X}};</script>", "</script><script>alert(1)</script>",
         "<script>var x = \"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\";</script>"},
        {"<script>var x = {{.X}};</script>", "\"'&\n\xE2\x80\xA8\\u003c",
         "<script>var x = \"\\\"\\u0027\\u0026\\n\\u2028\\\\u003c\";</script>"},
        {"<script>var x = {{.X}};</script>", 7, "<script>var x = 7;</script>"},
        {"<script>var x = 1-{{.X}};</script>", -1, "<script>var x = 1- -1;</script>"},
        {"<script>var x = {{.X}};</script>", 2.5, "<script>var x = 2.5;</script>"},
        {"<script>var x = {{.X}};</script>", Value(), "<script>var x = null;</script>"},
        {"<script>var x = {{.X}};</script>", Value(List{1, "a", true}), "<script>var x = [1,\"a\",true];</script>"},
        {"<script>var x = {{.X}};</script>", Value(Map{{"b", 1}, {"a", "<"}}),
         "<script>var x = {\"a\":\"\\u003c\",\"b\":1};</script>"},
        {"<script>var x = {{.X}};</script>", Value::Html("<b>"), "<script>var x = \"\\u003cb\\u003e\";</script>"},
        {"<script>var s = \"{{.X}}\";</script>", "\"; alert(1); \"",
         "<script>var s = \"\\u0022\\u003b alert\\u00281\\u0029\\u003b \\u0022\";</script>"},
        {"<script>var s = '{{.X}}';</script>", "</script>", "<script>var s = '\\u003c\\u002fscript\\u003e';</script>"},
        {"<script>var s = `{{.X}}`;</script>", "${alert(1)}`",
         "<script>var s = `\\u0024\\u007balert\\u00281\\u0029\\u007d\\u0060`;</script>"},
        {"<script>var r = /a\"/; var y = {{.X}};</script>", "a", "<script>var r = /a\"/; var y = \"a\";</script>"},
        {"<script>var q = a / 2; var y = '{{.X}}';</script>", "'",
         "<script>var q = a / 2; var y = '\\u0027';</script>"},
        {"<script>// it's\nvar y = {{.X}};</script><p>{{.X}}</p>", "<",
         "<script>// it's\nvar y = \"\\u003c\";</script><p>&lt;</p>"},
        {"<button onclick=\"kies({{.X}})\">", "\"); alert(1); (\"",
         "<button onclick=\"kies(&#34;\\&#34;); alert(1); (\\&#34;&#34;)\">"},
        {"<button onclick=\"kies('{{.X}}')\">", "'); alert(1); ('",
         "<button onclick=\"kies('\\u0027\\u0029\\u003b alert\\u00281\\u0029\\u003b \\u0028\\u0027')\">"},
        {"<div hx-vals='{\"id\": {{.X}}}'>", "1'}", "<div hx-vals='{\"id\": &#34;1\\u0027}&#34;}'>"},
    });
}

// Whole numbers in every place that writes them as they are, the smallest and a negative included;
// a script place still writes JSON, and a URL's start is still checked.
TEST(Escape, WholeNumbersPerPlace) {
    // Has no positive counterpart in 64 bits, so a writer that negates first would overflow. Its
    // 20 characters are the longest output an integer can give.
    const std::int64_t kleinste = std::numeric_limits<std::int64_t>::min();
    // The href="{{.X}}" row does not take the direct path of WriteEscapedInteger: "5" is written
    // as text and passes SafeUrlStart as a relative URL. In the script row one of the two spaces
    // comes from the template and the other from WriteEscaped, which puts one before a negative
    // number.
    runCases({
        {"<p>{{.X}}</p>", Value(std::int64_t{-42}), "<p>-42</p>"},
        {"<p>{{.X}}</p>", Value(kleinste), "<p>-9223372036854775808</p>"},
        {"<textarea>{{.X}}</textarea>", Value(std::int64_t{7}), "<textarea>7</textarea>"},
        {"<a title=\"{{.X}}\">", Value(std::int64_t{0}), "<a title=\"0\">"},
        {"<a href=\"/t/{{.X}}\">", Value(std::int64_t{-3}), "<a href=\"/t/-3\">"},
        {"<a href=\"/t?id={{.X}}\">", Value(std::int64_t{1234}), "<a href=\"/t?id=1234\">"},
        {"<a href=\"{{.X}}\">", Value(std::int64_t{5}), "<a href=\"5\">"},
        {"<script>var n = {{.X}};</script>", Value(std::int64_t{-1}), "<script>var n =  -1;</script>"},
    });
}

TEST(Escape, RefusedAtParseTime) {
    // `want` is a part of the error message; when empty, the template has to be accepted.
    struct Refusal {
        std::string_view tmpl;
        std::string_view want;
    };
    const Refusal cases[] = {
        {"<style>p { color: {{.X}} }</style>", "page.html:1: {{.X}} in a style element"},
        {"<p style=\"color: {{.X}}\">", "in a style attribute"},
        {"<a href={{.X}}>", "in an unquoted attribute value"},
        {"<a title=x{{.X}}>", "in an unquoted attribute value"},
        {"<{{.X}}>", "in a tag name"},
        {"<p {{.X}}>", "in an attribute name"},
        {"<p\n  {{.X}}=\"1\">", "page.html:2: {{.X}} in an attribute name"},
        {"<script>/* {{.X}} */</script>", "inside a JavaScript comment"},
        {"<script>var r = /{{.X}}/;</script>", "inside a JavaScript regular expression"},
        {"<!DOCTYPE {{.X}}>", "declaration"},
        {"<a href=\"{{if .A}}/x?{{end}}{{.X}}\">", "depends on a branch"},
        {"<p {{if .A}}title{{else}}onclick{{end}}=\"{{.X}}\">", "attribute whose name depends on a branch"},
        {"<p>\n{{if .A}}<p class=\"{{end}}\">",
         "page.html:2: the branches of {{if}} end in different contexts: "
         "an attribute value and HTML text"},
        {"{{with .A}}<script>{{else}}x{{end}}",
         "the branches of {{with}} end in different contexts: a script and HTML text"},
        {"{{range .L}}<a href=\"{{end}}",
         "the body of {{range}} ends in the start of a URL attribute, not in HTML text"},
        {"{{range .L}}{{if .A}}<b>{{break}}{{end}}{{end}}", ""},  // allowed: break in the context of its range
        {"{{range .L}}<b title=\"{{break}}\">{{end}}", "{{break}} in an attribute value"},
        {"{{define \"d\"}}x{{end}}<script>{{template \"d\"}}</script>", "templates may only be called in HTML text"},
        {"{{define \"d\"}}<p class=\"{{end}}",
         "page.html:1: template \"d\" ends in an attribute value, not in HTML text"},
        {"<p title=\"{{.X}}", "template \"page.html\" ends in an attribute value"},
    };
    // The value is a harmless "x", so a refusal can only come from the place in the template.
    for (const Refusal& c : cases) {
        auto got = render(c.tmpl, "x");
        // Handled apart because find("") matches every message, so an empty `want` would prove
        // nothing below.
        if (c.want.empty()) {
            EXPECT_TRUE(got.has_value()) << c.tmpl << ": " << got.error().tekst();
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.tmpl << " was accepted: " << *got;
        // A substring is enough, so most rows leave out the file and line prefix.
        EXPECT_NE(got.error().tekst().find(c.want), std::string::npos) << c.tmpl << ": " << got.error().tekst();
        EXPECT_TRUE(got.error().is(FoutSoort::ongeldig));
    }
}

// Templates written to confuse the tracking of contexts, each with a hostile
// value: character references in handlers, regular expressions after
// keywords, template literals, comments that end early, hidden URL starts,
// htmx attributes with "data-", line separators, end tags inside strings,
// raw-text elements, object data and srcset. Each row holds the safe output or
// the reason for the refusal; the browser test "sjabloon" loads every output
// in Chromium and checks that nothing ran.
TEST(Escape, HostileRows) {
    // The directory comes from the build through ORVANTA_TEST_DATA. If the file cannot be read,
    // the parse on the next line throws and the test fails.
    std::ifstream in(std::filesystem::path(ORVANTA_TEST_DATA) / "testdata" / "hostile.json");
    const auto rows = nlohmann::json::parse(in);
    // Keeps a truncated or emptied file from passing because the loop has little or nothing to
    // check.
    ASSERT_GT(rows.size(), 40u);
    for (const auto& row : rows) {
        const std::string tmpl = row.at("template");
        auto got = render(tmpl, Value(row.at("value").get<std::string>()));
        // A row without "refused" must have "want", as at() throws on a missing key.
        if (row.contains("refused")) {
            ASSERT_FALSE(got.has_value()) << tmpl << " was accepted: " << *got;
            EXPECT_NE(got.error().tekst().find(row.at("refused").get<std::string>()), std::string::npos)
                << tmpl << ": " << got.error().tekst();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << tmpl << ": " << got.error().tekst();
        EXPECT_EQ(*got, row.at("want").get<std::string>()) << tmpl;
    }
}

TEST(Escape, HelpersForFunctions) {
    EXPECT_EQ(EscapeHtml("a&'<>\"b"), "a&amp;&#39;&lt;&gt;&#34;b");
    std::string q;
    // The é is two bytes in UTF-8, C3 and A9, and each is encoded by itself. The space becomes
    // %20, not the "+" that the urlquery function writes.
    AppendQueryEscaped(q, "é a/b?");
    EXPECT_EQ(q, "%C3%A9%20a%2Fb%3F");
}

// The HTML escaper tests eight bytes at a time: every special character at
// every position of a word, next to bytes that differ from it in one bit and
// to non-ASCII bytes, must come out as the byte-by-byte rule writes it.
TEST(Escape, HtmlAtEveryPosition) {
    // The rule spelled out without the replacement table or the word scan of the escaper, so a
    // mistake in either shows up as a difference.
    auto oneByOne = [](std::string_view s) {
        std::string r;
        for (char c : s) {
            switch (c) {
                case '&':
                    r += "&amp;";
                    break;
                case '\'':
                    r += "&#39;";
                    break;
                case '<':
                    r += "&lt;";
                    break;
                case '>':
                    r += "&gt;";
                    break;
                case '"':
                    r += "&#34;";
                    break;
                default:
                    r += c;
            }
        }
        return r;
    };
    // Thirteen bytes, none of them special. "=" and "?" differ in one bit from "<" and ">", and
    // "%" from the single quote; the bytes from 0x80 up have the top bit set, which is the bit the
    // scan uses as its mark.
    const std::string filler = "a\x80\xff%=?.\xe2\x80\xa8\x7f\x01 ";
    for (char special : std::string_view("&'<>\"")) {
        // While `at` is below 13 the prefix is `at` bytes long, which puts the special at each of
        // the eight places of the first word and then at the first places of the second.
        for (std::size_t at = 0; at < 19; ++at) {
            std::string s = filler.substr(0, at % filler.size()) + std::string(at / filler.size(), 'x');
            s.push_back(special);
            // For "<" this is "=", right after a true match. The match leaves a zero byte in
            // bytesEqual, and its borrow turns the 1 of the neighbour into 0xFF, so the neighbour
            // is marked as well; the scan stays right only by taking the lowest mark. For "&" and
            // the single quote the neighbour is the other of the two, which gives two specials in
            // a row.
            s += static_cast<char>(special ^ 1);
            // These 39 bytes let the first special be found by the word loop. They also place the
            // last one: after "<", ">" or a double quote 41 bytes remain, five words and one byte,
            // so the closing special falls to the byte loop. After "&" or a single quote the
            // neighbour is replaced too, 40 bytes remain, and the closing special is the last byte
            // of the fifth word.
            s += "tail text long enough for a second word";
            s.push_back(special);
            EXPECT_EQ(EscapeHtml(s), oneByOne(s)) << "special " << special << " at " << at;
        }
    }
    // With no bytes neither loop of the scan runs, and the final append adds nothing.
    EXPECT_EQ(EscapeHtml(""), "");
    // 35 bytes are four words and three single bytes, so both loops run to their end without a hit
    // and the text is copied in one piece.
    EXPECT_EQ(EscapeHtml("no specials in these sixteen+ bytes"), "no specials in these sixteen+ bytes");
}

}  // namespace
}  // namespace orvanta::tmpl
