// Character references ("&amp;", "&#34;", "&#x22;", "&notin;") decoded as
// browsers decode them. Used by the template engine to read attribute values
// as the browser will, and by readers of HTML that need the text of a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::tmpl {

// Decodes the reference that starts at s[i] (an "&") and appends its text to
// `out`. Returns the number of bytes it takes, or 0 when the "&" is plain text.
// In an attribute value (`inAttribute`) a legacy reference without ";" before
// a letter, digit or "=" stays text, as browsers keep it.
std::size_t DecodeReference(std::string_view s, std::size_t i, bool inAttribute, std::string& out);
// The whole text with every reference decoded.
std::string DecodeReferences(std::string_view s, bool inAttribute);

}  // namespace orvanta::tmpl
