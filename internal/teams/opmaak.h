// Text helpers shared by the Teams clients: the HTML that Teams messages carry,
// and ids placed in Graph and Bot Framework addresses. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::teams {

// A plain reply text as the small HTML subset Teams shows: trimmed, HTML-escaped,
// every line end a "<br>" (trailing blanks and tabs of a line dropped; a carriage
// return stays), and a whole line of at least five bytes between "**" written bold.
// Blank input gives empty text.
std::string Opmaakt(std::string_view tekst);

// An id as one URL path segment: every byte but letters, digits and - _ . ~ $ & + : = @
// percent-encoded (so "/", "?", "#" and "%" never reach the path as they are).
std::string PadSegment(std::string_view id);

}  // namespace orvanta::teams
