// Address tests shared by outgoing and incoming mail, and the rule that decides
// when a host is this computer (where certificate checks may be skipped).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::mail {

// Plausibility test of an e-mail address, no lookup: 1 to 254 bytes; none of
// CR, LF, TAB, NUL, ",", ";", "<", ">", double quote or space; at least one
// byte before the first "@"; after it a "." and no further "@". Not trimmed
// first, so surrounding spaces make the address invalid.
bool GeldigAdres(std::string_view adres);

// One address read from a header text ("From", "Reply-To").
struct GelezenAdres {
    std::string Adres;  // "local@domain", quotes of a quoted local part removed
    std::string Naam;   // the display name, encoded words decoded; may be empty
};

// The text, trimmed, read as exactly one RFC 5322 address: a bare address, or
// an optional display name (atoms, quoted strings, encoded words) followed by
// the address in angle brackets; comments are passed over. Both fields are
// empty when the text is anything else (empty, a list, trailing text). An
// encoded word that cannot be decoded stays as it is written.
GelezenAdres leesAdres(std::string_view tekst);

// The addresses of a ticket's CC field: split on commas, semicolons and
// spaces (runs count as one), pieces trimmed, those holding an "@" in order.
std::vector<std::string> CCAdressen(std::string_view tekst);

// Whether `host` means this computer: "localhost", or a loopback address
// (127.0.0.0/8, ::1), after trimming, lower-casing, removing one trailing "."
// and square brackets. Anything else, names included, is not.
bool OpDezeComputer(std::string_view host);

}  // namespace orvanta::mail
