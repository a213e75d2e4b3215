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

// Never fails: input that cannot be parsed gives empty text. Any nesting depth
// is handled without recursion.
std::string Tekst(std::string_view html);

}  // namespace orvanta::htmltekst
