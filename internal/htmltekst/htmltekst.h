// Plain text from an HTML mail body.
//
// Mail that arrives only as HTML becomes a ticket's description or a reply;
// `Tekst` keeps paragraph and line structure, marks list items with "- ",
// spaces table cells and leaves out what a mail client would not show: style
// sheets, scripts, the document head, hidden preheaders and invisible
// characters. Callers cap the input size (the mail reader reads at most 8 MiB of
// a part). Safe to call from any thread; keeps no state.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::htmltekst {

// Never fails: input that cannot be parsed gives empty text. The input is read
// once, front to back, without building a tree: time and memory grow in
// proportion to its size, whatever its nesting.
std::string Tekst(std::string_view html);

// Markdown as a reader of its rendered page sees it, trimmed: headings, emphasis,
// tables and code marks become plain text. For text that goes out as plain text
// (a model's draft, an article in a mail), so no Markdown syntax reaches the reader,
// and without the controls that reorder text on screen.
std::string VanMarkdown(std::string_view md);

}  // namespace orvanta::htmltekst
