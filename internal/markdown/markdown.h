// A small Markdown-to-HTML renderer for the built-in manual.
//
// Supported: headings (ids on every heading; levels 2 and 3 also form the
// contents list), paragraphs, rules, quotes, fenced code, bullet and numbered
// lists (nested by indentation), pipe tables, and inline code spans, links,
// bold and italic. Everything else is escaped, raw HTML included, and links
// only go to "#anchors", site paths and http(s) addresses. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::markdown {

// One heading of the contents list.
struct Kop {
    int Niveau = 0;     // 2 or 3
    std::string Tekst;  // the heading without "*" and "`"
    std::string ID;     // the heading element's id
    bool operator==(const Kop&) const = default;
};

struct Resultaat {
    std::string HTML;
    std::vector<Kop> Koppen;
};

// Renders `md`. Never fails.
Resultaat Zet(std::string_view md);

// The anchor of a heading text: lower case, letters and digits kept, spaces
// as "-", "-" and "_" kept, everything else dropped.
std::string Anker(std::string_view kop);

// The text with every "*" and "`" removed.
std::string PlatteTekst(std::string_view tekst);

// The built-in manual for a language, as named among the program's files: a
// code beginning with "nl" gets the Dutch handbook, every other the English one.
std::string_view HandleidingBestand(std::string_view taal);

// The manual text without its title, introduction and contents list: what
// follows the first line "---", or the whole text when it has none.
std::string_view ZonderVoorwerk(std::string_view handleiding);

}  // namespace orvanta::markdown
